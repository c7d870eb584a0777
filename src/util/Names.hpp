#ifndef UTIL_NAMES_HPP_
#define UTIL_NAMES_HPP_

// Names that become paths or show in messages: checks, printable forms.

#include <string>

namespace util {

/// Whether the text holds NUL or another control character.
bool has_control_character(const std::string& _text);

/// The text as an error message may show it: control characters become
/// "\xNN", so that a message that quotes a name is whole and readable.
std::string printable(const std::string& _text);

/// Refuses a name that becomes a path, before any work: empty, ".", "..",
/// or holding "/", "\\", NUL or another control character. _what names
/// the kind ("Project", "Data frame", ...).
void check_name(const std::string& _name, const std::string& _what);

/// Refuses a name that a user gives a data frame or a column when it holds
/// "$KELTO_", the start of the markers inside the names that the engine
/// generates (and writes into SQL). _what names the kind ("Data frame",
/// "Column").
void check_user_name(const std::string& _name, const std::string& _what);

}  // namespace util

#endif  // UTIL_NAMES_HPP_
