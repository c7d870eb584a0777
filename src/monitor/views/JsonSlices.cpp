// A request body that is one JSON object, taken apart without a tree: each
// member's value stays a slice of the body.

#include "monitor/views/JsonSlices.hpp"

#include <cstdint>
#include <stdexcept>

#include "jsonutils/Escapes.hpp"

namespace monitor::views {

namespace {

/// Nesting deeper than this is refused.
constexpr std::size_t MAX_DEPTH = 256;

class Scanner {
 public:
  explicit Scanner(std::string_view _text) : text_(_text) {}

  [[noreturn]] void fail(const std::string& _what) const {
    throw std::runtime_error("The request body is no JSON object: " + _what +
                             " at byte " + std::to_string(pos_) + ".");
  }

  void blanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
            text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t pos() const { return pos_; }

  void expect(char _c) {
    if (peek() != _c || at_end()) fail(std::string("'") + _c + "' expected");
    ++pos_;
  }

  /// Skips a string, checking its escapes; the decoded text when wanted.
  void string(std::string* _decoded) {
    expect('"');
    while (true) {
      if (at_end()) fail("unterminated string");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c < 0x20) fail("control character in a string");
      if (c != '\\') {
        if (_decoded != nullptr) _decoded->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      try {
        jsonutils::decode_escape(text_, &pos_, _decoded);
      } catch (const std::invalid_argument& e) {
        fail(e.what());
      }
    }
  }

  /// Skips any value.
  void value(std::size_t _depth) {
    if (_depth > MAX_DEPTH) fail("nesting too deep");
    blanks();
    const char c = peek();
    if (at_end()) fail("value expected");
    if (c == '"') {
      string(nullptr);
    } else if (c == '{') {
      ++pos_;
      blanks();
      if (peek() == '}' && !at_end()) {
        ++pos_;
        return;
      }
      while (true) {
        blanks();
        string(nullptr);
        blanks();
        expect(':');
        value(_depth + 1);
        blanks();
        if (peek() == ',' && !at_end()) {
          ++pos_;
          continue;
        }
        expect('}');
        return;
      }
    } else if (c == '[') {
      ++pos_;
      blanks();
      if (peek() == ']' && !at_end()) {
        ++pos_;
        return;
      }
      while (true) {
        value(_depth + 1);
        blanks();
        if (peek() == ',' && !at_end()) {
          ++pos_;
          continue;
        }
        expect(']');
        return;
      }
    } else if (c == 't') {
      literal("true");
    } else if (c == 'f') {
      literal("false");
    } else if (c == 'n') {
      literal("null");
    } else {
      number();
    }
  }

 private:
  void literal(std::string_view _word) {
    if (text_.substr(pos_, _word.size()) != _word) fail("unknown word");
    pos_ += _word.size();
  }

  void digits() {
    if (!(peek() >= '0' && peek() <= '9') || at_end()) fail("digit expected");
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
  }

  void number() {
    if (peek() == '-') ++pos_;
    if (peek() == '0' && !at_end()) {
      ++pos_;
    } else {
      digits();
    }
    if (peek() == '.' && !at_end()) {
      ++pos_;
      digits();
    }
    if ((peek() == 'e' || peek() == 'E') && !at_end()) {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      digits();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

/// Appends into a buffer that lies over the text being decoded: the write
/// position never passes the read position, since no escape is shorter
/// than what it stands for.
class InPlace {
 public:
  InPlace(std::string& _text, std::size_t _at) : text_(_text), at_(_at) {}
  void push_back(char _c) { text_[at_++] = _c; }
  std::size_t at() const { return at_; }

 private:
  std::string& text_;
  std::size_t at_;
};

}  // namespace

std::vector<std::pair<std::string, std::string_view>> object_members(
    std::string_view _body) {
  Scanner s(_body);
  std::vector<std::pair<std::string, std::string_view>> out;
  s.blanks();
  s.expect('{');
  s.blanks();
  if (s.peek() == '}' && !s.at_end()) {
    s.expect('}');
  } else {
    while (true) {
      s.blanks();
      std::string key;
      s.string(&key);
      s.blanks();
      s.expect(':');
      s.blanks();
      const auto from = s.pos();
      s.value(1);
      out.emplace_back(std::move(key), _body.substr(from, s.pos() - from));
      s.blanks();
      if (s.peek() == ',' && !s.at_end()) {
        s.expect(',');
        continue;
      }
      s.expect('}');
      break;
    }
  }
  s.blanks();
  if (!s.at_end()) s.fail("text after the object");
  return out;
}

std::string_view member(
    const std::vector<std::pair<std::string, std::string_view>>& _members,
    const std::string& _name) {
  std::string_view found;
  for (const auto& [key, value] : _members) {
    if (key == _name) found = value;
  }
  return found;
}

std::string_view decode_string_in_place(std::string& _text,
                                        std::string_view _slice,
                                        const std::string& _name) {
  if (_slice.size() < 2 || _slice.front() != '"') {
    throw std::runtime_error("'" + _name + "' must be a text.");
  }
  const auto start = static_cast<std::size_t>(_slice.data() - _text.data());
  // The slice was checked when it was located; decoding it again writes
  // the bytes over the slice itself.
  std::string decoded;
  // Decoded in pieces so that no second copy of a large text is made.
  InPlace out(_text, start);
  std::size_t pos = 1;
  const auto end = _slice.size() - 1;
  while (pos < end) {
    const auto next = _slice.find('\\', pos);
    const auto plain_end =
        next == std::string_view::npos || next > end ? end : next;
    for (; pos < plain_end; ++pos) out.push_back(_slice[pos]);
    if (pos >= end) break;
    // One escape (two for a surrogate pair): decoded by the scanner.
    std::size_t len = _slice[pos + 1] == 'u' ? 6 : 2;
    if (len == 6 && pos + 12 <= end && _slice[pos + 6] == '\\' &&
        _slice[pos + 7] == 'u') {
      const auto hi = _slice.substr(pos + 2, 2);
      if (hi.size() == 2 && (hi[0] == 'd' || hi[0] == 'D') &&
          (hi[1] == '8' || hi[1] == '9' || hi[1] == 'a' || hi[1] == 'A' ||
           hi[1] == 'b' || hi[1] == 'B')) {
        len = 12;
      }
    }
    decoded.clear();
    const std::string piece =
        "\"" + std::string(_slice.substr(pos, len)) + "\"";
    Scanner(piece).string(&decoded);
    for (const char c : decoded) out.push_back(c);
    pos += len;
  }
  return std::string_view(_text).substr(start, out.at() - start);
}

}  // namespace monitor::views
