// Sets the engine's thread limit for one test and restores it afterwards.
#ifndef KELTO_TEST_SUPPORT_THREADLIMIT_HPP_
#define KELTO_TEST_SUPPORT_THREADLIMIT_HPP_

#include <cstddef>

#include "multithreading/WorkerPool.hpp"

namespace kelto::test {

/// Sets the thread limit for one test and restores it.
class ThreadLimit {
 public:
  explicit ThreadLimit(std::size_t n)
      : saved_(multithreading::parallel_threads().load()) {
    multithreading::parallel_threads() = n;
  }
  ~ThreadLimit() { multithreading::parallel_threads() = saved_; }

  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  std::size_t saved_;
};

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_THREADLIMIT_HPP_
