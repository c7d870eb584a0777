// Tests of src/multithreading/WorkerPool.hpp: every task runs once whatever the
// limit; one thread runs the tasks in order on the caller; the failure of the
// smallest task is raised after all ran.

#include "multithreading/WorkerPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "multithreading/parallel_for_each.hpp"
#include "support/ThreadLimit.hpp"

namespace {

using multithreading::WorkerPool;

using kelto::test::ThreadLimit;

TEST(WorkerPool, EveryTaskRunsOnceWhateverTheLimit) {
  WorkerPool pool(3);
  for (const std::size_t limit : {0, 1, 2, 4, 16}) {
    for (const std::size_t n : {0, 1, 3, 1000}) {
      std::vector<std::atomic<int>> runs(n);
      pool.run(
          n, [&](std::size_t i) { ++runs[i]; }, limit);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << "limit " << limit << " task " << i;
      }
    }
  }
}

TEST(WorkerPool, OneThreadRunsTheTasksInOrderOnTheCaller) {
  WorkerPool pool(3);
  std::vector<std::size_t> order;
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  pool.run(
      100,
      [&](std::size_t i) {
        order.push_back(i);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
      },
      1);
  ASSERT_EQ(order.size(), 100u);
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i], i);
  }
  EXPECT_FALSE(elsewhere);
}

TEST(WorkerPool, TheFailureOfTheSmallestTaskIsRaisedAfterAllRan) {
  WorkerPool pool(3);
  for (const std::size_t limit : {1, 4}) {
    std::atomic<std::size_t> ran(0);
    try {
      pool.run(
          64,
          [&](std::size_t i) {
            ++ran;
            if (i == 40 || i == 7 || i == 63) {
              throw std::runtime_error("task " + std::to_string(i));
            }
          },
          limit);
      FAIL() << "no failure raised";
    } catch (const std::runtime_error& ex) {
      EXPECT_EQ(std::string(ex.what()), "task 7");
    }
    EXPECT_EQ(ran.load(), 64u);
  }
}

TEST(WorkerPool, NestedAndConcurrentJobsFinish) {
  // Every task of the outer jobs starts an inner job on the same pool while
  // other threads do the same: callers work on their own jobs, so nothing
  // waits for a worker that never comes.
  WorkerPool pool(2);
  std::atomic<std::size_t> inner(0);
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&]() {
      pool.run(
          8,
          [&](std::size_t) {
            pool.run(
                16, [&](std::size_t) { ++inner; }, 3);
          },
          3);
    });
  }
  for (auto& t : callers) {
    t.join();
  }
  EXPECT_EQ(inner.load(), 4u * 8u * 16u);
}

TEST(WorkerPool, ParallelForEachVisitsEveryIndexOnTheEnginePool) {
  for (const std::size_t threads : {1, 16}) {
    ThreadLimit limit(threads);
    std::vector<int> seen(100000, 0);
    multithreading::parallel_for_each(
        0, seen.size(), [&](std::uint64_t i) { seen[i] += 1; }, 1000);
    std::size_t total = 0;
    for (const auto s : seen) {
      total += static_cast<std::size_t>(s);
    }
    EXPECT_EQ(total, seen.size());
  }
}

}  // namespace
