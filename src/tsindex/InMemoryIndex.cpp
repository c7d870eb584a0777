#include "tsindex/InMemoryIndex.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tsindex {
namespace {

Key key_of(const IndexParams& _params, const size_t _row) {
  if (_row >= _params.join_keys.size() || _row >= _params.time_stamps.size()) {
    throw std::out_of_range("Time-stamp index: row " + std::to_string(_row) +
                            " is beyond the table.");
  }
  return Key{_params.join_keys[_row], _params.time_stamps[_row]};
}

}  // namespace

InMemoryIndex::InMemoryIndex(const IndexParams& _params)
    : memory(_params.memory),
      row_indices(make_row_indices(_params)),
      key_map(make_key_map(_params, row_indices)) {}

std::vector<size_t> InMemoryIndex::make_row_indices(
    const IndexParams& _params) {
  // The keys are read once, then sorted together with their rows.
  std::vector<std::pair<Key, size_t>> keyed;
  if (_params.rows) {
    keyed.reserve(_params.rows->size());
    for (const auto r : *_params.rows) {
      const auto key = key_of(_params, r);
      if (!std::isnan(key.time_stamp)) {
        keyed.emplace_back(key, r);
      }
    }
  }
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const std::pair<Key, size_t>& a, const std::pair<Key, size_t>& b) {
        return a.first < b.first;
      });
  std::vector<size_t> rows;
  rows.reserve(keyed.size());
  for (const auto& [key, r] : keyed) {
    rows.push_back(r);
  }
  return rows;
}

std::map<Key, size_t> InMemoryIndex::make_key_map(
    const IndexParams& _params, const std::vector<size_t>& _row_indices) {
  std::map<Key, size_t> map;
  for (size_t i = 0; i < _row_indices.size(); ++i) {
    const auto key = key_of(_params, _row_indices[i]);
    // The rows come sorted: a new key goes to the end of the map, and the
    // first position of each run of equal keys is kept.
    if (map.empty() || map.rbegin()->first < key) {
      map.emplace_hint(map.end(), key, i);
    } else {
      map.emplace(key, i);
    }
  }
  return map;
}

std::pair<size_t, size_t> InMemoryIndex::find_range(const int _k,
                                                    const double _t) const {
  const auto n = row_indices.size();
  const auto position = [this, n](const Key& _key) {
    const auto it = key_map.upper_bound(_key);
    return it == key_map.end() ? n : it->second;
  };
  const auto lo = position(Key{_k, _t - memory});
  const auto hi = position(Key{_k, _t});
  return std::make_pair(std::min(lo, hi), hi);
}

}  // namespace tsindex
