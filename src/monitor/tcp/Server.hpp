#ifndef MONITOR_TCP_SERVER_HPP_
#define MONITOR_TCP_SERVER_HPP_

// The monitor's TCP command port: one command per connection, each connection
// served on a thread of its own.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/data/Projects.hpp"
#include "monitor/data/Monitors.hpp"
#include "monitor/views/Handlers.hpp"
#include "monitor/views/Logger.hpp"
#include "monitor/views/MainHandler.hpp"

/// The monitor's TCP command port: one command per connection, each
/// connection served on a thread of its own.
namespace monitor::tcp {

/// The time of the last change of any project, for the web pages.
class FrontendUpdateTrigger {
 public:
  struct Event {
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point mono_;
  };

  void update();
  Event get_last_event() const;

  FrontendUpdateTrigger() : last_event_{now()} {}

 private:
  static Event now() {
    return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  }

  Event last_event_;
  mutable std::shared_mutex mtx_;
};

/// The one trigger, made on first use.
FrontendUpdateTrigger& get_frontend_update_trigger();

/// Sends progress lines ("log: " + message) back over the connection.
class Logger : public api::communication::Logger {
 public:
  explicit Logger(Poco::Net::StreamSocket& _c) : c_(_c) {}
  void log(const std::string& _msg) const override;

 private:
  Poco::Net::StreamSocket& c_;
};

/// A decoded command.
struct Cmd {
  std::string body_;
  std::string project_;
  std::string type_;
};

/// Reads one framed string and decodes it as a command; throws on a read
/// or decode error, and when the whole string has not come by the
/// deadline (if one is given).
Cmd recv_cmd(Poco::Net::StreamSocket& _conn,
             const framing::Deadline* _deadline = nullptr);

class Server;

/// One TCP command: what it does on the connection, and whether it changes
/// a project's records (the web pages then learn of the change).
struct Command {
  void (*run_)(Server& _server, const Cmd& _cmd, Poco::Net::StreamSocket& _conn,
               const Logger& _log);
  bool changes_projects_ = false;
};

/// Every TCP command by name (the names are the protocol); a name that is
/// not here answers "Unknown command: '<name>'".
const std::map<std::string, Command>& commands();

class Server : public std::enable_shared_from_this<Server> {
 public:
  std::shared_ptr<views::DataBaseTableViewer> data_base_table_viewer_;
  std::shared_ptr<views::DataFrameLister> data_frame_lister_;
  std::shared_ptr<views::HyperOptRunListener> hyperopt_;
  std::shared_ptr<views::HyperoptLister> hyperopt_lister_;
  std::shared_ptr<views::Logger> logger_;
  std::shared_ptr<views::MainHandler> main_handler_;
  std::shared_ptr<views::PipelineLister> pipeline_lister_;
  std::shared_ptr<views::ProjectManager> project_manager_;
  data::Projects projects_;
  std::shared_ptr<views::UserManager> user_manager_;

  /// Binds the loopback port (0: any free port) and returns the port.
  /// Throws "Unable to start up TCP server at port <port> - <reason>".
  int listen(int _port);

  /// Accepts connections until close(); each on a thread of its own.
  void serve();

  /// Listen on the configured port and serve for ever; a listen failure is
  /// written to the process log and returned as false.
  bool launch();

  /// Stops accepting (connections in progress finish on their own); call
  /// it from another thread than serve() and join that thread before the
  /// server goes.
  void close();

  /// Runs one command from the table on the connection and closes it. A
  /// client that has not sent its whole command within the first-frame
  /// time-out is let go, so that idle connections hold no thread.
  void handle_connection(Poco::Net::StreamSocket _conn);

  /// The first-frame time-out (the engine's too); `tcpFirstFrameTimeout`
  /// of the configuration, read by listen().
  std::chrono::milliseconds first_frame_timeout_{10000};

 private:
  Poco::Net::ServerSocket socket_;
  std::atomic<bool> closed_{false};
};

}  // namespace monitor::tcp

#endif  // MONITOR_TCP_SERVER_HPP_
