// The one driver of a call's workers, on threads or behind a gate as fibers,
// and the number of shares a call's rows are divided into.
#ifndef FIBERS_THREADDRIVER_HPP_
#define FIBERS_THREADDRIVER_HPP_

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <string>

namespace fibers {

/// Lets at most a number of a call's workers run at once, so that the rows
/// of a call can be shared among more workers than there are threads to run
/// them: the shares, and with them the results, stay those of the data.
/// ThreadDriver::run runs the workers behind a gate as fibers on that many
/// threads (Fibers); where fibers are not available, each worker has a
/// thread and one that waits for the others leaves the gate while it waits.
class WorkerGate {
 public:
  explicit WorkerGate(const size_t _places)
      : places_(_places), free_(_places) {}

  WorkerGate(const WorkerGate&) = delete;
  WorkerGate& operator=(const WorkerGate&) = delete;

  // A mutex and a condition variable rather than std::counting_semaphore,
  // whose waiters in GCC 12's library can miss a release and sleep forever
  // (seen here as a fit that hung with every place free).
  void enter() {
    std::unique_lock<std::mutex> lock(mtx_);
    cv_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }

  void leave() {
    {
      std::lock_guard<std::mutex> lock(mtx_);
      ++free_;
    }
    cv_.notify_one();
  }

  size_t places() const { return places_; }

 private:
  const size_t places_;
  std::mutex mtx_;
  std::condition_variable cv_;
  size_t free_;
};

/// Runs the workers of one learner call: the calling thread is worker 0,
/// workers 1 to d - 1 are threads (or fibers, behind a gate) started and
/// joined inside run(). The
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

  /// The same with at most _gate->places() workers running at once: as
  /// fibers on that many threads (the calling thread among them, which
  /// alone runs worker 0), each thread taking whichever worker has
  /// something to do. _groups: how many groups of the workers meet apart
  /// from each other (1: all of them together), which tells how many
  /// threads the free cores hold while other work keeps cores busy (Pace).
  static void run(const size_t _num_workers, const Worker& _worker,
                  std::atomic<bool>* _failed, WorkerGate* _gate,
                  const size_t _groups = 1);

  /// The number of the worker that the calling thread (or fiber) runs in
  /// the innermost run(), or npos outside of one.
  static size_t current_worker();

  static constexpr size_t npos = static_cast<size_t>(-1);

  /// The fewest shares the tree learners divide their rows into, whatever
  /// the thread count: the shares decide the order of every sum, so the
  /// same data give the same bits on 1 to this many threads.
  static constexpr size_t min_shares = 16;

  /// The shares that a tree learner's call divides its _nrows population
  /// rows into on _threads threads. Up to min_shares threads their number
  /// follows from the rows alone, so that every such thread count gives the
  /// same results, bit for bit, as one; a small population is not cut into
  /// shares of a few rows, each of which would pay for a whole split search
  /// of its own.
  static size_t num_shares(const size_t _nrows, const size_t _threads);

  /// The fewest population rows a share holds (where there are enough rows
  /// for more than one share).
  static constexpr size_t min_rows_per_share = 32;

  /// The fewest population rows a worker holds where a learner's workers
  /// follow its thread count (Quillan).
  static constexpr size_t min_rows_per_worker = 64;

  /// The workers of such a learner on _threads threads over _nrows
  /// population rows: no more than one for every min_rows_per_worker rows,
  /// and at least one. Every split search meets all workers, and each
  /// sweeps the bins of its own rows: workers of a few rows spend their time
  /// waiting and sweeping (a fit of 250 rows took 11 s of processor time on
  /// 16 threads against 0.6 s on one, two thirds of it spinning at the
  /// meetings; beside busy cores 32 rows a worker still took longer than
  /// one thread). Populations of 64 rows a thread or more keep one worker
  /// a thread.
  static size_t num_workers_for_rows(const size_t _nrows,
                                     const size_t _threads);

  /// The worker count of a feature learner's setting (engine::utils::
  /// worker_count, counting from 4 hardware threads on).
  static size_t num_workers(const int _setting, const unsigned _hardware);

  static size_t num_workers(const int _setting);
};

}  // namespace fibers

#endif  // FIBERS_THREADDRIVER_HPP_
