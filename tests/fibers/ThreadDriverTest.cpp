// The one thread driver and the one worker-count rule of the learners and
// the predictors.
#include "fibers/ThreadDriver.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "fibers/Communicator.hpp"
#include "fibers/Fibers.hpp"
#include "util/WorkerCount.hpp"
#include "support/TextChecks.hpp"

namespace {

using fibers::Communicator;
using fibers::ThreadDriver;
using fibers::WorkerGate;
using kelto::test::error_of;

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
  for (size_t k = 1; k < ids.size(); ++k) {
    EXPECT_NE(ids[k], std::this_thread::get_id());
  }
}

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
  EXPECT_EQ(ended.load(), 4);
}

TEST(ThreadDriver, AFailureThatIsNoExceptionStillFailsTheCall) {
  const auto message = error_of([] {
    ThreadDriver::run(2, [](const size_t _k, const std::atomic<bool>&) {
      if (_k == 1) {
        throw 7;
      }
    });
  });
  EXPECT_EQ(message, "Unknown error in a worker thread.");
}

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

// Sixteen workers behind a gate of one to eight places: each knows its own
// number before and after every meeting, however the threads take turns
// among them, and no more threads than places ever run them where they run
// as fibers (the caller's thread among them, as worker 0's).
TEST(ThreadDriver, WorkersBehindAGateKnowTheirNumbersOnFewThreads) {
  for (const size_t places : {1, 2, 3, 8}) {
    SCOPED_TRACE(places);
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator comm(16, failed, &gate);
    std::atomic<int> wrong = 0;
    std::mutex mtx;
    std::set<std::thread::id> threads;
    std::vector<std::thread::id> ids(16);
    ThreadDriver::run(
        16,
        [&](const size_t _k, const std::atomic<bool>&) {
          for (int round = 0; round < 30; ++round) {
            if (ThreadDriver::current_worker() != _k) {
              ++wrong;
            }
            std::vector<double> v = {static_cast<double>(_k)};
            comm.all_reduce_sum(&v);
            if (ThreadDriver::current_worker() != _k || v[0] != 120.0) {
              ++wrong;
            }
            comm.barrier();
          }
          std::lock_guard<std::mutex> lock(mtx);
          threads.insert(std::this_thread::get_id());
          ids[_k] = std::this_thread::get_id();
        },
        &failed, &gate);
    EXPECT_EQ(wrong, 0);
    if (fibers::Fibers::available()) {
      EXPECT_LE(threads.size(), places);
    }
    EXPECT_EQ(ids[0], std::this_thread::get_id());
    EXPECT_EQ(ThreadDriver::current_worker(), ThreadDriver::npos);
  }
}

// The workers of one run may form groups that meet apart, each through a
// communicator of its own whose places start at the group's first worker:
// a group's sums come out in the order of its own workers, whatever the
// order of their arrival and whatever the other group does meanwhile, and
// the groups meet a different number of times before all meet at once. The
// last worker of a group hands in 2^53 and the others 1: in the workers'
// order the ones add up first (7, then 2^53 + 8 after rounding); in the
// order of arrival, which the pauses turn round, each 1 is lost.
TEST(ThreadDriver, GroupsOfARunMeetApartInTheOrderOfTheirWorkers) {
  constexpr size_t kGroup = 8;
  const auto value = [](const size_t _k) {
    return _k + 1 == kGroup ? 9007199254740992.0 : 1.0;
  };
  double expected = 0.0;
  for (size_t k = 0; k < kGroup; ++k) {
    expected += value(k);
  }
  ASSERT_NE(expected, 9007199254740992.0);
  for (const size_t places : {2 * kGroup, size_t{2}, size_t{1}}) {
    SCOPED_TRACE(places);
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator first(kGroup, failed, &gate, 0);
    Communicator second(kGroup, failed, &gate, kGroup);
    Communicator all(2 * kGroup, failed, &gate);
    std::atomic<int> wrong = 0;
    ThreadDriver::run(
        2 * kGroup,
        [&](const size_t _j, const std::atomic<bool>&) {
          const auto k = _j % kGroup;
          auto& comm = _j < kGroup ? first : second;
          for (int round = 0; round < (_j < kGroup ? 10 : 30); ++round) {
            if (places > kGroup && round < 3) {
              // Each on a thread of its own: the last worker arrives first.
              std::this_thread::sleep_for(
                  std::chrono::milliseconds(2 * (kGroup - k)));
            }
            std::vector<double> v = {value(k)};
            comm.all_reduce_sum(&v);
            if (v[0] != expected) {
              ++wrong;
            }
          }
          std::vector<double> n = {1.0};
          all.all_reduce_sum(&n);
          if (n[0] != 2.0 * kGroup) {
            ++wrong;
          }
        },
        &failed, &gate);
    EXPECT_EQ(wrong, 0);
  }
}

