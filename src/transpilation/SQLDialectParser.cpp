// Turns a dialect's name into a dialect object (through the table of
// Dialects.hpp).

#include "transpilation/SQLDialectParser.hpp"

#include <stdexcept>

#include "transpilation/Dialects.hpp"

namespace transpilation {

fct::Ref<const SQLDialectGenerator> SQLDialectParser::parse(
    const TranspilationParams& _params) {
  const auto* dialect = find_dialect(_params.dialect_);
  if (dialect == nullptr) {
    throw std::runtime_error("Unknown SQL dialect: '" + _params.dialect_ +
                             "'.");
  }
  return dialect->make_(_params);
}

}  // namespace transpilation
