#include "vesko/decisiontrees/DecisionTreeNode.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/CandidateWalk.hpp"
#include "vesko/utils/ConditionMaker.hpp"
#include "vesko/utils/JSONArrays.hpp"

namespace vesko {
namespace decisiontrees {
namespace {

using containers::CandidateSplit;
using containers::Split;
using learners::Match;
using learners::enums::DataUsed;

constexpr double kMax = std::numeric_limits<double>::max();

/// What a walk asks for ahead of its reads when they need nothing fetched.
constexpr auto kNoFetch = [](const Match&) {};

bool is_finite(const double _v) {
  return _v == _v && _v <= kMax && _v >= -kMax;
}

/// std::partition of [_first, _last) by _keep, in its very steps (so that
/// the matches end in the same order), with _pos (one entry per match)
/// reordered alike.
template <class F>
Match* partition(Match* _first, Match* _last, const F& _keep,
                 std::uint32_t* _pos) {
  Match* const begin = _first;
  while (true) {
    while (true) {
      if (_first == _last) {
        return _first;
      }
      if (!_keep(*_first)) {
        break;
      }
      ++_first;
    }
    --_last;
    while (true) {
      if (_first == _last) {
        return _first;
      }
      if (_keep(*_last)) {
        break;
      }
      --_last;
    }
    std::iter_swap(_first, _last);
    std::swap(_pos[_first - begin], _pos[_last - begin]);
    ++_first;
  }
}

/// Reorders the _count records of _size numbers in _records so that
/// record i becomes the one at _pos[i] (a permutation of 0 .. _count - 1),
/// in place: one cycle of the permutation after the other. _pos is used up
/// (every entry becomes its own index).
void permute_records(std::uint32_t* _pos, const size_t _count,
                     const size_t _size, double* _records) {
  std::vector<double> first(_size);
  for (size_t start = 0; start < _count; ++start) {
    if (_pos[start] == start) {
      continue;
    }
    std::copy_n(_records + start * _size, _size, first.data());
    size_t j = start;
    while (true) {
      const size_t k = _pos[j];
      _pos[j] = static_cast<std::uint32_t>(j);
      if (k == start) {
        std::copy_n(first.data(), _size, _records + j * _size);
        break;
      }
      std::copy_n(_records + k * _size, _size, _records + j * _size);
      j = k;
    }
  }
}

bool contains(const std::string& _text, const std::string& _what) {
  return _text.find(_what) != std::string::npos;
}

double ts_of(const helpers::DataFrame& _df, const size_t _row) {
  return _df.time_stamps.empty() ? 0.0 : _df.time_stamps[0][_row];
}

/// The words of row _row of text column _col contain a code of the split.
bool text_contains(const helpers::DataFrame& _df, const size_t _col,
                   const size_t _row, const Split& _split) {
  const auto& index = _df.word_indices.at(_col);
  for (const auto w : index->range(_row)) {
    if (_split.contains(w)) {
      return true;
    }
  }
  return false;
}

/// The searches of one node: every proposal is scored by the aggregation
/// over all workers; the collective calls depend only on reduced values.
class Searcher {
 public:
  Searcher(const FitContext& _ctx, const std::vector<double>& _weights,
           Match* _begin, Match* _end, NodeStart* _start)
      : begin_(_begin), ctx_(_ctx), end_(_end), weights_(_weights) {
    if (_start) {
      _ctx.aggregation->set_node(_start->sums);
    } else {
      _ctx.aggregation->set_node(_begin, _end);
    }
    // The contributions of the node's matches are listed once, in the
    // order of the range now; every walk lays them out in its own order.
    const auto size = static_cast<size_t>(_end - _begin);
    streams_ = _ctx.aggregation->streams() &&
               size <= std::numeric_limits<std::uint32_t>::max();
    if (streams_) {
      auto& b = buffers();
      const auto record = _ctx.aggregation->record_size();
      b.order.resize(size);
      b.positions.resize(size);
      for (size_t i = 0; i < size; ++i) {
        b.positions[i] = static_cast<std::uint32_t>(i);
      }
      if (_start && _start->records.size() == size * record) {
        // Taken over: the caller needs them no more.
        b.contributions.swap(_start->records);
        aggregations::Records().swap(_start->records);
      } else {
        b.contributions.resize(size * record);
        _ctx.aggregation->contributions(_begin, _end, b.contributions.data());
      }
      b.node = _begin;
      b.size = size;
    } else if (_ctx.buffers) {
      _ctx.buffers->node = nullptr;
    }
    // Every share streams (a share would need 2^32 matches not to), so
    // that the workers decide alike.
    grouped_ = streams_ && _ctx.comm && _ctx.comm->num_workers() > 1 &&
               FitContext::min_shared_walk.load() != FitContext::never_shared;
  }

  /// Lays out one proposal: [_b1, _e1) of the scratch list on the greater
  /// side; _all starts a new partition from the node's sums per row (not
  /// from every match again), otherwise [_b1, _e1) moves over; _revert moves it
  /// back afterwards. The proposals are scored in batches (flush()), so that
  /// the workers meet once per batch instead of once per proposal.
  void add(const Split& _split, const size_t _b1, const size_t _e1,
           const bool _all, const bool _revert) {
    auto* agg = ctx_.aggregation;
    if (_all) {
      agg->place_node(weights_);
    }
    move(_b1, _e1, true);
    agg->snapshot_to(&buffer_);
    pending_.push_back(_split);
    if (_revert) {
      move(_b1, _e1, false);
    }
    if (pending_.size() >= kBatch) {
      flush();
    }
  }

  /// Moves [_b, _e) of the scratch list over: from the walk's list of
  /// contributions when the walk laid one out, else from the matches.
  void move(const size_t _b, const size_t _e, const bool _to_greater) {
    auto* agg = ctx_.aggregation;
    if (walk_ready_) {
      auto& b = buffers();
      agg->move_listed(b.contributions.data(), b.order.data() + _b, _e - _b,
                       _to_greater);
      return;
    }
    Match* s = scratch().data();
    agg->move(s + _b, s + _e, _to_greater);
  }

  /// Scores the pending proposals over all workers (collective: every
  /// worker has the same number pending) and keeps the best of those whose
  /// sides are large enough (the first of equal ones, as a list of all in
  /// proposal order would give); with keep_scores_ every score is kept in
  /// scored_.
  void flush() {
    if (pending_.empty()) {
      return;
    }
    const auto size = buffer_.size() / pending_.size();
    const auto min =
        static_cast<double>(ctx_.hyperparameters->min_num_samples_);
    solve_shared(size, min);
    const auto n = ctx_.aggregation->n();
    const auto width = 4 + 2 * n;
    const auto weights_of = [&](const double* _row) {
      return aggregations::Weights{
          _row[1], std::vector<double>(_row + 2, _row + 2 + n),
          std::vector<double>(_row + 2 + n, _row + 2 + 2 * n)};
    };
    for (size_t i = 0; i < pending_.size(); ++i) {
      const double* row = solved_.data() + width * i;
      const double change = row[0];
      const bool balanced = row[width - 2] > min && row[width - 1] > min;
      if (balanced && is_finite(change) &&
          (!best_ || change < best_->loss_change_)) {
        best_ = CandidateSplit{change, pending_[i], weights_of(row)};
      }
      if (keep_scores_) {
        scored_.emplace_back(change, weights_of(row));
      }
    }
    pending_.clear();
    buffer_.clear();
  }

