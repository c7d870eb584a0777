#ifndef DATABASE_TIMESTAMPS_HPP_
#define DATABASE_TIMESTAMPS_HPP_

// Reading time stamps from the text of database cells.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace database {

/// Reading time stamps from the text of database cells.
struct TimeStamps {
  /// Seconds since 1970-01-01 00:00 UTC: the first of the connection's
  /// formats that fits; else the text as a number; else the forms in which
  /// the engine itself writes time stamps into tables (date; date and time;
  /// with microseconds); nothing when none reads the text.
  static std::optional<double> read(
      const std::string& text, const std::vector<std::string>& time_formats);

  /// As `read`, NaN when nothing reads the text.
  static double from_text(const std::string& text,
                          const std::vector<std::string>& time_formats);

  /// Why a cell's text was refused as a time stamp, in the words of the
  /// other loaders: the column, the row (counted from 1), the text and the
  /// connection's formats.
  static std::string unreadable(const std::string& column, std::size_t row,
                                const std::string& text,
                                const std::vector<std::string>& time_formats);
};

}  // namespace database

#endif  // DATABASE_TIMESTAMPS_HPP_
