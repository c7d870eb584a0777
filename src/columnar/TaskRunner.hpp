#ifndef COLUMNAR_TASKRUNNER_HPP_
#define COLUMNAR_TASKRUNNER_HPP_

// The runner through which the columnar layer runs its tasks on the caller's
// threads.

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace columnar {

/// Runs tasks 0 to n - 1 and returns when all have finished, on whatever
/// threads the caller provides (the engine passes its worker pool). An
/// empty runner runs them in order on the calling thread. The columnar
/// layer starts no threads of its own.
using TaskRunner = std::function<void(
    std::size_t n, const std::function<void(std::size_t)>& task)>;

/// Runs the tasks through the runner; a failing task does not stop the
/// others, and afterwards the exception of the failing task with the
/// smallest number is raised again as it was thrown (its type kept).
inline void run_tasks(const TaskRunner& _runner, const std::size_t _n,
                      const std::function<void(std::size_t)>& _task) {
  std::vector<std::exception_ptr> errors(_n);
  const auto guarded = [&](std::size_t i) {
    try {
      _task(i);
    } catch (...) {
      // Kept and raised again below, after every task has run.
      errors[i] = std::current_exception();
    }
  };
  if (_runner && _n > 1) {
    _runner(_n, guarded);
  } else {
    for (std::size_t i = 0; i < _n; ++i) {
      guarded(i);
    }
  }
  for (const auto& e : errors) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
}

}  // namespace columnar

#endif  // COLUMNAR_TASKRUNNER_HPP_
