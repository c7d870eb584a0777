#ifndef ENGINE_HANDLERS_DATABASEMANAGER_HPP_
#define ENGINE_HANDLERS_DATABASEMANAGER_HPP_

// Handles the commands whose names begin with "Database." and the two S3
// credential commands.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <string>

#include "database/Connector.hpp"
#include "engine/commands/Databases.hpp"
#include "engine/communication/Logger.hpp"
#include "engine/communication/Monitor.hpp"
#include "engine/config/Options.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace handlers {

/// Handles the commands whose names begin with "Database." and the two S3
/// credential commands. The named connections are a commands::Databases,
/// which the data-frame handler shares.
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

  /// The named connections.
  const commands::Databases& databases() const { return *databases_; }

  /// Sends the tables of every connection to the monitor
  /// ("postdatabasetables").
  void post_tables() const;

 private:
  fct::Ref<const communication::Logger> logger_;
  fct::Ref<const communication::Monitor> monitor_;

  /// The named connections, "default" among them.
  fct::Ref<commands::Databases> databases_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_DATABASEMANAGER_HPP_
