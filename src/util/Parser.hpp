#ifndef UTIL_PARSER_HPP_
#define UTIL_PARSER_HPP_

// Numbers and time stamps read from and written as text, without a locale.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

/// Static parsing and formatting of field texts. Nothing here depends on the
/// installed locale, nothing throws, and all operations may run on any thread.
class Parser {
 public:
  /// The text without leading and trailing blanks, tabs, line feeds, vertical
  /// tabs, form feeds and carriage returns.
  static std::string trim(std::string_view _str);

  /// The text without any occurrence of the quote character.
  static std::string remove_quotechars(std::string_view _str, char _quotechar);

  /// Reads a number. The trimmed text must be a decimal number as a whole
  /// ("2021-01-05" is no number); the words true/TRUE/True and
  /// false/FALSE/False read as 1 and 0. On failure: (0, false).
  static std::pair<double, bool> to_double(std::string_view _str);

  /// Reads a 32-bit integer whose canonical decimal text is exactly the
  /// trimmed text ("007", "+5", "1.0" are no integers); the boolean words read
  /// as 1 and 0. On failure: (0, false).
  static std::pair<std::int32_t, bool> to_int(std::string_view _str);

  /// Reads a time stamp (seconds since 1970-01-01 00:00:00 UTC) with the
  /// first format under which the trimmed text parses and formats back to
  /// exactly itself: %i, %F and %c read exactly three, six and one digits
  /// of a fraction of a second. %f reads one or more such digits (rounded to
  /// the nearest microsecond) in a format of %Y, %m, %d, %H, %M, %S and
  /// literal characters only. On failure: (0, false).
  static std::pair<double, bool> to_time_stamp(
      std::string_view _str, const std::vector<std::string>& _time_formats);

  /// A number for people: compact, at most four decimals.
  static std::string to_string(double _x);

  /// Fixed notation with the given number of decimals, trailing zeros removed
  /// (the decimal point stays).
  static std::string format_fixed_without_zeros(double _x,
                                                std::size_t _decimals);

  /// A number for storage and exchange: the shortest text that reads back as
  /// exactly the same double.
  static std::string to_precise_string(double _x);

  /// A time stamp as UTC text: "NULL" when missing, the date alone for whole
  /// days, seconds for whole seconds, else microseconds.
  static std::string ts_to_string(const double& _t);

  /// Whether the text is one of the six boolean words.
  static bool is_boolean_word(std::string_view _str, bool* _value = nullptr);
};

}  // namespace util

#endif  // UTIL_PARSER_HPP_
