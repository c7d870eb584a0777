#include "transpilation/SQLDialectParser.hpp"

#include <array>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace transpilation {
namespace {

using Maker =
    fct::Ref<const SQLDialectGenerator> (*)(const TranspilationParams&);

/// A dialect that this build does not hold.
fct::Ref<const SQLDialectGenerator> not_available(
    const TranspilationParams& _params) {
  throw std::runtime_error("SQL dialect '" + _params.dialect_ +
                           "' is not available in this build.");
}

template <class DialectType>
fct::Ref<const SQLDialectGenerator> make_plain(const TranspilationParams&) {
  return fct::Ref<const DialectType>::make();
}

struct Entry {
  std::string_view name_;
  Maker make_;
};

/// Every dialect name, in the order in which names are compared.
constexpr std::array<Entry, 7> kDialects = {{
    {"bigquery", &not_available},
    {"human-readable sql", &make_plain<HumanReadableSQLGenerator>},
    {"mysql", &not_available},
    {"postgres", &not_available},
    {"spark sql", &not_available},
    {"sqlite3", &make_plain<SQLite3Generator>},
    {"tsql", &not_available},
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
