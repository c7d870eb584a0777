// Cells that arrive as text (nothing for NULL), read as the iterators' getters
// promise.

#include "database/TextValues.hpp"

#include <cmath>
#include <limits>

#include "database/TimeStamps.hpp"
#include "util/Parser.hpp"

namespace database {

// Maps an optional cell text to a number, with NaN standing for a missing or unreadable double and
// 0 for a missing or unusable integer, so a caller of to_int cannot tell NULL from a stored 0.
double TextValues::to_double(const std::optional<std::string>& _cell) {
  if (!_cell) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const auto [d, ok] = util::Parser::to_double(*_cell);
  return ok ? d : std::numeric_limits<double>::quiet_NaN();
}

std::int32_t TextValues::to_int(const std::optional<std::string>& _cell) {
  if (!_cell) {
    return 0;
  }
  const auto [i, ok] = util::Parser::to_int(*_cell);
  if (ok) {
    return i;
  }
  const auto [d, dok] = util::Parser::to_double(*_cell);
  // The range is tested before the cast because converting an out-of-range double is undefined; a
  // parsed 3.7 becomes 3, 2147483648 becomes 0.
  if (dok && std::isfinite(d) &&
      d >= std::numeric_limits<std::int32_t>::min() &&
      d <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(d);
  }
  return 0;
}

double TextValues::to_time_stamp(
    const std::optional<std::string>& _cell,
    const std::vector<std::string>& _time_formats) {
  if (!_cell) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return TimeStamps::from_text(*_cell, _time_formats);
}

}  // namespace database
