#ifndef ENGINE_COMMUNICATION_LOGGER_HPP_
#define ENGINE_COMMUNICATION_LOGGER_HPP_

#include <memory>
#include <string>

#include "engine/communication/Monitor.hpp"
#include "logging/AbstractLogger.hpp"

namespace engine {
namespace communication {

/// Logs to standard output and to the monitor.
class Logger : public logging::AbstractLogger {
 public:
  explicit Logger(const std::shared_ptr<const Monitor>& _monitor);

  /// The background thread belongs to this logger alone.
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  /// Lets the background thread send what is queued, then end.
  ~Logger() override;

  /// Writes the time, the message and a blank line to standard output and
  /// sends the monitor a "log" command followed by the time and the message.
  /// A monitor that cannot be reached is reported on standard output; the
  /// caller's work goes on.
  void log(const std::string& _msg) const override;

  /// As log, but the message goes to the monitor from a background thread:
  /// the caller (a command that logs itself on arrival) does not wait for
  /// the monitor's connection. Standard output is written before it
  /// returns. Like messages logged from several threads, these may reach
  /// the monitor in another order than the calls. When many messages are
  /// waiting, the caller sends its own, so none is dropped.
  void log_in_background(const std::string& _msg) const;

 private:
  class Background;

  /// Writes the time and the message to standard output.
  static std::string write_console(const std::string& _msg);

  /// Sends the monitor a "log" command with the stamped message.
  static void send_to_monitor(const Monitor& _monitor,
                              const std::string& _stamped);

  std::shared_ptr<const Monitor> monitor_;

  /// Started by the first log_in_background and shared with its thread.
  std::shared_ptr<Background> background_;
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_LOGGER_HPP_
