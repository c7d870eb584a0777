// What the split search's passes share: ranges, bins, the root's kept
// orders, the null-value bookkeeping of the value walks and the row reads.
#ifndef QUILLAN_DECISIONTREES_SEARCHSUPPORT_HPP_
#define QUILLAN_DECISIONTREES_SEARCHSUPPORT_HPP_

#include "quillan/decisiontrees/DecisionTree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "quillan/decisiontrees/MatchValues.hpp"

namespace quillan {
namespace decisiontrees {
namespace search {

using enums::DataUsed;

inline constexpr double max_double = std::numeric_limits<double>::max();
inline constexpr size_t max_bins = 1000000;

inline bool has_comparison_only(const std::string& _unit) {
  return _unit.find("comparison only") != std::string::npos;
}

/// The minimum and the maximum over all workers, in one meeting: the
/// maximum is the negated minimum of the negated values (exact).
inline std::pair<double, double> reduce_range(const TreeContext& _ctx,
                                              const double _lo,
                                              const double _hi) {
  std::vector<double> v = {_lo, -_hi};
  _ctx.comm->all_reduce_min(&v);
  return {v[0], -v[1]};
}

inline std::pair<double, double> find_min_max(const TreeContext& _ctx,
                                              Iter _first, Iter _last) {
  std::vector<double> lo = {max_double};
  std::vector<double> hi = {-max_double};
  for (auto it = _first; it != _last; ++it) {
    const double v = (*it)->numerical_value;
    if (v < lo[0]) {
      lo[0] = v;
    }
    if (v > hi[0]) {
      hi[0] = v;
    }
  }
  return reduce_range(_ctx, lo[0], hi[0]);
}

/// A counting sort of first .. mid into bins of width _step counted down
/// from the maximum; mid .. last follow behind the last offset.
inline std::vector<size_t> make_bins(Iter _first, Iter _mid, Iter _last,
                                     std::vector<Match*>* _work,
                                     const double _min, const double _max,
                                     const double _step) {
  if (_min >= _max || _step <= 0.0) {
    return {};
  }
  const auto m = static_cast<size_t>((_max - _min) / _step);
  std::vector<size_t> offsets(m + 2, 0);
  const auto bin = [&](const Match* _p) {
    return std::min(static_cast<size_t>((_max - _p->numerical_value) / _step),
                    m);
  };
  // Each match's bin, computed once (a division) for both passes.
  std::vector<size_t> bins(static_cast<size_t>(_mid - _first));
  for (size_t i = 0; i < bins.size(); ++i) {
    bins[i] = bin(_first[static_cast<std::ptrdiff_t>(i)]);
    ++offsets[bins[i] + 1];
  }
  for (size_t k = 1; k < offsets.size(); ++k) {
    offsets[k] += offsets[k - 1];
  }
  _work->resize(static_cast<size_t>(_last - _first));
  auto next = offsets;
  for (size_t i = 0; i < bins.size(); ++i) {
    (*_work)[next[bins[i]]++] = _first[static_cast<std::ptrdiff_t>(i)];
  }
  std::copy(_mid, _last, _work->begin() + offsets.back());
  return offsets;
}

/// The counting sort's first pass over _k values to test: each value's bin
/// min((_max - v) / _step, _m) into _bins, and the number of values of
/// bin j into (*_offsets)[j + 1] (which hold zeros and are _m + 2).
/// Where the range is finite, every quotient lies in [0, _m + 1) and is
/// taken as an int, in a loop of its own without a dependence between
/// steps, which the compiler runs over two values at a time (the division
/// is most of a step); the counts then go into four tallies in turn, so
/// that a run of values in one bin does not wait for each increment of the
/// one before. The bins and counts are those of the plain loop.
inline void count_bins(const double* _tested, const size_t _k,
                       const double _max, const double _step, const size_t _m,
                       std::uint32_t* _bins, std::vector<size_t>* _offsets) {
  auto& offsets = *_offsets;
  const bool finite = std::isfinite(_step) && _m < max_bins + 2;
  if (!finite) {
    for (size_t i = 0; i < _k; ++i) {
      const auto bin =
          std::min(static_cast<size_t>((_max - _tested[i]) / _step), _m);
      _bins[i] = static_cast<std::uint32_t>(bin);
      ++offsets[bin + 1];
    }
    return;
  }
  const auto top = static_cast<std::int32_t>(_m);
  for (size_t i = 0; i < _k; ++i) {
    const auto bin = static_cast<std::int32_t>((_max - _tested[i]) / _step);
    _bins[i] = static_cast<std::uint32_t>(std::min(bin, top));
  }
  const auto s = _m + 2;
  if (_k < 4 * s) {
    for (size_t i = 0; i < _k; ++i) {
      ++offsets[_bins[i] + 1];
    }
    return;
  }
  std::vector<std::uint32_t> tallies(4 * s, 0);
  auto* t = tallies.data();
  size_t i = 0;
  for (; i + 4 <= _k; i += 4) {
    ++t[_bins[i] + 1];
    ++t[s + _bins[i + 1] + 1];
    ++t[2 * s + _bins[i + 2] + 1];
    ++t[3 * s + _bins[i + 3] + 1];
  }
  for (; i < _k; ++i) {
    ++t[_bins[i] + 1];
  }
  for (size_t j = 1; j < s; ++j) {
    offsets[j] = size_t{t[j]} + t[s + j] + t[2 * s + j] + t[3 * s + j];
  }
}

using aggregations::Workspace;

/// Whether a kept node order is that of the copy: the peripheral rows of
/// the matches, then their population rows.
inline bool same_order(const std::vector<std::uint32_t>& _order,
                       const Workspace::ValueWalk& _w) {
  const auto n = _w.copy_size;
  return _order.size() == 2 * n &&
         std::equal(_w.copy_peripheral.begin(),
                    _w.copy_peripheral.begin() + static_cast<std::ptrdiff_t>(n),
                    _order.begin()) &&
         std::equal(_w.copy_population.begin(),
                    _w.copy_population.begin() + static_cast<std::ptrdiff_t>(n),
                    _order.begin() + static_cast<std::ptrdiff_t>(n));
}

/// The kept walk of a root's column over the matches of the copy, in its
/// order, or null.
inline Workspace::RootBins::Entry* find_root_bins(
    Workspace::RootBins* _bins, const int _kind, const size_t _column,
    const Workspace::ValueWalk& _w) {
  for (auto& e : _bins->entries) {
    if (e.kind == _kind && e.column == _column && same_order(*e.order, _w)) {
      return &e;
    }
  }
  return nullptr;
}

/// The node order of the copy for a new entry: the last entry's where it
/// is the same.
inline std::shared_ptr<const std::vector<std::uint32_t>> root_order(
    const Workspace::RootBins& _bins, const Workspace::ValueWalk& _w) {
  if (!_bins.entries.empty() && same_order(*_bins.entries.back().order, _w)) {
    return _bins.entries.back().order;
  }
  const auto n = static_cast<std::ptrdiff_t>(_w.copy_size);
  auto order = std::make_shared<std::vector<std::uint32_t>>(
      _w.copy_peripheral.begin(), _w.copy_peripheral.begin() + n);
  order->insert(order->end(), _w.copy_population.begin(),
                _w.copy_population.begin() + n);
  return order;
}

/// A root's kept walk of a column over the copy, or else the order of a
/// new entry where the budget has room for it; neither where the walk is
/// not _shared.
struct RootShare {
  Workspace::RootBins::Entry* entry = nullptr;
  std::shared_ptr<const std::vector<std::uint32_t>> order;
};

inline RootShare share_root(Workspace::RootBins* _bins, const bool _shared,
                            const int _kind, const size_t _column,
                            const Workspace::ValueWalk& _w) {
  RootShare root;
  if (!_shared) {
    return root;
  }
  root.entry = find_root_bins(_bins, _kind, _column, _w);
  const auto n = _w.copy_size;
  if (!root.entry &&
      _bins->bytes + 3 * n * sizeof(std::uint32_t) <= _bins->budget) {
    root.order = root_order(*_bins, _w);
  }
  return root;
}

/// Room for at least _n entries in *_v, which the caller writes before it
/// reads them. It never shrinks: the walks' copies are sized anew for every
/// column of every node, and a resize that grows value-initialises (zeroes)
/// what it adds, so that a root after the small nodes of the last tree
/// would zero its room once more for each column.
template <class T>
inline void make_room(std::vector<T>* _v, const size_t _n) {
  if (_v->size() < _n) {
    _v->resize(_n);
  }
}

/// _body(i) for i in 0 .. _n - 1, with _fetch(i + _ahead) before it where
/// that is below _n: the loop split in two, so that no step tests whether
/// its fetch ahead is still inside (a test and a branch per step of the
/// search's longest loops).
template <class Fetch, class Body>
[[gnu::always_inline]] inline void with_fetches(const size_t _n,
                                                const size_t _ahead,
                                                const Fetch& _fetch,
                                                const Body& _body) {
  const size_t fetched = _n > _ahead ? _n - _ahead : 0;
  size_t i = 0;
  for (; i < fetched; ++i) {
    _fetch(i + _ahead);
    _body(i);
  }
  for (; i < _n; ++i) {
    _body(i);
  }
}

/// The range of _n values with _lo and _neg_hi as a column read takes it:
/// the least of _lo and the values and the least of _neg_hi and their
/// negations, bit for bit as the steps x = std::min(x, v) over them in
/// their order leave them, that is the first of the least values, counting
/// the start as the first of all. The least values are found in four
/// independent runs of steps each, which the processor runs side by side;
/// where one is zero, whose two signs compare equal, the first zero is
/// looked up in order. A function of its own, so that the runs stay in
/// registers.
[[gnu::noinline]] inline std::pair<double, double> take_range(
    const double* _values, const size_t _n, const double _lo,
    const double _neg_hi) {
  double low[4] = {_lo, _lo, _lo, _lo};
  double neg_high[4] = {_neg_hi, _neg_hi, _neg_hi, _neg_hi};
  size_t i = 0;
  for (; i + 4 <= _n; i += 4) {
    for (size_t j = 0; j < 4; ++j) {
      low[j] = std::min(low[j], _values[i + j]);
      neg_high[j] = std::min(neg_high[j], -_values[i + j]);
    }
  }
  for (; i < _n; ++i) {
    low[0] = std::min(low[0], _values[i]);
    neg_high[0] = std::min(neg_high[0], -_values[i]);
  }
  // Values equal to a nonzero least have its bits; a zero start stays the
  // first of the zeros.
  const auto first = [&](const double* _runs, const double _start,
                         const double _sign) {
    const double least =
        std::min(std::min(_runs[0], _runs[1]), std::min(_runs[2], _runs[3]));
    if (least != 0.0 || _start == 0.0) {
      return least != 0.0 ? least : _start;
    }
    for (size_t k = 0; k < _n; ++k) {
      if (_values[k] == 0.0) {
        return _sign * _values[k];
      }
    }
    return least;
  };
  return {first(low, _lo, 1.0), first(neg_high, _neg_hi, -1.0)};
}

/// The walk's null vectors emptied for a new partition.
inline void clear_nulls(Workspace::ValueWalk* _w) {
  _w->null_rows.clear();
  _w->null_values.clear();
  _w->null_matches.clear();
  _w->null_peripheral.clear();
}

/// A column read's stable partition of the node's matches and their copy:
/// _read(i) gives match i's value (or code); where _has(value), it goes to
/// _out at the next place k and the match and its copy move up to k (as
/// move_up), else _drop(i) sets the match aside. Returns the count of those
/// kept. The count and the pointers stay in registers over the steps up to
/// the next match without a value: the call that sets a match aside lies
/// outside their loop.
template <class T, class Read, class Has, class Drop>
[[gnu::always_inline]] inline size_t keep_read(Iter _first, const size_t _n,
                                               Workspace::ValueWalk* _w,
                                               T* _out, const Read& _read,
                                               const Has& _has,
                                               const Drop& _drop) {
  Match** matches = std::to_address(_first);
  std::uint32_t* peripheral = _w->copy_peripheral.data();
  std::uint32_t* population = _w->copy_population.data();
  double* values = _w->copy_values.data();
  size_t kept = 0;
  size_t i = 0;
  while (i < _n) {
    for (; i < _n; ++i) {
      const T v = _read(i);
      if (!_has(v)) {
        break;
      }
      _out[kept] = v;
      if (kept != i) {
        matches[kept] = matches[i];
        peripheral[kept] = peripheral[i];
        population[kept] = population[i];
        values[kept] = values[i];
      }
      ++kept;
    }
    if (i < _n) {
      _drop(i);
      ++i;
    }
  }
  return kept;
}

/// Match _i of the copy set aside in the null vectors, for the tail behind
/// the kept ones; its position noted in _nulls where an entry is made.
inline void set_aside(Iter _first, const size_t _i, Workspace::ValueWalk* _w,
                      std::vector<std::uint32_t>* _nulls) {
  auto& w = *_w;
  w.null_rows.push_back(w.copy_population[_i]);
  w.null_values.push_back(w.copy_values[_i]);
  w.null_peripheral.push_back(w.copy_peripheral[_i]);
  w.null_matches.push_back(*(_first + static_cast<std::ptrdiff_t>(_i)));
  if (_nulls) {
    _nulls->push_back(static_cast<std::uint32_t>(_i));
  }
}

/// The step of a column's null partition for a match with a value: match
/// _i of the node and of its copy moves up to place _k (the same stable
/// partition as the matches', which the copy follows). A step per match of
/// the walks' hottest loops, inlined.
[[gnu::always_inline]] inline void move_up(Iter _first, const size_t _i,
                                           const size_t _k,
                                           Workspace::ValueWalk* _w) {
  if (_k != _i) {
    auto& w = *_w;
    _first[static_cast<std::ptrdiff_t>(_k)] =
        _first[static_cast<std::ptrdiff_t>(_i)];
    w.copy_peripheral[_k] = w.copy_peripheral[_i];
    w.copy_population[_k] = w.copy_population[_i];
    w.copy_values[_k] = w.copy_values[_i];
  }
}

/// The matches without a value (set aside in the walk's null vectors)
/// moved behind the _k kept ones, in the matches and in the copy alike.
inline void move_nulls_behind(Iter _first, const size_t _k, const size_t _n,
                              Workspace::ValueWalk* _w) {
  if (_k == _n) {
    return;
  }
  auto& w = *_w;
  const auto k = static_cast<std::ptrdiff_t>(_k);
  std::copy(w.null_matches.begin(), w.null_matches.end(), _first + k);
  std::copy(w.null_peripheral.begin(), w.null_peripheral.end(),
            w.copy_peripheral.begin() + k);
  std::copy(w.null_rows.begin(), w.null_rows.end(),
            w.copy_population.begin() + k);
  std::copy(w.null_values.begin(), w.null_values.end(),
            w.copy_values.begin() + k);
}

/// A new entry for a root's column over _n matches in _order, counted
/// against the budget: the order once for the entries that share it, the
/// positions of the nulls and _more positions besides (those the caller
/// fills in later).
inline Workspace::RootBins::Entry* keep_root_entry(
    Workspace::RootBins* _bins, const int _kind, const size_t _column,
    const size_t _n,
    const std::shared_ptr<const std::vector<std::uint32_t>>& _order,
    std::vector<std::uint32_t> _nulls, const size_t _more) {
  auto& bins = *_bins;
  Workspace::RootBins::Entry made;
  made.kind = _kind;
  made.column = _column;
  if (bins.entries.empty() || bins.entries.back().order != _order) {
    bins.bytes += 2 * _n * sizeof(std::uint32_t);
  }
  made.order = _order;
  made.nulls = std::move(_nulls);
  bins.bytes += (made.nulls.size() + _more) * sizeof(std::uint32_t);
  bins.entries.push_back(std::move(made));
  return &bins.entries.back();
}

/// The partition of a kept entry replayed: _drop for each of the _n
/// matches at the positions in _nulls (ascending), _keep for the others.
template <class Drop, class Keep>
inline void replay_nulls(const std::vector<std::uint32_t>& _nulls,
                         const size_t _n, const Drop& _drop,
                         const Keep& _keep) {
  size_t z = 0;
  for (size_t i = 0; i < _n; ++i) {
    if (z < _nulls.size() && _nulls[z] == i) {
      _drop(i);
      ++z;
      continue;
    }
    _keep(i);
  }
}

/// The node's matches copied in node order (peripheral and population
/// rows, aggregated values) unless the copy holds them already. With
/// _places (the first record of an aggregation that walks places), the
/// copy holds each match's place from there instead of its value.
inline void copy_node(Iter _first, const size_t _n, Workspace::ValueWalk* _w,
                      const Match* _places = nullptr) {
  auto& w = *_w;
  if (w.copy_valid && w.copy_first == std::to_address(_first) &&
      w.copy_size == _n && w.copy_places == _places) {
    return;
  }
  make_room(&w.copy_peripheral, _n);
  make_room(&w.copy_population, _n);
  make_room(&w.copy_values, _n);
  auto* peripheral = w.copy_peripheral.data();
  auto* population = w.copy_population.data();
  auto* values = w.copy_values.data();
  const auto copy = [&](const auto& _value_of) {
    with_fetches(
        _n, 16,
        [&](const size_t _i) __attribute__((always_inline)) {
          __builtin_prefetch(_first[static_cast<std::ptrdiff_t>(_i)]);
        },
        [&](const size_t _i) __attribute__((always_inline)) {
          const Match* m = _first[static_cast<std::ptrdiff_t>(_i)];
          peripheral[_i] = static_cast<std::uint32_t>(m->ix_peripheral_row);
          population[_i] = static_cast<std::uint32_t>(m->ix_population_row);
          values[_i] = _value_of(m);
        });
  };
  if (_places) {
    copy([_places](const Match* _m) __attribute__((always_inline)) {
      return static_cast<double>(_m - _places);
    });
  } else {
    copy([](const Match* _m)
             __attribute__((always_inline)) { return _m->value; });
  }
  w.copy_first = std::to_address(_first);
  w.copy_size = _n;
  w.copy_places = _places;
  w.copy_valid = true;
}

/// A column read by the rows of the copy: the peripheral rows, or
/// (kByPopulation) the population's view rows through the view's map to the
/// table's rows. The peripheral rows lie scattered over the column and are
/// fetched ahead; the population's column is small and stays in the caches.
template <bool kByPopulation>
struct RowReads {
  const double* data;
  const std::uint32_t* rows;
  const size_t* map;

