// The split search of one node: the walks over its matches that propose
// conditions, and the meetings that score the proposals on all workers.
// The walks of each kind of column are in a file of their own:
// SearcherThresholds.cpp, SearcherCategories.cpp, SearcherWindows.cpp.
#ifndef VESKO_DECISIONTREES_SEARCHER_HPP_
#define VESKO_DECISIONTREES_SEARCHER_HPP_

#include "vesko/decisiontrees/DecisionTreeNode.hpp"

#include <Poco/JSON/Array.h>

#include <boost/container/vector.hpp>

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
#include "learners/PartitionSteps.hpp"
#include "vesko/utils/ConditionMaker.hpp"
#include "vesko/utils/JSONArrays.hpp"

namespace vesko {
namespace decisiontrees {
namespace search {

using containers::CandidateSplit;
using containers::Split;
using learners::Match;
using learners::enums::DataUsed;

inline constexpr double kMax = std::numeric_limits<double>::max();

/// What a walk asks for ahead of its reads when they need nothing fetched.
inline constexpr auto kNoFetch = [](const Match&) {};

inline bool is_finite(const double _v) {
  return _v == _v && _v <= kMax && _v >= -kMax;
}

/// std::partition of [_first, _last) by _keep, in its very steps (so that
/// the matches end in the same order), with _pos (one entry per match)
/// reordered alike.
template <class F>
inline Match* partition(Match* _first, Match* _last, const F& _keep,
                        std::uint32_t* _pos) {
  return _first + learners::partition_along(
                      static_cast<size_t>(_last - _first), _first, _keep,
                      [&](const size_t _i, const size_t _j) {
                        std::swap(_pos[_i], _pos[_j]);
                      });
}

/// Reorders the _count records of _size numbers in _records so that
/// record i becomes the one at _pos[i] (a permutation of 0 .. _count - 1),
/// in place: one cycle of the permutation after the other. _pos is used up
/// (every entry becomes its own index).
inline void permute_records(std::uint32_t* _pos, const size_t _count,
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

inline bool contains(const std::string& _text, const std::string& _what) {
  return _text.find(_what) != std::string::npos;
}

inline double ts_of(const helpers::DataFrame& _df, const size_t _row) {
  return _df.time_stamps.empty() ? 0.0 : _df.time_stamps[0][_row];
}

/// The words of row _row of text column _col contain a code of the split.
inline bool text_contains(const helpers::DataFrame& _df, const size_t _col,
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
    const auto at = snapshots_.size();
    agg->snapshot_into(snapshot_room(at + agg->snapshot_size()) + at);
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
  void flush();

  /// The scores of the snapshots (snapshot_room()) summed over the
  /// workers, handed to _take in proposal order: per proposal the loss
  /// change, the intercept, both weight vectors and the two side counts.
  /// The workers sum and solve the proposals in pieces that they take in
  /// turn (each sum in the workers' order), and every worker reads the
  /// solutions of all: the very numbers that summing and solving on its own
  /// would give. A proposal whose sides are too small is not solved unless
  /// every score is kept (its change is NaN then, and it is never chosen).
  void solve_shared(const size_t _size, const double _min,
                    const std::function<void(const double*)>& _take);

  std::vector<CandidateSplit> run();

  // The proposals of the walk, each reading its column through the rows of
  // its own table.

  void categories(const DataUsed _kind, const size_t _col);

  void thresholds(const DataUsed _kind, const size_t _col, const size_t,
                  const bool _discrete);

  void texts(const DataUsed _kind, const size_t _col);

  void same_units(const size_t _i, const size_t _j, const bool _discrete);

  void same_units_categorical(const size_t _i, const size_t _j);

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
                    std::vector<size_t>* _bounds) const;

  /// sort_records() over the walk's values read from the range now.
  void sort_records(const Walk& _w, std::vector<std::uint32_t>* _order,
                    std::vector<size_t>* _bounds) const;

  /// The steps of keep_first_by_value() over values read before: the
  /// matches (and their records' positions and the values) that pass
  /// _keep go first; returns their number.
  template <class K>
  size_t keep_first_of(double* _values, const K& _keep);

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
  void run_walks();

  /// The walks [_walks, _walks + _num) with _proposals proposals in all.
  void run_group(Walk* _walks, const size_t _num, const size_t _proposals,
                 const bool _shared);

  /// The room for the snapshots of a group of walks, per worker.
  static constexpr size_t kGroupBytes = size_t{16} << 20;

  /// The same in a node whose largest column holds fewer than kLargeWalk
  /// values (over all workers), where every worker holds its room at once:
  /// for walks that any worker takes, and for walks that stay on their own
  /// workers (where a group only saves meetings).
  static constexpr size_t kMidGroupBytes = size_t{4} << 20;
  static constexpr size_t kOwnGroupBytes = size_t{2} << 20;
  static constexpr size_t kLargeWalk = size_t{1} << 18;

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
                 const A& _fetch = kNoFetch);

