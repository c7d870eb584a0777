#include "learners/Scatterer.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace learners {

std::vector<size_t> Scatterer::scatter(const std::vector<std::int32_t>& _keys,
                                       const size_t _num_workers) {
  if (_num_workers == 0) {
    throw std::invalid_argument(
        "Scatterer: there must be at least one worker.");
  }
  std::map<std::int32_t, size_t> counts;
  for (const auto k : _keys) {
    ++counts[k];
  }
  std::vector<std::pair<std::int32_t, size_t>> order(counts.begin(),
                                                     counts.end());
  std::stable_sort(
      order.begin(), order.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<size_t> load(_num_workers, 0);
  std::map<std::int32_t, size_t> worker_of;
  for (const auto& [key, count] : order) {
    const auto w = static_cast<size_t>(
        std::min_element(load.begin(), load.end()) - load.begin());
    worker_of[key] = w;
    load[w] += count;
  }
  std::vector<size_t> result;
  result.reserve(_keys.size());
  for (const auto k : _keys) {
    result.push_back(worker_of.at(k));
  }
  return result;
}

}  // namespace learners
