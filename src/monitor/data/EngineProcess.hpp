#ifndef MONITOR_DATA_ENGINEPROCESS_HPP_
#define MONITOR_DATA_ENGINEPROCESS_HPP_

// One started engine process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace monitor::data {

/// One started engine process. A background thread collects its exit
/// status as soon as it ends, so no engine is ever left as a zombie.
class EngineProcess {
 public:
  /// Starts `_program` (an absolute path; no shell, no search of PATH) with
  /// the arguments in `_workdir`, with the monitor's environment and no
  /// standard input. Standard output goes to the monitor's standard output
  /// when `_log` is set and is discarded otherwise; standard error always
  /// goes to the monitor's. `_on_exit` runs on the collecting thread after
  /// the process ended. Throws when the program cannot be started.
  static std::shared_ptr<EngineProcess> start(
      const std::string& _program, const std::vector<std::string>& _args,
      const std::string& _workdir, bool _log,
      std::function<void(const EngineProcess&)> _on_exit = nullptr);

  int pid() const { return pid_; }

  /// Sends SIGINT unless the process has already ended.
  void interrupt() const;

  /// Sends SIGKILL unless the process has already ended.
  void kill() const;

  bool exited() const;

  /// Whether the process has ended, asking the system rather than waiting
  /// for the collecting thread: a process that died a moment ago counts as
  /// ended before its status has been collected. Collects nothing itself.
  bool has_ended() const;

  /// Waits until the process ended or the time is up; true when it ended.
  bool wait_for(std::chrono::milliseconds _timeout) const;

  /// The exit status (256 + signal number for a signalled process); -1
  /// while the process runs.
  int exit_status() const;

  explicit EngineProcess(int _pid) : pid_(_pid) {}

 private:
  void mark_exited(int _status);

  const int pid_;
  mutable std::mutex mtx_;
  mutable std::condition_variable cv_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace monitor::data

#endif  // MONITOR_DATA_ENGINEPROCESS_HPP_
