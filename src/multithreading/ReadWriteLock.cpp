// The lock of readers, one weak writer and one writer, with its upgrade.
#include "multithreading/ReadWriteLock.hpp"

#include <stdexcept>

namespace multithreading {

namespace {
constexpr const char* TIMEOUT_MSG = "Could not acquire lock: Timeout.";
}

void ReadWriteLock::read_lock() {
  std::unique_lock<std::mutex> lock(mtx_);
  cond_read_.wait(lock, [this] { return reader_may_enter(); });
  ++num_readers_;
}

void ReadWriteLock::read_lock(const std::chrono::milliseconds _timeout) {
  const auto deadline = std::chrono::steady_clock::now() + _timeout;
  std::unique_lock<std::mutex> lock(mtx_);
  if (!cond_read_.wait_until(lock, deadline,
                             [this] { return reader_may_enter(); })) {
    throw std::runtime_error(TIMEOUT_MSG);
  }
  ++num_readers_;
}

void ReadWriteLock::read_unlock() {
  std::lock_guard<std::mutex> lock(mtx_);
  --num_readers_;
  if (num_writers_waiting_ > 0) {
    cond_write_.notify_all();
  } else if (num_weak_writers_waiting_ > 0) {
    cond_weak_write_.notify_one();
  }
}

void ReadWriteLock::weak_write_lock() {
  std::unique_lock<std::mutex> lock(mtx_);
  ++num_weak_writers_waiting_;
  cond_weak_write_.wait(lock, [this] { return weak_writer_may_enter(); });
  --num_weak_writers_waiting_;
  weak_write_locked_ = true;
}

void ReadWriteLock::weak_write_unlock() {
  std::lock_guard<std::mutex> lock(mtx_);
  weak_write_locked_ = false;
  wake_after_release(false);
}

void ReadWriteLock::write_lock() {
  std::unique_lock<std::mutex> lock(mtx_);
  ++num_writers_waiting_;
  cond_write_.wait(lock, [this] { return writer_may_enter(); });
  --num_writers_waiting_;
  write_locked_ = true;
}

void ReadWriteLock::write_lock(const std::chrono::milliseconds _timeout) {
  const auto deadline = std::chrono::steady_clock::now() + _timeout;
  std::unique_lock<std::mutex> lock(mtx_);
  ++num_writers_waiting_;
  if (!cond_write_.wait_until(lock, deadline,
                              [this] { return writer_may_enter(); })) {
    --num_writers_waiting_;
    // A release may have woken only the writers while this one waited: pass
    // the turn on as if it had never waited.
    if (num_writers_waiting_ == 0) {
      if (num_weak_writers_waiting_ > 0 && weak_writer_may_enter()) {
        cond_weak_write_.notify_one();
      }
    }
    throw std::runtime_error(TIMEOUT_MSG);
  }
  --num_writers_waiting_;
  write_locked_ = true;
}

void ReadWriteLock::write_unlock() {
  std::lock_guard<std::mutex> lock(mtx_);
  write_locked_ = false;
  wake_after_release(true);
}

void ReadWriteLock::upgrade_weak_write_lock() {
  std::unique_lock<std::mutex> lock(mtx_);
  ++num_writers_waiting_;
  cond_write_.wait(lock, [this] { return upgrade_may_proceed(); });
  --num_writers_waiting_;
  weak_write_locked_ = false;
  write_locked_ = true;
}

void ReadWriteLock::wake_after_release(bool _write_released) {
  if (num_writers_waiting_ > 0) {
    cond_write_.notify_all();
  } else if (num_weak_writers_waiting_ > 0) {
    cond_weak_write_.notify_one();
  } else {
    cond_read_.notify_all();
    return;
  }
  // Readers are blocked only by a writer. When a write hold ends they may
  // enter at once, whoever else waits: otherwise they would stay blocked
  // for as long as a waiting weak writer (a whole fit) holds the lock.
  if (_write_released) {
    cond_read_.notify_all();
  }
}

}  // namespace multithreading
