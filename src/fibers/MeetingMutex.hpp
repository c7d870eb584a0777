// The lock of the workers' meetings, which watches before it sleeps, and
// the futex calls beneath it.
#ifndef FIBERS_MEETINGMUTEX_HPP_
#define FIBERS_MEETINGMUTEX_HPP_

#include <atomic>
#include <cstdint>

namespace fibers {

/// Tells the core that this is a spin loop (lets a sibling thread run).
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

/// Sleeps while *_word holds _seen, at most _ms milliseconds (or until a
/// signal, or at once when the word has changed).
void futex_wait(std::atomic<std::uint32_t>* _word, const std::uint32_t _seen,
                const long _ms);

/// Wakes up to _count threads asleep on *_word.
void futex_wake(std::atomic<std::uint32_t>* _word, const int _count);

/// The lock of the workers' meetings (Communicator) and of their fibers'
/// queue (Fibers). Every worker takes it at every meeting and holds it for
/// a few instructions, so a thread that finds it taken watches it for a
/// while and takes it as soon as it is free; only a thread that has
/// watched long in vain (the holder has lost its core) sleeps. Waiters of
/// a std::mutex sleep at once: at a meeting of sixteen workers that arrive
/// together, most of them slept and were woken in turn, each wake-up
/// costing more than the work it waited for.
class MeetingMutex {
 public:
  MeetingMutex() = default;
  MeetingMutex(const MeetingMutex&) = delete;
  MeetingMutex& operator=(const MeetingMutex&) = delete;

  void lock() {
    std::uint32_t free = 0;
    if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      wait_to_lock();
    }
  }

  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) {
      futex_wake(&state_, 1);
    }
  }

 private:
  /// The watch, then the sleep.
  void wait_to_lock();

  /// 0 free, 1 taken, 2 taken while a thread may sleep on it.
  std::atomic<std::uint32_t> state_ = 0;
};

}  // namespace fibers

#endif  // FIBERS_MEETINGMUTEX_HPP_
