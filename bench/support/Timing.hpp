// Wall-clock timing that the benchmarks share.

#ifndef BENCH_SUPPORT_TIMING_HPP_
#define BENCH_SUPPORT_TIMING_HPP_

#include <chrono>

namespace bench {

/// Wall seconds that _f takes.
template <class F>
double seconds(F _f) {
  const auto begin = std::chrono::steady_clock::now();
  _f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
      .count();
}

}  // namespace bench

#endif  // BENCH_SUPPORT_TIMING_HPP_
