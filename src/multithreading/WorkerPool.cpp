// The engine's one pool of worker threads and its thread-count rule.
#include "multithreading/WorkerPool.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace multithreading {

/// One call of run(): the tasks, who works on them and the first failure.
struct WorkerPool::Job {
  Job(std::size_t n, const std::function<void(std::size_t)>& f,
      std::size_t max_participants)
      : f_(f), n_(n), max_participants_(max_participants) {}

  const std::function<void(std::size_t)>& f_;

  const std::size_t n_;

  /// The next task to claim.
  std::atomic<std::size_t> next_{0};

  /// The tasks finished.
  std::atomic<std::size_t> done_{0};

  /// Threads working on the job (guarded by the pool's mutex).
  std::size_t participants_ = 0;

  const std::size_t max_participants_;

  /// Guards the fields below; done_cv_ wakes the caller.
  std::mutex mutex_;
  std::condition_variable done_cv_;

  /// The smallest failing task and its message.
  std::size_t failed_task_ = std::numeric_limits<std::size_t>::max();
  std::string message_;

  bool exhausted() const { return next_.load() >= n_; }
};

// ----------------------------------------------------------------------------

WorkerPool::WorkerPool(const std::size_t num_workers) {
  workers_.reserve(num_workers);
  for (std::size_t i = 0; i < num_workers; ++i) {
    try {
      workers_.emplace_back([this]() { work(); });
    } catch (const std::system_error& ex) {
      // The system gives no more threads: the pool works with those it has
      // (callers always work on their own jobs).
      std::cout << "The worker pool runs with " << workers_.size()
                << " threads: " << ex.what() << std::endl;
      break;
    }
  }
}

// ----------------------------------------------------------------------------

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) {
    t.join();
  }
}

// ----------------------------------------------------------------------------

WorkerPool& WorkerPool::instance() {
  static WorkerPool pool(
      std::max<std::size_t>(std::thread::hardware_concurrency(), 1) - 1);
  return pool;
}

// ----------------------------------------------------------------------------

std::size_t WorkerPool::max_threads() {
  const auto setting = parallel_threads().load();
  if (setting > 0) {
    return setting;
  }
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

// ----------------------------------------------------------------------------

void WorkerPool::run_tasks(Job* job) {
  while (true) {
    const auto task = job->next_.fetch_add(1);
    if (task >= job->n_) {
      return;
    }
    try {
      job->f_(task);
    } catch (const std::exception& ex) {
      std::lock_guard<std::mutex> lock(job->mutex_);
      if (task < job->failed_task_) {
        job->failed_task_ = task;
        job->message_ = ex.what();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(job->mutex_);
      if (task < job->failed_task_) {
        job->failed_task_ = task;
        job->message_ = "Unknown error.";
      }
    }
    if (job->done_.fetch_add(1) + 1 == job->n_) {
      std::lock_guard<std::mutex> lock(job->mutex_);
      job->done_cv_.notify_all();
    }
  }
}

// ----------------------------------------------------------------------------

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    Job* job = nullptr;
    wake_.wait(lock, [this, &job]() {
      if (stop_) {
        return true;
      }
      // Jobs whose tasks are all claimed leave the queue here; the first
      // job with room for another thread is taken.
      for (auto it = jobs_.begin(); it != jobs_.end();) {
        if ((*it)->exhausted()) {
          it = jobs_.erase(it);
          continue;
        }
        if ((*it)->participants_ < (*it)->max_participants_) {
          job = *it;
          return true;
        }
        ++it;
      }
      return false;
    });
    if (!job) {
      return;
    }
    ++job->participants_;
    lock.unlock();
    run_tasks(job);
    lock.lock();
    if (--job->participants_ == 0) {
      left_.notify_all();
    }
  }
}

// ----------------------------------------------------------------------------

void WorkerPool::run(const std::size_t n,
                     const std::function<void(std::size_t)>& f,
                     const std::size_t max_threads) {
  if (n == 0) {
    return;
  }

  const auto limit = std::min<std::size_t>(
      {max_threads > 0 ? max_threads : WorkerPool::max_threads(), n,
       workers_.size() + 1});

  Job job(n, f, limit);

  if (limit <= 1) {
    // Everything on the calling thread, in task order.
    job.participants_ = 1;
    run_tasks(&job);
  } else {
    // The job lives on this stack frame: this call returns only after
    // every task has finished and no worker holds the job any more.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job.participants_ = 1;
      jobs_.push_back(&job);
    }
    for (std::size_t i = 1; i < limit; ++i) {
      wake_.notify_one();
    }

    run_tasks(&job);

    {
      std::unique_lock<std::mutex> lock(job.mutex_);
      job.done_cv_.wait(lock, [&job]() { return job.done_ == job.n_; });
    }

    // A worker that still counts itself a participant is only leaving
    // run_tasks (every task is claimed); wait until none holds the job.
    std::unique_lock<std::mutex> lock(mutex_);
    --job.participants_;
    const auto it = std::find(jobs_.begin(), jobs_.end(), &job);
    if (it != jobs_.end()) {
      jobs_.erase(it);
    }
    left_.wait(lock, [&job]() { return job.participants_ == 0; });
  }

  if (job.failed_task_ != std::numeric_limits<std::size_t>::max()) {
    throw std::runtime_error(job.message_);
  }
}

// ----------------------------------------------------------------------------

}  // namespace multithreading
