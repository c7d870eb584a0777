#ifndef KELTO_TEST_SUPPORT_TEXTCHECKS_HPP_
#define KELTO_TEST_SUPPORT_TEXTCHECKS_HPP_

// Checks of texts that the tests share, such as the form of a ctime line.

#include <Poco/JSON/Object.h>

#include <functional>
#include <string>

namespace kelto::test {

/// Whether the text is a line as the C library's ctime writes it:
/// "Thu Dec 16 17:20:00 2021\n" (24 characters and a line break).
bool is_ctime_line(const std::string& _text);

/// Whether the text is _prefix, a decimal number, then _suffix.
bool is_text_number_text(const std::string& _text, const std::string& _prefix,
                         const std::string& _suffix);

/// The message of what _f throws; empty when it throws nothing.
std::string error_of(const std::function<void()>& _f);

/// The engine's answer for the frame _name that is saved in the project but
/// not loaded.
inline std::string saved_not_loaded(const std::string& _name) {
  return "'" + _name +
         "' not found: the data frame is saved in the project but not "
         "loaded. Load it first: the Load button of the data frames page, or "
         "load_data_frame('" +
         _name +
         "') of the engine in the Python client (the command "
         "DataFrame.load).";
}

/// The JSON object a text holds.
Poco::JSON::Object::Ptr parse_object(const std::string& _text);

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_TEXTCHECKS_HPP_