  /// The scores of the snapshots in buffer_ summed over the workers, into
  /// solved_: per proposal the loss change, the intercept, both weight
  /// vectors and the two side counts. The workers sum and solve the
  /// proposals in pieces that they take in turn (each sum in the workers'
  /// order), and every worker reads the solutions of all: the very numbers
  /// that summing and solving on its own would give. A proposal whose
  /// sides are too small is not solved unless every score is kept (its
  /// change is NaN then, and it is never chosen).
  void solve_shared(const size_t _size, const double _min) {
    const auto n = ctx_.aggregation->n();
    const auto width = 4 + 2 * n;
    const auto* agg = ctx_.aggregation;
    const bool all = keep_scores_;
    solved_.clear();
    solved_.reserve(width * pending_.size());
    const auto map = [&](const size_t _first, const size_t _end,
                         const double* _sums, std::vector<double>* _out) {
      for (size_t i = _first; i < _end; ++i) {
        const double* totals = _sums + i * _size;
        const double c1 = totals[_size - 2];
        const double c2 = totals[_size - 1];
        const auto begin = _out->size();
        _out->resize(begin + width, 0.0);
        double* row = _out->data() + begin;
        row[width - 2] = c1;
        row[width - 1] = c2;
        if (!all && !(c1 > _min && c2 > _min)) {
          row[0] = std::numeric_limits<double>::quiet_NaN();
          continue;
        }
        const auto p = agg->solve(totals, false, 0.0);
        const auto& [theta0, w1, w2] = p->second;
        row[0] = p->first;
        row[1] = theta0;
        for (size_t j = 0; j < n; ++j) {
          row[2 + j] = j < w1.size() ? w1[j] : 0.0;
          row[2 + n + j] = j < w2.size() ? w2[j] : 0.0;
        }
      }
    };
    const auto read = [&](const std::vector<double>& _results) {
      solved_.insert(solved_.end(), _results.begin(), _results.end());
    };
    // The sums themselves are not needed afterwards: none is copied back.
    ctx_.comm->all_reduce_sum_map(&buffer_, _size, buffer_.size(), map, read);
  }

  std::vector<CandidateSplit> run() {
    const auto* sub = ctx_.subfeatures;
    learners::walk_candidates(*ctx_.input, ctx_.output->df(),
                              sub ? sub->size() : 0, true, this);
    run_walks();
    std::vector<CandidateSplit> result;
    if (best_) {
      result.push_back(std::move(*best_));
    }
    return result;
  }

  // The proposals of the walk, each reading its column through the rows of
  // its own table.

  void categories(const DataUsed _kind, const size_t _col) {
    run_walks();
    const auto& out = *ctx_.output;
    if (_kind == DataUsed::categorical_input) {
      const auto& col = ctx_.input->categoricals[_col];
      categorical(_kind, _col,
                  [&](const Match& _m) { return col[_m.ix_input]; });
      return;
    }
    const auto& col = out.df().categoricals[_col];
    categorical(_kind, _col,
                [&](const Match& _m) { return col[out.row(_m.ix_output)]; });
  }

