// Data frames and views written into database tables, and data frames
// loaded from database tables and SQL queries.

#include <memory>
#include <string>

#include "database/Connector.hpp"
#include "database/NullAware.hpp"
#include "engine/commands/Loaders.hpp"
#include "engine/commands/Names.hpp"
#include "engine/containers/DataFrameReader.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/Reply.hpp"
#include "engine/handlers/ViewParser.hpp"
#include "engine/communication/Sender.hpp"
#include "engine/json/JSON.hpp"
#include "engine/utils/Getter.hpp"
#include "helpers/Schema.hpp"
#include "io/StatementMaker.hpp"
#include "multithreading/ReadLock.hpp"

namespace engine {
namespace handlers {
namespace {

/// The frame's rows as a new table of the connection: the CREATE TABLE
/// statement of the connection's dialect (logged), then a bulk load.
void df_to_db(const DataFrameManagerParams& params, const std::string& conn_id,
              const std::string& table, const containers::DataFrame& df,
              const std::shared_ptr<containers::Encoding>& categories,
              const std::shared_ptr<containers::Encoding>& join_keys_encoding) {
  containers::DataFrameReader reader(df, categories, join_keys_encoding, '\a',
                                     '|');

  const auto conn = params.database_manager_->connector(conn_id);

  const auto statement = io::StatementMaker::make_statement(
      table, conn->dialect(), conn->describe(), reader.colnames(),
      reader.coltypes());

  params.logger_->log(statement);

  conn->execute(statement);

  // Missing texts and time stamps of the frame become NULL in the table.
  const auto& coltypes = reader.coltypes();
  std::vector<bool> marked;
  for (const auto type : coltypes) {
    marked.push_back(type == io::Datatype::string ||
                     type == io::Datatype::time_stamp);
  }
  database::NullMarkingReader null_marking(&reader, marked);

  conn->read(table, 0, &null_marking);

  params.database_manager_->post_tables();
}

}  // namespace

void DataFrameManager::to_db(const std::string& _name,
                             const Poco::JSON::Object& _cmd,
                             Poco::Net::StreamSocket* _socket) {
  const auto conn_id = JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto table = JSON::get_value<std::string>(_cmd, "table_name_");

  multithreading::ReadLock lock(params_.read_write_lock_);

  const auto df = utils::Getter::get(_name, *params_.data_frames_);

  df_to_db(params_, conn_id, table, df, params_.categories_.ptr(),
           params_.join_keys_encoding_.ptr());

  lock.unlock();

  reply::success(_socket);
}

void DataFrameManager::view_to_db(const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  const auto conn_id = JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto table = JSON::get_value<std::string>(_cmd, "table_name_");
  const auto view = JSON::get_object(_cmd, "view_");

  multithreading::ReadLock lock(params_.read_write_lock_);

  const auto pool = params_.options_.make_pool();

  const auto local_categories =
      fct::Ref<containers::Encoding>::make(pool, params_.categories_.ptr());

  const auto local_join_keys_encoding = fct::Ref<containers::Encoding>::make(
      pool, params_.join_keys_encoding_.ptr());

  ViewParser parser(local_categories, local_join_keys_encoding,
                    params_.data_frames_, params_.options_);

  const auto df = parser.parse(*view);

  df_to_db(params_, conn_id, table, df, local_categories.ptr(),
           local_join_keys_encoding.ptr());

  lock.unlock();

  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_db(const std::string& _name,
                               const Poco::JSON::Object& _cmd,
                               Poco::Net::StreamSocket* _socket) {
  commands::check_name(_name, "Data frame");
  const auto append = JSON::get_value<bool>(_cmd, "append_");
  const auto conn_id = JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto table = JSON::get_value<std::string>(_cmd, "table_name_");
  const auto schema = helpers::Schema::from_json(_cmd);

  const auto conn = params_.database_manager_->connector(conn_id);

  load(
      _name, append,
      [&](const commands::LocalEncodings& _local) {
        return commands::read_db(conn, table, false, schema, _name, _local);
      },
      _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_query(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  commands::check_name(_name, "Data frame");
  const auto append = JSON::get_value<bool>(_cmd, "append_");
  const auto conn_id = JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto query = JSON::get_value<std::string>(_cmd, "query_");
  const auto schema = helpers::Schema::from_json(_cmd);

  const auto conn = params_.database_manager_->connector(conn_id);

  load(
      _name, append,
      [&](const commands::LocalEncodings& _local) {
        return commands::read_db(conn, query, true, schema, _name, _local);
      },
      _socket);
}

}  // namespace handlers
}  // namespace engine
