#ifndef LEARNERS_FIBERS_HPP_
#define LEARNERS_FIBERS_HPP_

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace learners {

/// Runs many workers on few threads as cooperative fibers: each thread
/// owns a fixed set of workers and switches to the next of them when one
/// waits for the others (Communicator). A thread sleeps only when every
/// worker it owns waits, so that a meeting of all workers costs a few
/// switches inside each thread instead of waking one thread after another.
class Fibers {
 public:
  /// Runs _run(k) for every k in _workers, one after another where they
  /// wait, on the calling thread; returns when all have returned. _run must
  /// not throw (the caller catches inside it: an exception cannot leave a
  /// fiber). *_local, a variable of the calling thread, is the fiber's own
  /// inside each fiber (starting as its worker's number) and keeps its
  /// value outside of them.
  static void run(const std::vector<size_t>& _workers,
                  const std::function<void(size_t)>& _run, size_t* _local);

  /// Whether the caller runs in a fiber of run().
  static bool in_fiber();

  /// Lets the next fiber of the calling thread run and returns when the
  /// caller's turn comes again (true); returns false at once, without a
  /// switch, when every other live fiber of the thread has paused since
  /// the last one went on, that is when the caller may as well sleep until
  /// another thread changes what it waits for. Only in a fiber.
  static bool pause();

  /// Tells the thread's fibers that the caller found what it waited for,
  /// so that pausing ones look again before any of them sleeps.
  static void proceed();

  /// Whether fibers can be used in this build (not under ThreadSanitizer,
  /// whose threads cannot switch stacks unannounced).
  static constexpr bool available() {
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
  }

  /// The bytes of stack each fiber gets (reserved, touched only as used).
  static constexpr size_t stack_size = size_t(8) << 20;
};

}  // namespace learners

#endif  // LEARNERS_FIBERS_HPP_
