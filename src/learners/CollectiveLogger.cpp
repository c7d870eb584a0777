// Progress of work that several workers share: each worker adds what it has
// done; only worker 0 writes the progress line, so that the logger is used from
// one thread.

#include "learners/CollectiveLogger.hpp"

namespace learners {

void CollectiveLogger::increment(const size_t _worker, const size_t _n,
                                 const std::string& _what) {
  const auto done = (done_ += _n);
  if (_worker != 0 || !logger_ || total_ == 0) {
    return;
  }
  logger_->log("Built " + std::to_string(done) + " " + _what +
               ". Progress: " + std::to_string(done * 100 / total_) + "%.");
}

}  // namespace learners
