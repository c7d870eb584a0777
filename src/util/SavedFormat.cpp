// The format numbers of saved files, and the refusal of later ones.

#include "util/SavedFormat.hpp"

#include <cctype>
#include <stdexcept>

#include "util/Names.hpp"

namespace util {

void check_saved_format(const int _found, const int _readable,
                        const std::string& _what, const std::string& _name) {
  if (_found > _readable) {
    throw std::runtime_error(
        _what + " '" + printable(_name) + "': saved by a newer Kelto (format " +
        std::to_string(_found) + "); this build reads formats up to " +
        std::to_string(_readable) + ".");
  }
}

int parse_saved_format(const std::string& _text, const std::string& _what,
                       const std::string& _name) {
  const auto first = _text.find_first_not_of(" \t\r\n");
  const auto last = _text.find_last_not_of(" \t\r\n");
  const auto digits = first == std::string::npos
                          ? std::string()
                          : _text.substr(first, last - first + 1);
  bool ok = !digits.empty() && digits.size() <= 9;
  for (const char c : digits) {
    ok = ok && std::isdigit(static_cast<unsigned char>(c)) != 0;
  }
  if (!ok || std::stoi(digits) < 1) {
    throw std::runtime_error(
        _what + " '" + printable(_name) + "': its format number '" +
        printable(digits.substr(0, 40)) + "' is no positive whole number.");
  }
  return std::stoi(digits);
}

}  // namespace util
