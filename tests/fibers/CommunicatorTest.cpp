// The workers' meetings: barriers, sums in the workers' order, shared and
// offered items, failures that end every worker, and the meetings' lock.
#include "fibers/Communicator.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fibers/ThreadDriver.hpp"
#include "support/TextChecks.hpp"

namespace {

using fibers::Communicator;
using fibers::ThreadDriver;
using fibers::WorkerGate;
using kelto::test::error_of;

/// The processor time of the process so far, user and system.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec +
                                    usage.ru_stime.tv_usec);
}

TEST(LearnerThreads, BarriersAndSumsAcrossWorkers) {
  std::atomic<bool> failed = false;
  Communicator comm(8, failed);
  std::vector<std::vector<double>> results(8);
  ThreadDriver::run(
      8,
      [&](const size_t _k, const std::atomic<bool>&) {
        for (int round = 0; round < 3; ++round) {
          std::vector<double> v = {static_cast<double>(_k), 1.0};
          comm.all_reduce_sum(&v);
          comm.barrier();
          results[_k] = v;
        }
      },
      &failed);
  for (const auto& r : results) {
    EXPECT_EQ(r, (std::vector<double>{28.0, 8.0}));
  }
}

// Reductions follow each other without barriers between them: a worker
// that is slow to read one result must still read its own step's result.
TEST(LearnerThreads, ReductionsInARowWithoutBarriers) {
  std::atomic<bool> failed = false;
  Communicator comm(8, failed);
  std::atomic<int> wrong = 0;
  ThreadDriver::run(
      8,
      [&](const size_t _k, const std::atomic<bool>&) {
        for (int round = 0; round < 300; ++round) {
          const double x = static_cast<double>(_k) + round;
          std::vector<double> mixed = {x, -x, 1.0, x};
          comm.all_reduce_min_sum(&mixed, 2);
          std::vector<double> sum = {x};
          comm.all_reduce_sum(&sum);
          if (mixed != std::vector<double>{static_cast<double>(round),
                                           -7.0 - round, 8.0,
                                           28.0 + 8.0 * round} ||
              sum[0] != 28.0 + 8.0 * round) {
            ++wrong;
          }
        }
      },
      &failed);
  EXPECT_EQ(wrong, 0);
}

