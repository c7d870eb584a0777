#ifndef MONITOR_DATA_LOGVIEW_MONITORS_HPP_
#define MONITOR_DATA_LOGVIEW_MONITORS_HPP_

#include <cstddef>

namespace monitor::data::logview {

/// The machine-load samplers; start-up makes one of each with room for 100
/// samples. This build does not sample (it serves no CPU or memory page).
struct CPUMonitor {
  std::size_t capacity_ = 100;
};

struct MemoryMonitor {
  std::size_t capacity_ = 100;
};

}  // namespace monitor::data::logview

#endif  // MONITOR_DATA_LOGVIEW_MONITORS_HPP_
