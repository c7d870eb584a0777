// The SQL dialects the engine writes: the one table of them.

#include "transpilation/Dialects.hpp"

#include <array>

#include "transpilation/BigQueryGenerator.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/PostgreSQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "transpilation/SparkSQLGenerator.hpp"
#include "transpilation/TSQLGenerator.hpp"

namespace transpilation {
namespace {

// Holds one constant table that ties each dialect name to its naming syntax and a factory
// function. Callers list the table or look up an entry, then call its factory with the
// transpilation parameters to get a new generator. Both factory templates share one signature so
// that the table can store either; this one ignores the parameters.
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

// The array size must follow the number of rows: a larger size would leave blank entries at the
// end. The "tsql" prefix differs because its tables are named after INTO.
constexpr std::array<Dialect, 7> kDialects = {{
    {"bigquery", "CREATE TABLE ", '`', '`',
     &make_with_params<BigQueryGenerator>},
    {"human-readable sql", "CREATE TABLE ", '"', '"',
     &make_plain<HumanReadableSQLGenerator>},
    {"mysql", "CREATE TABLE ", '`', '`', &make_with_params<MySQLGenerator>},
    {"postgres", "CREATE TABLE ", '"', '"',
     &make_with_params<PostgreSQLGenerator>},
    {"spark sql", "CREATE TABLE ", '`', '`',
     &make_with_params<SparkSQLGenerator>},
    {"sqlite3", "CREATE TABLE ", '"', '"', &make_plain<SQLite3Generator>},
    {"tsql", "INTO ", '[', ']', &make_with_params<TSQLGenerator>},
}};

}  // namespace

std::span<const Dialect> dialects() { return kDialects; }

const Dialect* find_dialect(const std::string_view _name) {
  for (const auto& d : kDialects) {
    if (d.name_ == _name) {
      // Points into the constant table, so it stays valid and the caller must not free it.
      return &d;
    }
  }
  return nullptr;
}

}  // namespace transpilation
