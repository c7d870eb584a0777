// Starting, stopping, restarting and deleting projects.
#ifndef MONITOR_VIEWS_MAINHANDLER_HPP_
#define MONITOR_VIEWS_MAINHANDLER_HPP_

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/authentication/Authenticator.hpp"
#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Zip.hpp"

namespace Poco::Net {
class HTTPServerResponse;
}

namespace monitor::views {

/// Starts, stops, restarts and deletes projects: one engine process per
/// running project.
class MainHandler {
 public:
  /// The monitor's own command-line arguments, without the program name.
  std::vector<std::string> args_;
  std::shared_ptr<authentication::Authenticator> authenticator_;
  data::Projects projects_;
  /// The monitor's version text; the engine's file name is formed from it.
  std::string version_;

  /// The folder that holds the engine program (beside `monitor`).
  std::string engine_directory_;
  /// The working directory of the engines (the monitor's own).
  std::string working_directory_;
  /// The application process identifier (-1: none).
  std::int64_t app_pid_ = -1;
  /// How long `setproject` waits for a new engine to open its port.
  std::chrono::milliseconds start_timeout_{std::chrono::seconds(60)};

  // TCP commands. Each writes its replies on the connection.
  void set_project(const std::string& _body, Poco::Net::StreamSocket& _conn,
                   const api::communication::Logger* _logger);
  void restart_project(const std::string& _body, Poco::Net::StreamSocket& _conn,
                       const api::communication::Logger* _logger);
  void suspend_project(const std::string& _body,
                       Poco::Net::StreamSocket& _conn);
  void delete_project(const std::string& _body, Poco::Net::StreamSocket& _conn);
  void list_running_projects(Poco::Net::StreamSocket& _conn);
  /// Writes the project's folder as a ".kelto" bundle (a zip archive).
  void save_project(const std::string& _body, Poco::Net::StreamSocket& _conn);
  /// Unpacks a bundle into the project directory and starts the project.
  void load_project(const std::string& _body, Poco::Net::StreamSocket& _conn,
                    const api::communication::Logger* _logger);
  /// Writes the bundle of the project's folder to `_out` (which must tell
  /// its position).
  void write_bundle(const std::string& _name, std::ostream& _out) const;
  /// Writes the bundle of the project into the existing file `_path`,
  /// flushed to the disk; a failure names `_shown` and the system's reason
  /// ("Could not write the file '<_shown>': no space left on device.").
  void write_bundle_file(const std::string& _name, const std::string& _path,
                         const std::string& _shown) const;
  /// The folders of the project directory.
  void list_all_projects(Poco::Net::StreamSocket& _conn);

  /// Unpacks the bundle as the project `_target` (empty: the bundle's own
  /// name, made unique) and returns the name used. Nothing is written
  /// unless every entry is sound; the files land in a fresh folder that
  /// becomes (or is merged into) the project's folder once all of them
  /// were written.
  std::string extract_bundle(const std::string& _target,
                             data::helpers::ZipReader& _archive) const;

  /// The HTTP route "/shutdown/": asks the monitor's own TCP port to stop
  /// every engine and end the monitor.
  static void shutdown(Poco::Net::HTTPServerResponse& _response);
  /// Stops every engine and ends the monitor with status 0.
  [[noreturn]] void shutdown_local();

  /// Ends the monitor (status 255) once the process `_pid` is gone.
  [[noreturn]] static void shutdown_when_app_dies(int _pid);

  /// The first port from config.json's `engine.port` (1708 when not set)
  /// that is neither the monitor's nor an engine's and that nothing uses.
  int find_free_port() const;

  /// Starts the engine of project `_name` on a free port and registers it;
  /// the error when it could not be started.
  std::optional<std::string> launch_engine(
      const std::string& _name, std::shared_ptr<data::EngineProcess>* _proc,
      int* _port) const;

  /// How often a project's engine is started when another program takes
  /// its free port before the engine binds it.
  static constexpr int MAX_LAUNCHES = 3;

  /// Whether something accepts connections on the loopback port.
  static bool port_is_occupied(int _port);

  /// The names of the sub-folders, in name order; empty when unreadable.
  static std::vector<std::string> list_directories(const std::string& _folder);

  /// The list of what the project's start could not load, or null.
  std::shared_ptr<data::LoadFailures> load_failures_of(
      const std::string& _project) const;

  void load_all_pipelines(const std::string& _project, int _port,
                          const api::communication::Logger* _logger) const;
  void load_all_hyperopts(const std::string& _project, int _port,
                          const api::communication::Logger* _logger) const;

  /// The engine's arguments: the monitor's effective settings as
  /// "-name=value" (never the access token), then the project and port.
  std::vector<std::string> engine_arguments(const std::string& _project,
                                            int _port) const;

 private:
  /// Serialises the port search, the start and the registration, so that
  /// two starts never pick the same port or start one project twice; a
  /// `setproject` for a project whose engine is still starting waits until
  /// that start has ended.
  struct StartState {
    std::mutex mtx_;
    std::condition_variable cv_;
    std::set<std::string> starting_;
  };
  std::shared_ptr<StartState> start_ = std::make_shared<StartState>();
};

/// The project name of a project command's body: the body without its
/// first and last byte. Throws the reply text when it is not a valid name.
std::string project_name_from_body(const std::string& _body);

/// Throws a clear error unless the name is a plain folder name.
void validate_project_name(const std::string& _name);

/// A name that no folder of the project directory has: the name itself, or
/// the name with "____" and a number.
std::string make_unique_project_name(const std::string& _project_directory,
                                     const std::string& _name);

/// The project a bundle holds (the first part of its first entry's name),
/// after checking that every entry is a plain relative file name below it:
/// no "..", ".", empty parts, "\\" or NUL, and no symbolic link.
std::string check_bundle_entries(
    const std::vector<data::helpers::ZipEntry>& _entries);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_MAINHANDLER_HPP_
