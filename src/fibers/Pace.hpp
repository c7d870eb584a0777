// How many threads of a run of fibers take fibers, from the cores that
// other work leaves free.
#ifndef FIBERS_PACE_HPP_
#define FIBERS_PACE_HPP_

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fibers {

/// How many threads of a run of fibers (Fibers) take fibers. A run starts
/// on all of them. While other work keeps the machine's cores busy, every
/// step of a run whose workers meet waits for the worker whose thread is
/// off its core; on fewer threads, each on a core of its own, the steps
/// follow each other without such waits. So the pace looks at the system's
/// runnable threads a few times a second and runs on the most threads that
/// the cores left free by other work hold, at least a quarter of them (or
/// the cores the process may use, where those are fewer). The cores it may
/// use are those of its CPU affinity (taskset, a container's CPU set), no
/// more than its control group's CPU quota; other work takes the system's
/// cores outside them first.
/// Where the run's workers all meet together, a thread that shares its
/// core holds up every one of them: the count is at most the free cores,
/// and any count up to them, each thread on a core of its own, takes the
/// shares sooner than fewer threads. Where the workers form groups that
/// meet apart from each other, the other groups go on meanwhile, and the
/// count, the fewest threads that take a group's shares in one, two, three
/// or four turns (16 threads: 16, 8, 6 or 4), may exceed the free cores by
/// a quarter of them and one: a count between those takes more cores than
/// are free without running the shares in fewer turns (and none exceeds
/// the cores the process may use, where there is no other work's part of
/// the cores to take). A count changes only
/// after a few looks in a row have called for fewer threads (or for more),
/// so that a burst of other work does not move it, and then to the middle
/// one of the counts they called for; the first looks of a run come sooner, so
/// that a run that starts beside busy cores steps aside at once. The workers
/// and their shares stay those of the run, so the results do not change by a
/// bit: only which thread runs which fiber does.
class Pace {
 public:
  using Clock = std::chrono::steady_clock;

  /// What the pace reads when it looks.
  struct Reading {
    Clock::time_point now;
    /// The system's runnable threads (this run's among them), the run's
    /// own threads that are awake (not asleep in a wait, nor standing
    /// aside), and the cores of the process's CPU affinity.
    size_t runnable = 0;
    size_t own = 0;
    size_t cores = 1;
    /// The system's cores outside the process's CPU affinity.
    size_t outside = 0;
    /// The CPUs of the control group's quota, rounded up (0: no quota).
    size_t quota = 0;
  };

  /// _groups: how many groups of the run's workers meet apart from each
  /// other (1: all meet together); _usable: the cores the process may use
  /// (usable_cores()), to which the count may fall where they are fewer
  /// than a quarter of the threads (0: as many as the threads).
  Pace(const size_t _num_threads, const Clock::time_point _start,
       const size_t _groups = 1, const size_t _usable = 0);

  /// The reading of the system now, with the run's _own threads awake.
  static Reading read(const size_t _own);

  /// The cores that the process may use: those of its CPU affinity, no
  /// more than its control group's CPU quota.
  static size_t usable_cores();

  /// The CPUs that the control groups named by _proc_self_cgroup (the text
  /// of /proc/self/cgroup) grant as a quota, the least over each group and
  /// those above it, with the control groups mounted under _root (version
  /// 1: cpu.cfs_quota_us and cpu.cfs_period_us in _root/cpu/<group>;
  /// version 2: cpu.max in _root/<group>). None where no quota is set or
  /// none can be read.
  static std::optional<double> cgroup_cpu_quota(
      const std::string& _proc_self_cgroup, const std::filesystem::path& _root);

  /// The thread count to start on, from a reading before the run's threads
  /// take fibers: fewer than all where the free cores call for fewer, so
  /// that a run that starts beside busy cores does not wait for its first
  /// looks to step aside (some tens of milliseconds on all threads). The
  /// looks then move the count as from any other, and bring a run that a
  /// burst of other work started aside back within them.
  size_t start(const Reading& _reading);

  /// Called when next() has come, by one thread at a time: the thread count
  /// to run on from now, or 0 to keep the one in force.
  size_t look(const Reading& _reading);

  /// When look() has something to do next.
  Clock::time_point next() const { return next_; }

  /// The thread count in force.
  size_t threads() const { return current_; }

  /// Whether the last look (or the start's reading) found free cores for
  /// the count in force (none before either; none where even a quarter of
  /// the threads has no free cores).
  bool room() const { return room_; }

  /// The time between two looks, and between the first looks of a run (and
  /// after a look that changed the count).
  static constexpr auto interval = std::chrono::milliseconds(100);
  static constexpr auto first_interval = std::chrono::milliseconds(10);

  /// The looks in a row that must call for fewer (or for more) threads.
  static constexpr size_t looks_to_change = 3;

 private:
  /// The count that _free cores call for, of at most _most threads.
  size_t wanted(const size_t _free, const size_t _most) const;

  /// The cores that other work leaves free in _reading.
  static size_t free_cores(const Reading& _reading);

  /// The most threads that run at once in _reading: the cores of the
  /// affinity, no more than the quota.
  static size_t most_cores(const Reading& _reading);

  /// Whether _free cores hold _threads: one core each, or with a quarter
  /// to spare where the workers form several groups; never more threads
  /// than _most.
  bool holds(const size_t _threads, const size_t _free,
             const size_t _most) const;

  /// The counts to choose from, most first: every count down to a quarter
  /// of the threads, or (several groups) the fewest for one to four turns;
  /// further down to the usable cores where those are fewer.
  std::vector<size_t> counts_;
  size_t current_;
  /// Whether the count may exceed the free cores (several groups).
  bool spare_;
  /// The counts called for by the looks in a row so far.
  std::array<size_t, looks_to_change> wants_{};
  size_t looks_ = 0;
  bool room_ = false;
  size_t num_looks_ = 0;
  Clock::time_point next_;
};

}  // namespace fibers

#endif  // FIBERS_PACE_HPP_
