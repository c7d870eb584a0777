#include "learners/Communicator.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace learners {

void Communicator::wait(std::unique_lock<std::mutex>* _lock,
                        const size_t _generation) {
  // The bounded wait re-reads the failure flag even when no wake() comes.
  while (generation_ == _generation) {
    if (failed_) {
      throw WorkerStopped();
    }
    cv_.wait_for(*_lock, std::chrono::milliseconds(50));
  }
}

void Communicator::barrier() {
  std::unique_lock<std::mutex> lock(mtx_);
  if (failed_) {
    throw WorkerStopped();
  }
  const auto generation = generation_;
  if (++arrived_ == num_workers_) {
    arrived_ = 0;
    ++generation_;
    cv_.notify_all();
    return;
  }
  wait(&lock, generation);
}

void Communicator::all_reduce_sum(std::vector<double>* _values) {
  all_reduce(_values, 0.0, [](double _a, double _b) { return _a + _b; });
}

void Communicator::all_reduce_min(std::vector<double>* _values) {
  all_reduce(_values, std::numeric_limits<double>::quiet_NaN(),
             [](double _a, double _b) {
               return (std::isnan(_a) || _b < _a) ? _b : _a;
             });
}

void Communicator::all_reduce_max(std::vector<double>* _values) {
  all_reduce(_values, std::numeric_limits<double>::quiet_NaN(),
             [](double _a, double _b) {
               return (std::isnan(_a) || _b > _a) ? _b : _a;
             });
}

void Communicator::all_reduce(
    std::vector<double>* _values, const double _init,
    const std::function<double(double, double)>& _op) {
  std::unique_lock<std::mutex> lock(mtx_);
  if (failed_) {
    throw WorkerStopped();
  }
  const auto generation = generation_;
  if (arrived_ == 0) {
    sums_.assign(_values->size(), _init);
  }
  if (sums_.size() != _values->size()) {
    throw std::invalid_argument(
        "Communicator: the workers reduce vectors of different lengths.");
  }
  for (size_t i = 0; i < sums_.size(); ++i) {
    sums_[i] = _op(sums_[i], (*_values)[i]);
  }
  if (++arrived_ == num_workers_) {
    arrived_ = 0;
    result_ = sums_;
    ++generation_;
    cv_.notify_all();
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
