// The scope guard of the weak write hold on a ReadWriteLock, which readers may
// share.
#ifndef MULTITHREADING_WEAKWRITELOCK_HPP_
#define MULTITHREADING_WEAKWRITELOCK_HPP_

#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace multithreading {

/// Scope guard of the weak write hold on a ReadWriteLock: readers continue
/// beside it; upgrade() turns it into the write hold for a commit.
class WeakWriteLock {
 public:
  explicit WeakWriteLock(const fct::Ref<ReadWriteLock>& _lock)
      : lock_(_lock), write_released_(true), weak_released_(false) {
    lock_->weak_write_lock();
  }

  ~WeakWriteLock() { unlock(); }

  WeakWriteLock(const WeakWriteLock&) = delete;
  WeakWriteLock& operator=(const WeakWriteLock&) = delete;

  /// Turns the weak hold into the write hold (once).
  void upgrade() {
    if (weak_released_) {
      return;
    }
    lock_->upgrade_weak_write_lock();
    write_released_ = false;
    weak_released_ = true;
  }

  /// Releases whatever the guard still holds; a second call does nothing.
  void unlock() {
    if (!write_released_) {
      write_released_ = true;
      lock_->write_unlock();
    }
    if (!weak_released_) {
      weak_released_ = true;
      lock_->weak_write_unlock();
    }
  }

 private:
  fct::Ref<ReadWriteLock> lock_;
  bool write_released_;
  bool weak_released_;
};

}  // namespace multithreading

#endif  // MULTITHREADING_WEAKWRITELOCK_HPP_
