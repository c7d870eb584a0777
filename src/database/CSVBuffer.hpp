#ifndef DATABASE_CSVBUFFER_HPP_
#define DATABASE_CSVBUFFER_HPP_

// Turns one record into one line of CSV text for a database's bulk load,
// formatting every field by its type.

#include <string>
#include <vector>

#include "transpilation/Datatype.hpp"

namespace database {

/// Turns one record into one line of CSV text for a database's bulk load,
/// formatting every field by its type.
class CSVBuffer {
 public:
  /// One line of the load, ending in a line feed; an empty list gives an
  /// empty text. Throws when there are fewer types than fields.
  static std::string make_buffer(
      const std::vector<std::string>& _line,
      const std::vector<transpilation::Datatype>& _coltypes, const char _sep,
      const char _quotechar, const bool _quote_all, const bool _write_null);

  /// One field as it goes into the load. Numbers are written in their
  /// shortest round-trip form; a number that does not read becomes "NULL"
  /// (_write_null) or an empty field. Texts are enclosed in quote characters
  /// when _quote_all is set or when they hold the separator, the quote
  /// character or a line break; quote characters inside are doubled.
  static std::string parse_field(const std::string& _field,
                                 const transpilation::Datatype _type,
                                 const char _sep, const char _quotechar,
                                 const bool _quote_all, const bool _write_null);
};

}  // namespace database

#endif  // DATABASE_CSVBUFFER_HPP_
