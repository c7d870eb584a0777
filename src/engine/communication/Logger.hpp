#ifndef ENGINE_COMMUNICATION_LOGGER_HPP_
#define ENGINE_COMMUNICATION_LOGGER_HPP_

// The engine's logger: standard output and the monitor, through one queue.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "engine/communication/Monitor.hpp"
#include "logging/AbstractLogger.hpp"

namespace engine {
namespace communication {

/// Logs to standard output and to the monitor.
///
/// Lines reach the monitor through one queue that one thread drains, so the
/// monitor's log shows them in the order the engine wrote them, whichever
/// thread wrote them, and no caller ever waits for the monitor: a slow or
/// absent monitor delays the log, not the command or the fit that logs.
class Logger : public logging::AbstractLogger {
 public:
  /// The most text (in bytes) that waits for the monitor. Beyond it, lines
  /// go to standard output only, and the monitor is told how many it
  /// missed once it keeps up again.
  static constexpr std::size_t MAX_WAITING_BYTES = std::size_t(64) << 20;

  explicit Logger(const std::shared_ptr<const Monitor>& _monitor);

  /// The sending thread belongs to this logger alone.
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  /// Lets the sending thread send what is queued (for a bounded while),
  /// then end.
  ~Logger() override;

  /// Writes the time, the message and a blank line to standard output and
  /// queues the "log" command with the time and the message for the
  /// monitor. A monitor that cannot be reached is reported on standard
  /// output; the caller's work goes on.
  void log(const std::string& _msg) const override;

  /// The same as log (every line goes through the one queue); kept for the
  /// callers that log a command on its arrival.
  void log_in_background(const std::string& _msg) const;

  /// Waits until every line queued so far has been handed to the monitor
  /// (or failed to be), at most _timeout; false when time ran out.
  bool flush(std::chrono::milliseconds _timeout) const;

 private:
  class Queue;

  /// Writes the time and the message to standard output.
  static std::string write_console(const std::string& _msg);

  /// Sends the monitor a "log" command with the stamped message and waits
  /// until the monitor has closed the connection: only then has it stored
  /// the line, and the next line cannot overtake it.
  static void send_to_monitor(const Monitor& _monitor,
                              const std::string& _stamped);

  std::shared_ptr<const Monitor> monitor_;

  /// Shared with the sending thread, which may outlive the logger briefly.
  std::shared_ptr<Queue> queue_;
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_LOGGER_HPP_
