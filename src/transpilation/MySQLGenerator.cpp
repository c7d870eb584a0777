// The SQL of the dialect "mysql", for MySQL and MariaDB: the shared server
// implementation over this dialect's traits.

#include "transpilation/MySQLGenerator.hpp"

namespace transpilation {

const DialectTraits& MySQLGenerator::dialect_traits() {
  static const DialectTraits traits{
      DialectTraits::Family::mysql,
      "`",
      "`",
      true,
      "CHAR",
      "DOUBLE",
      "",
      "LN",
      "CONCAT( ' ', ",
      ", ' ' )",
      "RIGHT( CONCAT( '0', CAST( HOUR( ",
      "RIGHT( CONCAT( '0', CAST( MINUTE( ",
      "RIGHT( CONCAT( '0', CAST( MONTH( ",
      " ) AS VARCHAR(2) ) ), 2 )",
      "DAYOFWEEK( ",
      " ) - 1",
      "YEAR( ",
      "SUBSTRING( ",
      {"DOUBLE", "INT", "TEXT", "TIMESTAMP"},
      63,
  };
  return traits;
}

MySQLGenerator::MySQLGenerator(const TranspilationParams& _params)
    : ServerGenerator(_params, dialect_traits()) {}

}  // namespace transpilation
