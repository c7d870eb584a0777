// Many workers run as cooperative fibers on few threads, which take them
// from one queue.
#ifndef FIBERS_FIBERS_HPP_
#define FIBERS_FIBERS_HPP_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace fibers {

/// Runs many workers on few threads as cooperative fibers. The workers'
/// fibers wait in one queue that every thread of the run takes from: when a
/// fiber waits for the others (Communicator), its thread takes the next of
/// its own fibers that has something to do, else another thread's, so that a
/// thread that loses its core holds up only the fiber it runs at that moment
/// and the others run the rest. Worker 0 runs on the calling thread alone.
/// A thread sleeps only when no fiber has anything to do, or while it steps
/// aside for other work on the machine (Pace).
class Fibers {
 public:
  /// What fibers wait for (pause()): the count of proceed() calls on it,
  /// and how many fibers have paused on it.
  struct Progress {
    std::atomic<size_t> count = 0;
    std::atomic<size_t> paused = 0;
  };

  /// The fibers of one run: made (with their stacks) before any thread
  /// works on them; every thread of the run calls work().
  class Run {
   public:
    /// _run(k) for every worker k below _num_workers, on _num_threads
    /// threads. _run must not throw (the caller catches inside it: an
    /// exception cannot leave a fiber). _groups: how many groups of the
    /// workers meet apart from each other (Pace).
    Run(const size_t _num_workers, const size_t _num_threads,
        const std::function<void(size_t)>& _run, const size_t _groups = 1);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    /// Runs fibers on the calling thread, the _thread-th of the run (0: the
    /// one that runs worker 0), until every fiber has ended: its own workers
    /// (every _num_threads-th from _thread on) first, then any other's
    /// that has something to do. *_local,
    /// a variable of the calling thread, is the fiber's own inside each
    /// fiber (starting as its worker's number) and keeps its value outside
    /// of them.
    void work(const size_t _thread, size_t* _local);

    /// Lets only the threads numbered below _threads (at least the first)
    /// take fibers from now on: the others step aside as soon as the fiber
    /// they run pauses, until a later call lets them in again. The run's
    /// pace (Pace) calls it while other work keeps the cores busy; the
    /// results stay the same whoever runs which fiber.
    void set_threads(const size_t _threads);

    struct State;

   private:
    std::unique_ptr<State> state_;
  };

  /// Whether the caller runs in a fiber of a Run.
  static bool in_fiber();

  /// Whether the pace of the caller's run found free cores for the threads
  /// in force when it last looked (Pace::room); false outside a run.
  static bool cores_free();

  /// Lets another fiber run on the calling thread and returns when the
  /// caller's turn comes again, on this thread or another (true); returns
  /// true at once when _progress, what the caller waits for, has moved
  /// since the caller read its count as _seen, and false at once, without a
  /// switch, when every fiber that waits for its turn has paused since the
  /// last one went on, that is when the caller may as well sleep until
  /// another fiber changes what it waits for. Only in a fiber.
  static bool pause(Progress& _progress, const size_t _seen);

  /// Tells the run's fibers that wait on _progress (pause()) that the caller
  /// found what it waited for, or changed what they wait for, so that they
  /// look again before any of them sleeps: the count goes up, and the
  /// fibers paused on it are ready again. Fibers that wait on another
  /// (the workers of another group, which meet apart) stay paused, and the
  /// run's lock is taken only where a fiber has paused on _progress.
  static void proceed(Progress* _progress);

  /// The word that the threads of the caller's run sleep on (sleep()),
  /// read before the caller looks at what it waits for; 0 outside a run.
  static std::uint32_t wake_word();

  /// Sleeps the calling thread, a thread of a run, for at most _ms
  /// milliseconds, or not at all where the run's word has changed since it
  /// read _seen (wake_word()). Only in a fiber.
  static void sleep(const std::uint32_t _seen, const int _ms);

  /// Changes the word of the caller's run and wakes its sleeping threads:
  /// called when what one of them waits for may have changed (a new
  /// generation of a meeting, fibers ready again). Does nothing outside a
  /// run.
  static void wake();

  /// Marks the calling thread, while it lives, as asleep in a wait of its
  /// run or of a fiber (the run's pace counts it as no runnable thread).
  /// Does nothing outside a run.
  class Sleep {
   public:
    Sleep();
    ~Sleep();
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;

   private:
    Run::State* const run_;
  };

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

}  // namespace fibers

#endif  // FIBERS_FIBERS_HPP_
