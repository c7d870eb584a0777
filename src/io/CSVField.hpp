#ifndef IO_CSVFIELD_HPP_
#define IO_CSVFIELD_HPP_

// How fields and lines of CSV text are written, for CSV files and for the bulk
// loads of databases alike.

#include <cstddef>
#include <string>
#include <string_view>

namespace io {

/// How fields and lines of CSV text are written, for CSV files and for the
/// bulk loads of databases alike.
struct CSVField {
  /// The text as valid UTF-8 (invalid sequences replaced), enclosed in quote
  /// characters when _quote_all is set or when it holds the separator, the
  /// quote character, a line feed or a carriage return; quote characters
  /// inside are doubled.
  static std::string quote(std::string_view _field, const char _sep,
                           const char _quotechar, const bool _quote_all);

  /// One line of _num_fields fields, each written by _field(i), separated by
  /// _sep and ending in a line feed; no fields give an empty text.
  template <class FieldType>
  static std::string make_line(const std::size_t _num_fields, const char _sep,
                               const FieldType& _field) {
    std::string line;

    if (_num_fields == 0) {
      return line;
    }

    for (std::size_t i = 0; i < _num_fields; ++i) {
      if (i != 0) {
        line.push_back(_sep);
      }
      line += _field(i);
    }

    line.push_back('\n');

    return line;
  }
};

}  // namespace io

#endif  // IO_CSVFIELD_HPP_
