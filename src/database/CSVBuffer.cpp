#include "database/CSVBuffer.hpp"

#include <stdexcept>

#include "io/Parser.hpp"
#include "io/Utf8.hpp"

namespace database {

std::string CSVBuffer::make_buffer(const std::vector<std::string>& _line,
                                   const std::vector<io::Datatype>& _coltypes,
                                   const char _sep, const char _quotechar,
                                   const bool _quote_all,
                                   const bool _write_null) {
  if (_coltypes.size() < _line.size()) {
    throw std::runtime_error("Expected " + std::to_string(_line.size()) +
                             " column types, got " +
                             std::to_string(_coltypes.size()) + ".");
  }

  std::string buffer;

  if (_line.empty()) {
    return buffer;
  }

  for (std::size_t i = 0; i < _line.size(); ++i) {
    if (i != 0) {
      buffer.push_back(_sep);
    }
    buffer += parse_field(_line[i], _coltypes[i], _sep, _quotechar, _quote_all,
                          _write_null);
  }

  buffer.push_back('\n');

  return buffer;
}

// ----------------------------------------------------------------------------

std::string CSVBuffer::parse_field(const std::string& _field,
                                   const io::Datatype _type, const char _sep,
                                   const char _quotechar, const bool _quote_all,
                                   const bool _write_null) {
  const auto null_value = [_write_null]() {
    return _write_null ? std::string("NULL") : std::string();
  };

  switch (_type) {
    case io::Datatype::double_precision: {
      const auto [value, ok] = io::Parser::to_double(_field);
      return ok ? io::Parser::to_precise_string(value) : null_value();
    }

    case io::Datatype::integer: {
      const auto [value, ok] = io::Parser::to_int(_field);
      return ok ? std::to_string(value) : null_value();
    }

    default: {
      if (!io::Utf8::is_valid(_field)) {
        return parse_field(io::Utf8::make_valid(_field), _type, _sep,
                           _quotechar, _quote_all, _write_null);
      }

      bool needs_quotes = _quote_all;
      for (const char c : _field) {
        if (c == _sep || c == _quotechar || c == '\n' || c == '\r') {
          needs_quotes = true;
          break;
        }
      }

      if (!needs_quotes) {
        return _field;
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
  }
}

}  // namespace database
