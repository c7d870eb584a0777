// The engine's one pool of worker threads and its thread-count rule.
#ifndef MULTITHREADING_WORKERPOOL_HPP_
#define MULTITHREADING_WORKERPOOL_HPP_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace multithreading {

/// The number of threads one job of the engine may use, the calling thread
/// included: 0 means one per hardware thread, 1 keeps everything on the
/// calling thread.
inline std::atomic<std::size_t>& parallel_threads() {
  static std::atomic<std::size_t> threads(0);
  return threads;
}

/// The engine's one set of worker threads, shared by every command that
/// spreads work over cores (loading and writing files, evaluating views,
/// aggregating columns) and meant for the learners and transforms as well.
///
/// Work is handed over as a job of `n` tasks numbered 0 to n - 1:
///
///     WorkerPool::instance().run(n, [&](std::size_t task) { ... });
///
/// `run` returns when every task has finished. The calling thread works on
/// its own job too, so a task may itself call `run` (the nested job makes
/// progress on the calling worker even when all others are busy) and a job
/// never waits for a free worker. All tasks are run, also after one failed;
/// then the failure of the task with the smallest number is raised as a
/// std::runtime_error with that failure's text.
///
/// Threads. The pool starts one worker less than the machine has hardware
/// threads, once, on first use. How many threads may work on one job at a
/// time (the caller included) is `parallel_threads()` when it is above 0,
/// else the number of hardware threads. Jobs of several commands that run
/// at the same time share the same workers, so the engine never runs more
/// threads than the machine has, plus the request threads that wait for
/// their jobs. A limit of 1 runs every task on the calling thread, in order.
///
/// Tasks of one job may run in any order and on any thread; results that
/// must not depend on the number of threads are written per task and
/// combined by the caller in task order.
class WorkerPool {
 public:
  /// A pool of `num_workers` threads besides the callers.
  explicit WorkerPool(std::size_t num_workers);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Lets the workers finish the jobs in hand and joins them.
  ~WorkerPool();

  /// The engine's pool.
  static WorkerPool& instance();

  /// The number of threads that may work on one job now, the caller
  /// included (at least 1).
  static std::size_t max_threads();

  /// Runs f(task) for every task in [0, n) and waits for all of them; see
  /// the class comment. `max_threads` limits the threads of this job (0: the
  /// engine's limit).
  void run(std::size_t n, const std::function<void(std::size_t)>& f,
           std::size_t max_threads = 0);

  /// The number of worker threads (callers not counted).
  std::size_t num_workers() const { return workers_.size(); }

 private:
  struct Job;

  /// The loop of a worker thread.
  void work();

  /// Runs tasks of the job until none is left to claim.
  static void run_tasks(Job* job);

 private:
  /// Guards jobs_, stop_ and the participants of every job.
  std::mutex mutex_;

  /// Wakes workers when a job arrives or the pool stops.
  std::condition_variable wake_;

  /// Jobs with tasks left to claim, oldest first.
  std::deque<Job*> jobs_;

  /// Wakes callers waiting for the last worker to leave their job.
  std::condition_variable left_;

  /// Set by the destructor.
  bool stop_ = false;

  std::vector<std::thread> workers_;
};

}  // namespace multithreading

#endif  // MULTITHREADING_WORKERPOOL_HPP_