// A meeting in two halves gives what all_reduce_min_sum() gives: the
// minima (NaN never wins) and the sums in the order of the workers, as
// rounding tells, whoever posts last or collects late, on threads and on
// fibers, with other meetings before and after it.
TEST(LearnerThreads, PostedReductionsGiveTheMeetingsResult) {
  struct Case {
    size_t workers;
    size_t places;
  };
  for (const auto [workers, places] :
       {Case{1, 1}, Case{4, 4}, Case{5, 2}, Case{16, 1}, Case{16, 3},
        Case{16, 16}}) {
    SCOPED_TRACE(std::to_string(workers) + " workers, " +
                 std::to_string(places) + " threads");
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator comm(workers, failed, &gate);
    const auto term = [](const size_t _k) {
      return _k == 0 ? 0.25 : _k == 1 ? 1e16 : _k == 2 ? -1e16 : 0.5 * _k;
    };
    double in_order = term(0);
    for (size_t k = 1; k < workers; ++k) {
      in_order += term(k);
    }
    std::atomic<int> wrong = 0;
    ThreadDriver::run(
        workers,
        [&](const size_t _k, const std::atomic<bool>&) {
          for (size_t round = 0; round < 40; ++round) {
            const auto x = static_cast<double>(_k + round);
            // Worker 0 has no value to take the minimum of.
            const double own = _k == 0 && workers > 1 ? std::nan("") : x;
            if (_k == round % workers) {
              std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            const auto posted = comm.post_min_sum({own, -x, term(_k), 1.0}, 2);
            if (_k == (round + 1) % workers) {
              std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            std::vector<double> range;
            comm.collect(posted, &range);
            std::vector<double> count = {1.0};
            comm.all_reduce_sum(&count);
            const auto r = static_cast<double>(round);
            const std::vector<double> expected = {
                workers > 1 ? r + 1.0 : r,
                -static_cast<double>(workers - 1) - r, in_order,
                static_cast<double>(workers)};
            if (range != expected || count[0] != static_cast<double>(workers)) {
              ++wrong;
            }
          }
        },
        &failed, &gate);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(LearnerThreads, LongReductionsAreSharedByAllWorkers) {
  // Long and short vectors (which take the plain path) in a row, lengths
  // that do not divide by the workers, and plain sums between them.
  std::atomic<bool> failed = false;
  Communicator comm(7, failed);
  std::atomic<int> wrong = 0;
  ThreadDriver::run(
      7,
      [&](const size_t _k, const std::atomic<bool>&) {
        for (int round = 0; round < 60; ++round) {
          const size_t n = round % 3 == 0 ? 10 : 1000 + round;
          std::vector<double> v(n);
          for (size_t i = 0; i < n; ++i) {
            // Rounding makes the sum depend on the order of the terms:
            // the workers' order is the one expected.
            v[i] = _k == 0 ? 0.25 * static_cast<double>(i)
                           : (_k % 2 == 1 ? 1e16 : -1e16);
          }
          comm.all_reduce_sum(_k, &v);
          // The minimum of a long vector: worker 0 has no value (NaN).
          std::vector<double> low(
              n, _k == 0 ? std::nan("") : 10.0 - static_cast<double>(_k));
          comm.all_reduce_min(_k, &low);
          if (low.front() != 4.0 || low.back() != 4.0) {
            ++wrong;
          }
          std::vector<double> plain = {static_cast<double>(_k)};
          comm.all_reduce_sum(&plain);
          // The short vector's order of summation is not pinned.
          for (size_t i = 0; n > 10 && i < n; ++i) {
            double expected = 0.25 * static_cast<double>(i);
            for (size_t w = 1; w < 7; ++w) {
              expected += w % 2 == 1 ? 1e16 : -1e16;
            }
            if (v[i] != expected) {
              ++wrong;
            }
          }
          if (plain[0] != 21.0) {
            ++wrong;
          }
        }
      },
      &failed);
  EXPECT_EQ(wrong, 0);
}

// Long sums without a worker number are added up by all workers too, each
// in the place of its arrival; they must equal the short sums element by
// element, between short steps and sums by worker number without barriers.
TEST(LearnerThreads, LongSumsInARowWithShortOnes) {
  constexpr size_t n = 10001;
  std::atomic<bool> failed = false;
  Communicator comm(7, failed);
  std::atomic<int> wrong = 0;
  ThreadDriver::run(
      7,
      [&](const size_t _k, const std::atomic<bool>&) {
        for (int round = 0; round < 50; ++round) {
          std::vector<double> v(n);
          for (size_t i = 0; i < n; ++i) {
            v[i] = static_cast<double>(_k * i + round);
          }
          comm.all_reduce_sum(&v);
          std::vector<double> s = {static_cast<double>(_k)};
          comm.all_reduce_sum(&s);
          for (size_t i = 0; i < n; ++i) {
            if (v[i] != static_cast<double>(21 * i + 7 * round)) {
              ++wrong;
              break;
            }
          }
          if (s[0] != 21.0) {
            ++wrong;
          }
          std::vector<double> u(1000, 1.0 + static_cast<double>(round));
          comm.all_reduce_sum(_k, &u);
          if (u.back() != 7.0 * (1.0 + static_cast<double>(round))) {
            ++wrong;
          }
        }
      },
      &failed);
  EXPECT_EQ(wrong, 0);
}

TEST(LearnerThreads, MinimaAndMaximaSkipWorkersWithoutValues) {
  std::atomic<bool> failed = false;
  Communicator comm(6, failed);
  std::vector<std::vector<double>> lows(6), highs(6);
  const double nan = std::nan("");
  ThreadDriver::run(
      6,
      [&](const size_t _k, const std::atomic<bool>&) {
        // Workers 0 and 3 have no value (NaN); the second element has none
        // anywhere.
        const double x = (_k % 3 == 0) ? nan : static_cast<double>(_k) - 2.0;
        std::vector<double> lo = {x, nan};
        std::vector<double> hi = {x, nan};
        comm.all_reduce_min(&lo);
        comm.all_reduce_max(&hi);
        lows[_k] = lo;
        highs[_k] = hi;
      },
      &failed);
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(lows[k][0], -1.0);
    EXPECT_TRUE(std::isnan(lows[k][1]));
    EXPECT_EQ(highs[k][0], 3.0);
    EXPECT_TRUE(std::isnan(highs[k][1]));
  }
}

TEST(LearnerThreads, AFailureReleasesTheWorkersAtTheBarrier) {
  std::atomic<bool> failed = false;
  Communicator comm(4, failed);
  std::atomic<int> stopped = 0;
  const auto msg = error_of([&] {
    ThreadDriver::run(
        4,
        [&](const size_t _k, const std::atomic<bool>&) {
          if (_k == 2) {
            throw std::runtime_error("worker two failed");
          }
          try {
            comm.barrier();
          } catch (const fibers::WorkerStopped&) {
            ++stopped;
            throw;
          }
        },
        &failed);
  });
  // The first failure is reported; no worker is left waiting (worker 0 may
  // not start at all once another has failed).
  EXPECT_EQ(msg, "worker two failed");
  EXPECT_LE(stopped, 3);
}

// Worker 0 comes last to every sum: the terms are still added in the order
// of the workers, as rounding shows, whatever the order of arrival.
TEST(LearnerThreads, ShortSumsAddUpInTheOrderOfTheWorkers) {
  std::atomic<bool> failed = false;
  Communicator comm(4, failed);
  std::atomic<int> wrong = 0;
  ThreadDriver::run(
      4,
      [&](const size_t _k, const std::atomic<bool>&) {
        const std::vector<double> terms = {0.25, 1e16, -1e16, 0.5};
        for (int round = 0; round < 20; ++round) {
          if (_k == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          std::vector<double> v = {terms[_k]};
          comm.all_reduce_sum(&v);
          // ((0.25 + 1e16) - 1e16) + 0.5; any other order gives another sum.
          if (v[0] != ((0.25 + 1e16) - 1e16) + 0.5) {
            ++wrong;
          }
        }
      },
      &failed);
  EXPECT_EQ(wrong, 0);
}

// A mapped sum hands every unit of a long vector's sums to exactly one
// worker and every worker gets all results in the order of the units; a
// short one is summed and mapped whole by each worker. The sums take their
// terms in the order of the workers (rounding tells), on threads and on
// fibers, and the entries before _sums_from stay the caller's own.
TEST(LearnerThreads, MappedSumsHandEachUnitToOneWorker) {
  constexpr size_t unit = 5;
  for (const size_t places : {1, 3, 16}) {
    SCOPED_TRACE(places);
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator comm(16, failed, &gate);
    std::atomic<int> wrong = 0;
    std::vector<std::atomic<int>> mapped(400);
    ThreadDriver::run(
        16,
        [&](const size_t _k, const std::atomic<bool>&) {
          for (int round = 0; round < 20; ++round) {
            // 3 units take the short path, 200 or more the long one; a
            // rest of 3 entries follows the units.
            const size_t units = round % 4 == 0 ? 3 : 200 + round;
            const size_t n = units * unit + 3;
            const size_t from = (units / 2) * unit;
            std::vector<double> v(n);
            for (size_t i = 0; i < n; ++i) {
              v[i] = _k == 0 ? 0.25 * static_cast<double>(i)
                             : (_k % 2 == 1 ? 1e16 : -1e16);
            }
            const auto own = v;
            const auto map = [&](const size_t _first, const size_t _end,
                                 const double* _sums,
                                 std::vector<double>* _out) {
              for (size_t u = _first; u < _end; ++u) {
                if (units > 3) {
                  ++mapped[u];
                }
                _out->push_back(static_cast<double>(u));
                _out->push_back(_sums[u * unit] + _sums[u * unit + 4]);
              }
            };
            std::vector<double> out;
            comm.all_reduce_sum_map(
                v, unit, from, map, [&](const std::vector<double>& _part) {
                  out.insert(out.end(), _part.begin(), _part.end());
                });
            // Worker 0's small part survives only when it is added first.
            const auto sum_at = [&](const size_t _i) {
              double t = 0.25 * static_cast<double>(_i);
              for (size_t w = 1; w < 16; ++w) {
                t += w % 2 == 1 ? 1e16 : -1e16;
              }
              return t;
            };
            if (out.size() != 2 * units) {
              ++wrong;
              continue;
            }
            for (size_t u = 0; u < units; ++u) {
              if (out[2 * u] != static_cast<double>(u) ||
                  out[2 * u + 1] != sum_at(u * unit) + sum_at(u * unit + 4)) {
                ++wrong;
              }
            }
            for (size_t i = 0; i < n; ++i) {
              if (v[i] != (i < from ? own[i] : sum_at(i))) {
                ++wrong;
              }
            }
            comm.barrier();
            if (_k == 0 && units > 3) {
              for (size_t u = 0; u < units; ++u) {
                if (mapped[u].exchange(0) != 1) {
                  ++wrong;
                }
              }
            }
            comm.barrier();
          }
        },
        &failed, &gate);
    EXPECT_EQ(wrong, 0);
  }
}

// Every worker offers items that any worker may run: each runs once, and
// when share_items returns, all of the caller's have run; an item that
// throws fails the call with its message, whoever ran it.
TEST(LearnerThreads, SharedItemsRunOnceEachWhoeverTakesThem) {
  for (const size_t places : {1, 3, 16}) {
    SCOPED_TRACE(places);
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator comm(16, failed, &gate);
    std::atomic<int> wrong = 0;
    std::vector<std::vector<std::atomic<int>>> runs(16);
    for (auto& r : runs) {
      r = std::vector<std::atomic<int>>(40);
    }
    ThreadDriver::run(
        16,
        [&](const size_t _k, const std::atomic<bool>&) {
          for (size_t round = 0; round < 30; ++round) {
            const size_t num = round % 5 == 0 ? 0 : (round * 7) % 40;
            std::vector<double> own(num, -1.0);
            comm.share_items(num, [&, _k](const size_t _i) {
              ++runs[_k][_i];
              own[_i] = static_cast<double>(100 * _k + _i);
            });
            for (size_t i = 0; i < 40; ++i) {
              if (own.size() > i
                      ? (own[i] != static_cast<double>(100 * _k + i) ||
                         runs[_k][i].exchange(0) != 1)
                      : runs[_k][i].load() != 0) {
                ++wrong;
              }
            }
          }
        },
        &failed, &gate);
    EXPECT_EQ(wrong, 0);

    std::atomic<bool> failed_again = false;
    Communicator again(16, failed_again, &gate);
    const auto call = [&] {
      ThreadDriver::run(
          16,
          [&](const size_t _k, const std::atomic<bool>&) {
            for (int round = 0; round < 5; ++round) {
              again.share_items(8, [&, _k, round](const size_t _i) {
                if (_k == 5 && _i == 3 && round == 2) {
                  throw std::runtime_error("Item 3 of worker 5 has failed.");
                }
              });
            }
          },
          &failed_again, &gate);
    };
    EXPECT_EQ(error_of(call), "Item 3 of worker 5 has failed.");
  }
}

// Items offered without a closing meeting of their own: the reduction that
// follows closes them (each has run once when it returns, whoever ran it),
// and a worker that leaves on a failure (a failing item, its own error
// between the offer and the reduction, or another worker's failure) leaves
// only once no item runs, so that none reads what it leaves behind.
TEST(LearnerThreads, OfferedItemsAreClosedByTheNextMeeting) {
  for (const size_t places : {1, 3, 16}) {
    SCOPED_TRACE(places);
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator comm(16, failed, &gate);
    std::atomic<int> wrong = 0;
    ThreadDriver::run(
        16,
        [&](const size_t _k, const std::atomic<bool>&) {
          for (size_t round = 0; round < 30; ++round) {
            const size_t num = round % 5 == 0 ? 0 : (round * 7) % 40;
            std::vector<double> own(num, -1.0);
            const Communicator::Item item = [&, _k](const size_t _i) {
              own[_i] += static_cast<double>(100 * _k + _i) + 1.0;
            };
            comm.offer_items(num, item);
            std::vector<double> sum = {1.0};
            comm.all_reduce_sum(&sum);
            for (size_t i = 0; i < num; ++i) {
              if (own[i] != static_cast<double>(100 * _k + i) || sum[0] != 16) {
                ++wrong;
              }
            }
          }
        },
        &failed, &gate);
    EXPECT_EQ(wrong, 0);

    // Long items, so that some still run when a worker fails.
    const auto busy = [](std::vector<double>* _own, const size_t _i) {
      double x = 1.0;
      for (int j = 0; j < 200000; ++j) {
        x = std::sqrt(x + static_cast<double>(j));
      }
      (*_own)[_i] = x;
    };
    struct Case {
      const char* name;
      bool item_fails;
      const char* message;
    };
    for (const Case c :
         {Case{"an item fails", true, "Item 3 of worker 5 has failed."},
          Case{"a worker fails after its offer", false,
               "Worker 7 has failed after its offer."}}) {
      SCOPED_TRACE(c.name);
      std::atomic<bool> failed_again = false;
      Communicator again(16, failed_again, &gate);
      std::atomic<int> running = 0;
      std::atomic<int> left_early = 0;
      const auto call = [&] {
        ThreadDriver::run(
            16,
            [&](const size_t _k, const std::atomic<bool>&) {
              try {
                for (int round = 0; round < 5; ++round) {
                  std::vector<double> own(8, 0.0);
                  const Communicator::Item item = [&, _k,
                                                   round](const size_t _i) {
                    ++running;
                    busy(&own, _i);
                    --running;
                    if (c.item_fails && _k == 5 && _i == 3 && round == 2) {
                      throw std::runtime_error(c.message);
                    }
                  };
                  // Only a worker's own error needs the guard: the
                  // communicator stops the others once no item runs.
                  std::optional<Communicator::ItemsGuard> guard;
                  if (!c.item_fails) {
                    guard.emplace(&again);
                  }
                  again.offer_items(8, item);
                  if (!c.item_fails && _k == 7 && round == 2) {
                    throw std::runtime_error(c.message);
                  }
                  again.barrier();
                }
              } catch (...) {
                if (running.load() != 0) {
                  ++left_early;
                }
                throw;
              }
            },
            &failed_again, &gate);
      };
      EXPECT_EQ(error_of(call), c.message);
      EXPECT_EQ(left_early, 0);
    }
  }
}

// Items are taken as their workers come, not after a meeting of all: the
// workers that come first run their own at once, while one worker comes
// late (until they have), and then take the late one's items as well. Offers in
// a row, with no other collective call between them, each close the last: every
// item runs once, with its own round's data.
TEST(LearnerThreads, ItemsAreTakenAsTheirWorkersCome) {
  {
    std::atomic<bool> failed = false;
    Communicator comm(16, failed);
    std::atomic<bool> late_came = false;
    std::atomic<int> early_before_late = 0;
    std::atomic<int> late_taken_by_others = 0;
    ThreadDriver::run(
        16,
        [&](const size_t _k, const std::atomic<bool>&) {
          if (_k == 0) {
            // Late until the others have run their own items (or for ten
            // seconds, where they wait for this one).
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (early_before_late.load() < 15 * 8 &&
                   std::chrono::steady_clock::now() < until) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            late_came = true;
          }
          comm.share_items(8, [&, _k](const size_t) {
            if (_k != 0) {
              early_before_late += late_came ? 0 : 1;
              return;
            }
            if (ThreadDriver::current_worker() != 0) {
              ++late_taken_by_others;
            }
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
            while (std::chrono::steady_clock::now() < until) {
            }
          });
        },
        &failed);
    EXPECT_EQ(early_before_late, 15 * 8);
    EXPECT_GT(late_taken_by_others, 0);
  }
  for (const size_t places : {1, 3, 16}) {
    SCOPED_TRACE(places);
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator comm(16, failed, &gate);
    constexpr size_t kRounds = 40;
    // runs[k][round][i]: how often item i of worker k's round ran.
    std::vector<std::vector<std::vector<std::atomic<int>>>> runs(16);
    for (auto& r : runs) {
      r = std::vector<std::vector<std::atomic<int>>>(kRounds);
      for (auto& items : r) {
        items = std::vector<std::atomic<int>>(40);
      }
    }
    std::atomic<int> wrong = 0;
    ThreadDriver::run(
        16,
        [&](const size_t _k, const std::atomic<bool>&) {
          std::vector<Communicator::Item> items(kRounds);
          for (size_t round = 0; round < kRounds; ++round) {
            const size_t num = round % 7 == 0 ? 0 : (round * 11) % 40;
            items[round] = [&, _k, round](const size_t _i) {
              ++runs[_k][round][_i];
            };
            comm.offer_items(num, items[round]);
          }
          comm.barrier();
          for (size_t round = 0; round < kRounds; ++round) {
            const size_t num = round % 7 == 0 ? 0 : (round * 11) % 40;
            for (size_t i = 0; i < 40; ++i) {
              if (runs[_k][round][i].load() != (i < num ? 1 : 0)) {
                ++wrong;
              }
            }
          }
        },
        &failed, &gate);
    EXPECT_EQ(wrong, 0);
  }
}

// Sixteen workers on one to sixteen threads: never more run at once than
// the gate lets in, and their sums are those of sixteen threads.
TEST(LearnerThreads, AGateRunsManyWorkersOnFewThreads) {
  for (const size_t places : {1, 2, 3, 8, 16}) {
    SCOPED_TRACE(places);
    std::atomic<bool> failed = false;
    WorkerGate gate(places);
    Communicator comm(16, failed, &gate);
    std::atomic<size_t> running = 0;
    std::atomic<size_t> most = 0;
    std::atomic<int> wrong = 0;
    const auto busy = [&] {
      const auto now = ++running;
      auto seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
    };
    ThreadDriver::run(
        16,
        [&](const size_t _k, const std::atomic<bool>&) {
          for (int round = 0; round < 50; ++round) {
            busy();
            std::vector<double> v = {static_cast<double>(_k), 1.0};
            --running;
            comm.all_reduce_sum(&v);
            busy();
            std::vector<double> long_sum(5000, static_cast<double>(_k));
            --running;
            comm.all_reduce_sum(_k, &long_sum);
            comm.barrier();
            if (v != std::vector<double>{120.0, 16.0} ||
                long_sum.front() != 120.0 || long_sum.back() != 120.0) {
              ++wrong;
            }
          }
        },
        &failed, &gate);
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(most.load(), places);
  }
}

// A waiter spins a little before it sleeps (on a fiber's thread, a few
// milliseconds): a worker that waits most of a second for another uses
// almost no CPU time.
TEST(LearnerThreads, AWorkerThatWaitsLongSleepsAfterItsSpin) {
  std::atomic<bool> failed = false;
  WorkerGate gate(2);
  Communicator comm(2, failed, &gate);
  const double before = cpu_seconds();
  ThreadDriver::run(
      2,
      [&](const size_t _k, const std::atomic<bool>&) {
        if (_k == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(800));
        }
        comm.barrier();
      },
      &failed, &gate);
  EXPECT_LT(cpu_seconds() - before, 0.2);
}

// The meetings' lock lets one holder in at a time, among many threads that
// take it at once; a thread that waits longer than its watch sleeps and is
// let in when the holder lets go, with little CPU time spent meanwhile.
TEST(LearnerThreads, TheMeetingsLockExcludesAndLetsSleepersIn) {
  fibers::MeetingMutex mtx;
  size_t count = 0;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          std::lock_guard<fibers::MeetingMutex> lock(mtx);
          ++count;
        }
      });
    }
    for (auto& t : threads) {
      t.join();
    }
  }
  EXPECT_EQ(count, size_t(16 * 20000));

  std::atomic<bool> released = false;
  std::atomic<int> in_after_release = 0;
  mtx.lock();
  const double before = cpu_seconds();
  std::vector<std::thread> waiters;
  for (int t = 0; t < 3; ++t) {
    waiters.emplace_back([&] {
      std::lock_guard<fibers::MeetingMutex> lock(mtx);
      if (released) {
        ++in_after_release;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  released = true;
  mtx.unlock();
  for (auto& t : waiters) {
    t.join();
  }
  EXPECT_EQ(in_after_release.load(), 3);
  EXPECT_LT(cpu_seconds() - before, 0.2);
}

// A worker that throws in the middle of the sums ends every other worker,
// behind a gate or not, and the call fails with its message.
TEST(LearnerThreads, AWorkerThatThrowsEndsEveryWorkerOnAnyThreadCount) {
  for (const size_t workers : {1, 2, 3, 8, 16}) {
    for (const size_t places : {size_t(1), size_t(3), workers}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " +
                   std::to_string(places) + " threads");
      std::atomic<bool> failed = false;
      WorkerGate gate(places);
      Communicator comm(workers, failed, &gate);
      const auto call = [&] {
        ThreadDriver::run(
            workers,
            [&](const size_t _k, const std::atomic<bool>&) {
              for (int round = 0; round < 20; ++round) {
                if (_k == workers - 1 && round == 7) {
                  throw std::runtime_error("Worker " + std::to_string(_k) +
                                           " has failed.");
                }
                std::vector<double> v = {1.0};
                comm.all_reduce_sum(&v);
                comm.barrier();
              }
            },
            &failed, &gate);
      };
      EXPECT_EQ(error_of(call),
                "Worker " + std::to_string(workers - 1) + " has failed.");
    }
  }
}

// A worker that throws before it posts, or between its post and its
// collect, ends the others wherever they wait (in collect or at the next
// meeting), behind a gate or not, and the call fails with its message.
TEST(LearnerThreads, AWorkerThatThrowsAroundAPostEndsEveryWorker) {
  for (const bool posted_first : {false, true}) {
    for (const size_t places : {size_t(1), size_t(3), size_t(8)}) {
      SCOPED_TRACE(std::string(posted_first ? "after" : "before") +
                   " its post, " + std::to_string(places) + " threads");
      std::atomic<bool> failed = false;
      WorkerGate gate(places);
      Communicator comm(8, failed, &gate);
      const auto call = [&] {
        ThreadDriver::run(
            8,
            [&](const size_t _k, const std::atomic<bool>&) {
              for (int round = 0; round < 20; ++round) {
                const bool fails = _k == 5 && round == 7;
                if (fails && !posted_first) {
                  throw std::runtime_error("Worker 5 has failed.");
                }
                const auto posted = comm.post_min_sum({1.0, 2.0}, 1);
                if (fails) {
                  throw std::runtime_error("Worker 5 has failed.");
                }
                std::vector<double> v;
                comm.collect(posted, &v);
                comm.barrier();
              }
            },
            &failed, &gate);
      };
      EXPECT_EQ(error_of(call), "Worker 5 has failed.");
    }
  }
}

}  // namespace
