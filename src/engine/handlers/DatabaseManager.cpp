#include "engine/handlers/DatabaseManager.hpp"

#include <Poco/JSON/Array.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "database/DatabaseParser.hpp"
#include "database/DatabaseReader.hpp"
#include "database/DatabaseSniffer.hpp"
#include "database/QuerySplitter.hpp"
#include "database/Sqlite3.hpp"
#include "engine/communication/Receiver.hpp"
#include "engine/handlers/Reply.hpp"
#include "jsonutils/JSON.hpp"
#include "engine/utils/Getter.hpp"
#include "extconn/S3.hpp"
#include "io/CSVReader.hpp"
#include "io/Parser.hpp"
#include "io/S3Reader.hpp"
#include "io/Sniffer.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WriteLock.hpp"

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

void check_quotechar(const std::string& quotechar) {
  if (quotechar.size() != 1) {
    throw std::runtime_error(
        "The quotechar must consist of exactly one character!");
  }
}

void check_sep(const std::string& sep) {
  if (sep.size() != 1) {
    throw std::runtime_error(
        "The separator (sep) must consist of exactly one character!");
  }
}

/// The line limit of a bulk load's reader: 0 (none) when all lines are to be
/// read, else the lines to read and to skip, and the header when the file
/// names its own columns.
unsigned long load_limit(unsigned long num_lines_read, unsigned long skip,
                         bool has_colnames) {
  if (num_lines_read == 0) {
    return 0;
  }
  return num_lines_read + skip + (has_colnames ? 0 : 1);
}

/// The dialect and description of a sniff: the connection's, or "python"
/// when the command names a dialect (only "python" is allowed).
std::pair<std::string, Poco::JSON::Object> sniff_target(
    const DatabaseManager& manager, const Poco::JSON::Object& cmd,
    const std::string& conn_id) {
  if (!cmd.has("dialect_")) {
    const auto conn = manager.connector(conn_id);
    return {conn->dialect(), conn->describe()};
  }
  const auto dialect = jsonutils::JSON::get_value<std::string>(cmd, "dialect_");
  if (dialect != "python") {
    throw std::runtime_error(
        "If you explicitly pass a dialect, it must be 'python'!");
  }
  return {dialect, Poco::JSON::Object()};
}

}  // namespace

DatabaseManager::DatabaseManager(
    const fct::Ref<const communication::Logger>& _logger,
    const fct::Ref<const communication::Monitor>& _monitor,
    const config::Options& _options)
    : logger_(_logger),
      monitor_(_monitor),
      options_(_options),
      read_write_lock_(fct::Ref<multithreading::ReadWriteLock>::make()) {
  const std::vector<std::string> time_formats = {
      "%Y-%m-%dT%H:%M:%s%z", "%Y/%m/%d %H:%M:%S", "%Y-%m-%d %H:%M:%S"};
  connections_.insert_or_assign(
      "default",
      fct::Ref<database::Connector>(fct::Ref<database::Sqlite3>::make(
          options_.project_directory() + "database.db", time_formats)));
  post_tables();
}

fct::Ref<database::Connector> DatabaseManager::connector(
    const std::string& _name) {
  multithreading::ReadLock lock(read_write_lock_);
  return utils::Getter::get(_name, connections_);
}

fct::Ref<const database::Connector> DatabaseManager::connector(
    const std::string& _name) const {
  multithreading::ReadLock lock(read_write_lock_);
  return utils::Getter::get(_name, connections_);
}

void DatabaseManager::post_tables() {
  multithreading::ReadLock lock(read_write_lock_);
  Poco::JSON::Object obj;
  for (const auto& [name, conn] : connections_) {
    obj.set(name,
            jsonutils::JSON::vector_to_array_ptr_as_is(conn->list_tables()));
  }
  monitor_->notify("postdatabasetables", obj);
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

  if (source_conn_id == target_conn_id) {
    throw std::runtime_error(
        "Tables must be copied from different database connections!");
  }

  const auto source = connector(source_conn_id);
  const auto target = connector(target_conn_id);

  const auto description = target->describe();
  const auto dialect = target->dialect();

  const auto statement = database::DatabaseSniffer::sniff(
      source, dialect, description, source_table, target_table);

  target->execute(statement);

  {
    const auto colnames = source->get_colnames(source_table);
    database::DatabaseReader reader(source->select(colnames, source_table, ""));
    target->read(target_table, 0, &reader);
  }

  reply::success(_socket);

  post_tables();
}

void DatabaseManager::describe_connection(
    const std::string& _name, Poco::Net::StreamSocket* _socket) const {
  auto description = connector(_name)->describe();
  description.set("conn_id", _name);
  reply::success(description, _socket);
}

