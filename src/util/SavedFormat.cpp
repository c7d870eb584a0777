// The format numbers of saved files, and the refusal of later ones.

#include "util/SavedFormat.hpp"

#include <Poco/Exception.h>

#include <cctype>
#include <stdexcept>

#include "util/Names.hpp"

namespace util {

// Turns the format number stored with a saved object into an int from 1 to 999999999 and rejects
// one above what the caller can read. The parsers check only the number's form; the comparison
// with the limit is made by check_saved_format alone, where an equal number passes. A JSON string
// goes through the text parser, so both sources obey the same digit rules, and a malformed value
// ends in refuse, which throws.
void check_saved_format(const int _found, const int _readable,
                        const std::string& _what, const std::string& _name) {
  if (_found > _readable) {
    throw std::runtime_error(
        _what + " '" + printable(_name) + "': saved by a newer Kelto (format " +
        std::to_string(_found) + "); this build reads formats up to " +
        std::to_string(_readable) + ".");
  }
}

namespace {

[[noreturn]] void refuse(const SavedFormatPlace& _at,
                         const std::string& _found) {
  throw std::runtime_error(
      _at.what + " '" + printable(_at.name) + "': " + _at.where + " " + _found +
      ", which is no format number (a positive whole number). Write there the "
      "format of the build that saved " +
      _at.object + " (this build writes " + std::to_string(_at.current) +
      "), or save " + _at.object + " again with that build.");
}

}  // namespace

int parse_saved_format(const std::string& _text, const SavedFormatPlace& _at) {
  const auto first = _text.find_first_not_of(" \t\r\n");
  const auto last = _text.find_last_not_of(" \t\r\n");
  const auto digits = first == std::string::npos
                          ? std::string()
                          : _text.substr(first, last - first + 1);
  // Nine digits at most keep std::stoi within a 32-bit int; "9999999999" would make it throw
  // std::out_of_range instead of the worded refusal.
  bool ok = !digits.empty() && digits.size() <= 9;
  for (const char c : digits) {
    ok = ok && std::isdigit(static_cast<unsigned char>(c)) != 0;
  }
  // std::stoi runs only once ok holds, because it throws on empty text. "0" passes the digit test
  // and is refused here.
  if (!ok || std::stoi(digits) < 1) {
    refuse(_at, "holds '" + printable(_text.substr(0, 40)) + "'");
  }
  return std::stoi(digits);
}

int parse_saved_format(const Poco::Dynamic::Var& _value,
                       const SavedFormatPlace& _at) {
  if (_value.isEmpty()) {
    refuse(_at, "is null");
  }
  if (_value.isString()) {
    return parse_saved_format(_value.extract<std::string>(), _at);
  }
  // Poco counts a bool as an integer, so without the second test true would be read as format 1.
  if (_value.isInteger() && !_value.isBoolean()) {
    const auto n = _value.convert<Poco::Int64>();
    if (n >= 1 && n <= 999999999) {
      return static_cast<int>(n);
    }
    refuse(_at, "holds " + std::to_string(n));
  }
  std::string shown = "a value that is no number";
  try {
    shown = "holds " + _value.convert<std::string>();
  } catch (const Poco::Exception&) {
  }
  // 46 characters are "holds " and 40 of the value, the same cut as for text.
  refuse(_at, printable(shown.substr(0, 46)));
}

}  // namespace util
