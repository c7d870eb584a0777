// The SQL of the dialect "spark sql": the shared server implementation over
// this dialect's traits.

#include "transpilation/SparkSQLGenerator.hpp"

namespace transpilation {

const DialectTraits& SparkSQLGenerator::dialect_traits() {
  static const DialectTraits traits{
      DialectTraits::Family::spark,
      "`",
      "`",
      true,
      "chr",
      "DOUBLE",
      "STRING",
      "LN",
      "CONCAT( ' ', ",
      ", ' ' )",
      "LPAD( CAST( HOUR( ",
      "LPAD( CAST( MINUTE( ",
      "LPAD( CAST( MONTH( ",
      " ) AS STRING ), 2, '0' )",
      "( DAYOFWEEK( ",
      " ) - 1 )",
      "YEAR( ",
      "SUBSTRING( ",
      {"DOUBLE", "BIGINT", "STRING", "TIMESTAMP"},
      255,
  };
  return traits;
}

SparkSQLGenerator::SparkSQLGenerator(const TranspilationParams& _params)
    : ServerGenerator(_params, dialect_traits()) {}

}  // namespace transpilation
