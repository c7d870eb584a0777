#include "learners/Communicator.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace learners {

void Communicator::wait(std::unique_lock<std::mutex>* _lock,
                        const size_t _generation) {
  // Collective steps follow each other closely, so a waiter first spins,
  // then yields, and only then sleeps on the condition variable; each phase
  // watches the failure flag. A waiter that sees the new generation while
  // spinning does not take the lock again: the result of the step stays
  // unchanged until every worker, this one included, has arrived at the
  // next step.
  _lock->unlock();
  for (size_t i = 0; i < spin_rounds_; ++i) {
    if (generation_.load(std::memory_order_acquire) != _generation) {
      return;
    }
    if (failed_) {
      throw WorkerStopped();
    }
    if (i >= 100) {
      std::this_thread::yield();
    }
  }
  _lock->lock();
  // The bounded wait re-reads the failure flag even when no wake() comes.
  while (generation_ == _generation) {
    if (failed_) {
      _lock->unlock();
      throw WorkerStopped();
    }
    cv_.wait_for(*_lock, std::chrono::milliseconds(50));
  }
  _lock->unlock();
}

void Communicator::barrier() {
  std::unique_lock<std::mutex> lock(mtx_);
  if (failed_) {
    throw WorkerStopped();
  }
  const size_t generation = generation_;
  if (++arrived_ == num_workers_) {
    arrived_ = 0;
    generation_.fetch_add(1, std::memory_order_release);
    cv_.notify_all();
    return;
  }
  wait(&lock, generation);
}

void Communicator::all_reduce_sum(std::vector<double>* _values) {
  if (_values->size() >= long_sum_ && num_workers_ > 1) {
    all_reduce_long_sum(_values);
    return;
  }
  all_reduce(_values, Op::sum, false);
}

void Communicator::all_reduce_long_sum(std::vector<double>* _values) {
  size_t slot = 0;
  {
    std::unique_lock<std::mutex> lock(mtx_);
    if (failed_) {
      throw WorkerStopped();
    }
    if (arrived_ == 0) {
      posted_.assign(num_workers_, nullptr);
    } else if (posted_[0]->size() != _values->size()) {
      throw std::invalid_argument(
          "Communicator: the workers reduce vectors of different lengths.");
    }
    const size_t generation = generation_;
    slot = arrived_;
    posted_[slot] = _values;
    if (++arrived_ == num_workers_) {
      arrived_ = 0;
      // No worker reads the result of the step before until every worker
      // has arrived here.
      result_.resize(_values->size());
      generation_.fetch_add(1, std::memory_order_release);
      cv_.notify_all();
    } else {
      wait(&lock, generation);
    }
  }
  // Every worker adds up its own slice; the posted vectors stay unchanged
  // until all slices are done.
  const size_t n = _values->size();
  const size_t begin = n * slot / num_workers_;
  const size_t end = n * (slot + 1) / num_workers_;
  for (size_t i = begin; i < end; ++i) {
    double s = (*posted_[0])[i];
    for (size_t k = 1; k < num_workers_; ++k) {
      s += (*posted_[k])[i];
    }
    result_[i] = s;
  }
  barrier();
  *_values = result_;
}

void Communicator::all_reduce_min(std::vector<double>* _values) {
  all_reduce(_values, Op::min, false);
}

void Communicator::all_reduce_max(std::vector<double>* _values) {
  all_reduce(_values, Op::max, false);
}

void Communicator::all_reduce_min_sum(std::vector<double>* _values,
                                      const size_t _num_min) {
  all_reduce(_values, Op::sum, false, _num_min);
}

void Communicator::broadcast(const size_t _worker,
                             std::vector<double>* _values) {
  all_reduce(_values, Op::first, _worker == 0);
}

void Communicator::all_reduce(std::vector<double>* _values, const Op _op,
                              const bool _is_first, const size_t _num_min) {
  std::unique_lock<std::mutex> lock(mtx_);
  if (failed_) {
    throw WorkerStopped();
  }
  const size_t generation = generation_;
  if (arrived_ == 0) {
    sums_ = *_values;
  } else {
    if (sums_.size() != _values->size()) {
      throw std::invalid_argument(
          "Communicator: the workers reduce vectors of different lengths.");
    }
    for (size_t i = 0; i < sums_.size(); ++i) {
      const double x = (*_values)[i];
      double& s = sums_[i];
      switch (i < _num_min ? Op::min : _op) {
        case Op::sum:
          s += x;
          break;
        case Op::min:
          if (std::isnan(s) || x < s) {
            s = x;
          }
          break;
        case Op::max:
          if (std::isnan(s) || x > s) {
            s = x;
          }
          break;
        case Op::first:
          break;
      }
    }
  }
  if (_op == Op::first && _is_first) {
    first_ = *_values;
  }
  if (++arrived_ == num_workers_) {
    arrived_ = 0;
    result_ = _op == Op::first ? first_ : sums_;
    generation_.fetch_add(1, std::memory_order_release);
    cv_.notify_all();
    lock.unlock();
  } else {
    wait(&lock, generation);
  }
  *_values = result_;
}

void Communicator::wake() {
  std::lock_guard<std::mutex> lock(mtx_);
  cv_.notify_all();
}

}  // namespace learners
