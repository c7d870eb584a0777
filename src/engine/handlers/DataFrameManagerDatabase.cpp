// Data frames and views written into database tables, and data frames
// loaded from database tables and SQL queries.

#include <string>

#include "engine/commands/Databases.hpp"
#include "engine/commands/Loaders.hpp"
#include "util/Names.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DataFrameManagerViewEncodings.hpp"
#include "engine/handlers/Reply.hpp"
#include "records/Records.hpp"
#include "jsonutils/JSON.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace handlers {

// Moves data between the in-memory frames and databases, each reached through the connection id in
// the command. The two writers pass frames() and the connections to the commands layer, answer the
// client once the write has returned, and then have the database manager post its tables. The two
// loaders differ only in the key and flag they give from_database, which checks the command, gets
// the connector and wraps the read in a callback. That callback runs inside load(), which stores
// the frame, replies and posts its summary.
void DataFrameManager::to_db(const std::string& _name,
                             const Poco::JSON::Object& _cmd,
                             Poco::Net::StreamSocket* _socket) {
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto table =
      jsonutils::JSON::get_value<std::string>(_cmd, "table_name_");

  commands::frame_to_db(frames(), params_.database_manager_->databases(), _name,
                        conn_id, table, *params_.logger_);

  reply::success(_socket);

  params_.database_manager_->post_tables();
}

// ----------------------------------------------------------------------------

void DataFrameManager::view_to_db(const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto table =
      jsonutils::JSON::get_value<std::string>(_cmd, "table_name_");
  const auto view = jsonutils::JSON::get_object(_cmd, "view_");

  // The view is not a stored frame: the callback builds it on demand, with a parser tied to the
  // encodings that built_to_db hands in as _local.
  commands::built_to_db(
      frames(), params_.database_manager_->databases(),
      [&](const LocalEncodings& _local) {
        return view_parser(_local, params_).parse(*view);
      },
      conn_id, table, *params_.logger_);

  reply::success(_socket);

  params_.database_manager_->post_tables();
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_db(const std::string& _name,
                               const Poco::JSON::Object& _cmd,
                               Poco::Net::StreamSocket* _socket) {
  // The key must match the flag: "table_name_" with false reads a table, "query_" with true runs
  // the text as SQL.
  from_database(_name, _cmd, "table_name_", false, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_query(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  from_database(_name, _cmd, "query_", true, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_database(const std::string& _name,
                                     const Poco::JSON::Object& _cmd,
                                     const std::string& _source_key,
                                     const bool _is_query,
                                     Poco::Net::StreamSocket* _socket) {
  util::check_name(_name, "Data frame");
  const auto checked = records::check_record(
      _is_query ? "DataFrame.from_query" : "DataFrame.from_db", _cmd);
  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto source =
      jsonutils::JSON::get_value<std::string>(_cmd, _source_key);
  const auto schema = schema::Schema::from_json(_cmd);

  // Fetched before load() starts, so a connection id that cannot be resolved ends the command
  // before a frame is built or stored.
  const auto conn = params_.database_manager_->databases().connector(conn_id);

  // Logged ahead of the load, so the warnings are on record even if the read then throws.
  reply::to_log(checked.warnings_, *params_.logger_);
  load(
      _name, append,
      [&](const commands::LocalEncodings& _local) {
        return commands::read_db(conn, source, _is_query, schema, _name,
                                 _local);
      },
      _socket);
}

}  // namespace handlers
}  // namespace engine