void DatabaseManager::drop_table(const std::string& _name,
                                 const Poco::JSON::Object& _cmd,
                                 Poco::Net::StreamSocket* _socket) {
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  connector(conn_id)->drop_table(_name);
  post_tables();
  reply::success(_socket);
}

void DatabaseManager::execute(const std::string& _name,
                              Poco::Net::StreamSocket* _socket) {
  const auto script = Receiver::recv_string(_socket);
  const auto statements = database::QuerySplitter::split_queries(script);
  for (const auto& statement : statements) {
    // String literals may hold passwords: they never reach a log.
    logger_->log(database::QuerySplitter::mask_literals(statement));
    connector(_name)->execute(statement);
  }
  post_tables();
  reply::success(_socket);
}

void DatabaseManager::get(const std::string& _name,
                          Poco::Net::StreamSocket* _socket) {
  const auto query = Receiver::recv_string(_socket);
  Poco::JSON::Object obj;
  {
    auto it = connector(_name)->select(query);
    const auto colnames = it->colnames();
    std::vector<Poco::JSON::Array::Ptr> columns;
    for (size_t i = 0; i < colnames.size(); ++i) {
      columns.push_back(new Poco::JSON::Array());
    }
    while (!it->end()) {
      for (auto& col : columns) {
        col->add(it->get_string());
      }
    }
    for (size_t i = 0; i < colnames.size(); ++i) {
      obj.set(colnames[i], columns[i]);
    }
  }
  reply::success(obj, _socket);
}

void DatabaseManager::get_colnames(const std::string& _name,
                                   const Poco::JSON::Object& _cmd,
                                   Poco::Net::StreamSocket* _socket) {
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  std::vector<std::string> colnames;
  if (!_name.empty()) {
    colnames = connector(conn_id)->get_colnames(_name);
  } else {
    const auto query = jsonutils::JSON::get_value<std::string>(_cmd, "query_");
    if (!query.empty()) {
      colnames = connector(conn_id)->select(query)->colnames();
    } else {
      colnames = connector(conn_id)->get_colnames(_name);
    }
  }
  reply::success(name_list(colnames), _socket);
}

void DatabaseManager::get_content(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  const auto draw = jsonutils::JSON::get_value<int>(_cmd, "draw_");
  const auto length = jsonutils::JSON::get_value<int>(_cmd, "length_");
  const auto start = jsonutils::JSON::get_value<int>(_cmd, "start_");
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto content =
      connector(conn_id)->get_content(_name, draw, start, length);
  reply::success(content, _socket);
}

void DatabaseManager::get_nrows(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket) {
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const std::int32_t nrows = connector(conn_id)->get_nrows(_name);
  reply::success(nrows, _socket);
}

void DatabaseManager::list_connections(Poco::Net::StreamSocket* _socket) const {
  multithreading::ReadLock lock(read_write_lock_);
  std::vector<std::string> names;
  for (const auto& [name, conn] : connections_) {
    names.push_back(name);
  }
  reply::success(name_list(names), _socket);
}

void DatabaseManager::list_tables(const std::string& _name,
                                  Poco::Net::StreamSocket* _socket) {
  const auto tables = connector(_name)->list_tables();
  reply::success(name_list(tables), _socket);
}

void DatabaseManager::new_db(const Poco::JSON::Object& _cmd,
                             Poco::Net::StreamSocket* _socket) {
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto password = Receiver::recv_string(_socket);

  // The new connection is made first: a failure leaves the registry as it
  // was (the old connection of that name stays).
  const auto conn = database::DatabaseParser::parse(_cmd, password);

  {
    multithreading::WriteLock lock(read_write_lock_);
    connections_.insert_or_assign(conn_id, conn);
  }

  post_tables();
  reply::success(_socket);
}

void DatabaseManager::read_csv(const std::string& _name,
                               const Poco::JSON::Object& _cmd,
                               Poco::Net::StreamSocket* _socket) {
  const auto colnames = optional_colnames(_cmd);
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto fnames = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(_cmd, "fnames_"));
  const auto num_lines_read =
      jsonutils::JSON::get_value<unsigned long>(_cmd, "num_lines_read_");
  const auto quotechar =
      jsonutils::JSON::get_value<std::string>(_cmd, "quotechar_");
  const auto sep = jsonutils::JSON::get_value<std::string>(_cmd, "sep_");
  const auto skip = jsonutils::JSON::get_value<unsigned long>(_cmd, "skip_");

  check_quotechar(quotechar);
  check_sep(sep);

  const auto limit = load_limit(num_lines_read, skip, colnames.has_value());

  for (const auto& fname : fnames) {
    io::CSVReader reader(colnames, fname, limit, quotechar[0], sep[0]);
    connector(conn_id)->read(_name, skip, &reader);
    logger_->log("Read '" + fname + "'.");
  }

  reply::success(_socket);
}

