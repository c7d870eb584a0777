// The names of the SQL dialects the engine writes, from its table.
#include "monitor/api/pipeline/Dialect.hpp"

#include "transpilation/Dialects.hpp"

namespace monitor::api::pipeline::dialect {

namespace {

std::vector<Type> names() {
  std::vector<Type> out;
  for (const auto& d : transpilation::dialects()) {
    out.emplace_back(d.name_);
  }
  return out;
}

}  // namespace

const std::vector<Type> ALL = names();

}  // namespace monitor::api::pipeline::dialect