  [[gnu::always_inline]] double at(const size_t _i) const {
    if constexpr (kByPopulation) {
      return data[map[rows[_i]]];
    } else {
      return data[rows[_i]];
    }
  }

  [[gnu::always_inline]] void fetch(const size_t _i) const {
    if constexpr (!kByPopulation) {
      __builtin_prefetch(data + rows[_i]);
    }
  }
};

/// Where a pair's column is read from: none for a kind that is not a
/// numerical or discrete column of either table.
inline std::optional<ColumnRead> column_read(
    const ColumnOfPair& _c, const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral) {
  const auto c = _c.ix_column_used;
  switch (_c.data_used) {
    case DataUsed::numerical_input:
      return ColumnRead{&_peripheral.numericals.at(c), false};
    case DataUsed::discrete_input:
      return ColumnRead{&_peripheral.discretes.at(c), false};
    case DataUsed::numerical_output:
      return ColumnRead{&_population.numericals.at(c), true};
    case DataUsed::discrete_output:
      return ColumnRead{&_population.discretes.at(c), true};
    default:
      return std::nullopt;
  }
}

}  // namespace search
}  // namespace decisiontrees
}  // namespace quillan

#endif  // QUILLAN_DECISIONTREES_SEARCHSUPPORT_HPP_
