// Text leaves the engine as valid UTF-8: every valid character passes through
// unchanged, every invalid byte sequence (each maximal ill-formed subpart)
// becomes U+FFFD.

#include "io/Utf8.hpp"

#include <cstddef>

namespace io {
namespace {

/// The length of the valid character at _pos, or the length of the maximal
/// ill-formed subpart there as a negative number.
int next_char(std::string_view _str, std::size_t _pos) {
  const auto byte = [&_str](std::size_t _i) {
    return static_cast<unsigned char>(_str[_i]);
  };

  const unsigned char b0 = byte(_pos);

  if (b0 < 0x80) {
    return 1;
  }

  int len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;

  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 == 0xE0) {
    len = 3;
    lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    len = 3;
  } else if (b0 == 0xED) {
    len = 3;
    hi = 0x9F;
  } else if (b0 == 0xF0) {
    len = 4;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    len = 4;
  } else if (b0 == 0xF4) {
    len = 4;
    hi = 0x8F;
  } else {
    return -1;
  }

  for (int i = 1; i < len; ++i) {
    const auto pos = _pos + static_cast<std::size_t>(i);
    if (pos >= _str.size()) {
      return -i;
    }
    const unsigned char b = byte(pos);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      return -i;
    }
  }

  return len;
}

}  // namespace

bool Utf8::is_valid(std::string_view _str) {
  std::size_t pos = 0;
  while (pos < _str.size()) {
    // Runs of ASCII are the common case.
    if (static_cast<unsigned char>(_str[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const int len = next_char(_str, pos);
    if (len < 0) {
      return false;
    }
    pos += static_cast<std::size_t>(len);
  }
  return true;
}

std::string Utf8::make_valid(std::string_view _str) {
  if (is_valid(_str)) {
    return std::string(_str);
  }

  std::string result;
  result.reserve(_str.size() + 8);

  std::size_t pos = 0;
  while (pos < _str.size()) {
    const int len = next_char(_str, pos);
    if (len > 0) {
      result.append(_str.substr(pos, static_cast<std::size_t>(len)));
      pos += static_cast<std::size_t>(len);
    } else {
      result.append("\xEF\xBF\xBD");
      pos += static_cast<std::size_t>(-len);
    }
  }

  return result;
}

}  // namespace io
