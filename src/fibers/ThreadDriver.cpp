// The one driver of a call's workers, on threads or behind a gate as fibers,
// and the number of shares a call's rows are divided into.
#include "fibers/ThreadDriver.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fibers/Fibers.hpp"
#include "util/WorkerCount.hpp"

namespace fibers {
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
                       std::atomic<bool>* _failed, WorkerGate* _gate,
                       const size_t _groups) {
  auto& failed = *_failed;
  std::mutex mtx;
  std::optional<std::string> message;

  const auto fail = [&](const std::string& _message) {
    std::lock_guard<std::mutex> lock(mtx);
    if (!message) {
      message = _message;
    }
    failed = true;
  };

  const auto body = [&](const size_t _k) {
    try {
      _worker(_k, failed);
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("Unknown error in a worker thread.");
    }
  };

  // Behind a gate the workers run as fibers on as many threads as it has
  // places, any thread taking any worker's fiber that has something to do:
  // a meeting then costs switches inside the threads, not one wake-up of a
  // thread after another, and a thread that loses its core holds up only
  // the worker it runs at that moment.
  const bool as_fibers = Fibers::available() && _gate && _num_workers > 1;
  const size_t num_threads =
      as_fibers ? std::clamp<size_t>(_gate->places(), 1, _num_workers)
                : _num_workers;
  const std::function<void(size_t)> fiber_body = body;
  std::optional<Fibers::Run> fibers;
  if (as_fibers) {
    try {
      fibers.emplace(_num_workers, num_threads, fiber_body, _groups);
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }

  const auto guarded = [&](const size_t _t) {
    const auto outer = current_worker_;
    if (as_fibers) {
      if (fibers) {
        fibers->work(_t, &current_worker_);
      }
    } else {
      current_worker_ = _t;
      if (_gate) {
        _gate->enter();
      }
      body(_t);
      if (_gate) {
        _gate->leave();
      }
    }
    current_worker_ = outer;
  };

  std::vector<std::thread> threads;
  bool started = true;
  try {
    for (size_t t = 1; t < num_threads; ++t) {
      threads.emplace_back(guarded, t);
    }
  } catch (const std::exception& e) {
    // A thread that cannot be started fails the call like a worker does.
    fail(std::string("Could not start a worker thread: ") + e.what());
    started = false;
  }

  // The caller's workers run even when another has failed already: they
  // stop at their first look at the flag, and every worker ends the same
  // way whatever the timing.
  if (started) {
    guarded(0);
  }

  for (auto& t : threads) {
    t.join();
  }

  if (message) {
    throw std::runtime_error(*message);
  }
}

size_t ThreadDriver::num_shares(const size_t _nrows, const size_t _threads) {
  if (_threads > min_shares) {
    return _threads;
  }
  return std::clamp<size_t>(_nrows / min_rows_per_share, 1, min_shares);
}

size_t ThreadDriver::num_workers_for_rows(const size_t _nrows,
                                          const size_t _threads) {
  return std::clamp<size_t>(_nrows / min_rows_per_worker, 1,
                            std::max<size_t>(_threads, 1));
}

size_t ThreadDriver::num_workers(const int _setting, const unsigned _hardware) {
  return util::worker_count(_setting, _hardware, 4);
}

size_t ThreadDriver::num_workers(const int _setting) {
  return num_workers(_setting, std::thread::hardware_concurrency());
}

}  // namespace fibers
