#ifndef MONITOR_HYPEROPT_CLOCKSEED_HPP_
#define MONITOR_HYPEROPT_CLOCKSEED_HPP_

// A seed from the clock: the 8th to the 16th decimal digit of the time in
// nanoseconds since 1970, read as a number (the fast-changing digits).

#include <chrono>
#include <cstdint>
#include <string>

#include "monitor/hyperopt/Error.hpp"

namespace monitor::hyperopt::sampling {

/// A seed from the clock: the 8th to the 16th decimal digit of the time in
/// nanoseconds since 1970, read as a number (the fast-changing digits).
inline std::uint64_t clock_seed() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const auto digits = std::to_string(ns);
  if (digits.size() < 16) {
    throw Error("the clock's time '" + digits + "' has fewer than 16 digits");
  }
  return std::stoull(digits.substr(7, 9));
}

}  // namespace monitor::hyperopt::sampling

#endif  // MONITOR_HYPEROPT_CLOCKSEED_HPP_
