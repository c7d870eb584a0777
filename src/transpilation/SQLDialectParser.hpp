#ifndef TRANSPILATION_SQLDIALECTPARSER_HPP_
#define TRANSPILATION_SQLDIALECTPARSER_HPP_

// Turns a dialect's name into a dialect object (through the table of
// Dialects.hpp).

#include "fct/Ref.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace transpilation {

/// Turns a dialect's name into a dialect object (through the table of
/// Dialects.hpp).
struct SQLDialectParser {
  /// A new generator for the dialect that the record names. Names must
  /// match exactly (case, blanks and hyphens count); other names fail with
  /// "Unknown SQL dialect: 'NAME'.".
  static fct::Ref<const SQLDialectGenerator> parse(
      const TranspilationParams& _params);
};

}  // namespace transpilation

#endif  // TRANSPILATION_SQLDIALECTPARSER_HPP_
