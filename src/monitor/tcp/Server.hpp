#ifndef MONITOR_TCP_SERVER_HPP_
#define MONITOR_TCP_SERVER_HPP_

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/data/Projects.hpp"
#include "monitor/data/logview/Monitors.hpp"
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
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point mono;
  };

  void update();
  Event getLastEvent() const;

  FrontendUpdateTrigger() : lastEvent_{now()} {}

 private:
  static Event now() {
    return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  }

  Event lastEvent_;
  mutable std::shared_mutex mtx_;
};

/// The one trigger, made on first use.
FrontendUpdateTrigger& getFrontendUpdateTrigger();

/// Sends progress lines ("log: " + message) back over the connection.
class Logger : public api::communication::Logger {
 public:
  explicit Logger(Poco::Net::StreamSocket& c) : c_(c) {}
  void Log(const std::string& msg) const override;

 private:
  Poco::Net::StreamSocket& c_;
};

/// The record of the websocket route: the origin it accepts besides its
/// own host ("*": any) and the two samplers whose series it pushes.
struct WebSocket {
  std::string allowedOrigin;
  std::shared_ptr<data::logview::CPUMonitor> cpuMonitor;
  std::shared_ptr<data::logview::MemoryMonitor> memoryMonitor;
};

/// A decoded command.
struct cmd {
  std::string Body;
  std::string Project;
  std::string Type;
};

/// Reads one framed string and decodes it as a command; throws on a read
/// or decode error.
cmd recvCmd(Poco::Net::StreamSocket& conn);

class Server : public std::enable_shared_from_this<Server> {
 public:
  std::shared_ptr<views::DataBaseTableViewer> dataBaseTableViewer;
  std::shared_ptr<views::DataFrameLister> dataFrameLister;
  std::shared_ptr<views::HyperOptRunListener> hyperopt;
  std::shared_ptr<views::HyperoptLister> hyperoptLister;
  std::shared_ptr<views::Logger> logger;
  std::shared_ptr<views::MainHandler> mainHandler;
  std::shared_ptr<views::PipelineLister> pipelineLister;
  std::shared_ptr<views::ProjectManager> projectManager;
  data::Projects projects;
  std::shared_ptr<views::UserManager> userManager;

  /// Binds the loopback port (0: any free port) and returns the port.
  /// Throws "Unable to start up TCP server at port <port> - <reason>".
  int Listen(int port);

  /// Accepts connections until Close(); each on a thread of its own.
  void Serve();

  /// Listen on the configured port and serve for ever; a listen failure is
  /// written to the process log and returned as false.
  bool Launch();

  /// Stops accepting (connections in progress finish on their own); call
  /// it from another thread than Serve() and join that thread before the
  /// server goes.
  void Close();

  /// Runs one command on the connection and closes it.
  void handleConnection(Poco::Net::StreamSocket conn);

 private:
  Poco::Net::ServerSocket socket_;
  std::atomic<bool> closed_{false};
};

}  // namespace monitor::tcp

#endif  // MONITOR_TCP_SERVER_HPP_
