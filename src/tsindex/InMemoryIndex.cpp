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

std::vector<size_t> InMemoryIndex::make_row_indices(const IndexParams& _params) {
  std::vector<size_t> rows;
  if (_params.rows) {
    rows.reserve(_params.rows->size());
    for (const auto r : *_params.rows) {
      if (!std::isnan(key_of(_params, r).time_stamp)) {
        rows.push_back(r);
      }
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [&_params](const size_t a, const size_t b) {
                     return key_of(_params, a) < key_of(_params, b);
                   });
  return rows;
}

std::map<Key, size_t> InMemoryIndex::make_key_map(
    const IndexParams& _params, const std::vector<size_t>& _row_indices) {
  std::map<Key, size_t> map;
  for (size_t i = 0; i < _row_indices.size(); ++i) {
    map.emplace(key_of(_params, _row_indices[i]), i);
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
