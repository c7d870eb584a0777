// Names that become paths or show in messages: checks, printable forms.

#include "util/Names.hpp"

#include <cstdio>
#include <stdexcept>

namespace util {

namespace {

bool is_control(const char _c) {
  const auto uc = static_cast<unsigned char>(_c);
  return uc < 0x20 || uc == 0x7f;
}

}  // namespace

bool has_control_character(const std::string& _text) {
  for (const char c : _text) {
    if (is_control(c)) {
      return true;
    }
  }
  return false;
}

std::string printable(const std::string& _text) {
  std::string result;
  result.reserve(_text.size());
  for (const char c : _text) {
    if (is_control(c)) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x",
                    static_cast<unsigned int>(static_cast<unsigned char>(c)));
      result += buf;
    } else {
      result += c;
    }
  }
  return result;
}

void check_name(const std::string& _name, const std::string& _what) {
  if (_name.empty()) {
    throw std::runtime_error(_what + " name can not be an empty string!");
  }
  const bool bad = _name == "." || _name == ".." ||
                   _name.find_first_of("/\\") != std::string::npos ||
                   has_control_character(_name);
  if (bad) {
    // The name is quoted in printable form: a NUL inside it would end the
    // message wherever it passes through a C string.
    throw std::runtime_error(
        _what + " name '" + printable(_name) +
        "' is not allowed: a name must not be '.' or '..' and must not "
        "contain '/', '\\' or control characters.");
  }
}

void check_user_name(const std::string& _name, const std::string& _what) {
  if (_name.find("$KELTO_") != std::string::npos) {
    throw std::runtime_error(_what + " name '" + printable(_name) +
                             "' is not allowed: names must not contain "
                             "'$KELTO_', which marks the names that the "
                             "engine generates.");
  }
}

}  // namespace util
