// What meetings cost the tree learners' workers on this machine, without
// the learners: 16 workers (the learners' fewest shares) on a number of
// threads, as a fit runs them (fibers behind a gate, one Communicator),
// each doing the same fixed work between two meetings. The work is a
// chain of dependent multiplications that stays in the registers, so that
// neither memory nor the caches nor an uneven share comes into it: what
// the fit loses against the work alone is what the meetings and the
// machine under them take.
//
//     build/bin/bench_meetings [threads [microseconds between meetings...]]
//
// Defaults: 16 threads; 100, 300, 1000 and 3000 microseconds, about two
// seconds of work per worker each.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fibers/Communicator.hpp"
#include "fibers/ThreadDriver.hpp"

namespace {

using Clock = std::chrono::steady_clock;

/// Keeps the chain from being folded away.
std::atomic<double> g_sink = 0.0;

/// _n steps of a chain that each wait for the one before.
void chain(const long _n) {
  double y = 1.0;
  for (long i = 0; i < _n; ++i) {
    y = y * 1.0000001 + 1e-9;
    asm volatile("" : "+x"(y));
  }
  g_sink.store(y, std::memory_order_relaxed);
}

/// Steps of chain() per microsecond, on this thread.
double steps_per_microsecond() {
  constexpr long n = 50'000'000;
  const auto start = Clock::now();
  chain(n);
  const std::chrono::duration<double, std::micro> took = Clock::now() - start;
  return static_cast<double>(n) / took.count();
}

/// The wall seconds of 16 workers on _threads threads, _rounds rounds of
/// _steps steps each, a meeting (a summation of one number, the learners'
/// smallest) after every round.
double run(const size_t _threads, const long _steps, const size_t _rounds) {
  constexpr size_t workers = fibers::ThreadDriver::min_shares;
  std::atomic<bool> failed = false;
  fibers::WorkerGate gate(std::min(workers, _threads));
  fibers::Communicator comm(workers, failed, &gate);
  const auto start = Clock::now();
  fibers::ThreadDriver::run(
      workers,
      [&](const size_t, const std::atomic<bool>&) {
        std::vector<double> one = {1.0};
        for (size_t r = 0; r < _rounds; ++r) {
          chain(_steps);
          comm.all_reduce_sum(&one);
        }
      },
      &failed, &gate);
  const std::chrono::duration<double> wall = Clock::now() - start;
  return wall.count();
}

}  // namespace

int main(int _argc, char** _argv) {
  const size_t threads = _argc > 1 ? std::stoul(_argv[1]) : 16;
  std::vector<double> intervals;
  for (int i = 2; i < _argc; ++i) {
    intervals.push_back(std::stod(_argv[i]));
  }
  if (intervals.empty()) {
    intervals = {100.0, 300.0, 1000.0, 3000.0};
  }
  if (threads == 0) {
    std::fprintf(stderr, "usage: bench_meetings [threads [microseconds...]]\n");
    return 2;
  }
  const double rate = steps_per_microsecond();
  constexpr size_t workers = fibers::ThreadDriver::min_shares;
  for (const double us : intervals) {
    const auto steps = static_cast<long>(us * rate);
    const auto rounds = static_cast<size_t>(2e6 / us);
    const double wall = run(threads, steps, rounds);
    // The work alone: every worker's rounds, spread evenly over the
    // threads that run them.
    const double per_thread = static_cast<double>(workers) /
                              static_cast<double>(std::min(workers, threads));
    const double work = static_cast<double>(rounds) * us * 1e-6 * per_thread;
    std::printf(
        "meetings: %zu workers on %zu threads, %.0f us of work between "
        "meetings, %zu meetings: %.3f s, the work alone %.3f s, "
        "efficiency %.2f\n",
        workers, threads, us, rounds, wall, work, work / wall);
  }
  return 0;
}
