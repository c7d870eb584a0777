#ifndef LOGGING_ABSTRACTLOGGER_HPP_
#define LOGGING_ABSTRACTLOGGER_HPP_

// Where progress and log messages go.

#include <string>

namespace logging {

/// Where progress and log messages go.
class AbstractLogger {
 public:
  AbstractLogger() = default;
  virtual ~AbstractLogger() = default;

  /// Writes one message.
  virtual void log(const std::string& _msg) const = 0;
};

}  // namespace logging

#endif  // LOGGING_ABSTRACTLOGGER_HPP_