// The system's number of the calling thread, read anew on every call: a
// fiber can move to another thread between two calls, and the compiler may
// take std::this_thread::get_id() (pthread_self, a const function) for one
// that always gives the same.
long thread_id() { return syscall(SYS_gettid); }

// A thread that cannot go on (as one that has lost its core) holds up only
// the worker it runs: the other threads run the workers that would have come
// after it on that thread. In each round the first worker to find itself on
// a thread other than the caller's holds that thread until every other
// worker has reached the meeting. The caller's thread always takes fibers,
// however few threads the machine's load leaves the run, so the others can
// always come.
TEST(ThreadDriver, WorkersOfAHeldThreadRunOnTheOthers) {
  if (!fibers::Fibers::available()) {
    GTEST_SKIP() << "the workers run as threads of their own in this build";
  }
  size_t holds = 0;
  for (const size_t places : {2, 3}) {
    SCOPED_TRACE(places);
    constexpr size_t workers = 8;
    constexpr size_t rounds = 6;
    const auto caller = thread_id();
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator comm(workers, failed, &gate);
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<size_t> arrived(rounds, 0);
    std::vector<bool> held(rounds, false);
    bool held_too_long = false;
    std::vector<double> sums(workers, 0.0);
    ThreadDriver::run(
        workers,
        [&](const size_t _k, const std::atomic<bool>&) {
          for (size_t round = 0; round < rounds; ++round) {
            std::unique_lock<std::mutex> lock(mtx);
            if (_k == 0 && round == 0) {
              // Gives the other threads time to take a fiber, which they do
              // while the caller's thread is held here (unless the load
              // keeps them aside).
              cv.wait_for(lock, std::chrono::seconds(2),
                          [&] { return held[0]; });
            }
            if (!held[round] && thread_id() != caller) {
              held[round] = true;
              cv.notify_all();
              // A bound only against a hang: the others need no time.
              held_too_long |=
                  !cv.wait_for(lock, std::chrono::seconds(20),
                               [&] { return arrived[round] == workers - 1; });
            } else {
              ++arrived[round];
              cv.notify_all();
            }
            lock.unlock();
            std::vector<double> v = {static_cast<double>(_k + 1)};
            comm.all_reduce_sum(&v);
            sums[_k] += v[0];
          }
        },
        &failed, &gate);
    EXPECT_FALSE(held_too_long);
    for (const auto s : sums) {
      EXPECT_EQ(s, rounds * 36.0);
    }
    holds += static_cast<size_t>(std::count(held.begin(), held.end(), true));
  }
  if (holds == 0) {
    GTEST_SKIP() << "the machine's load kept every worker on the caller's "
                    "thread";
  }
}

