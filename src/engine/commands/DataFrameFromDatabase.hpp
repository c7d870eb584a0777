#ifndef ENGINE_COMMANDS_DATAFRAMEFROMDATABASE_HPP_
#define ENGINE_COMMANDS_DATAFRAMEFROMDATABASE_HPP_

// Builds data frames from a database table or an SQL query.

#include <string>

#include "database/Connector.hpp"
#include "engine/containers/DataFrame.hpp"
#include "fct/Ref.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace commands {

/// Builds data frames from a database table or an SQL query. Each builder
/// reads the whole source into one column per schema column, made where the
/// frame keeps its data (its pool, when it has one), then replaces
/// the contents of the frame it is given by a new frame with the same name,
/// encodings and pool; on failure that frame stays as it was. The builders
/// encode only through the frame's own encodings.
struct DataFrameFromDatabase {
  /// The schema's columns of the table, each read with the getter of its
  /// role.
  static void from_db(const fct::Ref<database::Connector>& conn,
                      const std::string& table, const schema::Schema& schema,
                      containers::DataFrame* df);

  /// The schema's columns of the query's result, read as texts and parsed by
  /// role (time stamps with the connection's time formats).
  static void from_query(const fct::Ref<database::Connector>& conn,
                         const std::string& query, const schema::Schema& schema,
                         containers::DataFrame* df);
};

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_DATAFRAMEFROMDATABASE_HPP_
