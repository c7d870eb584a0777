// The escapes of JSON strings, decoded for the scanners that read request
// bodies without building a document.

#include "jsonutils/Escapes.hpp"

#include <stdexcept>

namespace jsonutils {

namespace {

// Reads four hex digits, most significant first, shifting the earlier ones up by four bits: "20AC"
// gives 0x20AC. The position moves only after a digit is accepted, so on a throw it stays at the
// bad character.
std::uint32_t hex4(std::string_view _text, std::size_t* _pos) {
  std::uint32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    // The end of the text is read as a NUL, which is no hex digit, so a cut-off escape takes the
    // same error path as a wrong character.
    const char h = *_pos < _text.size() ? _text[*_pos] : '\0';
    code <<= 4;
    if (h >= '0' && h <= '9') {
      code |= static_cast<std::uint32_t>(h - '0');
    } else if (h >= 'a' && h <= 'f') {
      code |= static_cast<std::uint32_t>(h - 'a' + 10);
    } else if (h >= 'A' && h <= 'F') {
      code |= static_cast<std::uint32_t>(h - 'A' + 10);
    } else {
      throw std::invalid_argument("bad \\u escape");
    }
    ++*_pos;
  }
  return code;
}

char plain_escape(char _e) {
  switch (_e) {
    case '"':
    case '\\':
    case '/':
      return _e;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      throw std::invalid_argument("unknown escape");
  }
}

}  // namespace

void decode_escape(std::string_view _text, std::size_t* _pos,
                   std::string* _out) {
  if (*_pos >= _text.size()) throw std::invalid_argument("unterminated escape");
  const char e = _text[*_pos];
  if (e != 'u') {
    // Called before the position moves, so an unknown escape leaves it at the offending character.
    const char plain = plain_escape(e);
    ++*_pos;
    if (_out != nullptr) _out->push_back(plain);
    return;
  }
  ++*_pos;
  auto code = hex4(_text, _pos);
  if (code >= 0xD800 && code <= 0xDBFF) {
    // A high surrogate must be followed by its low half.
    if (_text.substr(*_pos, 2) != "\\u") {
      throw std::invalid_argument("lone surrogate in a \\u escape");
    }
    *_pos += 2;
    const auto low = hex4(_text, _pos);
    if (low < 0xDC00 || low > 0xDFFF) {
      throw std::invalid_argument("lone surrogate in a \\u escape");
    }
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  } else if (code >= 0xDC00 && code <= 0xDFFF) {
    throw std::invalid_argument("lone surrogate in a \\u escape");
  }
  if (_out != nullptr) append_utf8(code, _out);
}

// Expects a non-null _out and a code point up to 0x10FFFF that is no surrogate; decode_escape()
// ensures this before calling. The lead byte takes the top bits and each following byte six more:
// 0x20AC becomes E2 82 AC.
void append_utf8(std::uint32_t _code, std::string* _out) {
  if (_code < 0x80) {
    _out->push_back(static_cast<char>(_code));
  } else if (_code < 0x800) {
    _out->push_back(static_cast<char>(0xC0 | (_code >> 6)));
    _out->push_back(static_cast<char>(0x80 | (_code & 0x3F)));
  } else if (_code < 0x10000) {
    _out->push_back(static_cast<char>(0xE0 | (_code >> 12)));
    _out->push_back(static_cast<char>(0x80 | ((_code >> 6) & 0x3F)));
    _out->push_back(static_cast<char>(0x80 | (_code & 0x3F)));
  } else {
    _out->push_back(static_cast<char>(0xF0 | (_code >> 18)));
    _out->push_back(static_cast<char>(0x80 | ((_code >> 12) & 0x3F)));
    _out->push_back(static_cast<char>(0x80 | ((_code >> 6) & 0x3F)));
    _out->push_back(static_cast<char>(0x80 | (_code & 0x3F)));
  }
}

}  // namespace jsonutils
