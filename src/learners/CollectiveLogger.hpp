#ifndef LEARNERS_COLLECTIVELOGGER_HPP_
#define LEARNERS_COLLECTIVELOGGER_HPP_

// Progress of work that several workers share: each worker adds what it has
// done; only worker 0 writes the progress line, so that the logger is used from
// one thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "logging/AbstractLogger.hpp"

namespace learners {

/// Progress of work that several workers share: each worker adds what it
/// has done; only worker 0 writes the progress line, so that the logger is
/// used from one thread.
class CollectiveLogger {
 public:
  CollectiveLogger(
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const size_t _total)
      : done_(0), logger_(_logger), total_(_total) {}

  /// Adds _n to the work done; worker 0 then logs "<prefix><done> <what>.
  /// Progress: <percent>%.".
  void increment(const size_t _worker, const size_t _n,
                 const std::string& _what);

  size_t done() const { return done_; }

 private:
  std::atomic<size_t> done_;
  const std::shared_ptr<const logging::AbstractLogger> logger_;
  const size_t total_;
};

}  // namespace learners

#endif  // LEARNERS_COLLECTIVELOGGER_HPP_
