#ifndef TRANSPILATION_POSTGRESQLGENERATOR_HPP_
#define TRANSPILATION_POSTGRESQLGENERATOR_HPP_

// The SQL of the dialect "postgres": the shared server implementation over this
// dialect's traits.

#include "transpilation/ServerGenerator.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace transpilation {

/// The SQL of the dialect "postgres": the shared server implementation over
/// this dialect's traits.
class PostgreSQLGenerator final : public ServerGenerator {
 public:
  explicit PostgreSQLGenerator(const TranspilationParams& _params);
  ~PostgreSQLGenerator() final = default;

  /// The words, quotes and types of PostgreSQL.
  static const DialectTraits& dialect_traits();
};

}  // namespace transpilation

#endif  // TRANSPILATION_POSTGRESQLGENERATOR_HPP_
