// The scope guard of a read hold on a ReadWriteLock.
#ifndef MULTITHREADING_READLOCK_HPP_
#define MULTITHREADING_READLOCK_HPP_

#include <chrono>

#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace multithreading {

/// Scope guard of a read hold on a ReadWriteLock.
class ReadLock {
 public:
  /// Waits without a time limit.
  explicit ReadLock(const fct::Ref<ReadWriteLock>& _lock)
      : lock_(_lock), released_(false) {
    lock_->read_lock();
  }

  /// Waits at most _timeout; throws "Could not acquire lock: Timeout.".
  ReadLock(const fct::Ref<ReadWriteLock>& _lock,
           const std::chrono::milliseconds _timeout)
      : lock_(_lock), released_(false) {
    lock_->read_lock(_timeout);
  }

  ~ReadLock() { unlock(); }

  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

  /// Releases the hold; a second call does nothing.
  void unlock() {
    if (!released_) {
      released_ = true;
      lock_->read_unlock();
    }
  }

 private:
  fct::Ref<ReadWriteLock> lock_;
  bool released_;
};

}  // namespace multithreading

#endif  // MULTITHREADING_READLOCK_HPP_
