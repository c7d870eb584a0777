// How many threads of a run take fibers while other work keeps the cores
// busy, and a run whose threads step aside and come back.
#include "fibers/Pace.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fibers/Communicator.hpp"
#include "fibers/Fibers.hpp"

namespace {

using fibers::Pace;

/// The counts in force over _seconds of a run on a machine of 16 cores
/// beside _others(t) runnable threads of other work, the pace looking
/// whenever it asks to: the count in force at each tenth of a second. The
/// run's threads in force are awake unless _awake tells how many are; its
/// workers form _groups groups that meet apart.
std::vector<size_t> simulate(const size_t _threads, const double _seconds,
                             const std::function<size_t(double)>& _others,
                             const std::function<size_t(size_t)>& _awake = {},
                             const size_t _groups = 1) {
  const auto start = Pace::Clock::time_point{} + std::chrono::hours(1);
  Pace pace(_threads, start, _groups);
  std::vector<size_t> counts;
  const auto step = std::chrono::milliseconds(1);
  for (size_t ms = 0; ms < static_cast<size_t>(_seconds * 1000); ++ms) {
    const auto now = start + ms * step;
    if (ms % 100 == 0) {
      counts.push_back(pace.threads());
    }
    if (now < pace.next()) {
      continue;
    }
    Pace::Reading r;
    r.now = now;
    r.cores = 16;
    // The run's threads that are awake are runnable too.
    r.own = _awake ? _awake(pace.threads()) : pace.threads();
    r.runnable = _others(static_cast<double>(ms) / 1000.0) + r.own;
    const auto before = pace.threads();
    const auto set = pace.look(r);
    EXPECT_EQ(set == 0 ? before : set, pace.threads());
  }
  return counts;
}

TEST(Pace, RunsOnTheThreadsThatTheFreeCoresHold) {
  struct Case {
    size_t threads;
    size_t others;
    /// Where all workers meet together: a thread per free core.
    size_t kept;
    /// Where they form groups that meet apart: the fewest threads that
    /// take a group's shares in one to four turns (16 threads: 16, 8, 6 or
    /// 4), up to a quarter and one more than free cores.
    size_t kept_by_groups;
  };
  // At least a quarter of the threads.
  const std::vector<Case> cases = {
      {16, 0, 16, 16}, {16, 1, 15, 16}, {16, 3, 13, 16}, {16, 4, 12, 16},
      {16, 5, 11, 8},  {16, 8, 8, 8},   {16, 9, 7, 8},   {16, 10, 6, 8},
      {16, 11, 5, 6},  {16, 12, 4, 6},  {16, 13, 4, 4},  {16, 15, 4, 4},
      {16, 40, 4, 4},  {8, 8, 8, 8},    {8, 9, 7, 8},    {8, 12, 4, 4},
      {8, 13, 3, 4},   {8, 14, 2, 3},   {8, 15, 2, 2},   {4, 12, 4, 4},
      {4, 13, 3, 4},   {4, 14, 2, 2},   {4, 16, 1, 1},   {2, 15, 1, 2},
      {2, 16, 1, 1},   {1, 40, 1, 1}};
  for (const auto& c : cases) {
    for (const size_t groups : {1, 3}) {
      SCOPED_TRACE(std::to_string(c.threads) + " threads in " +
                   std::to_string(groups) + " groups beside " +
                   std::to_string(c.others));
      const auto kept = groups == 1 ? c.kept : c.kept_by_groups;
      const auto counts = simulate(
          c.threads, 2.0, [&](double) { return c.others; }, {}, groups);
      // All threads at first; the count changes after three looks, which
      // come soon after the start.
      EXPECT_EQ(counts.front(), c.threads);
      EXPECT_EQ(counts.at(1), kept);
      EXPECT_EQ(counts.back(), kept);
    }
  }
}

TEST(Pace, StartsAsideBesideBusyCoresAndComesBackAfterABurst) {
  struct Case {
    size_t threads;
    size_t groups;
    size_t others;
    size_t started;
    bool room;
  };
  // The start's reading: the caller's thread is the run's own. Where the
  // workers form groups, one thread has room beside any other work (a
  // quarter to spare); where they all meet together, only on a free core.
  const std::vector<Case> cases = {
      {16, 1, 0, 16, true},  {16, 1, 4, 12, true},  {16, 1, 8, 8, true},
      {16, 1, 12, 4, true},  {16, 1, 40, 4, false}, {8, 1, 12, 4, true},
      {4, 1, 15, 1, true},   {4, 1, 16, 1, false},  {16, 3, 0, 16, true},
      {16, 3, 4, 16, true},  {16, 3, 8, 8, true},   {16, 3, 12, 6, true},
      {16, 3, 40, 4, false}, {8, 3, 12, 4, true},   {4, 3, 16, 1, true},
      {1, 3, 40, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads in " +
                 std::to_string(c.groups) + " groups beside " +
                 std::to_string(c.others));
    const auto start = Pace::Clock::time_point{} + std::chrono::hours(1);
    Pace pace(c.threads, start, c.groups);
    Pace::Reading r;
    r.now = start;
    r.cores = 16;
    r.own = 1;
    r.runnable = c.others + 1;
    EXPECT_EQ(pace.start(r), c.started);
    EXPECT_EQ(pace.threads(), c.started);
    EXPECT_EQ(pace.room(), c.room);
    // The looks go on from there: they keep the count while the other
    // work stays, and bring back all threads once it has gone (a burst at
    // the start), within the first looks.
    for (const size_t later : {c.others, size_t{0}}) {
      for (size_t ms = 1; ms <= 60; ++ms) {
        r.now = start + std::chrono::milliseconds(ms);
        if (r.now < pace.next()) {
          continue;
        }
        r.own = pace.threads();
        r.runnable = later + r.own;
        pace.look(r);
      }
      EXPECT_EQ(pace.threads(), later == 0 ? c.threads : c.started) << later;
      pace = Pace(c.threads, start, c.groups);
      r.runnable = c.others + 1;
      r.own = 1;
      r.now = start;
      pace.start(r);
    }
  }
}

TEST(Pace, TheRunsSleepingThreadsAreNoFreeCores) {
  // Only the thread that looks is awake; the others of the run wait.
  const auto counts = simulate(
      16, 3.0, [](double) { return 12; }, [](size_t) { return 1; });
  EXPECT_EQ(counts.at(1), 4U);
  for (size_t i = 1; i < counts.size(); ++i) {
    EXPECT_EQ(counts[i], 4U) << i;
  }
}

TEST(Pace, LooksThatCallForHalfAndForAQuarterInTurnStepAside) {
  // Beside busy cores, the run's threads that a wait's end woke count as
  // asleep until they get a core: one look reads 8 other threads, the next
  // 12, and so on. Every look calls for fewer threads than 16; the run
  // steps aside to the middle one of three looks in a row.
  for (const size_t first : {8, 12}) {
    SCOPED_TRACE(first);
    const size_t second = first == 8 ? 12 : 8;
    const auto counts = simulate(16, 3.0, [=, n = 0](double) mutable {
      return n++ % 2 == 0 ? first : second;
    });
    const size_t kept = first == 8 ? 8 : 4;
    EXPECT_EQ(counts.front(), 16U);
    for (size_t i = 1; i < counts.size(); ++i) {
      EXPECT_EQ(counts[i], kept) << i;
    }
  }
  // Back likewise: from a quarter, looks that call for all threads and for
  // half in turn.
  const auto up = simulate(16, 3.0, [n = 0](double _t) mutable {
    if (_t < 1.0) {
      return size_t{14};
    }
    return n++ % 2 == 0 ? size_t{0} : size_t{8};
  });
  EXPECT_EQ(up.at(5), 4U);
  EXPECT_EQ(up.back(), 16U);
}

TEST(Pace, TellsWhetherItsLastLookFoundCoresForTheThreadsInForce) {
  const auto start = Pace::Clock::time_point{} + std::chrono::hours(1);
  Pace pace(16, start);
  EXPECT_FALSE(pace.room());
  const auto look = [&](const size_t _others, const size_t _ms) {
    Pace::Reading r;
    r.now = start + std::chrono::milliseconds(_ms);
    r.cores = 16;
    r.own = pace.threads();
    r.runnable = _others + r.own;
    pace.look(r);
    return pace.room();
  };
  EXPECT_TRUE(look(0, 10));
  // Beside 12 busy cores: no room for 16 threads, then room for 4.
  EXPECT_FALSE(look(12, 20));
  EXPECT_FALSE(look(12, 30));
  EXPECT_EQ(pace.threads(), 16U);
  EXPECT_TRUE(look(12, 200));
  EXPECT_EQ(pace.threads(), 4U);
  EXPECT_TRUE(look(12, 300));
  // Beside 40: a quarter of the threads, and still no room for them.
  EXPECT_FALSE(look(40, 400));
  EXPECT_FALSE(look(40, 500));
  EXPECT_EQ(pace.threads(), 4U);
}

TEST(Pace, LooksSoonAfterTheCountChanges) {
  // Beside 12 busy cores the look that steps aside reads most of the run's
  // threads asleep though a wait's end has woken them (runnable, waiting
  // for a core): it finds no room for the 4 threads it keeps. The next
  // look comes within a run's first interval and finds their cores.
  const auto start = Pace::Clock::time_point{} + std::chrono::hours(1);
  Pace pace(16, start);
  const auto look = [&](const size_t _runnable, const size_t _own,
                        const Pace::Clock::time_point _now) {
    Pace::Reading r;
    r.now = _now;
    r.cores = 16;
    r.own = _own;
    r.runnable = _runnable;
    return pace.look(r);
  };
  const auto ms = [&](const size_t _ms) {
    return start + std::chrono::milliseconds(_ms);
  };
  EXPECT_EQ(look(28, 16, ms(10)), 0U);
  EXPECT_EQ(look(26, 14, ms(20)), 0U);
  EXPECT_EQ(look(28, 5, ms(30)), 4U);
  EXPECT_FALSE(pace.room());
  EXPECT_EQ(pace.next(), ms(30) + Pace::first_interval);
  EXPECT_EQ(look(16, 4, pace.next()), 0U);
  EXPECT_EQ(pace.threads(), 4U);
  EXPECT_TRUE(pace.room());
  // Then at the usual interval.
  EXPECT_EQ(pace.next(), ms(40) + Pace::interval);
}

TEST(Pace, ABurstOfOtherWorkDoesNotMoveTheCount) {
  // Busy cores at two looks in a row, then free again.
  const auto counts = simulate(
      16, 3.0, [](double _t) { return _t > 1.0 && _t < 1.2 ? 12 : 0; });
  for (const auto c : counts) {
    EXPECT_EQ(c, 16U);
  }
}

TEST(Pace, ComesBackToEveryThreadWhenTheOtherWorkEnds) {
  const auto counts =
      simulate(16, 4.0, [](double _t) { return _t < 2.0 ? 12 : 0; });
  EXPECT_EQ(counts.at(15), 4U);
  // Three looks after the other work ended.
  EXPECT_EQ(counts.at(23), 16U);
  EXPECT_EQ(counts.back(), 16U);
}

TEST(Pace, RunsOnTheCoresTheProcessMayUse) {
  struct Case {
    std::string what;
    size_t threads;
    /// The cores of the affinity, those outside it, and the quota's CPUs.
    size_t cores;
    size_t outside;
    size_t quota;
    size_t others;
    size_t kept;
    size_t kept_by_groups;
  };
  // Other work takes the cores outside the affinity first; a quota caps
  // the free cores. The count may fall below a quarter of the threads to
  // the cores the process may use, and never exceeds them: a quarter more
  // threads than free cores only take a part of other work's cores.
  const std::vector<Case> cases = {
      {"affinity of 4", 16, 4, 12, 0, 0, 4, 4},
      {"affinity of 4, the other cores busy", 16, 4, 12, 0, 12, 4, 4},
      {"affinity of 4, 2 of its cores busy", 16, 4, 12, 0, 14, 4, 4},
      {"affinity of 2", 16, 2, 14, 0, 0, 2, 2},
      {"affinity of 1", 8, 1, 15, 0, 0, 1, 1},
      {"quota of 4", 16, 16, 0, 4, 0, 4, 4},
      {"quota of 4 beside 13", 16, 16, 0, 4, 13, 4, 4},
      {"quota of 2", 16, 16, 0, 2, 0, 2, 2},
      {"affinity of 8 and quota of 2", 16, 8, 8, 2, 0, 2, 2},
      {"affinity of 16", 16, 16, 0, 0, 12, 4, 6}};
  for (const auto& c : cases) {
    for (const size_t groups : {1, 3}) {
      SCOPED_TRACE(c.what + ", " + std::to_string(groups) + " groups");
      const auto kept = groups == 1 ? c.kept : c.kept_by_groups;
      const auto usable = std::min(c.cores, c.quota > 0 ? c.quota : c.cores);
      const auto start = Pace::Clock::time_point{} + std::chrono::hours(1);
      Pace::Reading r;
      r.now = start;
      r.cores = c.cores;
      r.outside = c.outside;
      r.quota = c.quota;
      r.own = 1;
      r.runnable = c.others + r.own;
      Pace started(c.threads, start, groups, usable);
      EXPECT_EQ(started.start(r), kept);
      Pace pace(c.threads, start, groups, usable);
      for (size_t ms = 0; ms < 2000; ++ms) {
        r.now = start + std::chrono::milliseconds(ms);
        if (r.now < pace.next()) {
          continue;
        }
        r.own = pace.threads();
        r.runnable = c.others + r.own;
        pace.look(r);
      }
      EXPECT_EQ(pace.threads(), kept);
    }
  }
}

TEST(Pace, ReadsTheAffinityOfTheProcess) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      cpus.push_back(cpu);
    }
  }
  const size_t online = std::thread::hardware_concurrency();
  if (cpus.size() < 2 || online <= 2) {
    GTEST_SKIP() << "fewer than three cores";
  }
  // On a thread of its own, which alone takes the affinity of two cores.
  Pace::Reading r;
  size_t usable = 0;
  bool set = false;
  std::thread([&] {
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(cpus[0], &two);
    CPU_SET(cpus[1], &two);
    set = sched_setaffinity(0, sizeof(two), &two) == 0;
    r = Pace::read(1);
    usable = Pace::usable_cores();
  }).join();
  ASSERT_TRUE(set);
  EXPECT_EQ(r.cores, 2U);
  EXPECT_EQ(r.outside, online - 2);
  EXPECT_LE(usable, 2U);
  EXPECT_GE(usable, 1U);
}

