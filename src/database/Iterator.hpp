#ifndef DATABASE_ITERATOR_HPP_
#define DATABASE_ITERATOR_HPP_

// The cursor over the cells of a query result that connectors offer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace database {

/// A cursor over the cells of a query result, row by row and, within a row,
/// column by column. Every getter returns the cell under the cursor and moves
/// one cell on. Used by one thread at a time.
class Iterator {
 public:
  virtual ~Iterator() = default;

  /// The result's column names.
  virtual std::vector<std::string> colnames() const = 0;

  /// True once no row remains (at once for an empty result).
  virtual bool end() const = 0;

  /// The cell as a double (NaN for NULL).
  virtual double get_double() = 0;

  /// The cell as a 32-bit integer (0 for NULL).
  virtual std::int32_t get_int() = 0;

  /// The cell as text ("NULL" for NULL).
  virtual std::string get_string() = 0;

  /// The cell as seconds since 1970-01-01 00:00 UTC (NaN for NULL).
  virtual double get_time_stamp() = 0;

  /// The cell as text, nothing for NULL. Iterators that know a cell's type
  /// tell NULL from the text "NULL"; the fallback cannot.
  virtual std::optional<std::string> get_optional_string() {
    auto s = get_string();
    if (s == "NULL") {
      return std::nullopt;
    }
    return s;
  }
};

}  // namespace database

#endif  // DATABASE_ITERATOR_HPP_
