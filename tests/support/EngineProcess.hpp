#ifndef KELTO_TEST_SUPPORT_ENGINEPROCESS_HPP_
#define KELTO_TEST_SUPPORT_ENGINEPROCESS_HPP_

// A real engine process for the tests, started with its flags and stopped at
// the end.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/StandInMonitor.hpp"

namespace kelto::test {

struct EngineOptions {
  /// -project=<project>; an empty name passes no -project flag at all.
  std::string project = "test";

  /// Further command-line arguments, after -project and -engine-port.
  std::vector<std::string> extra_args;

  /// Write <root>/config.json (projectDirectory, engine port, monitor port).
  bool write_config = true;

  /// The monitor's TCP port; 0 starts a stand-in monitor owned by the
  /// EngineProcess (so that the engine's watchdog stays content).
  int monitor_port = 0;

  /// When set, written verbatim as <root>/config.json instead of the
  /// generated one ("-tcp-port=" then tells the engine the monitor's port).
  std::optional<std::string> config_text;

  /// Pass "-engine-port=<port>" (the port is always chosen free).
  bool engine_port_flag = true;

  /// The port to try first instead of a free one (as when another test
  /// program has taken the port it found free).
  std::optional<int> first_port;

  /// Wait until the engine answers on its port.
  bool wait_until_ready = true;

  /// A program and its arguments that run the engine (such as a tracer):
  /// the engine's command line follows them. Looked up on the PATH.
  std::vector<std::string> wrapper;
  /// The folder the temporary layout is made in (such as a small file
  /// system that a test fills).
  std::string root_parent = "/tmp";

  /// The user (and group) the engine runs as, when the tests run as root:
  /// the temporary layout becomes theirs before the engine starts.
  std::optional<std::pair<uid_t, gid_t>> user;
};

/// Starts KELTO_BIN_DIR/kelto-engine in a fresh temporary layout:
/// <root>/config.json, <root>/projects/, cwd <root>/work.
class EngineProcess {
 public:
  explicit EngineProcess(EngineOptions _options = EngineOptions());
  ~EngineProcess();

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  int port() const { return port_; }
  const std::string& root() const { return root_; }

  /// <root>/projects/<project>/
  std::string project_dir() const;

  /// <root>/projects/
  std::string projects_dir() const { return root_ + "/projects/"; }

  /// Standard output and standard error so far (since the last start).
  std::string output() const;

  /// Waits until the output contains the text.
  bool wait_for_output(
      const std::string& _text,
      std::chrono::milliseconds _timeout = std::chrono::seconds(20)) const;

  /// The stand-in monitor the process owns (nullptr when monitor_port was
  /// given).
  StandInMonitor* monitor() { return own_monitor_.get(); }

  /// The port of the monitor the engine talks to.
  int monitor_port() const { return monitor_port_; }

  /// SIGINT, then waits (up to _timeout; SIGKILL afterwards). Returns the
  /// exit status, or -signal when killed by a signal.
  int stop(std::chrono::milliseconds _timeout = std::chrono::seconds(20));

  /// Waits for the process to exit by itself; the exit status, or nothing
  /// when it is still running after the time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds _timeout);

  /// Whether the process is still running.
  bool running();

  /// Stops and starts again with the same root, project and port.
  void restart();

  /// The wrapper of the next start (see EngineOptions::wrapper).
  void set_wrapper(std::vector<std::string> _wrapper) {
    options_.wrapper = std::move(_wrapper);
  }

  pid_t pid() const { return pid_; }

 private:
  void write_config();
  void cleanup();
  void start();
  void wait_ready();
  void reap(int _status);

  EngineOptions options_;
  std::string root_;
  int port_ = 0;
  int monitor_port_ = 0;
  std::unique_ptr<StandInMonitor> own_monitor_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  int out_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mtx_;
  std::string output_;
};

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_ENGINEPROCESS_HPP_
