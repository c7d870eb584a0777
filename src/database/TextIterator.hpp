#ifndef DATABASE_TEXTITERATOR_HPP_
#define DATABASE_TEXTITERATOR_HPP_

// An iterator whose cells arrive as text (nothing for NULL).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/Iterator.hpp"
#include "database/TextValues.hpp"

namespace database {

/// An iterator whose cells arrive as text (nothing for NULL). The getters
/// read the cell as TextValues promise, so a client library's iterator only
/// says how to take the next cell.
class TextIterator : public Iterator {
 public:
  double get_double() final { return TextValues::to_double(get_value()); }

  std::int32_t get_int() final { return TextValues::to_int(get_value()); }

  std::string get_string() final { return TextValues::to_string(get_value()); }

  double get_time_stamp() final {
    return TextValues::to_time_stamp(get_value(), time_formats_);
  }

  std::optional<std::string> get_optional_string() final { return get_value(); }

 protected:
  explicit TextIterator(std::vector<std::string> time_formats)
      : time_formats_(std::move(time_formats)) {}

  /// The cell under the cursor, nothing for NULL; moves one cell on.
  virtual std::optional<std::string> get_value() = 0;

 private:
  std::vector<std::string> time_formats_;
};

}  // namespace database

#endif  // DATABASE_TEXTITERATOR_HPP_
