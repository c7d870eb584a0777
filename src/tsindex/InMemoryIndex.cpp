// The time-stamp index: rows sorted by (join key, time stamp) into flat
// arrays. The data frames' code gathers the rows key by key, so the keys
// usually arrive in runs already; then only each run is sorted by time stamp,
// and runs that are in time order already (tables kept in time order) cost
// one pass.

#include "tsindex/InMemoryIndex.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tsindex {
namespace {

struct Entry {
  double time_stamp;
  size_t row;
};

void check_row(const IndexParams& _params, const size_t _row) {
  if (_row >= _params.join_keys.size() || _row >= _params.time_stamps.size()) {
    throw std::out_of_range("Time-stamp index: row " + std::to_string(_row) +
                            " is beyond the table.");
  }
}

/// Sorts one run of equal join keys by time stamp, keeping the given order
/// of equal time stamps.
void sort_run(std::vector<Entry>::iterator _begin,
              std::vector<Entry>::iterator _end) {
  const auto by_time = [](const Entry& _a, const Entry& _b) {
    return _a.time_stamp < _b.time_stamp;
  };
  if (!std::is_sorted(_begin, _end, by_time)) {
    std::stable_sort(_begin, _end, by_time);
  }
}

}  // namespace

InMemoryIndex::InMemoryIndex(const IndexParams& _params)
    : InMemoryIndex(_params.memory, make_sorted(_params)) {}

InMemoryIndex::InMemoryIndex(const double _memory, Sorted&& _sorted)
    : memory(_memory),
      row_indices(std::move(_sorted.rows)),
      time_stamps(std::move(_sorted.time_stamps)),
      keys(std::move(_sorted.keys)),
      key_begin(std::move(_sorted.key_begin)) {}

InMemoryIndex::Sorted InMemoryIndex::make_sorted(const IndexParams& _params) {
  std::vector<std::int32_t> entry_keys;
  std::vector<Entry> entries;
  if (_params.rows) {
    entry_keys.reserve(_params.rows->size());
    entries.reserve(_params.rows->size());
    for (const auto r : *_params.rows) {
      check_row(_params, r);
      const double t = _params.time_stamps[r];
      if (!std::isnan(t)) {
        entry_keys.push_back(_params.join_keys[r]);
        entries.push_back(Entry{t, r});
      }
    }
  }

  // Groups the entries by join key (stably) unless they come grouped in
  // ascending order already.
  if (!std::is_sorted(entry_keys.begin(), entry_keys.end())) {
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&entry_keys](const size_t _a, const size_t _b) {
                       return entry_keys[_a] < entry_keys[_b];
                     });
    std::vector<std::int32_t> k(order.size());
    std::vector<Entry> e(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      k[i] = entry_keys[order[i]];
      e[i] = entries[order[i]];
    }
    entry_keys = std::move(k);
    entries = std::move(e);
  }

  Sorted sorted;
  sorted.key_begin.push_back(0);
  for (size_t begin = 0; begin < entries.size();) {
    const auto key = entry_keys[begin];
    auto end = begin;
    while (end < entries.size() && entry_keys[end] == key) {
      ++end;
    }
    sort_run(entries.begin() + begin, entries.begin() + end);
    sorted.keys.push_back(key);
    sorted.key_begin.push_back(end);
    begin = end;
  }

  sorted.rows.resize(entries.size());
  sorted.time_stamps.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    sorted.rows[i] = entries[i].row;
    sorted.time_stamps[i] = entries[i].time_stamp;
  }
  return sorted;
}

std::pair<size_t, size_t> InMemoryIndex::find_range(const std::int32_t _k,
                                                    const double _t) const {
  const auto it = std::lower_bound(keys.begin(), keys.end(), _k);
  if (it == keys.end() || *it != _k || std::isnan(_t)) {
    return std::make_pair(0, 0);
  }
  const auto j = static_cast<size_t>(it - keys.begin());
  const auto first = time_stamps.begin() + key_begin[j];
  const auto last = time_stamps.begin() + key_begin[j + 1];
  // Both ends are upper bounds: a row at exactly t - memory has left the
  // window, a row at exactly t is inside it. A NaN memory compares false
  // everywhere, so lo lands on last and the window is empty.
  const auto position = [&](const double _x) {
    return static_cast<size_t>(std::upper_bound(first, last, _x) -
                               time_stamps.begin());
  };
  const auto lo = position(_t - memory);
  const auto hi = position(_t);
  return std::make_pair(std::min(lo, hi), hi);
}

}  // namespace tsindex
