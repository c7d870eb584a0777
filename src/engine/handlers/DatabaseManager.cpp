// Handles the commands whose names begin with "Database." and the two S3
// credential commands.

#include "engine/handlers/DatabaseManager.hpp"

#include <optional>
#include <vector>

#include "database/DatabaseParser.hpp"
#include "engine/communication/Receiver.hpp"
#include "engine/handlers/Reply.hpp"
#include "extconn/S3.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace handlers {
namespace {

using communication::Receiver;

/// A JSON array of the names, without blanks.
std::string name_list(const std::vector<std::string>& names) {
  return jsonutils::JSON::stringify(
      jsonutils::JSON::vector_to_array_as_is(names));
}

std::optional<std::vector<std::string>> optional_colnames(
    const Poco::JSON::Object& cmd) {
  if (!cmd.has("colnames_")) {
    return std::nullopt;
  }
  return jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(cmd, "colnames_"));
}

std::optional<std::string> optional_dialect(const Poco::JSON::Object& cmd) {
  if (!cmd.has("dialect_")) {
    return std::nullopt;
  }
  return jsonutils::JSON::get_value<std::string>(cmd, "dialect_");
}

std::string conn_id_of(const Poco::JSON::Object& cmd) {
  return jsonutils::JSON::get_value<std::string>(cmd, "conn_id_");
}

/// The fields of "Database.read_csv" and "Database.sniff_csv" (lines names
/// the field of the line count), read in the order of the command's
/// documentation, "conn_id_" among them.
commands::FileLoad csv_load(const Poco::JSON::Object& cmd,
                            const std::string& lines, std::string* conn_id) {
  commands::FileLoad load;
  load.colnames_ = optional_colnames(cmd);
  *conn_id = conn_id_of(cmd);
  load.files_ = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(cmd, "fnames_"));
  load.num_lines_ = jsonutils::JSON::get_value<unsigned long>(cmd, lines);
  load.quotechar_ = jsonutils::JSON::get_value<std::string>(cmd, "quotechar_");
  load.sep_ = jsonutils::JSON::get_value<std::string>(cmd, "sep_");
  load.skip_ = jsonutils::JSON::get_value<unsigned long>(cmd, "skip_");
  return load;
}

/// The fields of "Database.read_s3" and "Database.sniff_s3".
commands::FileLoad s3_load(const Poco::JSON::Object& cmd,
                           const std::string& lines, std::string* conn_id) {
  commands::FileLoad load;
  load.bucket_ = jsonutils::JSON::get_value<std::string>(cmd, "bucket_");
  load.colnames_ = optional_colnames(cmd);
  *conn_id = conn_id_of(cmd);
  load.files_ = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(cmd, "keys_"));
  load.num_lines_ = jsonutils::JSON::get_value<unsigned long>(cmd, lines);
  load.region_ = jsonutils::JSON::get_value<std::string>(cmd, "region_");
  load.sep_ = jsonutils::JSON::get_value<std::string>(cmd, "sep_");
  load.skip_ = jsonutils::JSON::get_value<unsigned long>(cmd, "skip_");
  return load;
}

}  // namespace

DatabaseManager::DatabaseManager(
    const fct::Ref<const communication::Logger>& _logger,
    const fct::Ref<const communication::Monitor>& _monitor,
    const config::Options& _options)
    : logger_(_logger),
      monitor_(_monitor),
      databases_(fct::Ref<commands::Databases>::make(_options)) {
  post_tables();
}

void DatabaseManager::post_tables() const {
  monitor_->notify("postdatabasetables", databases_->tables());
}

void DatabaseManager::copy_table(const Poco::JSON::Object& _cmd,
                                 Poco::Net::StreamSocket* _socket) {
  const auto source_conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "source_conn_id_");
  const auto source_table =
      jsonutils::JSON::get_value<std::string>(_cmd, "source_table_");
  const auto target_conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "target_conn_id_");
  const auto target_table =
      jsonutils::JSON::get_value<std::string>(_cmd, "target_table_");

  commands::copy_table(*databases_, source_conn_id, source_table,
                       target_conn_id, target_table);

  reply::success(_socket);

  post_tables();
}

void DatabaseManager::describe_connection(
    const std::string& _name, Poco::Net::StreamSocket* _socket) const {
  auto description = databases_->connector(_name)->describe();
  description.set("conn_id", _name);
  reply::success(description, _socket);
}

void DatabaseManager::drop_table(const std::string& _name,
                                 const Poco::JSON::Object& _cmd,
                                 Poco::Net::StreamSocket* _socket) {
  const auto conn_id = conn_id_of(_cmd);
  databases_->connector(conn_id)->drop_table(_name);
  post_tables();
  reply::success(_socket);
}

