/*
 * Gives the SQLite3 and human-readable generators their mapping and trimming helpers. Each call
 * makes a new helper, which is handed a plain pointer to the generator that made it.
 */
#include <memory>

#include "transpilation/GenericMappingGenerator.hpp"
#include "transpilation/GenericTrimming.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/MappingParams.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace transpilation {
namespace {

/// The mapping configuration of SQLite3 and of the human-readable dialect,
/// which shares SQLite3's scripts.
MappingParams sqlite3_mapping_params(const SQLDialectGenerator* _generator) {
  // With no index callback the mapping script has no index statements. The two flags select UPDATE
  // with a FROM clause and CREATE TABLE ... AS for the grouped words.
  return MappingParams{.add_column_ = "ADD COLUMN",
                       .create_index_ = nullptr,
                       .int_type_ = "INTEGER",
                       .double_type_ = "REAL",
                       .table_prefix_ = "",
                       .generator_ = _generator,
                       .text_type_ = "TEXT",
                       .update_from_ = true,
                       .select_into_ = false};
}

}  // namespace

std::shared_ptr<const MappingGenerator> SQLite3Generator::mapping() const {
  // Shared ownership covers the helper only; the generator must outlive it, since quoting and
  // table names are asked of it later.
  return std::make_shared<const GenericMappingGenerator>(
      sqlite3_mapping_params(this));
}

std::shared_ptr<const TrimmingGenerator> SQLite3Generator::trimming() const {
  return std::make_shared<const GenericTrimming>("", this, "TEXT");
}

std::shared_ptr<const MappingGenerator> HumanReadableSQLGenerator::mapping()
    const {
  // Passing this generator keeps its own quoting and name fitting, though the settings are those
  // of SQLite3.
  return std::make_shared<const GenericMappingGenerator>(
      sqlite3_mapping_params(this));
}

std::shared_ptr<const TrimmingGenerator> HumanReadableSQLGenerator::trimming()
    const {
  return std::make_shared<const GenericTrimming>("", this, "TEXT");
}

}  // namespace transpilation
