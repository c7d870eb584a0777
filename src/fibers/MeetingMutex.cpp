// The lock of the workers' meetings, which watches before it sleeps, and
// the futex calls beneath it.
#include "fibers/MeetingMutex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace fibers {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void futex_wait(std::atomic<std::uint32_t>* _word, const std::uint32_t _seen,
                const long _ms) {
  timespec timeout{_ms / 1000, (_ms % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(_word),
          FUTEX_WAIT_PRIVATE, _seen, &timeout, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>* _word, const int _count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(_word),
          FUTEX_WAKE_PRIVATE, _count, nullptr, nullptr, 0);
}

void MeetingMutex::wait_to_lock() {
  // Watched with plain reads, so that the watchers do not take the line from
  // the holder, which needs it to let go.
  constexpr int watch_rounds = 1000;
  for (int i = 0; i < watch_rounds; ++i) {
    std::uint32_t free = 0;
    if (state_.load(std::memory_order_relaxed) == 0 &&
        state_.compare_exchange_weak(free, 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return;
    }
    relax();
  }
  // Marked as slept on before each sleep: the holder then wakes one sleeper
  // when it lets go, and that one marks it again as it takes it.
  while (state_.exchange(2, std::memory_order_acquire) != 0) {
    futex_wait(&state_, 2, 50);
  }
}

}  // namespace fibers