  void thresholds(const DataUsed _kind, const size_t _col, const size_t,
                  const bool _discrete) {
    const auto& out = *ctx_.output;
    if (_kind == DataUsed::subfeatures) {
      const auto* sub = ctx_.subfeatures;
      threshold(_kind, _col, 0, false, [sub, _col](const Match& _m) {
        return sub->value(_col, _m.ix_input);
      });
      return;
    }
    if (_kind == DataUsed::discrete_input ||
        _kind == DataUsed::numerical_input) {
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

  void texts(const DataUsed _kind, const size_t _col) {
    run_walks();
    const auto& out = *ctx_.output;
    if (_kind == DataUsed::text_input) {
      text(_kind, _col, *ctx_.input,
           [](const Match& _m) { return _m.ix_input; });
      return;
    }
    text(_kind, _col, out.df(),
         [&out](const Match& _m) { return out.row(_m.ix_output); });
  }

  void same_units(const size_t _i, const size_t _j, const bool _discrete) {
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

  void same_units_categorical(const size_t _i, const size_t _j) {
    run_walks();
    const auto& out = *ctx_.output;
    const auto& a = out.df().categoricals[_i];
    const auto& b = ctx_.input->categoricals[_j];
    // Two missing codes are not equal (as in SQL).
    const auto p = keep_first([&](const Match& _m) {
      const auto x = a[out.row(_m.ix_output)];
      return x >= 0 && x == b[_m.ix_input];
    });
    std::copy(begin_, end_, scratch().begin());
    walk_ready_ = false;
    Split s;
    s.column_ = _i;
    s.column_input_ = _j;
    s.data_used_ = DataUsed::same_units_categorical;
    add(s, 0, p, true, false);
    flush();
    ctx_.aggregation->revert_to_commit();
  }

 private:
  /// Reorders the node's range so that the matches that pass _keep come
  /// first; returns their number.
  template <class F>
  size_t keep_first(const F& _keep) {
    return keep_first_by_value(
        [&](const Match& _m) { return _keep(_m) ? 1.0 : 0.0; },
        [](const double _v) { return _v != 0.0; });
  }

  /// keep_first by a value of each match, read once: the matches end in
  /// the order std::partition gives them (the same steps: from the front
  /// past those kept, from the back past those not, swap), and values_
  /// holds their values in that order. _fetch(match) asks for what the
  /// value of a match kAhead further on will read (the values of a
  /// peripheral column lie all over it).
  template <class F, class K, class A = decltype(kNoFetch)>
  size_t keep_first_by_value(const F& _value, const K& _keep,
                             const A& _fetch = kNoFetch) {
    constexpr std::ptrdiff_t kAhead = 16;
    values_.resize(static_cast<size_t>(end_ - begin_));
    Match* first = begin_;
    Match* last = end_;
    double* vf = values_.data();
    double* vl = vf + (last - first);
    while (true) {
      while (true) {
        if (first == last) {
          return static_cast<size_t>(first - begin_);
        }
        if (last - first > kAhead) {
          _fetch(first[kAhead]);
        }
        *vf = _value(*first);
        if (!_keep(*vf)) {
          break;
        }
        ++first;
        ++vf;
      }
      --last;
      --vl;
      while (true) {
        if (first == last) {
          return static_cast<size_t>(first - begin_);
        }
        if (last - first > kAhead) {
          _fetch(*(last - kAhead));
        }
        *vl = _value(*last);
        if (_keep(*vl)) {
          break;
        }
        --last;
        --vl;
      }
      std::iter_swap(first, last);
      std::iter_swap(vf, vl);
      if (streams_) {
        auto& pos = buffers().positions;
        std::swap(pos[first - begin_], pos[last - begin_]);
      }
      ++first;
      ++vf;
    }
  }

  /// A threshold walk that waits for the walks next to it (run_walks()):
  /// its column, how to read the values of matches, and what the walks'
  /// one meeting over their ranges gave.
  struct Walk {
    DataUsed kind{};
    size_t col = 0;
    size_t col_in = 0;
    bool discrete = false;
    /// The values of the matches [_first, _last) into _out, in their order.
    std::function<void(const Match*, const Match*, double*)> read;
    /// Whether every match of this share keeps its place in the walk's
    /// partition (no NaN, no -inf): then the walk reads its values whenever
    /// it runs, as the range keeps its order.
    bool in_order = true;
    /// max - i * step, for i = 1 ... (empty: no proposal).
    std::vector<double> cvs;
    double max = 0.0;
    double step = 0.0;
    /// Its first proposal in pending_.
    size_t first = 0;
    /// The walk's order of the node's records and the starts of its
    /// buckets, when its worker laid them out ahead (else empty).
    std::vector<std::uint32_t> order;
    std::vector<size_t> bounds;
  };

  /// The bucket of a value in a walk's ladder, as threshold() sorts it.
  static size_t bucket_of(const Walk& _w, const double _v) {
    const auto num = _w.cvs.size();
    if (_v > kMax) {
      return 0;
    }
    const auto thr = [&](const size_t _i) { return _w.cvs[_i - 1]; };
    auto b = std::min(static_cast<size_t>((_w.max - _v) / _w.step), num - 1);
    while (b + 1 < num && !(_v > thr(b + 1))) {
      ++b;
    }
    while (b > 0 && b <= num && _v > thr(b)) {
      --b;
    }
    return b;
  }

  /// Counting sort of the records of the first _n matches of the range
  /// (those the walk moves) into *_order by bucket, in the order of the
  /// range; *_bounds becomes the start of each bucket. _read(i, j, out)
  /// gives the values of the matches [i, j) of the range.
  template <class R>
  void sort_records(const Walk& _w, const size_t _n, const R& _read,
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

  /// sort_records() over the walk's values read from the range now.
  void sort_records(const Walk& _w, std::vector<std::uint32_t>* _order,
                    std::vector<size_t>* _bounds) const {
    sort_records(
        _w, static_cast<size_t>(end_ - begin_),
        [&](const size_t _i, const size_t _j, double* _out) {
          _w.read(begin_ + _i, begin_ + _j, _out);
        },
        _order, _bounds);
  }

  /// The steps of keep_first_by_value() over values read before: the
  /// matches (and their records' positions and the values) that pass
  /// _keep go first; returns their number.
  template <class K>
  size_t keep_first_of(double* _values, const K& _keep) {
    auto& pos = buffers().positions;
    size_t first = 0;
    auto last = static_cast<size_t>(end_ - begin_);
    while (true) {
      while (true) {
        if (first == last) {
          return first;
        }
        if (!_keep(_values[first])) {
          break;
        }
        ++first;
      }
      --last;
      while (true) {
        if (first == last) {
          return first;
        }
        if (_keep(_values[last])) {
          break;
        }
        --last;
      }
      std::swap(begin_[first], begin_[last]);
      std::swap(_values[first], _values[last]);
      std::swap(pos[first], pos[last]);
      ++first;
    }
  }

  /// Whether a value takes part in a threshold walk (NaN and -inf do not).
  static bool kept(const double _v) { return _v == _v && _v >= -kMax; }

  /// The threshold walks that wait, in one go: one meeting over all of
  /// their ranges (a range does not depend on the order of the matches:
  /// a minimum of -0.0 and 0.0 may take either sign, which neither the steps
  /// nor the thresholds see), then their proposals in groups, each group's
  /// walks run by any worker when the node is large. Every walk moves the
  /// records in the order and the buckets threshold() would, from the node's
  /// state (a copy of it), so the snapshots keep their bits; they are scored
  /// in the order of the walks.
  void run_walks() {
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
        largest >= static_cast<double>(FitContext::min_shared_walk.load());
    // The walks in groups whose snapshots fit into the room, in order, of
    // about as many proposals each (the fewer a group's walks, the less the
    // workers can even out). Where the walks stay on their workers, a small
    // room: a group then only saves meetings. Every group holds one walk at
    // least.
    const auto unit = ctx_.aggregation->snapshot_size();
    size_t total = 0;
    size_t longest = 0;
    for (const auto& w : walks) {
      total += w.cvs.size();
      longest = std::max(longest, w.cvs.size());
    }
    const auto bytes = shared ? kGroupBytes : kOwnGroupBytes;
    const size_t room =
        std::max({longest, bytes / (unit * sizeof(double)), size_t{1}});
    const auto groups = std::max<size_t>(1, (total + room - 1) / room);
    const auto target = (total + groups - 1) / groups;
    size_t from = 0;
    while (from < num) {
      size_t to = from;
      size_t proposals = 0;
      while (to < num &&
             (to == from || (proposals < target &&
                             proposals + walks[to].cvs.size() <= room))) {
        proposals += walks[to].cvs.size();
        ++to;
      }
      run_group(walks.data() + from, to - from, proposals, shared);
      from = to;
    }
    walk_ready_ = true;
  }

  /// The walks [_walks, _walks + _num) with _proposals proposals in all.
  void run_group(Walk* _walks, const size_t _num, const size_t _proposals,
                 const bool _shared) {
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
    buffer_.resize(_proposals * unit);
    const double* records = buffers().contributions.data();
    // Walk k of this share on the aggregation *_agg.
    const auto walk = [this, _walks, unit, records](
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
      double* out = buffer_.data() + w.first * unit;
      for (size_t i = 1; i <= w.cvs.size(); ++i, out += unit) {
        _agg->move_listed(records, ord + bnd[i - 1], bnd[i] - bnd[i - 1], true);
        _agg->snapshot_into(out);
      }
    };
    if (_shared) {
      const auto* own = agg;
      // Each thread walks on its own copy of the share's aggregation, whose
      // room the next walk reuses (a walk runs to its end without letting
      // another fiber of the thread run).
      const auto item = [&walk, own](const size_t _k) {
        thread_local std::optional<aggregations::Aggregation> copy;
        if (copy) {
          *copy = *own;
        } else {
          copy.emplace(*own);
        }
        walk(_k, &*copy);
      };
      ctx_.comm->share_items(_num, item);
    } else {
      for (size_t k = 0; k < _num; ++k) {
        walk(k, agg);
        agg->revert_to_commit();
      }
    }
    flush();
    agg->revert_to_commit();
  }

  /// The room for the snapshots of a group of walks, per worker.
  static constexpr size_t kGroupBytes = size_t{16} << 20;

  /// The same for walks that stay on their own workers.
  static constexpr size_t kOwnGroupBytes = size_t{2} << 20;

  /// Counting sort of the first _n matches of the range into the scratch
  /// list by _bucket (below _num); the rest of the range follows as it is.
  template <class F>
  std::vector<size_t> bucket_sort(const size_t _n, const size_t _num,
                                  const F& _bucket) {
    return bucket_sort_at(_n, _num,
                          [&](const size_t _i) { return _bucket(begin_[_i]); });
  }

  /// bucket_sort by the bucket of the match at a position of the range.
  /// When the moves read the contributions, the matches are sorted into the
  /// scratch list only if _matches_too (a walk that reads them there).
  template <class F>
  std::vector<size_t> bucket_sort_at(const size_t _n, const size_t _num,
                                     const F& _bucket,
                                     const bool _matches_too = true) {
    std::vector<size_t> bounds(_num + 1, 0);
    auto& buckets = buckets_;
    buckets.resize(_n);
    for (size_t i = 0; i < _n; ++i) {
      buckets[i] = _bucket(i);
      ++bounds[buckets[i] + 1];
    }
    for (size_t k = 0; k < _num; ++k) {
      bounds[k + 1] += bounds[k];
    }
    auto next = bounds;
    const auto size = static_cast<size_t>(end_ - begin_);
    if (!streams_) {
      Match* s = scratch().data();
      for (size_t i = 0; i < _n; ++i) {
        s[next[buckets[i]]++] = begin_[i];
      }
      for (size_t i = _n; i < size; ++i) {
        s[i] = begin_[i];
      }
      walk_ready_ = false;
      return bounds;
    }
    // The walk's order of the node's records (and the matches themselves
    // only for the walks that read them): the moves read the records where
    // they lie, one copy of them less per walk.
    auto& b = buffers();
    Match* s = _matches_too ? scratch().data() : nullptr;
    const auto lay_out = [&](const size_t _to, const size_t _from) {
      if (_matches_too) {
        s[_to] = begin_[_from];
      }
      b.order[_to] = b.positions[_from];
    };
    for (size_t i = 0; i < _n; ++i) {
      lay_out(next[buckets[i]]++, i);
    }
    for (size_t i = _n; i < size; ++i) {
      lay_out(i, i);
    }
    walk_ready_ = true;
    return bounds;
  }

  void reduce_min_max(double* _min, double* _max) {
    std::vector<double> v = {*_min, -*_max};
    ctx_.comm->all_reduce_min(&v);
    *_min = v[0];
    *_max = -v[1];
  }

  /// reduce_min_max and the sum of _count over all workers, in one meeting.
  double reduce_min_max_count(double* _min, double* _max, const size_t _count) {
    std::vector<double> v = {*_min, -*_max, static_cast<double>(_count)};
    ctx_.comm->all_reduce_min_sum(&v, 2);
    *_min = v[0];
    *_max = -v[1];
    return v[2];
  }

  /// Thresholds over the buckets of one value per match: the values above
  /// max - i * step go to the greater side; NaN and -inf never do, +inf
  /// always does.
  template <class F, class A = decltype(kNoFetch)>
  void threshold(const DataUsed _kind, const size_t _col, const size_t _col_in,
                 const bool _discrete, const F& _value,
                 const A& _fetch = kNoFetch) {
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
        _value, [](const double _v) { return _v == _v && _v >= -kMax; },
        _fetch);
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

 public:
  /// Windows (max - i * delta_t, max - (i - 1) * delta_t] of the time
  /// between the population's and the peripheral row's time stamps.
  void time_window() {
    run_walks();
    const double dt = ctx_.hyperparameters->delta_t_;
    if (!(dt > 0.0)) {
      return;
    }
    const auto& out = *ctx_.output;
    const auto& in = *ctx_.input;
    const auto diff = [&](const Match& _m) {
      return ts_of(out.df(), out.row(_m.ix_output)) - ts_of(in, _m.ix_input);
    };
    const auto n =
        keep_first([&](const Match& _m) { return is_finite(diff(_m)); });
    double min = kMax;
    double max = -kMax;
    for (size_t i = 0; i < n; ++i) {
      min = std::min(min, diff(begin_[i]));
      max = std::max(max, diff(begin_[i]));
    }
    reduce_min_max(&min, &max);
    if (!(min < max)) {
      return;
    }
    const auto num = static_cast<size_t>((max - min) / dt) + 1;
    if (num > 1000000) {
      return;
    }
    const auto cv = [&](const size_t _i) {
      return max - static_cast<double>(_i) * dt;
    };
    const auto inside = [&](const size_t _b, const double _d) {
      return cv(_b + 1) < _d && _d <= cv(_b + 1) + dt;
    };
    // A difference that no window holds exactly (rounding) stays smaller.
    std::vector<size_t> bucket_of(n, num);
    for (size_t i = 0; i < n; ++i) {
      const double d = diff(begin_[i]);
      const auto b = std::min(static_cast<size_t>((max - d) / dt), num - 1);
      for (const auto c : {b, b + 1, b == 0 ? b : b - 1}) {
        if (c < num && inside(c, d)) {
          bucket_of[i] = c;
          break;
        }
      }
    }
    // Those without a window join the tail.
    std::vector<Match> inner;
    std::vector<Match> rest;
    std::vector<size_t> inner_buckets;
    std::vector<std::uint32_t> inner_pos;
    std::vector<std::uint32_t> rest_pos;
    for (size_t i = 0; i < n; ++i) {
      const auto q = streams_ ? buffers().positions[i] : 0;
      if (bucket_of[i] < num) {
        inner.push_back(begin_[i]);
        inner_buckets.push_back(bucket_of[i]);
        inner_pos.push_back(q);
      } else {
        rest.push_back(begin_[i]);
        rest_pos.push_back(q);
      }
    }
    std::copy(inner.begin(), inner.end(), begin_);
    std::copy(rest.begin(), rest.end(), begin_ + inner.size());
    if (streams_) {
      auto& pos = buffers().positions;
      std::copy(inner_pos.begin(), inner_pos.end(), pos.begin());
      std::copy(rest_pos.begin(), rest_pos.end(), pos.begin() + inner.size());
    }
    size_t k = 0;
    const auto bounds = bucket_sort(
        inner.size(), num, [&](const Match&) { return inner_buckets[k++]; });
    for (size_t i = 1; i <= num; ++i) {
      Split s;
      s.critical_value_ = cv(i);
      s.data_used_ = DataUsed::time_stamps_window;
      add(s, bounds[i - 1], bounds[i], i == 1, true);
    }
    flush();
    ctx_.aggregation->revert_to_commit();
  }

 private:
  /// The sum of the smaller-side predictions of a first-pass candidate over
  /// the matches outside its group, per candidate, and their counts.
  std::vector<double> outside_sums(
      const std::vector<aggregations::Weights>& _weights,
      const std::vector<std::vector<const Match*>>& _groups) {
    const auto* agg = ctx_.aggregation;
    const auto& out = agg->output();
    const auto& in = agg->input();
    const auto k_out = out.ncols_;
    const auto k_in = in.ncols_;
    const double* out_data = k_out > 0 ? out.data_->data() : nullptr;
    const size_t* out_map = k_out > 0 ? out.rows_map_->data() : nullptr;
    const double* in_data = k_in > 0 ? in.data_->data() : nullptr;
    const size_t* in_map = k_in > 0 ? in.rows_map_->data() : nullptr;
    // The inputs of the matches _match(0) .. _match(_num - 1) added up, in
    // their order; a peripheral row's place and inputs lie all over the
    // tables, and are fetched a few matches ahead.
    const auto sums_of = [&](const size_t _num, const auto& _match,
                             double* _s) {
      constexpr size_t kAhead = 8;
      for (size_t i = 0; i < _num; ++i) {
        if (k_in > 0) {
          if (i + 2 * kAhead < _num) {
            __builtin_prefetch(in_map + _match(i + 2 * kAhead).ix_input);
          }
          if (i + kAhead < _num) {
            __builtin_prefetch(in_data +
                               in_map[_match(i + kAhead).ix_input] * k_in);
          }
        }
        const Match& m = _match(i);
        _s[0] += 1.0;
        if (k_out > 0) {
          const double* o = out_data + out_map[m.ix_output] * k_out;
          for (size_t k = 0; k < k_out; ++k) {
            _s[1 + k] += o[k];
          }
        }
        if (k_in > 0) {
          const double* q = in_data + in_map[m.ix_input] * k_in;
          for (size_t k = 0; k < k_in; ++k) {
            _s[1 + k_out + k] += q[k];
          }
        }
      }
    };
    std::vector<double> total(1 + k_out + k_in, 0.0);
    sums_of(
        static_cast<size_t>(end_ - begin_),
        [this](const size_t _i) -> const Match& { return begin_[_i]; },
        total.data());
    const auto num = _weights.size();
    std::vector<double> result(2 * num, 0.0);
    for (size_t c = 0; c < num; ++c) {
      std::vector<double> own(total.size(), 0.0);
      const auto& group = _groups[c];
      sums_of(
          group.size(),
          [&group](const size_t _i) -> const Match& { return *group[_i]; },
          own.data());
      const auto& w = std::get<2>(_weights[c]);
      double s = 0.0;
      for (size_t j = 0; j < total.size(); ++j) {
        s += (total[j] - own[j]) * w[j];
      }
      result[c] = s;
      result[num + c] = total[0] - own[0];
    }
    ctx_.comm->all_reduce_sum(ctx_.worker, &result);
    std::vector<double> averages(num, 0.0);
    for (size_t c = 0; c < num; ++c) {
      averages[c] = result[num + c] > 0.0 ? result[c] / result[num + c] : 0.0;
    }
    return averages;
  }

  /// The codes in descending order of their averages (ties: list order).
  static std::shared_ptr<const std::vector<std::int32_t>> sort_codes(
      const std::vector<std::int32_t>& _codes,
      const std::vector<double>& _averages) {
    std::vector<size_t> order(_codes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t _a, size_t _b) {
      const double x = _averages[_a];
      const double y = _averages[_b];
      if (std::isnan(y)) {
        return !std::isnan(x);
      }
      return x > y;
    });
    auto sorted = std::make_shared<std::vector<std::int32_t>>();
    for (const auto i : order) {
      sorted->push_back(_codes[i]);
    }
    return sorted;
  }

  template <class F>
  void categorical(const DataUsed _kind, const size_t _col, const F& _code) {
    const auto n = keep_first([&](const Match& _m) { return _code(_m) >= 0; });
    double lo = 2147483647.0;
    double hi = -2147483648.0;
    for (size_t i = 0; i < n; ++i) {
      const double c = _code(begin_[i]);
      lo = std::min(lo, c);
      hi = std::max(hi, c);
    }
    const double count = reduce_min_max_count(&lo, &hi, n);
    if (lo > hi) {
      return;
    }
    const auto offset = static_cast<std::int32_t>(lo);
    const auto num =
        static_cast<size_t>(static_cast<std::int32_t>(hi) - offset) + 1;
    const auto bounds = bucket_sort(n, num, [&](const Match& _m) {
      return static_cast<size_t>(_code(_m) - offset);
    });
    std::vector<double> present(num, 0.0);
    for (size_t k = 0; k < num; ++k) {
      present[k] = bounds[k + 1] > bounds[k] ? 1.0 : 0.0;
    }
    ctx_.comm->all_reduce_max(&present);
    std::vector<std::int32_t> codes;
    for (size_t k = 0; k < num; ++k) {
      if (present[k] > 0.0) {
        codes.push_back(static_cast<std::int32_t>(k) + offset);
      }
    }
    if (codes.size() < 2) {
      return;
    }
    // In a large node any worker runs a share's singles, and then its
    // prefixes (the decision depends on reduced numbers only).
    const bool shared = shares_chains(count, codes.size());
    const auto list = std::make_shared<const std::vector<std::int32_t>>(codes);
    std::vector<std::vector<const Match*>> groups;
    std::vector<Split> splits;
    std::vector<std::pair<size_t, size_t>> ranges;
    scored_.clear();
    keep_scores_ = true;
    for (size_t i = 0; i < codes.size(); ++i) {
      const auto b = static_cast<size_t>(codes[i] - offset);
      Split s;
      s.categories_used_ = list;
      s.begin_ = i;
      s.end_ = i + 1;
      s.column_ = _col;
      s.data_used_ = _kind;
      splits.push_back(s);
      ranges.emplace_back(bounds[b], bounds[b + 1]);
      groups.emplace_back();
      for (size_t q = bounds[b]; q < bounds[b + 1]; ++q) {
        groups.back().push_back(&scratch()[q]);
      }
    }
    propose_chain(splits, ranges, true, shared);
    keep_scores_ = false;
    const auto sorted =
        sort_codes(codes, outside_sums(first_weights(), groups));
    propose_prefixes(
        sorted, _col, _kind,
        [&](const size_t _i) {
          const auto b = static_cast<size_t>((*sorted)[_i] - offset);
          return std::make_pair(bounds[b], bounds[b + 1]);
        },
        shared);
  }

  /// Whether the chains of proposals of a walk over _count matches (over
  /// all workers) with _num proposals per chain are run by any worker: in
  /// a node as large as the shared threshold walks', when the moves read the
  /// walk's list and the chain's snapshots fit the room of a group.
  bool shares_chains(const double _count, const size_t _num) const {
    if (!grouped_ || !walk_ready_) {
      return false;
    }
    const auto unit = ctx_.aggregation->snapshot_size();
    return _count >= static_cast<double>(FitContext::min_shared_walk.load()) &&
           _num * unit * sizeof(double) <= kGroupBytes;
  }

  /// Proposals _splits, each of which moves _ranges[i] of the walk's list
  /// to the greater side: the first from the node's start, every other from
  /// the partition the one before it left, or (_revert) from the node's
  /// start again, as add() lays them out; then scored. _shared: any worker
  /// runs a share's chain, on a copy of its aggregation, writing the
  /// snapshots at their places (every worker has the same number of
  /// proposals then); else each worker its own.
  void propose_chain(const std::vector<Split>& _splits,
                     const std::vector<std::pair<size_t, size_t>>& _ranges,
                     const bool _revert, const bool _shared) {
    auto* agg = ctx_.aggregation;
    if (!_shared) {
      for (size_t i = 0; i < _splits.size(); ++i) {
        add(_splits[i], _ranges[i].first, _ranges[i].second, i == 0, _revert);
      }
      flush();
      agg->revert_to_commit();
      return;
    }
    flush();
    const auto unit = agg->snapshot_size();
    pending_.insert(pending_.end(), _splits.begin(), _splits.end());
    buffer_.resize(_splits.size() * unit);
    const double* records = buffers().contributions.data();
    const std::uint32_t* order = buffers().order.data();
    const auto* own = agg;
    const auto chain = [&, own, unit, records, order](const size_t) {
      // A thread's copy, whose room the next chain reuses (a chain runs to
      // its end without letting another fiber of the thread run).
      thread_local std::optional<aggregations::Aggregation> copy;
      if (copy) {
        *copy = *own;
      } else {
        copy.emplace(*own);
      }
      copy->place_node(weights_);
      double* out = buffer_.data();
      for (size_t i = 0; i < _ranges.size(); ++i, out += unit) {
        const auto [from, to] = _ranges[i];
        copy->move_listed(records, order + from, to - from, true);
        copy->snapshot_into(out);
        if (_revert) {
          copy->move_listed(records, order + from, to - from, false);
        }
      }
    };
    ctx_.comm->share_items(1, chain);
    flush();
    agg->revert_to_commit();
  }

  /// Words: each present word alone against all others, then the growing
  /// sets of words in the order of the first pass.
  template <class F>
  void text(const DataUsed _kind, const size_t _col,
            const helpers::DataFrame& _df, const F& _row) {
    const auto& index = _df.word_indices.at(_col);
    const auto vocab = index->size();
    std::vector<double> present(vocab, 0.0);
    for (auto* m = begin_; m != end_; ++m) {
      for (const auto w : index->range(_row(*m))) {
        present[static_cast<size_t>(w)] = 1.0;
      }
    }
    if (vocab > 0) {
      ctx_.comm->all_reduce_max(&present);
    }
    std::vector<std::int32_t> words;
    for (size_t w = 0; w < vocab; ++w) {
      if (present[w] > 0.0) {
        words.push_back(static_cast<std::int32_t>(w));
      }
    }
    if (words.empty()) {
      return;
    }
    const auto list = std::make_shared<const std::vector<std::int32_t>>(words);
    std::copy(begin_, end_, scratch().begin());
    // The words reorder the scratch list themselves: their moves read the
    // matches.
    walk_ready_ = false;
    std::vector<std::vector<const Match*>> groups;
    scored_.clear();
    keep_scores_ = true;
    // The baseline: every match on the smaller side.
    ctx_.aggregation->place_node(weights_);
    for (size_t i = 0; i < words.size(); ++i) {
      // The matches whose text holds the word go first.
      const auto w = words[i];
      const auto holds = [&](const Match& _m) {
        for (const auto x : index->range(_row(_m))) {
          if (x == w) {
            return true;
          }
        }
        return false;
      };
      auto& matches = scratch();
      std::copy(begin_, end_, matches.begin());
      const auto mid = static_cast<size_t>(
          std::stable_partition(matches.begin(), matches.end(), holds) -
          matches.begin());
      Split s;
      s.categories_used_ = list;
      s.begin_ = i;
      s.end_ = i + 1;
      s.column_ = _col;
      s.data_used_ = _kind;
      add(s, 0, mid, false, true);
      groups.emplace_back();
      for (auto* m = begin_; m != end_; ++m) {
        if (holds(*m)) {
          groups.back().push_back(m);
        }
      }
    }
    flush();
    keep_scores_ = false;
    ctx_.aggregation->revert_to_commit();
    const auto sorted =
        sort_codes(words, outside_sums(first_weights(), groups));
    // The first listed word of each match's row decides its bucket.
    std::vector<size_t> rank(vocab, words.size());
    for (size_t i = 0; i < sorted->size(); ++i) {
      rank[static_cast<size_t>((*sorted)[i])] = i;
    }
    const auto first_rank = [&](const Match& _m) {
      size_t r = words.size();
      for (const auto x : index->range(_row(_m))) {
        r = std::min(r, rank[static_cast<size_t>(x)]);
      }
      return r;
    };
    const auto n = keep_first(
        [&](const Match& _m) { return first_rank(_m) < words.size(); });
    const auto bounds = bucket_sort(n, words.size(), first_rank);
    propose_prefixes(sorted, _col, _kind, [&](const size_t _i) {
      return std::make_pair(bounds[_i], bounds[_i + 1]);
    });
  }

  /// Proposes the growing prefixes of _sorted (codes or words) as the
  /// greater side; prefix i + 1 moves the range _range(i) of the scratch
  /// list over (_shared: propose_chain()).
  template <class F>
  void propose_prefixes(
      const std::shared_ptr<const std::vector<std::int32_t>>& _sorted,
      const size_t _col, const DataUsed _kind, const F& _range,
      const bool _shared = false) {
    std::vector<Split> splits;
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t i = 0; i < _sorted->size(); ++i) {
      Split s;
      s.categories_used_ = _sorted;
      s.begin_ = 0;
      s.end_ = i + 1;
      s.column_ = _col;
      s.data_used_ = _kind;
      splits.push_back(s);
      ranges.push_back(_range(i));
    }
    propose_chain(splits, ranges, false, _shared);
  }

  /// The weights of the proposals scored since scored_ was cleared.
  std::vector<aggregations::Weights> first_weights() const {
    std::vector<aggregations::Weights> result;
    for (const auto& p : scored_) {
      result.push_back(p.second);
    }
    return result;
  }

 private:
  static constexpr size_t kBatch = 4096;

  /// A copy of the node's matches that the walks which move matches (not
  /// records) reorder: made when a walk first needs it, as the threshold
  /// walks over listed records never do.
  std::vector<Match>& scratch() {
    if (scratch_.size() != static_cast<size_t>(end_ - begin_)) {
      scratch_.assign(begin_, end_);
    }
    return scratch_;
  }

  SearchBuffers& buffers() const {
    return ctx_.buffers ? *ctx_.buffers : own_buffers_;
  }

  Match* begin_;
  std::optional<CandidateSplit> best_;
  mutable SearchBuffers own_buffers_;
  /// Whether the moves read the contributions (buffers()), and whether
  /// the walk's list matches the scratch list.
  bool streams_ = false;
  bool walk_ready_ = false;
  /// Whether threshold walks wait for those next to them (run_walks()).
  bool grouped_ = false;
  std::vector<Walk> walks_;
  std::vector<size_t> buckets_;
  std::vector<double> values_;
  std::vector<double> buffer_;
  std::vector<double> solved_;
  std::vector<Split> pending_;
  bool keep_scores_ = false;
  std::vector<aggregations::Pair> scored_;
  const FitContext& ctx_;
  Match* end_;
  std::vector<Match> scratch_;  // scratch() alone reads it
  const std::vector<double>& weights_;
};

}  // namespace

std::atomic<size_t> FitContext::min_shared_walk = size_t{1} << 18;

DecisionTreeNode::DecisionTreeNode(const int _depth,
                                   const Poco::JSON::Object& _obj)
    : SplitNode(_depth),
      weights_(utils::JSONArrays::to_doubles(
          jsonutils::JSON::get_array(_obj, "weights_"))) {
  if (!_obj.has("child_greater_")) {
    return;
  }
  split_.column_ = jsonutils::JSON::get_value<size_t>(_obj, "column_");
  split_.column_input_ =
      jsonutils::JSON::get_value<size_t>(_obj, "column_input_");
  std::vector<std::int32_t> cats;
  for (const auto c : utils::JSONArrays::to_doubles(
           jsonutils::JSON::get_array(_obj, "categories_used_"))) {
    cats.push_back(static_cast<std::int32_t>(c));
  }
  split_.begin_ = 0;
  split_.end_ = cats.size();
  split_.categories_used_ =
      std::make_shared<const std::vector<std::int32_t>>(std::move(cats));
  split_.critical_value_ =
      jsonutils::JSON::get_value<double>(_obj, "critical_value_");
  if (!_obj.has("data_used_")) {
    throw std::runtime_error("Value named 'data_used_' not found!");
  }
  split_.data_used_ = learners::enums::DataUsedNames::destringify(
      _obj.get("data_used_").convert<std::string>());
  read_children(_obj);
}

std::vector<double> DecisionTreeNode::critical_values(const double _min,
                                                      const double _max,
                                                      const double _count,
                                                      const bool _discrete) {
  if (!(_min < _max)) {
    return {};
  }
  auto bins = static_cast<size_t>(std::sqrt(_count));
  bins = bins == 0 ? 1 : bins;
  double step = (_max - _min) / static_cast<double>(bins);
  if (_discrete) {
    step = std::ceil(step);
  }
  if (!(step > 0.0)) {
    return {};
  }
  const auto num = static_cast<size_t>((_max - _min) / step) + 1;
  std::vector<double> result;
  for (size_t i = 1; i <= num; ++i) {
    result.push_back(_max - static_cast<double>(i) * step);
  }
  return result;
}

namespace {

/// The value of a match that a split reads from the peripheral table (the
/// population row's value is the same for all its matches), if any.
const void* peripheral_value(const Split& _split,
                             const helpers::DataFrame& _input,
                             const size_t _q) {
  const auto c = _split.column_;
  const auto ci = _split.column_input_;
  const auto at = [&](const auto& _cols, const size_t _col) -> const void* {
    return _col < _cols.size() ? &_cols[_col][_q] : nullptr;
  };
  switch (_split.data_used_) {
    case DataUsed::categorical_input:
      return at(_input.categoricals, c);
    case DataUsed::discrete_input:
    case DataUsed::discrete_input_is_nan:
      return at(_input.discretes, c);
    case DataUsed::numerical_input:
    case DataUsed::numerical_input_is_nan:
      return at(_input.numericals, c);
    case DataUsed::same_units_categorical:
      return at(_input.categoricals, ci);
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
    case DataUsed::same_units_discrete_is_nan:
      return at(_input.discretes, ci);
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
    case DataUsed::same_units_numerical_is_nan:
      return at(_input.numericals, ci);
    case DataUsed::time_stamps_window:
      return at(_input.time_stamps, 0);
    default:
      return nullptr;
  }
}

}  // namespace

void DecisionTreeNode::prefetch(const helpers::DataFrame& _input,
                                const size_t _q) const {
  if (!child_greater_) {
    return;
  }
  const DecisionTreeNode* nodes[] = {this, child_greater_.get(),
                                     child_smaller_.get()};
  for (const auto* node : nodes) {
    if (node->child_greater_) {
      if (const auto* v = peripheral_value(node->split_, _input, _q)) {
        __builtin_prefetch(v);
      }
    }
  }
}

bool DecisionTreeNode::is_greater(
    const Split& _split, const helpers::DataFrameView& _output,
    const helpers::DataFrame& _input, const double _delta_t, const Match& _m,
    const learners::SubfeatureColumns* _subfeatures) {
  const auto& odf = _output.df();
  const auto o = _output.row(_m.ix_output);
  const auto q = _m.ix_input;
  const auto c = _split.column_;
  const auto ci = _split.column_input_;
  const auto cv = _split.critical_value_;
  switch (_split.data_used_) {
    case DataUsed::categorical_input:
      return _split.contains(_input.categoricals.at(c)[q]);
    case DataUsed::categorical_output:
      return _split.contains(odf.categoricals.at(c)[o]);
    case DataUsed::discrete_input:
      return _input.discretes.at(c)[q] > cv;
    case DataUsed::discrete_input_is_nan:
      return is_finite(_input.discretes.at(c)[q]);
    case DataUsed::discrete_output:
      return odf.discretes.at(c)[o] > cv;
    case DataUsed::discrete_output_is_nan:
      return is_finite(odf.discretes.at(c)[o]);
    case DataUsed::numerical_input:
      return _input.numericals.at(c)[q] > cv;
    case DataUsed::numerical_input_is_nan:
      return is_finite(_input.numericals.at(c)[q]);
    case DataUsed::numerical_output:
      return odf.numericals.at(c)[o] > cv;
    case DataUsed::numerical_output_is_nan:
      return is_finite(odf.numericals.at(c)[o]);
    case DataUsed::same_units_categorical: {
      const auto a = odf.categoricals.at(c)[o];
      return a >= 0 && a == _input.categoricals.at(ci)[q];
    }
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
      return odf.discretes.at(c)[o] - _input.discretes.at(ci)[q] > cv;
    case DataUsed::same_units_discrete_is_nan:
      return is_finite(odf.discretes.at(c)[o]) &&
             is_finite(_input.discretes.at(ci)[q]);
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
      return odf.numericals.at(c)[o] - _input.numericals.at(ci)[q] > cv;
    case DataUsed::same_units_numerical_is_nan:
      return is_finite(odf.numericals.at(c)[o]) &&
             is_finite(_input.numericals.at(ci)[q]);
    case DataUsed::text_input:
      return text_contains(_input, c, q, _split);
    case DataUsed::text_output:
      return text_contains(odf, c, o, _split);
    case DataUsed::time_stamps_window: {
      const double d = ts_of(odf, o) - ts_of(_input, q);
      return cv < d && d <= cv + _delta_t;
    }
    case DataUsed::subfeatures:
      if (!_subfeatures || c >= _subfeatures->size()) {
        throw std::runtime_error(
            "Vesko: a tree splits on a subfeature that its table does not "
            "have.");
      }
      return _subfeatures->value(c, q) > cv;
    default:
      return false;
  }
}

std::vector<CandidateSplit> DecisionTreeNode::try_all(const FitContext& _ctx,
                                                      Match* _begin,
                                                      Match* _end,
                                                      NodeStart* _start) const {
  return Searcher(_ctx, weights_, _begin, _end, _start).run();
}

void DecisionTreeNode::fit(const FitContext& _ctx, Match* _begin, Match* _end,
                           double* _intercept, NodeStart* _start) {
  const auto max_depth = _ctx.hyperparameters->max_depth_;
  if (max_depth >= 0 && depth_ >= max_depth) {
    return;
  }
  const auto candidates = try_all(_ctx, _begin, _end, _start);
  const CandidateSplit* best = nullptr;
  for (const auto& c : candidates) {
    if (!is_finite(c.loss_change_)) {
      continue;
    }
    if (!best || c.loss_change_ < best->loss_change_) {
      best = &c;
    }
  }
  if (!best) {
    return;
  }
  const auto& output = *_ctx.output;
  const auto& input = *_ctx.input;
  const double dt = _ctx.hyperparameters->delta_t_;
  auto* agg = _ctx.aggregation;
  auto* buffers = _ctx.buffers;
  const auto size = static_cast<size_t>(_end - _begin);
  // Every match is tested once, ahead of the partition, which tests each
  // match at its place before moving it: the values are fetched well ahead.
  std::vector<char> sides(size);
  {
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < size; ++i) {
      if (i + kAhead < size) {
        if (const auto* v = peripheral_value(best->split_, input,
                                             _begin[i + kAhead].ix_input)) {
          __builtin_prefetch(v);
        }
      }
      sides[i] = is_greater(best->split_, output, input, dt, _begin[i],
                            _ctx.subfeatures)
                     ? 1
                     : 0;
    }
  }
  const auto greater_of = [&](const Match& _m) {
    return sides[static_cast<size_t>(&_m - _begin)] != 0;
  };
  // The children's searches start from what the partition has just added
  // up: the sums of their sides and their matches' records, in the order
  // the children see them.
  NodeStart greater;
  NodeStart smaller;
  Match* mid = nullptr;
  const bool children_search = max_depth < 0 || depth_ + 1 < max_depth;
  if (buffers && buffers->node == _begin && buffers->size == size) {
    // The search left the records of the node's matches: the partition
    // takes them along, and the sides are added up from them.
    // The walks are done: their memory goes before the children's lists
    // are made.
    std::vector<std::uint32_t>().swap(buffers->order);
    auto* pos = buffers->positions.data();
    mid = partition(_begin, _end, greater_of, pos);
    const auto record = agg->record_size();
    const auto count1 = static_cast<size_t>(mid - _begin);
    const auto count2 = size - count1;
    // The records in the order of the partitioned range, in place (one
    // cycle of the permutation after the other), so that the sides'
    // lists take no more than the smaller side's memory besides.
    auto& list = buffers->contributions;
    permute_records(pos, size, record, list.data());
    buffers->node = nullptr;
    if (!children_search) {
      agg->place_records(list.data(), count1, list.data() + count1 * record,
                         count2, weights_);
    } else if (count1 >= count2) {
      smaller.records.assign(list.begin() + count1 * record, list.end());
      list.resize(count1 * record);
      greater.records.swap(list);
      agg->place_records(greater.records.data(), count1, smaller.records.data(),
                         count2, weights_);
    } else {
      greater.records.assign(list.begin(), list.begin() + count1 * record);
      list.erase(list.begin(), list.begin() + count1 * record);
      smaller.records.swap(list);
      agg->place_records(greater.records.data(), count1, smaller.records.data(),
                         count2, weights_);
    }
    aggregations::Records().swap(list);
  } else {
    mid = std::partition(_begin, _end, greater_of);
    agg->place(_begin, _begin, mid, _end, weights_, false);
  }
  if (children_search) {
    agg->side_sums(&greater.sums, &smaller.sums);
  } else {
    greater.records.clear();
    greater.records.shrink_to_fit();
    smaller.records.clear();
    smaller.records.shrink_to_fit();
  }
  agg->calc_yhat(weights_, best->weights_);
  const double intercept = std::get<0>(best->weights_);
  const double r = agg->evaluate_split(intercept);
  if (!(r >= _ctx.hyperparameters->gamma_)) {
    agg->revert_to_commit();
    return;
  }
  agg->commit(intercept);
  *_intercept = intercept;
  make_split(best->split_.deep_copy(), r, std::get<1>(best->weights_),
             std::get<2>(best->weights_));
  child_greater_->fit(_ctx, _begin, mid, _intercept,
                      children_search ? &greater : nullptr);
  child_smaller_->fit(_ctx, mid, _end, _intercept,
                      children_search ? &smaller : nullptr);
}

double DecisionTreeNode::transform(
    const helpers::DataFrameView& _output, const helpers::DataFrame& _input,
    const double _delta_t, const Match& _m, const double* _out,
    const size_t _k_out, const double* _in, const size_t _k_in,
    const learners::SubfeatureColumns* _subfeatures) const {
  const auto* node = this;
  while (node->child_greater_) {
    node = is_greater(node->split_, _output, _input, _delta_t, _m, _subfeatures)
               ? node->child_greater_.get()
               : node->child_smaller_.get();
  }
  const auto& w = node->weights_;
  if (w.size() != 1 + _k_out + _k_in) {
    throw std::runtime_error(
        "Vesko: a leaf model does not fit the number of its inputs.");
  }
  double v = w[0];
  for (size_t k = 0; k < _k_out; ++k) {
    v += _out[k] * w[1 + k];
  }
  for (size_t k = 0; k < _k_in; ++k) {
    v += _in[k] * w[1 + _k_out + k];
  }
  return v;
}

}  // namespace decisiontrees
}  // namespace vesko
