#ifndef KELTO_TESTS_MONITOR_MONITORPROCESS_HPP_
#define KELTO_TESTS_MONITOR_MONITORPROCESS_HPP_

// A real monitor process for the tests, and running programs to their end.

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelto::test::monitor {

/// Runs a program to its end and returns status, stdout and stderr.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct MonitorOptions {
  /// Beside the monitor under the engine's file name: the real engine
  /// ("kelto-engine") or the scripted stand-in ("stand_in_engine").
  std::string engine = "stand_in_engine";
  /// KELTO_STAND_IN_ENGINE for the stand-in.
  std::string stand_in_mode = "serve";
  std::vector<std::string> args;
  bool write_config = true;
  /// When set, written verbatim as <root>/config.json instead of the
  /// generated one.
  std::optional<std::string> config_text;
  /// More members of the generated config.json's monitor block, as JSON
  /// text ("\"maxSessions\": 3").
  std::string monitor_settings;
  bool write_environment = true;
  /// When set, written verbatim as <root>/environment.json.
  std::optional<std::string> environment_text;
  /// When set, this existing folder is the layout (kept after the end):
  /// a second monitor on the files of a first one.
  std::optional<std::string> root;
  /// Variables added to the monitor's environment.
  std::vector<std::pair<std::string, std::string>> env;
  /// The ports to use instead of free ones (a monitor started again on the
  /// ports of one that was killed).
  std::optional<int> tcp_port;
  std::optional<int> http_port;
  /// The generated config.json's `engine.port`.
  int engine_port = 1708;
  /// The generated config.json's `inMemory` (false: memory-mapped pools).
  bool in_memory = true;
  /// Wait until the TCP port answers "isalive".
  bool wait_until_ready = true;
};

/// A monitor in a fresh temporary layout: <root>/config.json,
/// <root>/environment.json, <root>/projects/, <root>/bin/ (monitor and the
/// engine's file name, as links), cwd <root>/work.
class MonitorProcess {
 public:
  explicit MonitorProcess(MonitorOptions options = MonitorOptions());
  ~MonitorProcess();

  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;

  int tcp_port() const { return tcp_port_; }
  int http_port() const { return http_port_; }
  const std::string& root() const { return root_; }
  std::string projects_dir() const { return root_ + "/projects"; }
  std::string work_dir() const { return root_ + "/work"; }
  int pid() const { return pid_; }

  /// Everything the monitor wrote so far.
  std::string out() const;
  std::string err() const;

  /// Sends a signal; `wait` waits for the end and returns the status.
  std::optional<int> signal(int sig, bool wait = true);

  /// Waits for the end (at most `timeout`); the status or nothing.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  /// One command to the monitor's TCP port; every string until it closes.
  std::vector<std::string> command(const std::string& type,
                                   const std::string& body_json,
                                   const std::string& project = "") const;

  /// The engine PID the monitor logged for the project (last launch).
  int engine_pid(const std::string& project) const;

  /// Runs `program` with `args` in `cwd` to its end.
  static RunResult run(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& cwd);

  /// The file name of the engine beside the monitor.
  static std::string engine_file_name();

 private:
  struct Capture;

  MonitorOptions options_;
  std::string root_;
  int tcp_port_ = 0;
  int http_port_ = 0;
  int https_port_ = 0;
  int pid_ = -1;
  std::unique_ptr<Poco::ProcessHandle> handle_;
  std::shared_ptr<Capture> capture_;
  std::optional<int> status_;
  bool own_root_ = true;
};

/// Whether a process with this PID exists (and is not a zombie).
bool process_alive(int pid);

/// Waits until the process is gone; true when it went within the time.
bool wait_process_gone(int pid, std::chrono::milliseconds timeout);

/// Waits until something accepts connections on the loopback port.
bool wait_port_open(int port, std::chrono::milliseconds timeout);

/// Reads a whole file ("" when missing).
std::string read_file(const std::string& path);

/// Ports from 1708 upward that nothing listens on right now.
int first_unoccupied_port(int from, const std::vector<int>& skip);

}  // namespace kelto::test::monitor

#endif  // KELTO_TESTS_MONITOR_MONITORPROCESS_HPP_
