#ifndef LEARNERS_THREADDRIVER_HPP_
#define LEARNERS_THREADDRIVER_HPP_

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace learners {

/// Runs the workers of one learner call: the calling thread is worker 0,
/// workers 1 to d - 1 are threads started and joined inside run(). The
/// workers share one failure flag; the first failure sets it (so that the
/// others can stop early) and, after every thread has been joined, run()
/// throws a runtime error carrying that failure's message.
class ThreadDriver {
 public:
  using Worker = std::function<void(const size_t _worker,
                                    const std::atomic<bool>& _failed)>;

  static void run(const size_t _num_workers, const Worker& _worker);

  /// The same with a failure flag that the caller owns (and shares, for
  /// instance, with a Communicator made before the workers start).
  static void run(const size_t _num_workers, const Worker& _worker,
                  std::atomic<bool>* _failed);

  /// The worker count of a feature learner's setting (engine::utils::
  /// worker_count, counting from 4 hardware threads on).
  static size_t num_workers(const int _setting, const unsigned _hardware);

  static size_t num_workers(const int _setting);
};

}  // namespace learners

#endif  // LEARNERS_THREADDRIVER_HPP_