 public:
  /// Windows (max - i * delta_t, max - (i - 1) * delta_t] of the time
  /// between the population's and the peripheral row's time stamps.
  void time_window();

 private:
  /// The sum of the smaller-side predictions of a first-pass candidate over
  /// the matches outside its group, per candidate, and their counts.
  std::vector<double> outside_sums(
      const std::vector<aggregations::Weights>& _weights,
      const std::vector<std::vector<const Match*>>& _groups);

  /// The codes in descending order of their averages (ties: list order).
  static std::shared_ptr<const std::vector<std::int32_t>> sort_codes(
      const std::vector<std::int32_t>& _codes,
      const std::vector<double>& _averages);

  template <class F>
  void categorical(const DataUsed _kind, const size_t _col,
                   const helpers::CategoryOrder* _order, const F& _rank);

  /// Whether the chains of proposals of a walk over _count matches (over
  /// all workers) with _num proposals per chain are run by any worker: in
  /// a node as large as the shared threshold walks', when the moves read the
  /// walk's list and the chain's snapshots fit the room of a group.
  bool shares_chains(const double _count, const size_t _num) const;

  /// Proposals _splits, each of which moves _ranges[i] of the walk's list
  /// to the greater side: the first from the node's start, every other from
  /// the partition the one before it left, or (_revert) from the node's
  /// start again, as add() lays them out; then scored. _shared: any worker
  /// runs a share's chain, on a copy of its aggregation, writing the
  /// snapshots at their places (every worker has the same number of
  /// proposals then); else each worker its own.
  void propose_chain(const std::vector<Split>& _splits,
                     const std::vector<std::pair<size_t, size_t>>& _ranges,
                     const bool _revert, const bool _shared);

  /// Words: each present word alone against all others, then the growing
  /// sets of words in the order of the first pass.
  template <class F>
  void text(const DataUsed _kind, const size_t _col,
            const helpers::DataFrame& _df, const F& _row);

  /// Proposes the growing prefixes of _sorted (codes or words) as the
  /// greater side; prefix i + 1 moves the range _range(i) of the scratch
  /// list over (_shared: propose_chain()).
  template <class F>
  void propose_prefixes(
      const std::shared_ptr<const std::vector<std::int32_t>>& _sorted,
      const size_t _col, const DataUsed _kind, const F& _range,
      const bool _shared = false);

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

  /// The snapshots of the pending proposals, _n entries from now on: those
  /// before are kept, the others are left as they are, to be written (not
  /// cleared first, which would cost every worker as much as writing them,
  /// on any number of workers).
  double* snapshot_room(const size_t _n) {
    // Grown as a std::vector grows (from its length, not its room), which
    // a fit's peak memory follows.
    if (_n > snapshots_.capacity()) {
      snapshots_.reserve(std::max(_n, 2 * snapshots_.size()));
    }
    snapshots_.resize(_n, boost::container::default_init);
    return snapshots_.data();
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
  boost::container::vector<double> snapshots_;
  std::vector<Split> pending_;
  bool keep_scores_ = false;
  std::vector<aggregations::Pair> scored_;
  const FitContext& ctx_;
  Match* end_;
  std::vector<Match> scratch_;  // scratch() alone reads it
  const std::vector<double>& weights_;
};

}  // namespace search
}  // namespace decisiontrees
}  // namespace vesko

#endif  // VESKO_DECISIONTREES_SEARCHER_HPP_
