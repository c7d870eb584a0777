// The SQL of the dialect "postgres": the shared server implementation over this
// dialect's traits.

#include "transpilation/PostgreSQLGenerator.hpp"

namespace transpilation {

// Supplies PostgreSQL's words, quotes and types as one constant table, which the constructor hands
// to the shared base class. The values are positional, so their order must match the fields of
// DialectTraits.
const DialectTraits& PostgreSQLGenerator::dialect_traits() {
  static const DialectTraits traits{
      DialectTraits::Family::postgres,
      "\"",
      "\"",
      false,
      "CHR",
      "DOUBLE PRECISION",
      "",
      "LN",
      "( ' ' || ",
      " || ' ' )",
      "RIGHT( '0' || CAST( EXTRACT( HOUR FROM ",
      "RIGHT( '0' || CAST( EXTRACT( MINUTE FROM ",
      "RIGHT( '0' || CAST( EXTRACT( MONTH FROM ",
      " ) AS VARCHAR(2) ), 2 )",
      "EXTRACT( DOW FROM ",
      " )",
      "EXTRACT( YEAR FROM ",
      "SUBSTRING( ",
      {"DOUBLE PRECISION", "INTEGER", "TEXT", "TIMESTAMP"},
      63,
  };
  // The static object outlives every generator, so returning a reference is enough.
  return traits;
}

PostgreSQLGenerator::PostgreSQLGenerator(const TranspilationParams& _params)
    : ServerGenerator(_params, dialect_traits()) {}

}  // namespace transpilation
