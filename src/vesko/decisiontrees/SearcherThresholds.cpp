// The threshold walks of a node's split search: numerical, discrete and
// subfeature columns and same-unit differences, each walk's values sorted
// into buckets, the walks that wait for each other scored in groups.
#include "vesko/decisiontrees/Searcher.hpp"

namespace vesko {
namespace decisiontrees {
namespace search {

void Searcher::thresholds(const DataUsed _kind, const size_t _col, const size_t,
                          const bool _discrete) {
  const auto& out = *ctx_.output;
  if (_kind == DataUsed::subfeatures) {
    const auto* sub = ctx_.subfeatures;
    threshold(_kind, _col, 0, false, [sub, _col](const Match& _m) {
      return sub->value(_col, _m.ix_input);
    });
    return;
  }
  if (_kind == DataUsed::discrete_input || _kind == DataUsed::numerical_input) {
    const auto& in = *ctx_.input;
    const auto* d = (_discrete ? in.discretes : in.numericals)[_col].data_ptr;
    threshold(
        _kind, _col, 0, _discrete,
        [d](const Match& _m) { return d[_m.ix_input]; },
        [d](const Match& _m) { __builtin_prefetch(d + _m.ix_input); });
    return;
  }
  const auto& odf = out.df();
  const auto* d = (_discrete ? odf.discretes : odf.numericals)[_col].data_ptr;
  threshold(_kind, _col, 0, _discrete,
            [d, &out](const Match& _m) { return d[out.row(_m.ix_output)]; });
}

void Searcher::same_units(const size_t _i, const size_t _j,
                          const bool _discrete) {
  const auto& out = *ctx_.output;
  const auto& a_col =
      (_discrete ? out.df().discretes : out.df().numericals)[_i];
  const auto& b_col =
      (_discrete ? ctx_.input->discretes : ctx_.input->numericals)[_j];
  const bool ts = contains(a_col.unit, "time stamp") &&
                  !contains(a_col.name, _discrete ? "$KELTO_ROWID" : "rowid");
  const auto kind = _discrete ? (ts ? DataUsed::same_units_discrete_ts
                                    : DataUsed::same_units_discrete)
                              : (ts ? DataUsed::same_units_numerical_ts
                                    : DataUsed::same_units_numerical);
  const auto* a = a_col.data_ptr;
  const auto* b = b_col.data_ptr;
  threshold(
      kind, _i, _j, _discrete,
      [a, b, &out](const Match& _m) {
        return a[out.row(_m.ix_output)] - b[_m.ix_input];
      },
      [b](const Match& _m) { __builtin_prefetch(b + _m.ix_input); });
}

template <class R>
void Searcher::sort_records(const Walk& _w, const size_t _n, const R& _read,
                            std::vector<std::uint32_t>* _order,
                            std::vector<size_t>* _bounds) const {
  const auto num = _w.cvs.size();
  thread_local std::vector<std::uint32_t> buckets;
  buckets.resize(_n);
  auto& bounds = *_bounds;
  bounds.assign(num + 1, 0);
  // The values pass through a small piece of memory, a piece at a time.
  constexpr size_t kPiece = 1024;
  double values[kPiece];
  for (size_t first = 0; first < _n; first += kPiece) {
    const auto last = std::min(_n, first + kPiece);
    _read(first, last, values);
    for (size_t i = first; i < last; ++i) {
      const auto b = bucket_of(_w, values[i - first]);
      buckets[i] = static_cast<std::uint32_t>(b);
      ++bounds[b + 1];
    }
  }
  for (size_t k = 0; k < num; ++k) {
    bounds[k + 1] += bounds[k];
  }
  auto next = bounds;
  _order->resize(_n);
  const auto& pos = buffers().positions;
  for (size_t i = 0; i < _n; ++i) {
    (*_order)[next[buckets[i]]++] = pos[i];
  }
}

void Searcher::sort_records(const Walk& _w, std::vector<std::uint32_t>* _order,
                            std::vector<size_t>* _bounds) const {
  sort_records(
      _w, static_cast<size_t>(end_ - begin_),
      [&](const size_t _i, const size_t _j, double* _out) {
        _w.read(begin_ + _i, begin_ + _j, _out);
      },
      _order, _bounds);
}

template <class K>
size_t Searcher::keep_first_of(double* _values, const K& _keep) {
  auto& pos = buffers().positions;
  return learners::partition_along(static_cast<size_t>(end_ - begin_), _values,
                                   _keep,
                                   [&](const size_t _i, const size_t _j) {
                                     std::swap(begin_[_i], begin_[_j]);
                                     std::swap(pos[_i], pos[_j]);
                                   });
}

void Searcher::run_walks() {
  if (walks_.empty()) {
    return;
  }
  auto walks = std::move(walks_);
  walks_.clear();
  const auto size = static_cast<size_t>(end_ - begin_);
  const auto num = walks.size();
  std::vector<double> ranges(3 * num);
  values_.resize(size);
  for (size_t k = 0; k < num; ++k) {
    walks[k].read(begin_, end_, values_.data());
    double min = kMax;
    double max = -kMax;
    size_t count = 0;
    for (size_t i = 0; i < size; ++i) {
      const double v = values_[i];
      if (!kept(v)) {
        continue;
      }
      ++count;
      if (v <= kMax) {
        min = std::min(min, v);
        max = std::max(max, v);
      }
    }
    walks[k].in_order = count == size;
    ranges[2 * k] = min;
    ranges[2 * k + 1] = -max;
    ranges[2 * num + k] = static_cast<double>(count);
  }
  { ctx_.comm->all_reduce_min_sum(&ranges, 2 * num); }
  double largest = 0.0;
  for (size_t k = 0; k < num; ++k) {
    auto& w = walks[k];
    const double min = ranges[2 * k];
    const double max = -ranges[2 * k + 1];
    const double count = ranges[2 * num + k];
    largest = std::max(largest, count);
    w.cvs = DecisionTreeNode::critical_values(min, max, count, w.discrete);
    if (w.cvs.empty()) {
      continue;
    }
    w.max = max;
    w.step = max - w.cvs[0];
    if (w.kind == DataUsed::subfeatures) {
      // As in threshold().
      for (auto& cv : w.cvs) {
        cv += w.step * 1e-7;
      }
    }
  }
  const bool shared =
      ctx_.comm->items_spread() &&
      largest >= static_cast<double>(FitContext::min_shared_walk.load());
  // The walks in groups whose snapshots fit into the room, in order, of
  // about as many proposals each (the fewer a group's walks, the less the
  // workers can even out). Below a large node, a smaller room: every
  // worker holds its room at once, and where the walks stay on their
  // workers a group only saves meetings. Every group holds one walk at
  // least.
  const auto unit = ctx_.aggregation->snapshot_size();
  size_t total = 0;
  size_t longest = 0;
  for (const auto& w : walks) {
    total += w.cvs.size();
    longest = std::max(longest, w.cvs.size());
  }
  const auto bytes = largest >= static_cast<double>(kLargeWalk) ? kGroupBytes
                     : shared                                   ? kMidGroupBytes
                              : kOwnGroupBytes;
  const size_t room =
      std::max({longest, bytes / (unit * sizeof(double)), size_t{1}});
  const auto groups = std::max<size_t>(1, (total + room - 1) / room);
  const auto target = (total + groups - 1) / groups;
  size_t from = 0;
  while (from < num) {
    size_t to = from;
    size_t proposals = 0;
    while (to < num &&
           (to == from ||
            (proposals < target && proposals + walks[to].cvs.size() <= room))) {
      proposals += walks[to].cvs.size();
      ++to;
    }
    run_group(walks.data() + from, to - from, proposals, shared);
    from = to;
  }
  walk_ready_ = true;
}

void Searcher::run_group(Walk* _walks, const size_t _num,
                         const size_t _proposals, const bool _shared) {
  auto* agg = ctx_.aggregation;
  const auto unit = agg->snapshot_size();
  // Walks whose values are read when they run, in the range's order at
  // that time: before a walk reorders the range, those before it lay
  // their records out in the order they see.
  std::vector<Walk*> waiting;
  const auto lay_out_waiting = [&] {
    for (auto* w : waiting) {
      sort_records(*w, &w->order, &w->bounds);
    }
    waiting.clear();
  };
  for (size_t k = 0; k < _num; ++k) {
    auto& w = _walks[k];
    w.first = pending_.size();
    for (size_t i = 1; i <= w.cvs.size(); ++i) {
      Split s;
      s.column_ = w.col;
      s.column_input_ = w.col_in;
      s.critical_value_ = w.cvs[i - 1];
      s.data_used_ = w.kind;
      pending_.push_back(s);
    }
    if (w.in_order) {
      if (!w.cvs.empty()) {
        waiting.push_back(&w);
      }
      continue;
    }
    lay_out_waiting();
    values_.resize(static_cast<size_t>(end_ - begin_));
    w.read(begin_, end_, values_.data());
    const auto n = keep_first_of(values_.data(), kept);
    if (!w.cvs.empty()) {
      const double* values = values_.data();
      sort_records(
          w, n,
          [values](const size_t _i, const size_t _j, double* _out) {
            std::copy(values + _i, values + _j, _out);
          },
          &w.order, &w.bounds);
    }
  }
  if (_proposals == 0) {
    return;
  }
  double* const snapshots = snapshot_room(_proposals * unit);
  const double* records = buffers().contributions.data();
  // Walk k of this share on the aggregation *_agg.
  const auto walk = [this, _walks, unit, records, snapshots](
                        const size_t _k, aggregations::Aggregation* _agg) {
    const auto& w = _walks[_k];
    if (w.cvs.empty()) {
      return;
    }
    thread_local std::vector<std::uint32_t> order;
    thread_local std::vector<size_t> bounds;
    const std::uint32_t* ord = w.order.data();
    const size_t* bnd = w.bounds.data();
    if (w.bounds.empty()) {
      sort_records(w, &order, &bounds);
      ord = order.data();
      bnd = bounds.data();
    }
    _agg->place_node(weights_);
    double* out = snapshots + w.first * unit;
    for (size_t i = 1; i <= w.cvs.size(); ++i, out += unit) {
      _agg->move_listed(records, ord + bnd[i - 1], bnd[i] - bnd[i - 1], true);
      _agg->snapshot_into(out);
    }
  };
  // The reduction of flush() closes the walks taken by any worker (which
  // write into this worker's snapshots).
  const auto* own = agg;
  // Each thread walks on its own copy of the share's aggregation, whose
  // room the next walk reuses (a walk runs to its end without letting
  // another fiber of the thread run).
  const fibers::Communicator::Item item = [&walk, own](const size_t _k) {
    thread_local std::optional<aggregations::Aggregation> copy;
    if (copy) {
      *copy = *own;
    } else {
      copy.emplace(*own);
    }
    walk(_k, &*copy);
  };
  const fibers::Communicator::ItemsGuard guard(_shared ? ctx_.comm : nullptr);
  if (_shared) {
    ctx_.comm->offer_items(_num, item);
  } else {
    for (size_t k = 0; k < _num; ++k) {
      walk(k, agg);
      agg->revert_to_commit();
    }
  }
  flush();
  agg->revert_to_commit();
}

template <class F, class A>
void Searcher::threshold(const DataUsed _kind, const size_t _col,
                         const size_t _col_in, const bool _discrete,
                         const F& _value, const A& _fetch) {
  if (grouped_) {
    Walk w;
    w.kind = _kind;
    w.col = _col;
    w.col_in = _col_in;
    w.discrete = _discrete;
    w.read = [_value, _fetch](const Match* _first, const Match* _last,
                              double* _out) {
      constexpr std::ptrdiff_t kAhead = 16;
      const auto n = _last - _first;
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (n - i > kAhead) {
          _fetch(_first[i + kAhead]);
        }
        _out[i] = _value(_first[i]);
      }
    };
    walks_.push_back(std::move(w));
    return;
  }
  const auto n = keep_first_by_value(
      _value, [](const double _v) { return _v == _v && _v >= -kMax; }, _fetch);
  const double* values = values_.data();
  double min = kMax;
  double max = -kMax;
  for (size_t i = 0; i < n; ++i) {
    const double v = values[i];
    if (v <= kMax) {
      min = std::min(min, v);
      max = std::max(max, v);
    }
  }
  const double count = reduce_min_max_count(&min, &max, n);
  auto cvs = DecisionTreeNode::critical_values(min, max, count, _discrete);
  if (cvs.empty()) {
    return;
  }
  const auto num = cvs.size();
  const double step = max - cvs[0];
  if (_kind == DataUsed::subfeatures) {
    // Subfeature values are averages and sums of leaf predictions, which
    // often fall exactly on the ladder; there, rounding that differs with
    // the number of workers (or between the engine and SQL) would decide
    // the side. Their ladder is lifted by a tiny part of a step.
    for (auto& cv : cvs) {
      cv += step * 1e-7;
    }
  }
  const auto thr = [&](const size_t _i) { return cvs.at(_i - 1); };
  // The bucket agrees with the comparisons the partition makes.
  const auto bucket = [&](const size_t _i) -> size_t {
    const double v = values[_i];
    if (v > kMax) {
      return 0;
    }
    auto b = std::min(static_cast<size_t>((max - v) / step), num - 1);
    while (b + 1 < num && !(v > thr(b + 1))) {
      ++b;
    }
    while (b > 0 && b <= num && v > thr(b)) {
      --b;
    }
    return b;
  };
  const auto bounds = bucket_sort_at(n, num, bucket, false);
  for (size_t i = 1; i <= num; ++i) {
    Split s;
    s.column_ = _col;
    s.column_input_ = _col_in;
    s.critical_value_ = thr(i);
    s.data_used_ = _kind;
    add(s, bounds[i - 1], bounds[i], i == 1, false);
  }
  flush();
  ctx_.aggregation->revert_to_commit();
}

}  // namespace search
}  // namespace decisiontrees
}  // namespace vesko
