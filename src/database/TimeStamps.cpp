// Reading time stamps from the text of database cells.

#include "database/TimeStamps.hpp"

#include <limits>

#include "util/Parser.hpp"

namespace database {

// Tries the parsers in a fixed order and takes the first success, so the caller's formats outrank
// the numeric reading, which outranks the built-in formats. from_text folds a failure into NaN,
// while unreadable only words the refusal and parses nothing.
std::optional<double> TimeStamps::read(
    const std::string& text, const std::vector<std::string>& time_formats) {
  static const std::vector<std::string> own_formats = {
      "%Y-%m-%d", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S.%F"};

  if (const auto [t, ok] = util::Parser::to_time_stamp(text, time_formats);
      ok) {
    return t;
  }
  // Coming before own_formats, this keeps a text that parses as a number from being read as a
  // date.
  if (const auto [d, ok] = util::Parser::to_double(text); ok) {
    return d;
  }
  if (const auto [t, ok] = util::Parser::to_time_stamp(text, own_formats); ok) {
    return t;
  }
  return std::nullopt;
}

double TimeStamps::from_text(const std::string& text,
                             const std::vector<std::string>& time_formats) {
  return read(text, time_formats)
      .value_or(std::numeric_limits<double>::quiet_NaN());
}

std::string TimeStamps::unreadable(
    const std::string& column, const std::size_t row, const std::string& text,
    const std::vector<std::string>& time_formats) {
  std::string formats;
  for (const auto& f : time_formats) {
    // An empty string marks the first round, so no comma leads: %Y and %m give '%Y', '%m'.
    formats += (formats.empty() ? "" : ", ") + ("'" + f + "'");
  }
  // The row is printed as passed, so a caller with a zero-based index adds 1 first.
  return "Column '" + column + "', row " + std::to_string(row) + ": '" + text +
         "' is no time stamp in " +
         (formats.empty() ? std::string("any of the formats given (none)")
                          : "the formats " + formats) +
         ". Nothing was loaded: give the connection (time_formats) the "
         "format of its time stamps, or load the column with another role.";
}

}  // namespace database
