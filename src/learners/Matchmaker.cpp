// Finds the peripheral rows that match one population row: the same value in
// the first join key, and a time stamp inside the row's window.

#include "learners/Matchmaker.hpp"

#include <cmath>

namespace learners {

// Joins population rows to peripheral rows, giving pairs of a peripheral row and an output row.
// make_matches serves one row, through the time-stamp index if there is one, else by testing each
// row that shares the key. make_weighted_matches calls it row by row on the table beneath a view
// and renumbers the results.
void Matchmaker::make_matches(const helpers::DataFrame& _population,
                              const helpers::DataFrame& _peripheral,
                              const size_t _r, std::vector<Match>* _matches) {
  _matches->clear();

  const auto key = _population.join_keys.at(0)[_r];

  const double t =
      _population.time_stamps.empty() ? 0.0 : _population.time_stamps[0][_r];

  if (_peripheral.ts_index) {
    // NaN has no place in an ordering, so the ordered look-up cannot be asked for it; the scans
    // further down need no such test because their comparisons fail.
    if (std::isnan(t)) {
      return;
    }
    const auto& index = *_peripheral.ts_index;
    const auto [lo, hi] = index.find_range(key, t);
    for (size_t i = lo; i < hi; ++i) {
      _matches->push_back(Match{index.row_indices[i], _r});
    }
    return;
  }

  const auto rows = _peripheral.find(key, 0);

  const auto& ts = _peripheral.time_stamps;

  if (ts.empty()) {
    // The lower time stamp reads as 0.
    if (0.0 <= t) {
      for (const auto q : rows) {
        _matches->push_back(Match{q, _r});
      }
    }
    return;
  }

  const auto& lower = ts[0];

  if (ts.size() < 2) {
    for (const auto q : rows) {
      if (lower[q] <= t) {
        _matches->push_back(Match{q, _r});
      }
    }
    return;
  }

  const auto& upper = ts[1];
  for (const auto q : rows) {
    // The window includes its lower end and excludes its upper one: with lower 3 and upper 5, t =
    // 3 matches and t = 5 does not.
    if (lower[q] <= t && (std::isnan(upper[q]) || t < upper[q])) {
      _matches->push_back(Match{q, _r});
    }
  }
}

std::vector<Match> Matchmaker::make_weighted_matches(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral,
    const std::vector<double>& _weights) {
  std::vector<Match> matches;
  std::vector<Match> found;
  for (size_t pos = 0; pos < _population.nrows(); ++pos) {
    if (_weights[pos] <= 0.0) {
      continue;
    }
    make_matches(_population.df(), _peripheral, _population.row(pos), &found);
    for (const auto& m : found) {
      // The match carries the row number in the underlying table, so it is replaced: if view
      // position 0 is table row 7, (q, 7) becomes (q, 0).
      matches.push_back(Match{.ix_input = m.ix_input, .ix_output = pos});
    }
  }
  return matches;
}

}  // namespace learners
