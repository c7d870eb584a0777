#ifndef LEARNERS_COMMUNICATOR_HPP_
#define LEARNERS_COMMUNICATOR_HPP_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace learners {

/// Raised in the workers that wait at a barrier when another worker has
/// failed: it ends them without a message of its own (the driver reports
/// the first failure).
class WorkerStopped : public std::runtime_error {
 public:
  WorkerStopped() : std::runtime_error("A worker thread has failed.") {}
};

/// What the workers of one learner call share: a barrier and the sums that
/// the workers combine at it. Every wait watches the failure flag of the
/// call (ThreadDriver), so that no failure leaves a worker waiting.
class Communicator {
 public:
  Communicator(const size_t _num_workers, const std::atomic<bool>& _failed)
      : failed_(_failed), num_workers_(_num_workers) {}

  Communicator(const Communicator&) = delete;
  Communicator& operator=(const Communicator&) = delete;
  ~Communicator() = default;

  /// Waits until every worker has arrived; throws WorkerStopped when the
  /// call has failed meanwhile.
  void barrier();

  /// Adds _values element by element over all workers; every worker gets
  /// the sums. All workers must pass vectors of one length. Every reduction
  /// is a meeting of all workers: no barrier is needed after it.
  void all_reduce_sum(std::vector<double>* _values);

  /// The element-wise minimum, resp. maximum, over all workers; NaN entries
  /// never win over a number.
  void all_reduce_min(std::vector<double>* _values);
  void all_reduce_max(std::vector<double>* _values);

  /// The minimum over all workers of the first _num_min entries and the
  /// sums of the others, in one meeting.
  void all_reduce_min_sum(std::vector<double>* _values, const size_t _num_min);

  /// Every worker gets the _values that worker 0 passes (all workers pass
  /// one length); _worker is the caller's number.
  void broadcast(const size_t _worker, std::vector<double>* _values);

  /// Tells the waiting workers to look at the failure flag again (called by
  /// the driver when a worker fails).
  void wake();

  size_t num_workers() const { return num_workers_; }

 private:
  enum class Op { sum, min, max, first };

  /// _op for every entry, except that the first _num_min entries take the
  /// minimum.
  void all_reduce(std::vector<double>* _values, const Op _op,
                  const bool _is_first, const size_t _num_min = 0);

  std::vector<double> first_;

  /// A long sum: every worker posts its vector, then each adds up its own
  /// slice of the elements over all posted vectors (in the order the workers
  /// arrived, as the short sums do), so that no worker adds up the whole
  /// vector for all the others.
  void all_reduce_long_sum(std::vector<double>* _values);

  /// Sums at least this long are added up in slices.
  static constexpr size_t long_sum_ = 4096;

  /// The vectors of a long sum, in the order the workers arrived.
  std::vector<const std::vector<double>*> posted_;

  /// Waits until the generation changes or the call fails; called with the
  /// lock, returns (or throws) without it.
  void wait(std::unique_lock<std::mutex>* _lock, const size_t _generation);

 private:
  std::condition_variable cv_;
  const std::atomic<bool>& failed_;
  /// Written under the lock, read by spinning waiters without it.
  std::atomic<size_t> generation_ = 0;
  static constexpr size_t spin_rounds_ = 20000;
  size_t arrived_ = 0;
  std::mutex mtx_;
  const size_t num_workers_;
  std::vector<double> sums_;
  std::vector<double> result_;
};

}  // namespace learners

#endif  // LEARNERS_COMMUNICATOR_HPP_
