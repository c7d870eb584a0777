// The engine's nullable string value: an owned, NUL-terminated, deep-copied
// character buffer.

#include "strings/String.hpp"

namespace strings {

namespace {

// Cuts text at its first zero byte, so "ab\0cd" becomes "ab", and copies it through assign into a
// buffer that each value owns alone. Copying keeps the null value apart from the empty text, and
// parse_null turns the usual markers for a missing value into null.
std::string_view cut_at_nul(std::string_view text) {
  const auto pos = text.find('\0');
  return pos == std::string_view::npos ? text : text.substr(0, pos);
}

}  // namespace

String::String(const std::string& str) { assign(cut_at_nul(str)); }

String::String(const char* str) {
  if (str) {
    assign(std::string_view(str));
  }
}

String::String(std::string_view str) { assign(cut_at_nul(str)); }

String::String(const String& other) {
  if (other.chars_) {
    assign(other.view());
  }
}

String& String::operator=(const String& other) {
  if (this != &other) {
    if (other.chars_) {
      assign(other.view());
    } else {
      chars_.reset();
    }
  }
  return *this;
}

void String::assign(std::string_view text) {
  // The new buffer is filled before the old one is released, so a failed allocation leaves the
  // value unchanged.
  auto buf = std::make_unique<char[]>(text.size() + 1);
  // An empty view may carry a null data pointer, which memcpy must not receive.
  if (!text.empty()) {
    std::memcpy(buf.get(), text.data(), text.size());
  }
  buf[text.size()] = '\0';
  chars_ = std::move(buf);
}

String String::parse_null(std::string_view str) {
  if (str.empty() || str == "nan" || str == "NaN" || str == "NA" ||
      str == "NULL" || str == "none" || str == "None") {
    return String();
  }
  return String(str);
}

std::string String::str() const {
  return chars_ ? std::string(chars_.get()) : std::string("NULL");
}

}  // namespace strings
