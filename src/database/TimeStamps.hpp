#ifndef DATABASE_TIMESTAMPS_HPP_
#define DATABASE_TIMESTAMPS_HPP_

// Reading time stamps from the text of database cells.

#include <string>
#include <vector>

namespace database {

/// Reading time stamps from the text of database cells.
struct TimeStamps {
  /// Seconds since 1970-01-01 00:00 UTC: the first of the connection's
  /// formats that fits; else the forms in which the engine itself writes
  /// time stamps into tables (date; date and time; with microseconds); else
  /// the text as a number; else NaN.
  static double from_text(const std::string& text,
                          const std::vector<std::string>& time_formats);
};

}  // namespace database

#endif  // DATABASE_TIMESTAMPS_HPP_
