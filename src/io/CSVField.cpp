// How fields and lines of CSV text are written, for CSV files and for the bulk
// loads of databases alike.

#include "io/CSVField.hpp"

#include "io/Utf8.hpp"

namespace io {

std::string CSVField::quote(std::string_view _field, const char _sep,
                            const char _quotechar, const bool _quote_all) {
  // Text leaves the engine as valid UTF-8.
  if (!Utf8::is_valid(_field)) {
    return quote(Utf8::make_valid(_field), _sep, _quotechar, _quote_all);
  }

  bool needs_quotes = _quote_all;
  for (const char c : _field) {
    if (c == _sep || c == _quotechar || c == '\n' || c == '\r') {
      needs_quotes = true;
      break;
    }
  }

  if (!needs_quotes) {
    return std::string(_field);
  }

  std::string result;
  result.reserve(_field.size() + 4);
  result.push_back(_quotechar);
  for (const char c : _field) {
    if (c == _quotechar) {
      result.push_back(_quotechar);
    }
    result.push_back(c);
  }
  result.push_back(_quotechar);
  return result;
}

}  // namespace io
