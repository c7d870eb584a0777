// The lock of readers, one weak writer and one writer, with its upgrade.
#ifndef MULTITHREADING_READWRITELOCK_HPP_
#define MULTITHREADING_READWRITELOCK_HPP_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace multithreading {

/// A lock with three kinds of holders: any number of readers; one weak
/// writer, which admits readers beside it; one writer, alone. The weak
/// writer can upgrade to the write hold without letting another writer or
/// weak writer in between. Take and release it through ReadLock,
/// WeakWriteLock and WriteLock.
class ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ~ReadWriteLock() = default;

  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  /// Waits (without a time limit) for a read hold.
  void read_lock();

  /// Waits at most _timeout for a read hold; throws "Could not acquire
  /// lock: Timeout." when it runs out.
  void read_lock(const std::chrono::milliseconds _timeout);

  void read_unlock();

  /// Waits for the weak write hold.
  void weak_write_lock();

  void weak_write_unlock();

  /// Waits (without a time limit) for the write hold.
  void write_lock();

  /// Waits at most _timeout for the write hold; throws "Could not acquire
  /// lock: Timeout." when it runs out.
  void write_lock(const std::chrono::milliseconds _timeout);

  void write_unlock();

  /// Turns the weak write hold of the calling thread into a write hold,
  /// waiting for the readers that hold the lock to leave.
  void upgrade_weak_write_lock();

 private:
  bool reader_may_enter() const { return !write_locked_; }

  bool weak_writer_may_enter() const {
    return !write_locked_ && !weak_write_locked_;
  }

  bool writer_may_enter() const {
    return num_readers_ == 0 && !write_locked_ && !weak_write_locked_;
  }

  bool upgrade_may_proceed() const {
    return num_readers_ == 0 && !write_locked_;
  }

  /// Wakes waiters after a write or weak hold was released (mtx_ held).
  void wake_after_release(bool _write_released);

 private:
  std::atomic<bool> weak_write_locked_ = false;
  std::atomic<bool> write_locked_ = false;
  std::mutex mtx_;
  std::atomic<std::uint64_t> num_readers_ = 0;
  std::atomic<std::uint64_t> num_weak_writers_waiting_ = 0;
  std::atomic<std::uint64_t> num_writers_waiting_ = 0;
  std::condition_variable cond_read_;
  std::condition_variable cond_weak_write_;
  std::condition_variable cond_write_;
};

}  // namespace multithreading

#endif  // MULTITHREADING_READWRITELOCK_HPP_
