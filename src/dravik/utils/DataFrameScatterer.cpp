/*
 * Each key column gets a map from key value to worker; the smallest map is kept, and a second pass
 * over its column turns it into one worker number per row.
 */
#include "dravik/utils/DataFrameScatterer.hpp"

#include <stdexcept>
#include <unordered_map>

namespace dravik {
namespace utils {

std::pair<std::vector<size_t>, size_t> DataFrameScatterer::build_thread_nums(
    const std::vector<helpers::Column<std::int32_t>>& _keys,
    const size_t _num_threads) {
  if (_num_threads == 0) {
    throw std::runtime_error("Number of threads must be positive!");
  }
  if (_keys.empty()) {
    throw std::runtime_error("You must provide at least one join key!");
  }
  for (const auto& k : _keys) {
    if (k.nrows != _keys[0].nrows) {
      throw std::runtime_error("All keys must have the same number of rows!");
    }
  }
  size_t chosen = 0;
  std::unordered_map<std::int32_t, size_t> best;
  for (size_t c = 0; c < _keys.size(); ++c) {
    std::unordered_map<std::int32_t, size_t> map;
    const auto& col = _keys[c];
    for (size_t i = 0; i < col.nrows; ++i) {
      if (map.find(col[i]) == map.end()) {
        // The size is taken before the insertion, so the keys 7, 3, 7, 9 on two threads go to
        // workers 0, 1, 0, 0.
        const auto n = map.size();
        map.emplace(col[i], n % _num_threads);
      }
    }
    // The first map must be taken unconditionally, as none is smaller than the empty best; on a
    // tie the earlier column stays.
    if (c == 0 || map.size() < best.size()) {
      best = std::move(map);
      chosen = c;
    }
  }
  const auto& col = _keys[chosen];
  std::vector<size_t> nums(col.nrows);
  for (size_t i = 0; i < col.nrows; ++i) {
    nums[i] = best.at(col[i]);
  }
  return {nums, best.size()};
}

size_t DataFrameScatterer::requested_threads(const std::int32_t _setting,
                                             const unsigned _hardware) {
  if (_setting > 0) {
    return static_cast<size_t>(_setting);
  }
  // An unknown hardware count, reported as 0, also gives 2.
  return _hardware <= 5 ? 2 : _hardware / 2;
}

}  // namespace utils
}  // namespace dravik
