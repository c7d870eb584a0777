// The error type of the optimiser and its surrogate models.
#ifndef MONITOR_HYPEROPT_ERROR_HPP_
#define MONITOR_HYPEROPT_ERROR_HPP_

#include <exception>
#include <stdexcept>
#include <string>

namespace monitor::hyperopt {

/// A failure of the optimiser, of its surrogate model or of their records.
/// The text is a full sentence; a caller that adds context puts its own
/// prefix ending in ": " before it, so that a deep failure reaches the user
/// as one chained text. Nothing in the optimiser ends the program.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Throws an Error whose text is `_prefix` followed by the cause's text.
[[noreturn]] inline void rethrow_with_prefix(const std::string& _prefix,
                                             const std::exception& _cause) {
  throw Error(_prefix + _cause.what());
}

}  // namespace monitor::hyperopt

#endif  // MONITOR_HYPEROPT_ERROR_HPP_
