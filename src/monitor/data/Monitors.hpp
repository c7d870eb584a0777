// The machine-load samplers: processor and memory usage of the machine.
#ifndef MONITOR_DATA_MONITORS_HPP_
#define MONITOR_DATA_MONITORS_HPP_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor/data/helpers/Write.hpp"

/// The machine-load samplers: processor and memory usage of the whole
/// machine, one sample about every second, the last 100 kept.
namespace monitor::data::logview {

/// One series with a time-of-day label per value. Before the first sample:
/// {"data":[[]],"labels":[]}.
struct Usage {
  std::vector<double> data_;
  std::vector<std::string> labels_;

  helpers::JsonValue to_json() const;
};

using CPUUsage = Usage;
using MemoryUsage = Usage;

/// A ring of the last `capacity` samples; copies are taken under its lock.
class UsageSeries {
 public:
  explicit UsageSeries(std::int32_t _capacity = 100) : capacity_(_capacity) {}

  /// Appends the value with its label, dropping the oldest sample when the
  /// ring is full.
  void store(double _value, std::string _label);

  Usage copy() const;

 private:
  const std::int32_t capacity_;
  Usage usage_;
  mutable std::mutex mtx_;
};

/// The cumulative time counters of one logical processor.
struct CpuTimes {
  std::uint64_t busy_ = 0;
  std::uint64_t total_ = 0;
};

/// The per-processor lines ("cpu0", "cpu1", ...) of /proc/stat; the
/// machine-wide "cpu" line is skipped. Busy time is user, nice, system,
/// iowait, irq, softirq and steal; total time adds idle.
std::vector<CpuTimes> parse_proc_stat(const std::string& _text);

/// The sum over processors of each one's busy percentage between two
/// readings (0 when busy time did not grow, 100 when total time did not);
/// nothing when the readings hold no processor or do not match.
std::optional<double> cpu_percentage(const std::vector<CpuTimes>& _before,
                                     const std::vector<CpuTimes>& _after);

/// The percentage of memory in use from /proc/meminfo: total - free -
/// buffers - (cached + reclaimable slab), over total; nothing when a figure
/// is missing or the total is zero.
std::optional<double> parse_meminfo(const std::string& _text);

class CPUMonitor {
 public:
  explicit CPUMonitor(std::int32_t _capacity = 100) : series_(_capacity) {}

  /// Samples for ever: sleeps 975 ms, then reads the counters twice 25 ms
  /// apart; a failed reading is skipped.
  [[noreturn]] void monitor_cpu_usage();

  CPUUsage get_cpu_usage() const { return series_.copy(); }

  UsageSeries& series() { return series_; }

 private:
  UsageSeries series_;
};

class MemoryMonitor {
 public:
  explicit MemoryMonitor(std::int32_t _capacity = 100) : series_(_capacity) {}

  /// Samples for ever, one reading every 1000 ms.
  [[noreturn]] void monitor_memory_usage();

  MemoryUsage get_memory_usage() const { return series_.copy(); }

  UsageSeries& series() { return series_; }

 private:
  UsageSeries series_;
};

}  // namespace monitor::data::logview

#endif  // MONITOR_DATA_MONITORS_HPP_
