// The scope guard of a write hold on a ReadWriteLock.
#ifndef MULTITHREADING_WRITELOCK_HPP_
#define MULTITHREADING_WRITELOCK_HPP_

#include <chrono>

#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace multithreading {

/// Scope guard of a write hold on a ReadWriteLock.
class WriteLock {
 public:
  /// Waits without a time limit.
  explicit WriteLock(const fct::Ref<ReadWriteLock>& _lock)
      : lock_(_lock), released_(false) {
    lock_->write_lock();
  }

  /// Waits at most _timeout; throws "Could not acquire lock: Timeout.".
  WriteLock(const fct::Ref<ReadWriteLock>& _lock,
            const std::chrono::milliseconds _timeout)
      : lock_(_lock), released_(false) {
    lock_->write_lock(_timeout);
  }

  ~WriteLock() { unlock(); }

  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  /// Releases the hold; a second call does nothing.
  void unlock() {
    if (!released_) {
      released_ = true;
      lock_->write_unlock();
    }
  }

 private:
  fct::Ref<ReadWriteLock> lock_;
  bool released_;
};

}  // namespace multithreading

#endif  // MULTITHREADING_WRITELOCK_HPP_
