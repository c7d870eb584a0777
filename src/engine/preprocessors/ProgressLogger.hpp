#ifndef ENGINE_PREPROCESSORS_PROGRESSLOGGER_HPP_
#define ENGINE_PREPROCESSORS_PROGRESSLOGGER_HPP_

// Reports a counted task as "Progress: <p>%." lines, p running from the begin
// to the end percentage as the steps are done.

#include <cstdint>
#include <memory>
#include <string>

#include "logging/AbstractLogger.hpp"

namespace engine::preprocessors {

/// Reports a counted task as "Progress: <p>%." lines, p running from the
/// begin to the end percentage as the steps are done. Owned and used by one
/// thread.
class ProgressLogger {
 public:
  /// Logs the message once when there is a logger, a step and a message.
  ProgressLogger(const std::string& _msg,
                 const std::shared_ptr<const logging::AbstractLogger>& _logger,
                 const std::uint64_t _total, const std::uint64_t _begin,
                 const std::uint64_t _end)
      : begin_percent_(_begin),
        num_done_(0),
        end_percent_(_end),
        logger_(_logger),
        total_(_total) {
    if (logger_ && total_ != 0 && !_msg.empty()) {
      logger_->log(_msg);
    }
  }

  ~ProgressLogger() = default;

  /// Counts _n steps as done and logs the percentage reached.
  void increment(const std::uint64_t _n = 1) {
    if (_n == 0) {
      return;
    }
    num_done_ += _n;
    if (!logger_ || total_ == 0) {
      return;
    }
    // Multiplication first, so that integer division truncates only once.
    const auto p =
        begin_percent_ + num_done_ * (end_percent_ - begin_percent_) / total_;
    logger_->log("Progress: " + std::to_string(p) + "%.");
  }

 private:
  std::uint64_t begin_percent_;
  std::uint64_t num_done_;
  std::uint64_t end_percent_;
  std::shared_ptr<const logging::AbstractLogger> logger_;
  std::uint64_t total_;
};

}  // namespace engine::preprocessors

#endif  // ENGINE_PREPROCESSORS_PROGRESSLOGGER_HPP_
