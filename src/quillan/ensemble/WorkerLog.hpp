// The progress messages of a fit or transform, written by the first worker.
#ifndef QUILLAN_ENSEMBLE_WORKERLOG_HPP_
#define QUILLAN_ENSEMBLE_WORKERLOG_HPP_

#include <cstddef>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "logging/AbstractLogger.hpp"

namespace quillan {
namespace ensemble {

inline void log(const std::shared_ptr<const logging::AbstractLogger>& _logger,
                const size_t _worker, const std::string& _msg) {
  if (_worker == 0 && _logger) {
    // A logger fails when its client has gone; the call then ends as
    // interrupted, and the other workers stop at their next collective step.
    try {
      _logger->log(_msg);
    } catch (const std::exception&) {
      throw std::runtime_error("Interrupted.");
    }
  }
}

}  // namespace ensemble
}  // namespace quillan

#endif  // QUILLAN_ENSEMBLE_WORKERLOG_HPP_
