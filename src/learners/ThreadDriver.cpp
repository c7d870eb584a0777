/*
 * Starts workers 1 and up as threads, runs worker 0 on the calling thread, joins them all and
 * turns the first recorded worker failure into one exception. The shorter overloads supply a local
 * failure flag or a null gate and end in the last one.
 */
#include "learners/ThreadDriver.hpp"

#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/WorkerCount.hpp"

namespace learners {
namespace {

thread_local size_t current_worker_ = ThreadDriver::npos;

}  // namespace

size_t ThreadDriver::current_worker() { return current_worker_; }

void ThreadDriver::run(const size_t _num_workers, const Worker& _worker) {
  std::atomic<bool> failed = false;
  run(_num_workers, _worker, &failed);
}

void ThreadDriver::run(const size_t _num_workers, const Worker& _worker,
                       std::atomic<bool>* _failed) {
  run(_num_workers, _worker, _failed, nullptr);
}

void ThreadDriver::run(const size_t _num_workers, const Worker& _worker,
                       std::atomic<bool>* _failed, WorkerGate* _gate) {
  auto& failed = *_failed;
  std::mutex mtx;
  std::optional<std::string> message;

  const auto guarded = [&](const size_t _k) {
    // The outer number is put back afterwards because the calling thread may itself be a worker of
    // an enclosing run.
    const auto outer = current_worker_;
    current_worker_ = _k;
    if (_gate) {
      _gate->enter();
    }
    // An exception that left a thread's function would end the process, so both handlers keep it
    // here; the gate is then left on failure too.
    try {
      _worker(_k, failed);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mtx);
      if (!message) {
        message = e.what();
      }
      failed = true;
    } catch (...) {
      std::lock_guard<std::mutex> lock(mtx);
      if (!message) {
        message = "Unknown error in a worker thread.";
      }
      failed = true;
    }
    if (_gate) {
      _gate->leave();
    }
    current_worker_ = outer;
  };

  std::vector<std::thread> threads;
  try {
    for (size_t k = 1; k < _num_workers; ++k) {
      threads.emplace_back(guarded, k);
    }
  } catch (const std::exception& e) {
    // A thread that cannot be started fails the call like a worker does.
    std::lock_guard<std::mutex> lock(mtx);
    message = std::string("Could not start a worker thread: ") + e.what();
    failed = true;
  }

  // Once the flag is set, worker 0 does not start, but the threads already running must still be
  // joined, as destroying a joinable std::thread terminates.
  if (!failed) {
    guarded(0);
  }

  for (auto& t : threads) {
    t.join();
  }

  if (message) {
    throw std::runtime_error(*message);
  }
}

size_t ThreadDriver::num_workers(const int _setting, const unsigned _hardware) {
  return engine::utils::worker_count(_setting, _hardware, 4);
}

size_t ThreadDriver::num_workers(const int _setting) {
  return num_workers(_setting, std::thread::hardware_concurrency());
}

}  // namespace learners
