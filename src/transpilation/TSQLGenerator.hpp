#ifndef TRANSPILATION_TSQLGENERATOR_HPP_
#define TRANSPILATION_TSQLGENERATOR_HPP_

// The SQL of the dialect "tsql", for SQL Server: the shared server
// implementation over this dialect's traits.

#include "transpilation/ServerGenerator.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace transpilation {

/// The SQL of the dialect "tsql", for SQL Server: the shared server
/// implementation over this dialect's traits.
class TSQLGenerator final : public ServerGenerator {
 public:
  explicit TSQLGenerator(const TranspilationParams& _params);
  ~TSQLGenerator() final = default;

  /// The words, quotes and types of T-SQL.
  static const DialectTraits& dialect_traits();
};

}  // namespace transpilation

#endif  // TRANSPILATION_TSQLGENERATOR_HPP_
