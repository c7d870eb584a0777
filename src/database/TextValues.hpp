#ifndef DATABASE_TEXTVALUES_HPP_
#define DATABASE_TEXTVALUES_HPP_

// Cells that arrive as text (nothing for NULL), read as the iterators' getters
// promise.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace database {

/// Cells that arrive as text (nothing for NULL), read as the iterators'
/// getters promise.
struct TextValues {
  /// The number; NaN for NULL and for a text that is no number.
  static double to_double(const std::optional<std::string>& _cell);

  /// The integer; a decimal number truncated toward zero; 0 for NULL, for a
  /// text that is no number and for a number beyond 32 bits.
  static std::int32_t to_int(const std::optional<std::string>& _cell);

  /// Seconds since 1970 by the time formats, else the number; NaN for NULL.
  static double to_time_stamp(const std::optional<std::string>& _cell,
                              const std::vector<std::string>& _time_formats);

  /// The text; "NULL" for NULL.
  static std::string to_string(std::optional<std::string>&& _cell) {
    return _cell ? std::move(*_cell) : std::string("NULL");
  }
};

}  // namespace database

#endif  // DATABASE_TEXTVALUES_HPP_
