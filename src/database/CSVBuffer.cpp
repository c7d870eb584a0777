// Turns one record into one line of CSV text for a database's bulk load,
// formatting every field by its type.

#include "database/CSVBuffer.hpp"

#include <stdexcept>

#include "database/Loading.hpp"
#include "io/CSVField.hpp"
#include "util/Parser.hpp"

namespace database {

std::string CSVBuffer::make_buffer(
    const std::vector<std::string>& _line,
    const std::vector<transpilation::Datatype>& _coltypes, const char _sep,
    const char _quotechar, const bool _quote_all, const bool _write_null) {
  if (_coltypes.size() < _line.size()) {
    throw std::runtime_error("Expected " + std::to_string(_line.size()) +
                             " column types, got " +
                             std::to_string(_coltypes.size()) + ".");
  }

  return io::CSVField::make_line(_line.size(), _sep, [&](const std::size_t i) {
    return parse_field(_line[i], _coltypes[i], _sep, _quotechar, _quote_all,
                       _write_null);
  });
}

// ----------------------------------------------------------------------------

std::string CSVBuffer::parse_field(const std::string& _field,
                                   const transpilation::Datatype _type,
                                   const char _sep, const char _quotechar,
                                   const bool _quote_all,
                                   const bool _write_null) {
  const auto null_value = [_write_null]() {
    return _write_null ? std::string("NULL") : std::string();
  };

  switch (_type) {
    case transpilation::Datatype::double_precision: {
      const auto [value, ok] = util::Parser::to_double(_field);
      return ok ? util::Parser::to_precise_string(value) : null_value();
    }

    case transpilation::Datatype::integer: {
      // 64-bit integers (BIGINT, int8) stay whole.
      std::string text;
      return Loading::number_text(_field, _type, &text) ? text : null_value();
    }

    default:
      return io::CSVField::quote(_field, _sep, _quotechar, _quote_all);
  }
}

}  // namespace database
