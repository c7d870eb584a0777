#ifndef TRANSPILATION_BIGQUERYGENERATOR_HPP_
#define TRANSPILATION_BIGQUERYGENERATOR_HPP_

// The SQL of the dialect "bigquery": the shared server implementation over this
// dialect's traits.

#include "transpilation/ServerGenerator.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace transpilation {

/// The SQL of the dialect "bigquery": the shared server implementation over
/// this dialect's traits.
class BigQueryGenerator final : public ServerGenerator {
 public:
  explicit BigQueryGenerator(const TranspilationParams& _params);
  ~BigQueryGenerator() final = default;

  /// The words, quotes and types of BigQuery.
  static const DialectTraits& dialect_traits();
};

}  // namespace transpilation

#endif  // TRANSPILATION_BIGQUERYGENERATOR_HPP_