TEST(Pace, ReadsTheQuotaOfTheControlGroups) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("kelto-pace-cgroup-" + std::to_string(getpid()));
  struct File {
    std::string path;
    std::string text;
  };
  struct Case {
    std::string what;
    std::string proc_self_cgroup;
    std::vector<File> files;
    std::optional<double> cpus;
  };
  const std::vector<Case> cases = {
      {"version 2", "0::/a/b\n", {{"a/b/cpu.max", "200000 100000\n"}}, 2.0},
      {"version 2, the least of a group and those above",
       "0::/a/b\n",
       {{"a/b/cpu.max", "400000 100000\n"}, {"a/cpu.max", "150000 100000\n"}},
       1.5},
      {"version 2 without a quota",
       "0::/a\n",
       {{"a/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"version 2 beside version 1",
       "3:cpuset:/\n1:cpu:/\n0::/a\n",
       {{"unified/a/cpu.max", "50000 100000\n"}},
       0.5},
      {"version 1, a group named from outside its container",
       "4:cpu,cpuacct:/docker/x\n",
       {{"cpu,cpuacct/cpu.cfs_quota_us", "400000\n"},
        {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       4.0},
      {"version 1 without a quota",
       "1:cpu:/g\n",
       {{"cpu/g/cpu.cfs_quota_us", "-1\n"},
        {"cpu/g/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"version 1, another controller's group",
       "2:memory:/g\n",
       {{"cpu/g/cpu.cfs_quota_us", "100000\n"},
        {"cpu/g/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"unreadable files", "0::/a\n", {{"a/cpu.max", "lots\n"}}, std::nullopt},
      {"no groups", "", {}, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root);
    for (const auto& f : c.files) {
      const auto path = root / f.path;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << f.text;
    }
    const auto cpus = Pace::cgroup_cpu_quota(c.proc_self_cgroup, root);
    EXPECT_EQ(cpus.has_value(), c.cpus.has_value());
    if (cpus && c.cpus) {
      EXPECT_DOUBLE_EQ(*cpus, *c.cpus);
    }
  }
  std::filesystem::remove_all(root);
}

// Threads that step aside in the middle of a run, and come back, leave
// their fibers to the others: every meeting still gets every worker, and
// the sums are those of a run that kept all its threads.
TEST(Pace, ThreadsThatStepAsideLeaveTheirFibersToTheOthers) {
  if (!fibers::Fibers::available()) {
    GTEST_SKIP() << "the workers run as threads of their own in this build";
  }
  constexpr size_t workers = 8;
  constexpr size_t rounds = 3000;
  std::atomic<bool> failed = false;
  fibers::Communicator comm(workers, failed);
  std::vector<double> sums(workers, 0.0);
  std::vector<std::set<std::thread::id>> ran_on(workers);
  const std::function<void(size_t)> body = [&](const size_t _k) {
    for (size_t round = 0; round < rounds; ++round) {
      std::vector<double> v = {static_cast<double>(_k + round)};
      comm.all_reduce_sum(&v);
      sums[_k] += v[0];
      if (round % 7 == 0) {
        comm.barrier();
      }
      ran_on[_k].insert(std::this_thread::get_id());
    }
  };
  fibers::Fibers::Run run(workers, workers, body);
  std::atomic<bool> done = false;
  std::thread lever([&] {
    // The counts of threads in force, changed every few hundred
    // microseconds until the run ends.
    const std::vector<size_t> counts = {1, 3, 8, 2, 0, 5, 1, 8, 4};
    for (size_t i = 0; !done; ++i) {
      run.set_threads(counts[i % counts.size()]);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::vector<std::thread> threads;
  std::vector<size_t> locals(workers, 0);
  for (size_t t = 1; t < workers; ++t) {
    threads.emplace_back([&, t] { run.work(t, &locals[t]); });
  }
  run.work(0, &locals[0]);
  for (auto& t : threads) {
    t.join();
  }
  done = true;
  lever.join();
  EXPECT_FALSE(failed);
  double expected = 0.0;
  for (size_t round = 0; round < rounds; ++round) {
    expected +=
        static_cast<double>(workers * round + workers * (workers - 1) / 2);
  }
  size_t moved = 0;
  for (size_t k = 0; k < workers; ++k) {
    EXPECT_EQ(sums[k], expected) << k;
    moved += ran_on[k].size() > 1 ? 1 : 0;
  }
  // Worker 0 stays on the caller's thread; the others moved between
  // threads as theirs stepped aside.
  EXPECT_EQ(ran_on[0].size(), 1U);
  EXPECT_GT(moved, 0U);
}

}  // namespace
