#ifndef ENGINE_HANDLERS_DATABASEMANAGER_HPP_
#define ENGINE_HANDLERS_DATABASEMANAGER_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <map>
#include <string>

#include "database/Connector.hpp"
#include "engine/communication/Logger.hpp"
#include "engine/communication/Monitor.hpp"
#include "engine/config/Options.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace engine {
namespace handlers {

/// Handles the commands whose names begin with "Database." and the two S3
/// credential commands. Holds the named database connections under a lock
/// of its own.
class DatabaseManager {
 public:
  DatabaseManager(const fct::Ref<const communication::Logger>& _logger,
                  const fct::Ref<const communication::Monitor>& _monitor,
                  const config::Options& _options);

  ~DatabaseManager() = default;

  // Commands of the dispatch table (shaped as described at DataFrameManager).
  void copy_table(const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void describe_connection(const std::string& _name,
                           Poco::Net::StreamSocket* _socket) const;
  void drop_table(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void execute(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void get(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void get_colnames(const std::string& _name, const Poco::JSON::Object& _cmd,
                    Poco::Net::StreamSocket* _socket);
  void get_content(const std::string& _name, const Poco::JSON::Object& _cmd,
                   Poco::Net::StreamSocket* _socket);
  void get_nrows(const std::string& _name, const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket);
  void list_connections(Poco::Net::StreamSocket* _socket) const;
  void list_tables(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void new_db(const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket);
  void read_csv(const std::string& _name, const Poco::JSON::Object& _cmd,
                Poco::Net::StreamSocket* _socket);
  void read_s3(const std::string& _name, const Poco::JSON::Object& _cmd,
               Poco::Net::StreamSocket* _socket);
  void refresh(Poco::Net::StreamSocket* _socket);
  void sniff_csv(const std::string& _name, const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket) const;
  void sniff_s3(const std::string& _name, const Poco::JSON::Object& _cmd,
                Poco::Net::StreamSocket* _socket) const;
  void sniff_table(const std::string& _name, const Poco::JSON::Object& _cmd,
                   Poco::Net::StreamSocket* _socket) const;
  void set_s3_access_key_id(Poco::Net::StreamSocket* _socket) const;
  void set_s3_secret_access_key(Poco::Net::StreamSocket* _socket) const;

  /// The connection of that name ("'<name>' not found. " when there is
  /// none). The registry's lock is held only for the look-up.
  fct::Ref<database::Connector> connector(const std::string& _name);
  fct::Ref<const database::Connector> connector(const std::string& _name) const;

  /// Sends the tables of every connection to the monitor
  /// ("postdatabasetables").
  void post_tables();

 private:
  fct::Ref<const communication::Logger> logger_;
  fct::Ref<const communication::Monitor> monitor_;
  config::Options options_;

  /// Guards the connections.
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;

  /// The named connections, "default" among them.
  std::map<std::string, fct::Ref<database::Connector>> connections_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_DATABASEMANAGER_HPP_
