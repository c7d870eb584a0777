// Reading time stamps from the text of database cells.

#include "database/TimeStamps.hpp"

#include <limits>

#include "util/Parser.hpp"

namespace database {

double TimeStamps::from_text(const std::string& text,
                             const std::vector<std::string>& time_formats) {
  static const std::vector<std::string> own_formats = {
      "%Y-%m-%d", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S.%F"};

  if (const auto [t, ok] = util::Parser::to_time_stamp(text, time_formats);
      ok) {
    return t;
  }
  if (const auto [d, ok] = util::Parser::to_double(text); ok) {
    return d;
  }
  if (const auto [t, ok] = util::Parser::to_time_stamp(text, own_formats); ok) {
    return t;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace database
