#ifndef MONITOR_VIEWS_MAINHANDLER_HPP_
#define MONITOR_VIEWS_MAINHANDLER_HPP_

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/authentication/Authenticator.hpp"
#include "monitor/data/Projects.hpp"

namespace monitor::views {

/// Starts, stops, restarts and deletes projects: one engine process per
/// running project.
class MainHandler {
 public:
  /// The monitor's own command-line arguments, without the program name.
  std::vector<std::string> args;
  std::shared_ptr<authentication::Authenticator> authenticator;
  data::Projects projects;
  /// The monitor's version text; the engine's file name is formed from it.
  std::string version;

  /// The folder that holds the engine program (beside `monitor`).
  std::string engineDirectory;
  /// The working directory of the engines (the monitor's own).
  std::string workingDirectory;
  /// The application process identifier (-1: none).
  std::int64_t appPid = -1;
  /// How long `setproject` waits for a new engine to open its port.
  std::chrono::milliseconds startTimeout{std::chrono::seconds(60)};

  // TCP commands. Each writes its replies on the connection.
  void SetProject(const std::string& body, Poco::Net::StreamSocket& conn,
                  const api::communication::Logger* logger);
  void RestartProject(const std::string& body, Poco::Net::StreamSocket& conn,
                      const api::communication::Logger* logger);
  void SuspendProject(const std::string& body, Poco::Net::StreamSocket& conn);
  void DeleteProject(const std::string& body, Poco::Net::StreamSocket& conn);
  void ListRunningProjects(Poco::Net::StreamSocket& conn);
  /// Stops every engine and ends the monitor with status 0.
  [[noreturn]] void ShutdownLocal();

  /// Ends the monitor (status 255) once the process `pid` is gone.
  [[noreturn]] static void ShutdownWhenAppDies(int pid);

  /// The first port from 1708 to 9999 that is neither the monitor's nor
  /// an engine's and on which nothing listens.
  int findFreePort() const;

  /// Whether something accepts connections on the loopback port.
  static bool portIsOccupied(int port);

  /// The names of the sub-folders, in name order; empty when unreadable.
  static std::vector<std::string> listDirectories(const std::string& folder);

  void loadAllPipelines(const std::string& project, int port,
                        const api::communication::Logger* logger) const;
  void loadAllHyperopts(const std::string& project, int port,
                        const api::communication::Logger* logger) const;

  /// The engine's arguments: the monitor's effective settings as
  /// "-name=value" (never the access token), then the project and port.
  std::vector<std::string> engineArguments(const std::string& project,
                                           int port) const;

 private:
  /// Serialises the port search, the start and the registration, so that
  /// two starts never pick the same port or start one project twice; a
  /// `setproject` for a project whose engine is still starting waits until
  /// that start has ended.
  struct StartState {
    std::mutex mtx;
    std::condition_variable cv;
    std::set<std::string> starting;
  };
  std::shared_ptr<StartState> start_ = std::make_shared<StartState>();
};

/// The project name of a project command's body: the body without its
/// first and last byte. Throws the reply text when it is not a valid name.
std::string ProjectNameFromBody(const std::string& body);

/// Throws a clear error unless the name is a plain folder name.
void ValidateProjectName(const std::string& name);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_MAINHANDLER_HPP_
