#ifndef MONITOR_API_ENGINE_ENGINE_HPP_
#define MONITOR_API_ENGINE_ENGINE_HPP_

// Liveness of engines and the monitor's own project commands, sent to its TCP
// port as any client would send them.

#include <chrono>
#include <string>
#include <vector>

/// Liveness of engines and the monitor's own project commands, sent to its
/// TCP port as any client would send them. Failures are thrown.
namespace monitor::api::engine {

/// Whether an engine answers the `is_alive` command on the port (takes it
/// and closes the connection within 5 s; no port: the current engine
/// port). More than one port is an error.
bool is_alive(const std::vector<int>& _ports = {});

/// What one `is_alive` probe of an engine's port found.
enum class Liveness {
  /// The engine took the command and closed the connection.
  answers,
  /// Nothing listens on the port, or the connection was reset: no engine
  /// serves it (one that ended, or is ending).
  refused,
  /// The connection was taken but neither closed nor reset within the
  /// time: something holds the port and has not answered yet (an engine
  /// that is busy or stuck).
  silent,
};

/// One `is_alive` probe of the port: a single connection attempt, and up
/// to _wait for the engine's close.
Liveness probe(int _port, std::chrono::milliseconds _wait);

/// Starts (or finds) the project; on success the current engine port is
/// the project's.
void set_project(const std::string& _name);

void restart_project(const std::string& _name);

void suspend_project(const std::string& _name);

/// Suspends the project when it runs, then deletes its folder.
void delete_project(const std::string& _name);

/// Asks the monitor to stop every engine and exit.
void shutdown();

/// The folders of the project directory.
std::vector<std::string> list_projects();

/// The running projects.
std::vector<std::string> list_running_projects();

}  // namespace monitor::api::engine

#endif  // MONITOR_API_ENGINE_ENGINE_HPP_
