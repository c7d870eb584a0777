#ifndef TRANSPILATION_MYSQLGENERATOR_HPP_
#define TRANSPILATION_MYSQLGENERATOR_HPP_

// The SQL of the dialect "mysql", for MySQL and MariaDB: the shared server
// implementation over this dialect's traits.

#include "transpilation/ServerGenerator.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace transpilation {

/// The SQL of the dialect "mysql", for MySQL and MariaDB: the shared server
/// implementation over this dialect's traits.
class MySQLGenerator final : public ServerGenerator {
 public:
  explicit MySQLGenerator(const TranspilationParams& _params);
  ~MySQLGenerator() final = default;

  /// The words, quotes and types of MySQL.
  static const DialectTraits& dialect_traits();
};

}  // namespace transpilation

#endif  // TRANSPILATION_MYSQLGENERATOR_HPP_
