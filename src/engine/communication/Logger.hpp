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
  explicit Logger(const std::shared_ptr<const Monitor>& _monitor)
      : monitor_(_monitor) {}

  ~Logger() override = default;

  /// Writes the time, the message and a blank line to standard output and
  /// sends the monitor a "log" command followed by the time and the message.
  /// A monitor that cannot be reached is reported on standard output; the
  /// caller's work goes on.
  void log(const std::string& _msg) const override;

 private:
  std::shared_ptr<const Monitor> monitor_;
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_LOGGER_HPP_
