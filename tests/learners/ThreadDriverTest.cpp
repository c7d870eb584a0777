// The one thread driver and the one worker-count rule of the learners and
// the predictors.
#include "learners/ThreadDriver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "util/WorkerCount.hpp"
#include "support/TextChecks.hpp"

namespace {

using kelto::test::error_of;
using learners::ThreadDriver;

// Each worker writes only its own slot of ids, so the vector needs no lock, and the slots are read
// after run() has returned.
TEST(ThreadDriver, EveryWorkerRunsOnceAndTheCallerIsWorkerZero) {
  std::vector<std::atomic<int>> runs(5);
  std::vector<std::thread::id> ids(5);
  ThreadDriver::run(5, [&](const size_t _k, const std::atomic<bool>&) {
    ++runs[_k];
    ids[_k] = std::this_thread::get_id();
  });
  for (const auto& r : runs) {
    EXPECT_EQ(r.load(), 1);
  }
  EXPECT_EQ(ids[0], std::this_thread::get_id());
  // Workers are compared with the caller but not with each other: the id of a thread that has
  // ended may be reused, so two of them could report the same one. The caller is still alive, so
  // its id is unique.
  for (size_t k = 1; k < ids.size(); ++k) {
    EXPECT_NE(ids[k], std::this_thread::get_id());
  }
}

// The flag must be raised as soon as worker 2 throws, not when the threads are joined. Workers 0,
// 1 and 3 loop until they see it, and worker 0 is the calling thread, so a later signal would
// leave the call hanging.
TEST(ThreadDriver, AFailingWorkerFailsTheCallWithItsMessageAfterAllHaveEnded) {
  std::atomic<int> ended = 0;
  const auto message = error_of([&] {
    ThreadDriver::run(4,
                      [&](const size_t _k, const std::atomic<bool>& _failed) {
                        if (_k == 2) {
                          ++ended;
                          throw std::runtime_error("worker two gave up");
                        }
                        // The others see the shared flag and stop early.
                        while (!_failed) {
                          std::this_thread::yield();
                        }
                        ++ended;
                      });
  });
  EXPECT_EQ(message, "worker two gave up");
  // Worker 2 counts itself before it throws and the others after their loops, so 4 shows that the
  // error reached the caller only once all workers were done.
  EXPECT_EQ(ended.load(), 4);
}

TEST(ThreadDriver, AFailureThatIsNoExceptionStillFailsTheCall) {
  const auto message = error_of([] {
    ThreadDriver::run(2, [](const size_t _k, const std::atomic<bool>&) {
      if (_k == 1) {
        // An int carries no message, so the driver supplies a fixed one. An exception that left a
        // thread's function uncaught would end the whole program.
        throw 7;
      }
    });
  });
  EXPECT_EQ(message, "Unknown error in a worker thread.");
}

// Here the failing worker is 0, which runs on the calling thread, so its exception has to be held
// back until the other two have ended. The flag belongs to the caller and can still be read after
// the throw.
TEST(ThreadDriver, TheCallersFlagIsSetByAFailure) {
  std::atomic<bool> failed = false;
  EXPECT_THROW(ThreadDriver::run(
                   3,
                   [](const size_t _k, const std::atomic<bool>&) {
                     if (_k == 0) {
                       throw std::runtime_error("stop");
                     }
                   },
                   &failed),
               std::runtime_error);
  EXPECT_TRUE(failed.load());
}

// setting, hardware threads, the count below which two workers are taken,
// workers.
TEST(WorkerCount, APositiveSettingWinsElseHalfTheMachineAboveTheThreshold) {
  // A positive setting is taken even above the hardware count, as in {3, 2, 6, 3}. Otherwise,
  // fewer hardware threads than the threshold give 2, including a count of 0, and the rest give
  // half, rounded down: 7 / 2 = 3. A count equal to the threshold is already halved, so {0, 6, 6}
  // gives 3.
  const std::vector<std::tuple<int, unsigned, unsigned, size_t>> cases = {
      {3, 16, 4, 3}, {3, 2, 6, 3}, {1, 0, 4, 1},  {0, 0, 4, 2},
      {-1, 3, 4, 2}, {0, 4, 4, 2}, {0, 6, 4, 3},  {0, 16, 4, 8},
      {0, 5, 6, 2},  {0, 6, 6, 3}, {0, 12, 6, 6}, {-5, 4, 6, 2},
      {0, 1, 6, 2},  {0, 7, 6, 3}, {0, 4, 6, 2},  {3, 12, 6, 3}};
  for (const auto& [setting, hardware, few, workers] : cases) {
    EXPECT_EQ(engine::utils::worker_count(setting, hardware, few), workers)
        << setting << " " << hardware << " " << few;
  }
  EXPECT_EQ(ThreadDriver::num_workers(0, 5), 2u);
  EXPECT_EQ(ThreadDriver::num_workers(0, 6), 3u);
}

}  // namespace
