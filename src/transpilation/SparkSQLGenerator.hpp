#ifndef TRANSPILATION_SPARKSQLGENERATOR_HPP_
#define TRANSPILATION_SPARKSQLGENERATOR_HPP_

// The SQL of the dialect "spark sql": the shared server implementation over
// this dialect's traits.

#include "transpilation/ServerGenerator.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace transpilation {

/// The SQL of the dialect "spark sql": the shared server implementation over
/// this dialect's traits.
class SparkSQLGenerator final : public ServerGenerator {
 public:
  explicit SparkSQLGenerator(const TranspilationParams& _params);
  ~SparkSQLGenerator() final = default;

  /// The words, quotes and types of Spark SQL.
  static const DialectTraits& dialect_traits();
};

}  // namespace transpilation

#endif  // TRANSPILATION_SPARKSQLGENERATOR_HPP_
