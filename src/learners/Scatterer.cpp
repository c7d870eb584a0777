// Spreads population rows over workers so that all rows of one join key go to
// the same worker (their peripheral rows are then read by one worker only).

#include "learners/Scatterer.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace learners {

std::vector<size_t> Scatterer::scatter(const std::vector<std::int32_t>& _keys,
                                       const size_t _num_workers) {
  if (_num_workers == 0) {
    throw std::invalid_argument(
        "Scatterer: there must be at least one worker.");
  }
  // The keys in the order in which the rows first hold them, so that equal
  // counts keep an order of the rows' own, not that of the keys' codes
  // (which follows the order in which the project met the keys' texts).
  std::unordered_map<std::int32_t, size_t> at;
  std::vector<std::pair<std::int32_t, size_t>> order;
  for (const auto k : _keys) {
    const auto [it, is_new] = at.emplace(k, order.size());
    if (is_new) {
      order.emplace_back(k, 0);
    }
    ++order[it->second].second;
  }
  std::stable_sort(
      order.begin(), order.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<size_t> load(_num_workers, 0);
  std::unordered_map<std::int32_t, size_t> worker_of;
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

std::pair<size_t, std::vector<size_t>> Scatterer::balance(
    const Keys& _keys, const size_t _nrows, const size_t _requested) {
  if (_keys.empty()) {
    return {1, std::vector<size_t>(_nrows, 0)};
  }
  size_t best = 0;
  size_t fewest = std::numeric_limits<size_t>::max();
  for (size_t j = 0; j < _keys.size(); ++j) {
    const auto& col = _keys[j];
    const std::unordered_set<std::int32_t> keys(col.begin(), col.end());
    if (keys.size() < fewest) {
      fewest = keys.size();
      best = j;
    }
  }
  const auto workers = std::max<size_t>(1, std::min(_requested, fewest));
  const auto& col = _keys[best];
  const std::vector<std::int32_t> keys(col.begin(), col.end());
  return {workers, scatter(keys, workers)};
}

std::pair<std::vector<size_t>, size_t> Scatterer::deal(
    const Keys& _keys, const size_t _num_workers) {
  if (_num_workers == 0) {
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
        const auto n = map.size();
        map.emplace(col[i], n % _num_workers);
      }
    }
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

}  // namespace learners
