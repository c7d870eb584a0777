// The split search of a node: every candidate condition of every column,
// evaluated incrementally over the node's matches.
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
namespace {

using enums::DataUsed;

constexpr double max_double = std::numeric_limits<double>::max();
constexpr size_t max_bins = 1000000;

bool has_comparison_only(const std::string& _unit) {
  return _unit.find("comparison only") != std::string::npos;
}

/// The minimum and the maximum over all workers, in one meeting: the
/// maximum is the negated minimum of the negated values (exact).
std::pair<double, double> reduce_range(const TreeContext& _ctx,
                                       const double _lo, const double _hi) {
  std::vector<double> v = {_lo, -_hi};
  _ctx.comm->all_reduce_min(&v);
  return {v[0], -v[1]};
}

std::pair<double, double> find_min_max(const TreeContext& _ctx, Iter _first,
                                       Iter _last) {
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
std::vector<size_t> make_bins(Iter _first, Iter _mid, Iter _last,
                              std::vector<Match*>* _work, const double _min,
                              const double _max, const double _step) {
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

using aggregations::Workspace;

/// Whether a kept node order is that of the copy: the peripheral rows of
/// the matches, then their population rows.
bool same_order(const std::vector<std::uint32_t>& _order,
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
Workspace::RootBins::Entry* find_root_bins(Workspace::RootBins* _bins,
                                           const int _kind,
                                           const size_t _column,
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
std::shared_ptr<const std::vector<std::uint32_t>> root_order(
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

RootShare share_root(Workspace::RootBins* _bins, const bool _shared,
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

/// The walk's null vectors emptied for a new partition.
void clear_nulls(Workspace::ValueWalk* _w) {
  _w->null_rows.clear();
  _w->null_values.clear();
  _w->null_matches.clear();
  _w->null_peripheral.clear();
}

/// Match _i of the copy set aside in the null vectors, for the tail behind
/// the kept ones; its position noted in _nulls where an entry is made.
void set_aside(Iter _first, const size_t _i, Workspace::ValueWalk* _w,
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
void move_nulls_behind(Iter _first, const size_t _k, const size_t _n,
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
Workspace::RootBins::Entry* keep_root_entry(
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
void replay_nulls(const std::vector<std::uint32_t>& _nulls, const size_t _n,
                  const Drop& _drop, const Keep& _keep) {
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
/// rows, aggregated values) unless the copy holds them already.
void copy_node(Iter _first, const size_t _n, Workspace::ValueWalk* _w) {
  auto& w = *_w;
  if (w.copy_valid && w.copy_first == std::to_address(_first) &&
      w.copy_size == _n) {
    return;
  }
  w.copy_peripheral.resize(_n);
  w.copy_population.resize(_n);
  w.copy_values.resize(_n);
  constexpr size_t ahead = 16;
  for (size_t i = 0; i < _n; ++i) {
    if (i + ahead < _n) {
      __builtin_prefetch(_first[static_cast<std::ptrdiff_t>(i + ahead)]);
    }
    const Match* m = _first[static_cast<std::ptrdiff_t>(i)];
    w.copy_peripheral[i] = static_cast<std::uint32_t>(m->ix_peripheral_row);
    w.copy_population[i] = static_cast<std::uint32_t>(m->ix_population_row);
    w.copy_values[i] = m->value;
  }
  w.copy_first = std::to_address(_first);
  w.copy_size = _n;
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

/// The candidates of a threshold walk over _bins offsets (bins of width
/// _step counted down from _max), in the order the walks stage them:
/// from above over the thresholds downwards, then from below upwards.
void push_thresholds(const size_t _column, const DataUsed _kind,
                     const double _max, const double _step, const size_t _bins,
                     std::vector<Split>* _candidates) {
  for (size_t i = 1; i < _bins; ++i) {
    _candidates->push_back(Split{true, _column,
                                 _max - static_cast<double>(i) * _step, _kind,
                                 nullptr, 0, 0});
  }
  for (size_t i = _bins - 1; i-- > 0;) {
    _candidates->push_back(Split{false, _column,
                                 _max - static_cast<double>(i) * _step, _kind,
                                 nullptr, 0, 0});
  }
}

/// Where a pair's column is read from: none for a kind that is not a
/// numerical or discrete column of either table.
std::optional<ColumnRead> column_read(const descriptors::ColumnOfPair& _c,
                                      const helpers::DataFrameView& _population,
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

}  // namespace

void DecisionTreeNode::try_conditions(const TreeContext& _ctx,
                                      const helpers::DataFrameView& _population,
                                      const helpers::DataFrame& _peripheral,
                                      Iter _first, Iter _last,
                                      std::vector<Split>* _candidates) {
  const auto& su = *_ctx.same_units;
  const auto write = [&](const Split& _split) {
    set_values(_split, _population, _peripheral, su, _first, _last);
  };
  // Where the kind's walks read copies of the matches, a column is read
  // straight into them; the copy of the node's matches is made anew.
  auto& agg = *_ctx.aggregation;
  constexpr auto max_u32 = std::numeric_limits<std::uint32_t>::max();
  const bool reads_columns = agg.walks_values() &&
                             agg.workspace().num_rows() <= max_u32 &&
                             _peripheral.nrows() <= max_u32;
  agg.workspace().value_walk.copy_valid = false;
  const auto kind_of = [](const DataUsed _d) {
    Split split;
    split.data_used_ = _d;
    return split;
  };

  for (size_t i = 0; i < su.categorical_.size(); ++i) {
    if (skip_condition(_ctx)) {
      continue;
    }
    auto split = kind_of(DataUsed::same_units_categorical);
    split.column_used_ = i;
    write(split);
    try_categorical_values(_ctx, i, DataUsed::same_units_categorical, _first,
                           _last, _candidates);
  }
  const auto pairs = [&](const std::vector<descriptors::SameUnitPair>& _pairs,
                         const DataUsed _kind, const DataUsed _kind_ts,
                         const bool _discrete) {
    for (size_t i = 0; i < _pairs.size(); ++i) {
      if (skip_condition(_ctx)) {
        continue;
      }
      const auto kind =
          descriptors::SameUnits::is_ts(_population, _peripheral, _pairs, i)
              ? _kind_ts
              : _kind;
      if (reads_columns) {
        const auto first =
            column_read(_pairs[i].first, _population, _peripheral);
        const auto second =
            column_read(_pairs[i].second, _population, _peripheral);
        if (first && second) {
          try_column_values(_ctx, i, kind, _discrete, *first, *second,
                            _population, _first, _last, _candidates);
          continue;
        }
      }
      auto split = kind_of(kind);
      split.column_used_ = i;
      write(split);
      try_values(_ctx, i, kind, _discrete, _first, _last, _candidates);
    }
  };
  pairs(su.discrete_, DataUsed::same_units_discrete,
        DataUsed::same_units_discrete_ts, true);
  pairs(su.numerical_, DataUsed::same_units_numerical,
        DataUsed::same_units_numerical_ts, false);

  const auto categoricals =
      [&](const std::vector<helpers::Column<std::int32_t>>& _cols,
          const DataUsed _kind) {
        for (size_t i = 0; i < _cols.size(); ++i) {
          if (has_comparison_only(_cols[i].unit) || skip_condition(_ctx)) {
            continue;
          }
          if (reads_columns) {
            try_categorical_column(_ctx, i, _kind, _cols[i],
                                   _kind == DataUsed::categorical_output,
                                   _population, _first, _last, _candidates);
            continue;
          }
          auto split = kind_of(_kind);
          split.column_used_ = i;
          write(split);
          try_categorical_values(_ctx, i, _kind, _first, _last, _candidates);
        }
      };
  const auto columns = [&](const std::vector<helpers::Column<double>>& _cols,
                           const DataUsed _kind, const bool _discrete) {
    for (size_t i = 0; i < _cols.size(); ++i) {
      if (has_comparison_only(_cols[i].unit) || skip_condition(_ctx)) {
        continue;
      }
      if (reads_columns) {
        const ColumnRead read{&_cols[i],
                              _kind == DataUsed::numerical_output ||
                                  _kind == DataUsed::discrete_output};
        try_column_values(_ctx, i, _kind, _discrete, ColumnRead{}, read,
                          _population, _first, _last, _candidates);
        continue;
      }
      auto split = kind_of(_kind);
      split.column_used_ = i;
      write(split);
      try_values(_ctx, i, _kind, _discrete, _first, _last, _candidates);
    }
  };
  const auto texts = [&](const helpers::DataFrame& _df, const DataUsed _kind) {
    if (_df.text.empty()) {
      return;
    }
    write(kind_of(_kind));
    for (size_t i = 0; i < _df.text.size(); ++i) {
      if (skip_condition(_ctx)) {
        continue;
      }
      try_text_values(_ctx, _df, i, _kind, _first, _last, _candidates);
    }
  };
  categoricals(_peripheral.categoricals, DataUsed::categorical_input);
  columns(_peripheral.discretes, DataUsed::discrete_input, true);
  columns(_peripheral.numericals, DataUsed::numerical_input, false);
  texts(_peripheral, DataUsed::text_input);
  categoricals(_population.categoricals, DataUsed::categorical_output);
  columns(_population.discretes, DataUsed::discrete_output, true);
  columns(_population.numericals, DataUsed::numerical_output, false);
  texts(_population, DataUsed::text_output);

  if (_ctx.hp->delta_t_ > 0.0 && !skip_condition(_ctx)) {
    write(kind_of(DataUsed::time_stamps_window));
    try_window(_ctx, _first, _last, _candidates);
  }
}

template <class Index>
void DecisionTreeNode::try_items(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    const bool _has_matches,
    const std::shared_ptr<const std::vector<std::int32_t>>& _items,
    const Index& _index, std::vector<Split>* _candidates,
    const aggregations::GroupView* _view) {
  auto& agg = *_ctx.aggregation;
  auto& criterion = agg.criterion();
  const auto n = _items->size();
  const bool activate = !is_activated_;
  const auto add =
      [&](const bool _app,
          const std::shared_ptr<const std::vector<std::int32_t>>& _list,
          const size_t _begin, const size_t _end) {
        Split split;
        split.apply_from_above_ = _app;
        split.column_used_ = _column;
        split.data_used_ = _kind;
        split.categories_used_ = _list;
        split.categories_used_begin_ = _begin;
        split.categories_used_end_ = _end;
        _candidates->push_back(std::move(split));
      };
  // The walks read a copy of the node's matches where the kind allows it
  // (the same steps, in the same order, in sequence in memory).
  aggregations::GroupView made;
  const bool compact =
      _has_matches &&
      (_view != nullptr ||
       (agg.walks_values() &&
        agg.workspace().num_rows() <=
            std::numeric_limits<std::uint32_t>::max() &&
        aggregations::group_view(_index, &agg.workspace().group_walk, &made)));
  const aggregations::GroupView& view = _view != nullptr ? *_view : made;
  const auto walk = [&](const std::vector<std::int32_t>& _a,
                        const std::vector<std::int32_t>& _b,
                        const aggregations::Revert _revert) {
    if (!_has_matches) {
      for (size_t k = 0; k < 2 * n; ++k) {
        agg.stage(0.0, 0.0);
      }
      return;
    }
    if (compact) {
      agg.flip_groups_values(activate, true, _revert, _a.begin(), _a.end(),
                             view);
      agg.flip_groups_values(activate, false, _revert, _b.begin(), _b.end(),
                             view);
      return;
    }
    agg.flip_groups(activate, true, _revert, _a.begin(), _a.end(), _index);
    agg.flip_groups(activate, false, _revert, _b.begin(), _b.end(), _index);
  };

  for (const bool app : {false, true}) {
    for (size_t k = 0; k < n; ++k) {
      add(app, _items, k, k + 1);
    }
  }
  walk(*_items, *_items, aggregations::Revert::after_each);

  if (n <= 2 || !_ctx.hp->allow_sets_) {
    return;
  }
  // The items ranked by their own stages, best first; ties keep the
  // ascending order of the items, so every worker ranks alike.
  const auto e = criterion.storage_ix();
  const auto orders = criterion.argsort(e - 2 * n, e, 2);
  const auto ranked = [&](const std::vector<size_t>& _order) {
    auto list = std::make_shared<std::vector<std::int32_t>>();
    for (const auto k : _order) {
      list->push_back(_items->at(k));
    }
    return std::shared_ptr<const std::vector<std::int32_t>>(list);
  };
  const auto a = ranked(orders.at(0));
  const auto b = ranked(orders.at(1));
  for (size_t k = 1; k <= n; ++k) {
    add(false, a, 0, k);
  }
  for (size_t k = 1; k <= n; ++k) {
    add(true, b, 0, k);
  }
  walk(*a, *b, aggregations::Revert::accumulate);
}

void DecisionTreeNode::try_categorical_values(const TreeContext& _ctx,
                                              const size_t _column,
                                              const DataUsed _kind, Iter _first,
                                              Iter _last,
                                              std::vector<Split>* _candidates) {
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return _m->categorical_value >= 0;
  });
  _ctx.aggregation->workspace().value_walk.copy_valid = false;
  // The codes in match order, read once: the passes below read them in
  // sequence instead of through the scattered matches.
  std::vector<std::int32_t> codes;
  codes.reserve(static_cast<size_t>(mid - _first));
  double lo = 2147483647.0;
  double hi = -2147483648.0;
  for (auto it = _first; it != mid; ++it) {
    const auto c = (*it)->categorical_value;
    codes.push_back(c);
    lo = std::min(lo, static_cast<double>(c));
    hi = std::max(hi, static_cast<double>(c));
  }
  std::tie(lo, hi) = reduce_range(_ctx, lo, hi);
  if (hi < lo) {
    return;
  }
  const auto minimum = static_cast<std::int32_t>(lo);
  const auto range = static_cast<size_t>(hi - lo);
  containers::CategoryIndex index;
  index.minimum_ = minimum;
  index.indptr_.assign(range + 2, 0);
  std::vector<double> marks(range + 1, 0.0);
  for (const auto c : codes) {
    const auto k = static_cast<size_t>(c - minimum);
    ++index.indptr_[k + 1];
    marks[k] = 1.0;
  }
  for (size_t k = 1; k < index.indptr_.size(); ++k) {
    index.indptr_[k] += index.indptr_[k - 1];
  }
  index.matches_.assign(static_cast<size_t>(_last - _first), nullptr);
  auto next = index.indptr_;
  for (size_t i = 0; i < codes.size(); ++i) {
    const auto k = static_cast<size_t>(codes[i] - minimum);
    index.matches_[next[k]++] = _first[static_cast<std::ptrdiff_t>(i)];
  }
  std::copy(mid, _last,
            index.matches_.begin() +
                static_cast<std::ptrdiff_t>(index.indptr_.back()));
  _ctx.comm->all_reduce_max(&marks);
  auto items = std::make_shared<std::vector<std::int32_t>>();
  for (size_t k = 0; k < marks.size(); ++k) {
    if (marks[k] > 0.0) {
      items->push_back(minimum + static_cast<std::int32_t>(k));
    }
  }
  try_items(_ctx, _column, _kind, _first != _last, items, index, _candidates);
}

void DecisionTreeNode::try_categorical_column(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    const helpers::Column<std::int32_t>& _codes, const bool _by_population,
    const helpers::DataFrameView& _population, Iter _first, Iter _last,
    std::vector<Split>* _candidates) {
  // The steps of try_categorical_values, over the copies: the codes come
  // from the column by the copy's rows, the matches without a code move
  // behind the others (the same stable partition, which the copy follows),
  // and the index is the counting sort of the copy's rows and values.
  auto& ws = _ctx.aggregation->workspace();
  auto& w = ws.value_walk;
  auto& g = ws.group_walk;
  const auto n = static_cast<size_t>(_last - _first);
  copy_node(_first, n, &w);
#ifndef NDEBUG
  // The copy's states are the node's: every match of a node is on its side.
  for (auto it = _first; it != _last; ++it) {
    if ((*it)->activated != is_activated_) {
      throw std::logic_error("A match of a node is not on the node's side.");
    }
  }
#endif

  auto& bins = ws.root_bins;
  const bool shares = depth_ == 1 && bins.budget > 0;
  auto root = share_root(&bins, shares, static_cast<int>(_kind), _column, w);
  Workspace::RootBins::Entry* entry = root.entry;
  const bool hit = entry != nullptr;
  const auto order = std::move(root.order);

  auto* peripheral_rows = w.copy_peripheral.data();
  auto* population_rows = w.copy_population.data();
  auto* values = w.copy_values.data();
  const std::int32_t* column = _codes.data_ptr;
  const auto code = [&](const size_t _i) {
    return _by_population ? column[_population.row(population_rows[_i])]
                          : column[peripheral_rows[_i]];
  };
  w.node_codes.resize(n);
  auto* codes = w.node_codes.data();
  clear_nulls(&w);
  std::vector<std::uint32_t> nulls;
  size_t k = 0;
  const auto drop = [&](const size_t _i) {
    set_aside(_first, _i, &w, order ? &nulls : nullptr);
  };
  const auto keep = [&](const size_t _i) __attribute__((always_inline)) {
    move_up(_first, _i, k++, &w);
  };
  if (hit) {
    replay_nulls(entry->nulls, n, drop, keep);
  } else {
    constexpr size_t far = 48;
    for (size_t i = 0; i < n; ++i) {
      if (!_by_population && i + far < n) {
        __builtin_prefetch(column + peripheral_rows[i + far]);
      }
      const auto c = code(i);
      if (c < 0) {
        drop(i);
        continue;
      }
      codes[k] = c;
      keep(i);
    }
  }
  move_nulls_behind(_first, k, n, &w);
  if (order) {
    entry = keep_root_entry(&bins, static_cast<int>(_kind), _column, n, order,
                            std::move(nulls), 0);
  }

  // The range of the codes over all workers, in one meeting.
  double lo = 2147483647.0;
  double hi = -2147483648.0;
  if (hit) {
    lo = entry->lo;
    hi = -entry->neg_hi;
  } else {
    for (size_t i = 0; i < k; ++i) {
      lo = std::min(lo, static_cast<double>(codes[i]));
      hi = std::max(hi, static_cast<double>(codes[i]));
    }
  }
  const auto [min, max] = reduce_range(_ctx, lo, hi);
  const std::vector<double> reduced = {min, max};
  const bool reuse = hit && entry->reduced == reduced;
  if (entry && !reuse) {
    if (hit) {
      // Another worker's matches changed: the codes are read after all.
      for (size_t i = 0; i < k; ++i) {
        codes[i] = code(i);
      }
    }
    entry->lo = lo;
    entry->neg_hi = -hi;
    entry->reduced = reduced;
    entry->binned = false;
  }
  if (max < min) {
    return;
  }
  const auto minimum = static_cast<std::int32_t>(min);
  const auto range = static_cast<size_t>(max - min);

  g.rows.resize(n);
  g.values.resize(n);
  g.ids.resize(n);
  g.state.assign(n, static_cast<std::uint8_t>(is_activated_));
  g.initial.assign(n, static_cast<std::uint8_t>(is_activated_));
  g.log.clear();
  for (size_t i = 0; i < n; ++i) {
    g.ids[i] = static_cast<std::uint32_t>(i);
  }
  std::vector<double> marks;
  if (reuse) {
    if (!entry->binned) {
      throw std::logic_error("A kept index of a walk that had none.");
    }
    g.indptr = entry->offsets;
    marks = entry->marks;
    const auto* positions = entry->positions.data();
    for (size_t j = 0; j < k; ++j) {
      const auto i = positions[j];
      g.rows[j] = population_rows[i];
      g.values[j] = values[i];
    }
  } else {
    g.indptr.assign(range + 2, 0);
    marks.assign(range + 1, 0.0);
    for (size_t i = 0; i < k; ++i) {
      const auto c = static_cast<size_t>(codes[i] - minimum);
      ++g.indptr[c + 1];
      marks[c] = 1.0;
    }
    for (size_t c = 1; c < g.indptr.size(); ++c) {
      g.indptr[c] += g.indptr[c - 1];
    }
    w.next.assign(g.indptr.begin(), g.indptr.end());
    std::uint32_t* positions = nullptr;
    if (entry) {
      entry->positions.resize(k);
      positions = entry->positions.data();
    }
    for (size_t i = 0; i < k; ++i) {
      const auto pos = w.next[static_cast<size_t>(codes[i] - minimum)]++;
      g.rows[pos] = population_rows[i];
      g.values[pos] = values[i];
      if (positions) {
        positions[pos] = static_cast<std::uint32_t>(i);
      }
    }
    if (entry) {
      entry->offsets = g.indptr;
      entry->marks = marks;
      entry->binned = true;
      bins.bytes += k * sizeof(std::uint32_t) +
                    (g.indptr.size() + marks.size()) * sizeof(double);
    }
  }
  std::copy(population_rows + k, population_rows + n,
            g.rows.begin() + static_cast<std::ptrdiff_t>(k));
  std::copy(values + k, values + n,
            g.values.begin() + static_cast<std::ptrdiff_t>(k));

  _ctx.comm->all_reduce_max(&marks);
  auto items = std::make_shared<std::vector<std::int32_t>>();
  for (size_t c = 0; c < marks.size(); ++c) {
    if (marks[c] > 0.0) {
      items->push_back(minimum + static_cast<std::int32_t>(c));
    }
  }
  aggregations::GroupView view;
  view.rows = g.rows.data();
  view.values = g.values.data();
  view.ids = g.ids.data();
  view.size = n;
  view.entry_rows = view.rows;
  view.entry_values = view.values;
  view.entry_ids = view.ids;
  view.indptr = g.indptr.data();
  view.num_groups = g.indptr.size() - 1;
  view.minimum = minimum;
  view.state = g.state.data();
  view.initial = g.initial.data();
  view.log = &g.log;
  const containers::CategoryIndex unused;
  try_items(_ctx, _column, _kind, _first != _last, items, unused, _candidates,
            &view);
}

void DecisionTreeNode::try_text_values(const TreeContext& _ctx,
                                       const helpers::DataFrame& _df,
                                       const size_t _column,
                                       const DataUsed _kind, Iter _first,
                                       Iter _last,
                                       std::vector<Split>* _candidates) {
  const auto words = _df.word_indices.at(_column);
  if (!words) {
    throw std::runtime_error("The text column '" + _df.text.at(_column).name +
                             "' has no index of words.");
  }
  const auto vocab = words->size();
  const auto ndocs = words->nrows();
  // The matches ordered by their text's row, ascending, and in node order
  // within a row.
  std::vector<std::pair<size_t, size_t>> order;
  order.reserve(static_cast<size_t>(_last - _first));
  for (auto it = _first; it != _last; ++it) {
    const auto d = static_cast<size_t>((*it)->categorical_value);
    if (d >= ndocs) {
      throw std::runtime_error("A text row outside the index of words.");
    }
    order.emplace_back(d, static_cast<size_t>(it - _first));
  }
  if (ndocs <= 4 * order.size()) {
    // A counting sort by row, which keeps the node order within a row: the
    // order that sorting the pairs gives, at the cost of the matches.
    std::vector<size_t> start(ndocs + 1, 0);
    for (const auto& o : order) {
      ++start[o.first + 1];
    }
    for (size_t d = 1; d < start.size(); ++d) {
      start[d] += start[d - 1];
    }
    std::vector<std::pair<size_t, size_t>> sorted(order.size());
    for (const auto& o : order) {
      sorted[start[o.first]++] = o;
    }
    order = std::move(sorted);
  } else {
    std::sort(order.begin(), order.end());
  }
  containers::WordIndex index;
  index.matches_.reserve(order.size());
  for (const auto& [d, i] : order) {
    index.matches_.push_back(_first[static_cast<std::ptrdiff_t>(i)]);
  }
  // The matches of every word, grouped by word: per word the rows
  // ascending, per row the node order. A null text holds no word.
  std::vector<double> marks(vocab, 0.0);
  index.word_indptr_.assign(vocab + 1, 0);
  // Whether each match's text is null, read once per row: the matches of a
  // row stand together, and reading a text copies it.
  std::vector<char> null_text(order.size(), 0);
  for (size_t j = 0; j < order.size(); ++j) {
    null_text[j] =
        j > 0 && order[j].first == order[j - 1].first
            ? null_text[j - 1]
            : static_cast<char>(text_is_null(_df, _column, order[j].first));
  }
  for (size_t j = 0; j < order.size(); ++j) {
    const auto d = order[j].first;
    if (null_text[j]) {
      continue;
    }
    for (const auto w : words->range(d)) {
      const auto k = static_cast<size_t>(w);
      ++index.word_indptr_[k + 1];
      marks[k] = 1.0;
    }
  }
  _ctx.comm->all_reduce_max(&marks);
  auto items = std::make_shared<std::vector<std::int32_t>>();
  for (size_t w = 0; w < marks.size(); ++w) {
    if (marks[w] > 0.0) {
      items->push_back(static_cast<std::int32_t>(w));
    }
  }
  if (items->empty()) {
    return;
  }
  for (size_t w = 1; w < index.word_indptr_.size(); ++w) {
    index.word_indptr_[w] += index.word_indptr_[w - 1];
  }
  index.word_matches_.assign(index.word_indptr_.back(), nullptr);
  const bool ids = order.size() <= std::numeric_limits<std::uint32_t>::max();
  if (ids) {
    index.word_ids_.assign(index.word_indptr_.back(), 0);
  }
  auto next = index.word_indptr_;
  for (size_t j = 0; j < order.size(); ++j) {
    const auto d = order[j].first;
    if (null_text[j]) {
      continue;
    }
    for (const auto w : words->range(d)) {
      const auto e = next[static_cast<size_t>(w)]++;
      index.word_matches_[e] = index.matches_[j];
      if (ids) {
        index.word_ids_[e] = static_cast<std::uint32_t>(j);
      }
    }
  }
  try_items(_ctx, _column, _kind, _first != _last, items, index, _candidates);
}

void DecisionTreeNode::try_values(const TreeContext& _ctx, const size_t _column,
                                  const DataUsed _kind, const bool _discrete,
                                  Iter _first, Iter _last,
                                  std::vector<Split>* _candidates) {
  auto& agg = *_ctx.aggregation;
  if (agg.walks_values() &&
      agg.workspace().num_rows() <= std::numeric_limits<std::uint32_t>::max()) {
    try_values_compact(_ctx, _column, _kind, _discrete, _first, _last,
                       _candidates);
    return;
  }
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return !containers::is_null(_m->numerical_value);
  });
  agg.workspace().value_walk.copy_valid = false;
  // The range and the number of values with a value, in one meeting.
  std::vector<double> range = {max_double, max_double,
                               static_cast<double>(mid - _first)};
  for (auto it = _first; it != mid; ++it) {
    const double v = (*it)->numerical_value;
    range[0] = std::min(range[0], v);
    range[1] = std::min(range[1], -v);
  }
  _ctx.comm->all_reduce_min_sum(&range, 2);
  const double min = range[0];
  const double max = -range[1];
  auto b = static_cast<size_t>(std::sqrt(range[2]) * _ctx.hp->grid_factor_);
  b = std::clamp<size_t>(b, 1, max_bins);
  std::vector<Match*> work(_first, _last);
  std::vector<size_t> offsets;
  double step = 0.0;
  if (min < max) {
    step = (max - min) / static_cast<double>(b);
    if (_discrete) {
      step = std::ceil(step);
    }
    offsets = make_bins(_first, mid, _last, &work, min, max, step);
  }
  const auto s = offsets.size();
  if (s <= 1) {
    return;
  }
  push_thresholds(_column, _kind, max, step, s, _candidates);
  auto& criterion = agg.criterion();
  const bool activate = !is_activated_;
  const auto begin = work.begin();
  const auto end = work.end();
  const auto nulls = begin + offsets.back();
  for (const bool from_above : {true, false}) {
    if (is_activated_) {
      // Every threshold condition sends the nulls to the inactive side.
      agg.flip(false, nulls, end);
    }
    // A worker without values here still counts its null matches on the
    // side the walk leaves them, so that the counts do not depend on how
    // the rows are spread over the workers.
    agg.flip_bins(activate, from_above, offsets, begin, end);
    agg.revert_to_commit();
    criterion.revert_to_commit();
  }
}

void DecisionTreeNode::try_values_compact(const TreeContext& _ctx,
                                          const size_t _column,
                                          const DataUsed _kind,
                                          const bool _discrete, Iter _first,
                                          Iter _last,
                                          std::vector<Split>* _candidates) {
  // The walks of try_values, over a copy of the node's matches in bin order
  // that holds only what a step reads (rows and aggregated values): each
  // match is read once per column instead of once per pass and walk, and
  // the walks read memory in sequence. The matches, the candidates and the
  // stages come out as those of the walks over the matches themselves.
  auto& w = _ctx.aggregation->workspace().value_walk;
  const auto n = static_cast<size_t>(_last - _first);
  w.node_rows.resize(n);
  w.node_values.resize(n);
  w.node_tested.resize(n);
  w.null_rows.clear();
  w.null_values.clear();
  w.null_matches.clear();
  // The matches with a value to test first, in their order, then the
  // others in theirs (a stable partition), with what the walks read.
  constexpr std::ptrdiff_t ahead = 16;
  size_t k = 0;
  for (auto it = _first; it != _last; ++it) {
    if (_last - it > ahead) {
      __builtin_prefetch(*(it + ahead));
    }
    Match* m = *it;
    const double v = m->numerical_value;
    const auto r = static_cast<std::uint32_t>(m->ix_population_row);
    if (containers::is_null(v)) {
      w.null_rows.push_back(r);
      w.null_values.push_back(m->value);
      w.null_matches.push_back(m);
      continue;
    }
    w.node_rows[k] = r;
    w.node_values[k] = m->value;
    w.node_tested[k] = v;
    _first[static_cast<std::ptrdiff_t>(k)] = m;
    ++k;
  }
  std::copy(w.null_matches.begin(), w.null_matches.end(),
            _first + static_cast<std::ptrdiff_t>(k));
  if (k < n) {
    w.copy_valid = false;
  }
  std::copy(w.null_rows.begin(), w.null_rows.end(),
            w.node_rows.begin() + static_cast<std::ptrdiff_t>(k));
  std::copy(w.null_values.begin(), w.null_values.end(),
            w.node_values.begin() + static_cast<std::ptrdiff_t>(k));
  walk_thresholds(
      _ctx, _column, _kind, _discrete, k, n, w.node_rows.data(),
      w.node_values.data(), _candidates, nullptr, false, [] {}, std::nullopt);
}

void DecisionTreeNode::try_column_values(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    const bool _discrete, const ColumnRead& _first_column,
    const ColumnRead& _second_column, const helpers::DataFrameView& _population,
    Iter _first, Iter _last, std::vector<Split>* _candidates) {
  // try_values_compact for a column of either table, read straight from
  // the column into the copies: the node's matches are copied once (their
  // rows and values, in node order) for all its columns, so that a column
  // reads no match.
  auto& ws = _ctx.aggregation->workspace();
  auto& w = ws.value_walk;
  const auto n = static_cast<size_t>(_last - _first);
  copy_node(_first, n, &w);

  // At a root, the walk that an earlier candidate tree made over the same
  // matches in the same order gives the partition and the bins; otherwise
  // a new entry keeps them for the later trees, while the budget allows.
  auto& bins = ws.root_bins;
  const bool shares = depth_ == 1 && bins.budget > 0 &&
                      n <= std::numeric_limits<std::uint32_t>::max();
  auto root = share_root(&bins, shares, static_cast<int>(_kind), _column, w);
  Workspace::RootBins::Entry* entry = root.entry;
  const bool hit = entry != nullptr;
  const auto order = std::move(root.order);

  w.node_tested.resize(n);
  clear_nulls(&w);
  std::vector<std::uint32_t> nulls;
  size_t k = 0;
  const auto* peripheral_rows = w.copy_peripheral.data();
  const auto* population_rows = w.copy_population.data();
  // Match i leaves the values to test for the tail, or moves up to place
  // k: the same stable partition as the matches', which the copy follows.
  const auto drop = [&](const size_t _i) {
    set_aside(_first, _i, &w, order ? &nulls : nullptr);
  };
  // Inlined into the loops below: it is a step per match.
  const auto keep = [&](const size_t _i) __attribute__((always_inline)) {
    move_up(_first, _i, k++, &w);
  };
  // The range of the values to test, taken as they are written (in the
  // order and with the operations of walk_thresholds' own loop).
  double lo = max_double;
  double neg_hi = max_double;
  const auto take = [&](const double _v) __attribute__((always_inline)) {
    lo = std::min(lo, _v);
    neg_hi = std::min(neg_hi, -_v);
  };
  // The switch on the column's table outside the loop.
  const auto split = [&](const auto& _read) {
    for (size_t i = 0; i < n; ++i) {
      const double v = _read(i);
      if (containers::is_null(v)) {
        drop(i);
        continue;
      }
      w.node_tested[k] = v;
      take(v);
      keep(i);
    }
  };
  constexpr size_t ahead = 16;
  const auto read = [&](const ColumnRead& _c, const size_t _i) {
    return _c.by_population ? (*_c.column)[_population.row(population_rows[_i])]
                            : (*_c.column)[peripheral_rows[_i]];
  };
  const auto fetch = [&](const ColumnRead& _c, const size_t _i) {
    if (!_c.by_population && _i + ahead < n) {
      __builtin_prefetch(&(*_c.column)[peripheral_rows[_i + ahead]]);
    }
  };
  const ColumnRead& b = _second_column;
  const ColumnRead& a = _first_column;
  // A pair's difference, as a match's own value is written.
  const auto tested = [&](const size_t _i) {
    if (!a.column) {
      fetch(b, _i);
      return read(b, _i);
    }
    fetch(a, _i);
    fetch(b, _i);
    return read(b, _i) - read(a, _i);
  };
  if (hit && entry->nulls.empty()) {
    // Every match keeps its place.
    k = n;
  } else if (hit) {
    replay_nulls(entry->nulls, n, drop, keep);
  } else if (!a.column && !b.by_population) {
    // The common case, with what the loop reads in locals: a column of
    // the peripheral table, read by row in node order (reads scattered
    // over the column, fetched well ahead).
    const double* column = b.column->data_ptr;
    double* out = w.node_tested.data();
    constexpr size_t far = 48;
    for (size_t i = 0; i < n; ++i) {
      if (i + far < n) {
        __builtin_prefetch(column + peripheral_rows[i + far]);
      }
      const double v = column[peripheral_rows[i]];
      if (containers::is_null(v)) {
        drop(i);
        continue;
      }
      out[k] = v;
      take(v);
      keep(i);
    }
  } else {
    // A column of the population or a pair's difference, with what the
    // loop reads in locals as above: each side by its table's rows (the
    // switch on the table outside the loop), the peripheral ones fetched
    // well ahead.
    const auto with_side = [&](const ColumnRead& _c, const auto& _f) {
      if (_c.by_population) {
        _f(RowReads<true>{_c.column->data_ptr, population_rows,
                          _population.rows->data()});
      } else {
        _f(RowReads<false>{_c.column->data_ptr, peripheral_rows, nullptr});
      }
    };
    constexpr size_t far = 48;
    with_side(b, [&](const auto& _second) {
      if (!a.column) {
        split([&](const size_t _i) __attribute__((always_inline)) {
          if (_i + far < n) {
            _second.fetch(_i + far);
          }
          return _second.at(_i);
        });
        return;
      }
      with_side(a, [&](const auto& _first_side) {
        split([&](const size_t _i) __attribute__((always_inline)) {
          if (_i + far < n) {
            _first_side.fetch(_i + far);
            _second.fetch(_i + far);
          }
          return _second.at(_i) - _first_side.at(_i);
        });
      });
    });
  }
  move_nulls_behind(_first, k, n, &w);
  if (order) {
    entry = keep_root_entry(&bins, static_cast<int>(_kind), _column, n, order,
                            std::move(nulls), k);
  }
  // The values to test, read only when the kept bins do not hold.
  const auto fill_tested = [&] {
    for (size_t i = 0; i < k; ++i) {
      w.node_tested[i] = tested(i);
    }
  };
  // The copy now holds the rows and values in the order the walks take.
  walk_thresholds(_ctx, _column, _kind, _discrete, k, n,
                  w.copy_population.data(), w.copy_values.data(), _candidates,
                  entry, hit, fill_tested,
                  hit ? std::nullopt
                      : std::optional<std::pair<double, double>>({lo, neg_hi}));
}

void DecisionTreeNode::walk_thresholds(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    const bool _discrete, const size_t _k, const size_t _n,
    const std::uint32_t* _rows, const double* _values,
    std::vector<Split>* _candidates, Workspace::RootBins::Entry* _kept,
    const bool _hit, const std::function<void()>& _fill_tested,
    const std::optional<std::pair<double, double>>& _range) {
  auto& agg = *_ctx.aggregation;
  auto& w = agg.workspace().value_walk;
  const size_t k = _k;
  const size_t n = _n;
  const double* tested = w.node_tested.data();
  // The range and the number of values with a value, in one meeting.
  double lo = max_double;
  double neg_hi = max_double;
  if (_hit) {
    lo = _kept->lo;
    neg_hi = _kept->neg_hi;
  } else if (_range) {
    std::tie(lo, neg_hi) = *_range;
  } else {
    for (size_t i = 0; i < k; ++i) {
      lo = std::min(lo, tested[i]);
      neg_hi = std::min(neg_hi, -tested[i]);
    }
  }
  std::vector<double> range = {lo, neg_hi, static_cast<double>(k)};
  _ctx.comm->all_reduce_min_sum(&range, 2);
  // The kept bins hold where all workers agree on the range as before.
  const bool reuse = _hit && _kept->reduced == range;
  if (_kept && !reuse) {
    if (_hit) {
      _fill_tested();
    }
    _kept->lo = lo;
    _kept->neg_hi = neg_hi;
    _kept->reduced = range;
    _kept->binned = false;
  }
  const double min = range[0];
  const double max = -range[1];
  auto b = static_cast<size_t>(std::sqrt(range[2]) * _ctx.hp->grid_factor_);
  b = std::clamp<size_t>(b, 1, max_bins);
  if (!(min < max)) {
    return;
  }
  double step = (max - min) / static_cast<double>(b);
  if (_discrete) {
    step = std::ceil(step);
  }
  if (step <= 0.0) {
    return;
  }
  w.binned.resize(n);
  auto* binned = w.binned.data();
  std::vector<size_t> offsets;
  if (reuse) {
    if (!_kept->binned) {
      throw std::logic_error("Kept bins of a walk that had none.");
    }
    offsets = _kept->offsets;
    // The counting sort's result, gathered (from memory on a large node:
    // the reads are fetched far ahead).
    const auto* positions = _kept->positions.data();
    constexpr size_t ahead = 64;
    for (size_t j = 0; j < k; ++j) {
      if (j + ahead < k) {
        __builtin_prefetch(_values + positions[j + ahead]);
        __builtin_prefetch(_rows + positions[j + ahead]);
      }
      const auto i = positions[j];
      binned[j] = aggregations::RowValue{_values[i], _rows[i]};
    }
  } else {
    // The counting sort of make_bins, over the copies.
    const auto m = static_cast<size_t>((max - min) / step);
    offsets.assign(m + 2, 0);
    w.node_bins.resize(k);
    for (size_t i = 0; i < k; ++i) {
      const auto bin =
          std::min(static_cast<size_t>((max - tested[i]) / step), m);
      w.node_bins[i] = static_cast<std::uint32_t>(bin);
      ++offsets[bin + 1];
    }
    for (size_t j = 1; j < offsets.size(); ++j) {
      offsets[j] += offsets[j - 1];
    }
    w.next.assign(offsets.begin(), offsets.end());
    std::uint32_t* positions = nullptr;
    if (_kept) {
      _kept->positions.resize(k);
      positions = _kept->positions.data();
    }
    // The stores go to as many places as there are bins; on a large node
    // each new line of bin order comes from memory before it is written,
    // so the line that a store further on writes is fetched ahead, at the
    // place its bin's next entry has now (the same line or a neighbour).
    constexpr size_t ahead = 32;
    const auto* node_bins = w.node_bins.data();
    auto* next = w.next.data();
    for (size_t i = 0; i < k; ++i) {
      if (i + ahead < k) {
        __builtin_prefetch(binned + next[node_bins[i + ahead]], 1);
      }
      const auto pos = next[node_bins[i]]++;
      binned[pos] = aggregations::RowValue{_values[i], _rows[i]};
      if (positions) {
        positions[pos] = static_cast<std::uint32_t>(i);
      }
    }
    if (_kept) {
      _kept->offsets = offsets;
      _kept->binned = true;
    }
  }
  for (size_t i = k; i < n; ++i) {
    binned[i] = aggregations::RowValue{_values[i], _rows[i]};
  }
  const auto s = offsets.size();
  push_thresholds(_column, _kind, max, step, s, _candidates);
  auto& criterion = agg.criterion();
  const bool activate = !is_activated_;
  for (const bool from_above : {true, false}) {
    if (is_activated_) {
      // Every threshold condition sends the nulls to the inactive side.
      agg.flip_values(false, binned + k, n - k);
    }
    agg.flip_bins_values(activate, from_above, offsets, binned, n);
    agg.revert_to_commit();
    criterion.revert_to_commit();
  }
}

void DecisionTreeNode::try_window(const TreeContext& _ctx, Iter _first,
                                  Iter _last, std::vector<Split>* _candidates) {
  const double delta = _ctx.hp->delta_t_;
  // A NaN time difference is null: it lies in no window.
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return !containers::is_null(_m->numerical_value);
  });
  _ctx.aggregation->workspace().value_walk.copy_valid = false;
  const auto [min, max] = find_min_max(_ctx, _first, mid);
  if (!(min <= max) || (max - min) / delta + 1.0 > 1000000.0) {
    return;
  }
  std::vector<Match*> work;
  const auto offsets = make_bins(_first, mid, _last, &work, min, max, delta);
  const auto s = offsets.size();
  if (s <= 1) {
    return;
  }
  for (const bool app : {true, false}) {
    for (size_t i = 1; i < s; ++i) {
      _candidates->push_back(
          Split{app, 0, max - static_cast<double>(i - 1) * delta,
                DataUsed::time_stamps_window, nullptr, 0, 0});
    }
  }
  auto& agg = *_ctx.aggregation;
  if (_first == _last) {
    for (size_t i = 0; i < 2 * (s - 1); ++i) {
      agg.stage(0.0, 0.0);
    }
    agg.revert_to_commit();
    agg.criterion().revert_to_commit();
    return;
  }
  const bool activate = !is_activated_;
  agg.flip_windows(activate, true, offsets, work.begin(), work.end());
  agg.flip_windows(activate, false, offsets, work.begin(), work.end());
}

}  // namespace decisiontrees
}  // namespace quillan
