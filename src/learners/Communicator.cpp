#include "learners/Communicator.hpp"

#include <chrono>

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
  std::unique_lock<std::mutex> lock(mtx_);
  if (failed_) {
    throw WorkerStopped();
  }
  const auto generation = generation_;
  if (arrived_ == 0) {
    sums_.assign(_values->size(), 0.0);
  }
  if (sums_.size() != _values->size()) {
    throw std::invalid_argument(
        "Communicator: the workers reduce vectors of different lengths.");
  }
  for (size_t i = 0; i < sums_.size(); ++i) {
    sums_[i] += (*_values)[i];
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
