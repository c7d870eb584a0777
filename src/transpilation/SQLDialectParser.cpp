#include "transpilation/SQLDialectParser.hpp"

#include <array>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "transpilation/BigQueryGenerator.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/PostgreSQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "transpilation/SparkSQLGenerator.hpp"
#include "transpilation/TSQLGenerator.hpp"

namespace transpilation {
namespace {

using Maker =
    fct::Ref<const SQLDialectGenerator> (*)(const TranspilationParams&);

template <class DialectType>
fct::Ref<const SQLDialectGenerator> make_plain(const TranspilationParams&) {
  return fct::Ref<const DialectType>::make();
}

/// A dialect made from a copy of the whole record.
template <class DialectType>
fct::Ref<const SQLDialectGenerator> make_with_params(
    const TranspilationParams& _params) {
  return fct::Ref<const DialectType>::make(_params);
}

struct Entry {
  std::string_view name_;
  Maker make_;
};

/// Every dialect name, in the order in which names are compared.
constexpr std::array<Entry, 7> kDialects = {{
    {"bigquery", &make_with_params<BigQueryGenerator>},
    {"human-readable sql", &make_plain<HumanReadableSQLGenerator>},
    {"mysql", &make_with_params<MySQLGenerator>},
    {"postgres", &make_with_params<PostgreSQLGenerator>},
    {"spark sql", &make_with_params<SparkSQLGenerator>},
    {"sqlite3", &make_plain<SQLite3Generator>},
    {"tsql", &make_with_params<TSQLGenerator>},
}};

}  // namespace

fct::Ref<const SQLDialectGenerator> SQLDialectParser::parse(
    const TranspilationParams& _params) {
  for (const auto& entry : kDialects) {
    if (entry.name_ == _params.dialect_) {
      return entry.make_(_params);
    }
  }
  throw std::runtime_error("Unknown SQL dialect: '" + _params.dialect_ + "'.");
}

}  // namespace transpilation
