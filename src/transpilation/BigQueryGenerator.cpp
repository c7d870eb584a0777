// The SQL of the dialect "bigquery": the shared server implementation over this
// dialect's traits.

#include "transpilation/BigQueryGenerator.hpp"

namespace transpilation {

// Supplies the BigQuery fragments that the shared server generator is constructed with.
const DialectTraits& BigQueryGenerator::dialect_traits() {
  // Built once, on the first call, and valid until the program ends. Prefixes and suffixes are
  // halves of one expression: the hour pair wraps a value so that 7 gives "07", and the weekday
  // pair subtracts 1 so that Sunday gives 0.
  static const DialectTraits traits{
      DialectTraits::Family::bigquery,
      "`",
      "`",
      true,
      "CODE_POINTS_TO_STRING",
      "FLOAT64",
      "STRING",
      "LN",
      "( ' ' || ",
      " || ' ' )",
      "RIGHT( '0' || CAST( EXTRACT( HOUR FROM ",
      "RIGHT( '0' || CAST( EXTRACT( MINUTE FROM ",
      "RIGHT( '0' || CAST( EXTRACT( MONTH FROM ",
      " ) AS STRING ), 2 )",
      "( EXTRACT( DAYOFWEEK FROM ",
      " ) - 1 )",
      "EXTRACT( YEAR FROM ",
      "SUBSTRING( ",
      {"FLOAT64", "INTEGER", "STRING", "TIMESTAMP"},
      300,
  };
  return traits;
}

BigQueryGenerator::BigQueryGenerator(const TranspilationParams& _params)
    : ServerGenerator(_params, dialect_traits()) {}

}  // namespace transpilation