// Workers that wait at a meeting while they handle an exception find their
// own exception again afterwards, though others threw and caught theirs on
// the same thread meanwhile.
TEST(ThreadDriver, AWorkerThatWaitsInACatchBlockRethrowsItsOwnException) {
  for (const size_t places : {1, 3}) {
    SCOPED_TRACE(places);
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator comm(8, failed, &gate);
    std::vector<std::string> rethrown(8);
    ThreadDriver::run(
        8,
        [&](const size_t _k, const std::atomic<bool>&) {
          try {
            throw std::runtime_error("worker " + std::to_string(_k));
          } catch (const std::exception&) {
            comm.barrier();
            try {
              throw;
            } catch (const std::exception& e) {
              rethrown[_k] = e.what();
            }
            comm.barrier();
          }
          EXPECT_EQ(std::uncaught_exceptions(), 0);
        },
        &failed, &gate);
    for (size_t k = 0; k < 8; ++k) {
      EXPECT_EQ(rethrown[k], "worker " + std::to_string(k));
    }
  }
}

// A worker behind a gate that fails before any meeting, or in the middle
// of long sums, ends all others with its message and leaves none waiting;
// the gate may also have as many places as there are workers.
TEST(ThreadDriver, AFailureBehindAGateEndsEveryWorkerWhereverItComes) {
  for (const size_t places : {1, 2, 16}) {
    for (const int when : {0, 5}) {
      SCOPED_TRACE(std::to_string(places) + " places, round " +
                   std::to_string(when));
      std::atomic<bool> failed = false;
      WorkerGate gate(places);
      Communicator comm(16, failed, &gate);
      std::atomic<int> started = 0;
      std::atomic<int> ended = 0;
      const auto message = error_of([&] {
        ThreadDriver::run(
            16,
            [&](const size_t _k, const std::atomic<bool>&) {
              ++started;
              struct Count {
                std::atomic<int>* ended;
                ~Count() { ++*ended; }
              } count{&ended};
              for (int round = 0; round < 10; ++round) {
                if (_k == 9 && round == when) {
                  throw std::invalid_argument("nine is out");
                }
                std::vector<double> v(2000, 1.0);
                comm.all_reduce_sum(_k, &v);
              }
            },
            &failed, &gate);
      });
      EXPECT_EQ(message, "nine is out");
      EXPECT_EQ(started.load(), 16);
      EXPECT_EQ(ended.load(), 16);
    }
  }
}

// setting, hardware threads, the count below which two workers are taken,
// workers.
TEST(WorkerCount, APositiveSettingWinsElseHalfTheMachineAboveTheThreshold) {
  const std::vector<std::tuple<int, unsigned, unsigned, size_t>> cases = {
      {3, 16, 4, 3}, {3, 2, 6, 3}, {1, 0, 4, 1},  {0, 0, 4, 2},
      {-1, 3, 4, 2}, {0, 4, 4, 2}, {0, 6, 4, 3},  {0, 16, 4, 8},
      {0, 5, 6, 2},  {0, 6, 6, 3}, {0, 12, 6, 6}, {-5, 4, 6, 2},
      {0, 1, 6, 2},  {0, 7, 6, 3}, {0, 4, 6, 2},  {3, 12, 6, 3}};
  for (const auto& [setting, hardware, few, workers] : cases) {
    EXPECT_EQ(util::worker_count(setting, hardware, few), workers)
        << setting << " " << hardware << " " << few;
  }
  EXPECT_EQ(ThreadDriver::num_workers(0, 5), 2u);
  EXPECT_EQ(ThreadDriver::num_workers(0, 6), 3u);
}

}  // namespace

// A worker for every 64 population rows, at most one a thread, at least one:
// the largest population just short of another worker keeps the count.
TEST(WorkerCount, ASmallPopulationHasAWorkerForEvery64Rows) {
  const std::vector<std::tuple<size_t, size_t, size_t>> cases = {
      // rows, threads, workers
      {0, 16, 1},     {63, 16, 1},     {127, 16, 1},   {128, 16, 2},
      {250, 16, 3},   {250, 8, 3},     {250, 2, 2},    {250, 1, 1},
      {250, 0, 1},    {1023, 16, 15},  {1024, 16, 16}, {2000, 16, 16},
      {5000, 16, 16}, {100000, 64, 64}};
  for (const auto& [rows, threads, workers] : cases) {
    EXPECT_EQ(ThreadDriver::num_workers_for_rows(rows, threads), workers)
        << rows << " rows on " << threads << " threads";
  }
}