void DatabaseManager::read_s3(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket) {
  const auto bucket = jsonutils::JSON::get_value<std::string>(_cmd, "bucket_");
  const auto colnames = optional_colnames(_cmd);
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto keys = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(_cmd, "keys_"));
  const auto num_lines_read =
      jsonutils::JSON::get_value<unsigned long>(_cmd, "num_lines_read_");
  const auto region = jsonutils::JSON::get_value<std::string>(_cmd, "region_");
  const auto sep = jsonutils::JSON::get_value<std::string>(_cmd, "sep_");
  const auto skip = jsonutils::JSON::get_value<unsigned long>(_cmd, "skip_");

  check_sep(sep);

  const auto limit = load_limit(num_lines_read, skip, colnames.has_value());
  if (limit >
      static_cast<unsigned long>(std::numeric_limits<std::int32_t>::max())) {
    throw std::runtime_error("Too many lines to read from S3.");
  }

  for (const auto& key : keys) {
    io::S3Reader reader(bucket, colnames, key, static_cast<std::int32_t>(limit),
                        region, sep[0]);
    connector(conn_id)->read(_name, skip, &reader);
    logger_->log("Read '" + key + "'.");
  }

  reply::success(_socket);
}

void DatabaseManager::refresh(Poco::Net::StreamSocket* _socket) {
  post_tables();
  reply::success(_socket);
}

void DatabaseManager::sniff_csv(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket) const {
  const auto colnames = optional_colnames(_cmd);
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto fnames = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(_cmd, "fnames_"));
  const auto num_lines_sniffed =
      jsonutils::JSON::get_value<unsigned long>(_cmd, "num_lines_sniffed_");
  const auto quotechar =
      jsonutils::JSON::get_value<std::string>(_cmd, "quotechar_");
  const auto sep = jsonutils::JSON::get_value<std::string>(_cmd, "sep_");
  const auto skip = jsonutils::JSON::get_value<unsigned long>(_cmd, "skip_");

  const auto [dialect, description] = sniff_target(*this, _cmd, conn_id);

  check_quotechar(quotechar);
  check_sep(sep);

  const io::Sniffer<io::CSVReader> sniffer(colnames, description, dialect,
                                           fnames, num_lines_sniffed,
                                           quotechar[0], sep[0], skip, _name);

  const auto statement = sniffer.sniff();

  reply::success(statement, _socket);
}

void DatabaseManager::sniff_s3(const std::string& _name,
                               const Poco::JSON::Object& _cmd,
                               Poco::Net::StreamSocket* _socket) const {
  const auto bucket = jsonutils::JSON::get_value<std::string>(_cmd, "bucket_");
  const auto colnames = optional_colnames(_cmd);
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto keys = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(_cmd, "keys_"));
  const auto num_lines_sniffed =
      jsonutils::JSON::get_value<unsigned long>(_cmd, "num_lines_sniffed_");
  const auto region = jsonutils::JSON::get_value<std::string>(_cmd, "region_");
  const auto sep = jsonutils::JSON::get_value<std::string>(_cmd, "sep_");
  const auto skip = jsonutils::JSON::get_value<unsigned long>(_cmd, "skip_");

  const auto [dialect, description] = sniff_target(*this, _cmd, conn_id);

  check_sep(sep);

  const io::Sniffer<io::S3Reader> sniffer(bucket, colnames, description,
                                          dialect, keys, num_lines_sniffed,
                                          region, sep[0], skip, _name);

  const auto statement = sniffer.sniff();

  reply::success(statement, _socket);
}

void DatabaseManager::sniff_table(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) const {
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto statement = database::DatabaseSniffer::sniff(
      connector(conn_id), "python", Poco::JSON::Object(), _name, _name);
  reply::success(statement, _socket);
}

void DatabaseManager::set_s3_access_key_id(
    Poco::Net::StreamSocket* _socket) const {
  const auto value = Receiver::recv_string(_socket);
  extconn::S3::set_access_key_id(value);
  reply::success(_socket);
}

void DatabaseManager::set_s3_secret_access_key(
    Poco::Net::StreamSocket* _socket) const {
  const auto value = Receiver::recv_string(_socket);
  extconn::S3::set_secret_access_key(value);
  reply::success(_socket);
}

}  // namespace handlers
}  // namespace engine
