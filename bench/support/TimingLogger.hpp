// A logger for the benchmarks that prints each progress line of a fit with
// the seconds since the line before, so that the share of each stage shows.

#ifndef BENCH_SUPPORT_TIMINGLOGGER_HPP_
#define BENCH_SUPPORT_TIMINGLOGGER_HPP_

#include <chrono>
#include <iostream>
#include <string>

#include "logging/AbstractLogger.hpp"

namespace bench {

/// Prints each line with the seconds since the line before (only the first
/// worker of a fit logs).
class TimingLogger : public logging::AbstractLogger {
 public:
  void log(const std::string& _msg) const override {
    const auto now = std::chrono::steady_clock::now();
    std::cout << "  [+" << std::chrono::duration<double>(now - last_).count()
              << " s] " << _msg << std::endl;
    last_ = now;
  }

 private:
  mutable std::chrono::steady_clock::time_point last_ =
      std::chrono::steady_clock::now();
};

}  // namespace bench

#endif  // BENCH_SUPPORT_TIMINGLOGGER_HPP_
