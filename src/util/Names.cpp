// Names that become paths or show in messages: checks, printable forms.

#include "util/Names.hpp"

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace util {

namespace {

// Bytes from 0x80 up do not count as control characters, so the bytes of UTF-8 letters pass. The
// cast is needed for that: where char is signed, 0xc3 would be negative and compare below 0x20.
bool is_control(const char _c) {
  const auto uc = static_cast<unsigned char>(_c);
  return uc < 0x20 || uc == 0x7f;
}

/// Whether _s is six letters or digits (mkstemp's and mkdtemp's XXXXXX).
bool six_alnum(const std::string_view _s) {
  if (_s.size() != 6) {
    return false;
  }
  for (const char c : _s) {
    // std::isalnum is undefined for negative values other than EOF, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// substr cuts the length to what _s has, so an _s shorter than the prefix compares unequal and
// nothing throws.
bool starts_with(const std::string_view _s, const std::string_view _prefix) {
  return _s.substr(0, _prefix.size()) == _prefix;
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
      // An escape is four characters and the closing NUL, for example \x0a for a line feed, so it
      // fits the buffer.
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
  // Only the whole names '.' and '..' are refused; '..a' passes. Both slashes are refused on every
  // platform.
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

// The mark is refused anywhere in the name, not just at its start. An empty name passes here;
// check_name is what refuses it.
void check_user_name(const std::string& _name, const std::string& _what) {
  if (_name.find("$KELTO_") != std::string::npos) {
    throw std::runtime_error(_what + " name '" + printable(_name) +
                             "' is not allowed: names must not contain "
                             "'$KELTO_', which marks the names that the "
                             "engine generates.");
  }
}

bool is_loading_name(const std::string& _name) {
  const std::string_view prefix = LOADING_PREFIX;
  // The length test must stay first: substr throws when its start lies beyond the end of the name.
  return _name.size() == prefix.size() + 6 && starts_with(_name, prefix) &&
         six_alnum(std::string_view(_name).substr(prefix.size()));
}

bool is_scratch_name(const std::string& _name) {
  const std::string_view prefix = SCRATCH_PREFIX;
  const std::string_view suffix = ".kelto";
  const std::string_view name = _name;
  // The exact length fixes where prefix, six characters and suffix lie, so the offsets below stay
  // in range.
  return name.size() == prefix.size() + 6 + suffix.size() &&
         starts_with(name, prefix) &&
         name.substr(prefix.size() + 6) == suffix &&
         six_alnum(name.substr(prefix.size(), 6));
}

bool is_bundle_temp_name(const std::string& _name) {
  const std::string_view mark = BUNDLE_TEMP_MARK;
  // The last mark counts, as the six characters must end the name. Something must precede it: 'a',
  // the mark and 'abc123' match, but the mark and 'abc123' alone do not.
  const auto at = _name.rfind(mark);
  return at != std::string::npos && at > 0 &&
         six_alnum(std::string_view(_name).substr(at + mark.size()));
}

// Gives a clause that check_project_name puts in the middle of its message, or an empty string
// when the name is free.
std::string own_file_reason(const std::string& _name) {
  if (is_loading_name(_name)) {
    return "the monitor unpacks bundles into folders of such names "
           "('.kelto-load-' and six letters or digits)";
  }
  if (is_scratch_name(_name)) {
    return "the monitor keeps the bundles of its web routes under such names "
           "('.kelto-scratch-', six letters or digits, '.kelto')";
  }
  if (is_bundle_temp_name(_name)) {
    return "the monitor writes bundles under such names before they are "
           "whole ('.kelto.tmp-' and six letters or digits at the end)";
  }
  if (_name == BUNDLE_JOURNAL || _name == MONITOR_LOCK) {
    return "the monitor keeps a file of this name in the projects folder";
  }
  return "";
}

void check_project_name(const std::string& _name) {
  // Runs first, so that an empty name or one with a slash gets its own message.
  check_name(_name, "Project");
  const auto why = own_file_reason(_name);
  if (!why.empty()) {
    throw std::runtime_error("Project name '" + printable(_name) +
                             "' is not allowed: " + why +
                             ", and removes what interrupted bundles left "
                             "by them at its start. Choose another name.");
  }
}

}  // namespace util
