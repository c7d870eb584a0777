// The split search's passes over values: the thresholds of numerical and
// discrete columns and of same-unit differences, and the time windows.
#include "quillan/decisiontrees/DecisionTree.hpp"
#include "quillan/decisiontrees/SearchSupport.hpp"

namespace quillan {
namespace decisiontrees {

using namespace search;

void DecisionTreeNode::try_values(const TreeContext& _ctx, const size_t _column,
                                  const DataUsed _kind, const bool _discrete,
                                  Iter _first, Iter _last,
                                  Candidates* _candidates) {
  auto& agg = *_ctx.aggregation;
  if (agg.walks_values() &&
      agg.workspace().num_rows() <= std::numeric_limits<std::uint32_t>::max()) {
    try_values_compact(_ctx, _column, _kind, _discrete, _first, _last,
                       _candidates);
    return;
  }
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return !aggregations::is_null(_m->numerical_value);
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
  _candidates->push_thresholds(_column, _kind, max, step, s);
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
                                          Iter _last, Candidates* _candidates) {
  // The walks of try_values, over a copy of the node's matches in bin order
  // that holds only what a step reads (rows and aggregated values): each
  // match is read once per column instead of once per pass and walk, and
  // the walks read memory in sequence. The matches, the candidates and the
  // stages come out as those of the walks over the matches themselves.
  auto& w = _ctx.aggregation->workspace().value_walk;
  const auto n = static_cast<size_t>(_last - _first);
  make_room(&w.node_rows, n);
  make_room(&w.node_values, n);
  make_room(&w.node_tested, n);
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
    if (aggregations::is_null(v)) {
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
      w.node_values.data(), _candidates, nullptr, false, [] {}, std::nullopt,
      nullptr);
}

void DecisionTreeNode::try_column_values(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    const bool _discrete, const ColumnRead& _first_column,
    const ColumnRead& _second_column, const helpers::DataFrameView& _population,
    Iter _first, Iter _last, Candidates* _candidates,
    std::optional<BinsToWalk>* _pending) {
  // try_values_compact for a column of either table, read straight from
  // the column into the copies: the node's matches are copied once (their
  // rows and values, in node order) for all its columns, so that a column
  // reads no match.
  auto& ws = _ctx.aggregation->workspace();
  auto& w = ws.value_walk;
  const auto n = static_cast<size_t>(_last - _first);
  copy_node(_first, n, &w,
            _ctx.aggregation->walks_places() ? ws.records_begin : nullptr);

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

  make_room(&w.node_tested, n);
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
  // The switch on the column's table outside the loop.
  const auto split = [&](const auto& _read) __attribute__((always_inline)) {
    k = keep_read(
        _first, n, &w, w.node_tested.data(), _read,
        [](const double _v) { return !aggregations::is_null(_v); }, drop);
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
    constexpr size_t far = 48;
    split([&](const size_t _i) __attribute__((always_inline)) {
      __builtin_prefetch(column + peripheral_rows[std::min(_i + far, n - 1)]);
      return column[peripheral_rows[_i]];
    });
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
  // The range of the values to test, taken after the loops above (in the
  // order and with the operations of walk_thresholds' own): taken in them,
  // over the call that sets a match aside, it would go through memory at
  // every step.
  double lo = max_double;
  double neg_hi = max_double;
  if (!hit) {
    std::tie(lo, neg_hi) = take_range(w.node_tested.data(), k, lo, neg_hi);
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
                      : std::optional<std::pair<double, double>>({lo, neg_hi}),
                  _pending);
}

void DecisionTreeNode::walk_thresholds(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    const bool _discrete, const size_t _k, const size_t _n,
    const std::uint32_t* _rows, const double* _values, Candidates* _candidates,
    Workspace::RootBins::Entry* _kept, const bool _hit,
    const std::function<void()>& _fill_tested,
    const std::optional<std::pair<double, double>>& _range,
    std::optional<BinsToWalk>* _pending) {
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
    std::tie(lo, neg_hi) = take_range(tested, k, lo, neg_hi);
  }
  std::vector<double> range = {lo, neg_hi, static_cast<double>(k)};
  meet_over_range(_ctx, &range, _pending);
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
  make_room(&w.binned, n);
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
    with_fetches(
        k, 64,
        [&](const size_t _j) __attribute__((always_inline)) {
          __builtin_prefetch(_values + positions[_j]);
          __builtin_prefetch(_rows + positions[_j]);
        },
        [&](const size_t _j) __attribute__((always_inline)) {
          const auto i = positions[_j];
          binned[_j] = aggregations::RowValue{_values[i], _rows[i]};
        });
  } else {
    // The counting sort of make_bins, over the copies.
    const auto m = static_cast<size_t>((max - min) / step);
    offsets.assign(m + 2, 0);
    make_room(&w.node_bins, k);
    count_bins(tested, k, max, step, m, w.node_bins.data(), &offsets);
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
    const auto* node_bins = w.node_bins.data();
    auto* next = w.next.data();
    const auto scatter = [&]<bool kKeeps>() __attribute__((always_inline)) {
      with_fetches(
          k, 32,
          [&](const size_t _i) __attribute__((always_inline)) {
            __builtin_prefetch(binned + next[node_bins[_i]], 1);
          },
          [&](const size_t _i) __attribute__((always_inline)) {
            const auto pos = next[node_bins[_i]]++;
            binned[pos] = aggregations::RowValue{_values[_i], _rows[_i]};
            if constexpr (kKeeps) {
              positions[pos] = static_cast<std::uint32_t>(_i);
            }
          });
    };
    // The test whether the positions are kept outside of the loop.
    if (positions) {
      scatter.template operator()<true>();
    } else {
      scatter.template operator()<false>();
    }
    if (_kept) {
      _kept->offsets = offsets;
      _kept->binned = true;
    }
  }
  for (size_t i = k; i < n; ++i) {
    binned[i] = aggregations::RowValue{_values[i], _rows[i]};
  }
  _candidates->push_thresholds(_column, _kind, max, step, offsets.size());
  if (_pending) {
    *_pending = BinsToWalk{std::move(offsets), k, n};
    return;
  }
  std::optional<BinsToWalk> now = BinsToWalk{std::move(offsets), k, n};
  walk_bins(_ctx, &now);
}

void DecisionTreeNode::meet_over_range(const TreeContext& _ctx,
                                       std::vector<double>* _range,
                                       std::optional<BinsToWalk>* _pending) {
  if (_pending) {
    const auto posted = _ctx.comm->post_min_sum(*_range, 2);
    walk_bins(_ctx, _pending);
    _ctx.comm->collect(posted, _range);
  } else {
    _ctx.comm->all_reduce_min_sum(_range, 2);
  }
}

void DecisionTreeNode::walk_bins(const TreeContext& _ctx,
                                 std::optional<BinsToWalk>* _pending) {
  if (!*_pending) {
    return;
  }
  const auto bins = std::move(**_pending);
  _pending->reset();
  auto& agg = *_ctx.aggregation;
  const auto* binned = agg.workspace().value_walk.binned.data();
  auto& criterion = agg.criterion();
  const bool activate = !is_activated_;
  for (const bool from_above : {true, false}) {
    if (is_activated_) {
      // Every threshold condition sends the nulls to the inactive side.
      agg.flip_values(false, binned + bins.k, bins.n - bins.k);
    }
    agg.flip_bins_values(activate, from_above, bins.offsets, binned, bins.n);
    agg.revert_to_commit();
    criterion.revert_to_commit();
  }
}

void DecisionTreeNode::try_window(const TreeContext& _ctx, Iter _first,
                                  Iter _last, Candidates* _candidates) {
  const double delta = _ctx.hp->delta_t_;
  // A NaN time difference is null: it lies in no window.
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return !aggregations::is_null(_m->numerical_value);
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
