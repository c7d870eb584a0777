// The SQL of the dialect "tsql", for SQL Server: the shared server
// implementation over this dialect's traits.

#include "transpilation/TSQLGenerator.hpp"

namespace transpilation {

const DialectTraits& TSQLGenerator::dialect_traits() {
  static const DialectTraits traits{
      DialectTraits::Family::tsql,
      "[",
      "]",
      false,
      "CHAR",
      "DOUBLE PRECISION",
      "",
      "LOG",
      "( ' ' + ",
      " + ' ' )",
      "right( '0' + CAST( datepart( hour, ",
      "right( '0' + CAST( datepart( minute, ",
      "right( '0' + CAST( datepart( month, ",
      " ) AS VARCHAR(2) ), 2 )",
      "( datepart( weekday, ",
      " ) - datepart( weekday, '2007-04-22' ) + 7 ) % 7",
      "datepart( year, ",
      "substring( ",
      {"DOUBLE PRECISION", "INTEGER", "NVARCHAR(MAX)", "DATETIME2"},
      128,
  };
  return traits;
}

TSQLGenerator::TSQLGenerator(const TranspilationParams& _params)
    : ServerGenerator(_params, dialect_traits()) {}

}  // namespace transpilation
