#ifndef UTIL_WORKERCOUNT_HPP_
#define UTIL_WORKERCOUNT_HPP_

// The one rule that turns a thread setting into a worker count.

#include <cstddef>

namespace util {

/// The worker count of a thread setting: the setting when positive;
/// otherwise 2 when the machine reports fewer than _few hardware threads
/// (0 when it cannot tell), else half of them. The feature learners count
/// from 4 threads on, the tree learners and the predictors from 6.
inline size_t worker_count(const long long _setting, const unsigned _hardware,
                           const unsigned _few) {
  if (_setting > 0) {
    return static_cast<size_t>(_setting);
  }
  if (_hardware < _few) {
    return 2;
  }
  return _hardware / 2;
}

}  // namespace util

#endif  // UTIL_WORKERCOUNT_HPP_