void DatabaseManager::execute(const std::string& _name,
                              Poco::Net::StreamSocket* _socket) {
  const auto script = Receiver::recv_second_string(_socket, "the script");
  commands::execute(*databases_, _name, script, *logger_);
  post_tables();
  reply::success(_socket);
}

void DatabaseManager::get(const std::string& _name,
                          Poco::Net::StreamSocket* _socket) {
  const auto query = Receiver::recv_second_string(_socket, "the query");
  reply::success(commands::select(*databases_, _name, query), _socket);
}

void DatabaseManager::get_colnames(const std::string& _name,
                                   const Poco::JSON::Object& _cmd,
                                   Poco::Net::StreamSocket* _socket) {
  const auto conn_id = conn_id_of(_cmd);
  // The query is asked for only when no table is named.
  const auto query =
      _name.empty() ? jsonutils::JSON::get_value<std::string>(_cmd, "query_")
                    : std::string();
  reply::success(
      name_list(commands::colnames(*databases_, conn_id, _name, query)),
      _socket);
}

void DatabaseManager::get_content(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  const auto draw = jsonutils::JSON::get_value<int>(_cmd, "draw_");
  const auto length = jsonutils::JSON::get_value<int>(_cmd, "length_");
  const auto start = jsonutils::JSON::get_value<int>(_cmd, "start_");
  const auto conn_id = conn_id_of(_cmd);
  const auto content =
      databases_->connector(conn_id)->get_content(_name, draw, start, length);
  reply::success(content, _socket);
}

void DatabaseManager::get_nrows(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket) {
  const auto conn_id = conn_id_of(_cmd);
  const std::int32_t nrows = databases_->connector(conn_id)->get_nrows(_name);
  reply::success(nrows, _socket);
}

void DatabaseManager::list_connections(Poco::Net::StreamSocket* _socket) const {
  reply::success(name_list(databases_->names()), _socket);
}

void DatabaseManager::list_tables(const std::string& _name,
                                  Poco::Net::StreamSocket* _socket) {
  const auto tables = databases_->connector(_name)->list_tables();
  reply::success(name_list(tables), _socket);
}

void DatabaseManager::new_db(const Poco::JSON::Object& _cmd,
                             Poco::Net::StreamSocket* _socket) {
  const auto conn_id = conn_id_of(_cmd);
  const auto password = Receiver::recv_second_string(_socket, "the password");

  // The new connection is made first: a failure leaves the registry as it
  // was (the old connection of that name stays).
  databases_->set(conn_id, database::DatabaseParser::parse(_cmd, password));

  post_tables();
  reply::success(_socket);
}

void DatabaseManager::read_csv(const std::string& _name,
                               const Poco::JSON::Object& _cmd,
                               Poco::Net::StreamSocket* _socket) {
  std::string conn_id;
  const auto load = csv_load(_cmd, "num_lines_read_", &conn_id);
  commands::read_csv(*databases_, conn_id, _name, load, *logger_);
  reply::success(_socket);
}

void DatabaseManager::read_s3(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket) {
  std::string conn_id;
  const auto load = s3_load(_cmd, "num_lines_read_", &conn_id);
  commands::read_s3(*databases_, conn_id, _name, load, *logger_);
  reply::success(_socket);
}

void DatabaseManager::refresh(Poco::Net::StreamSocket* _socket) {
  post_tables();
  reply::success(_socket);
}

void DatabaseManager::sniff_csv(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket) const {
  std::string conn_id;
  const auto load = csv_load(_cmd, "num_lines_sniffed_", &conn_id);
  const auto dialect = optional_dialect(_cmd);
  reply::success(
      commands::sniff_csv(*databases_, conn_id, dialect, _name, load), _socket);
}

void DatabaseManager::sniff_s3(const std::string& _name,
                               const Poco::JSON::Object& _cmd,
                               Poco::Net::StreamSocket* _socket) const {
  std::string conn_id;
  const auto load = s3_load(_cmd, "num_lines_sniffed_", &conn_id);
  const auto dialect = optional_dialect(_cmd);
  reply::success(commands::sniff_s3(*databases_, conn_id, dialect, _name, load),
                 _socket);
}

void DatabaseManager::sniff_table(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) const {
  const auto conn_id = conn_id_of(_cmd);
  reply::success(commands::sniff_table(*databases_, conn_id, _name), _socket);
}

void DatabaseManager::set_s3_access_key_id(
    Poco::Net::StreamSocket* _socket) const {
  const auto value = Receiver::recv_second_string(_socket, "the access key ID");
  extconn::S3::set_access_key_id(value);
  reply::success(_socket);
}

void DatabaseManager::set_s3_secret_access_key(
    Poco::Net::StreamSocket* _socket) const {
  const auto value =
      Receiver::recv_second_string(_socket, "the secret access key");
  extconn::S3::set_secret_access_key(value);
  reply::success(_socket);
}

}  // namespace handlers
}  // namespace engine
