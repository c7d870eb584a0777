// The split search of one node: its tasks (one column, a pair of columns
// or the time windows each), the batches of walks that are rated in one
// meeting of the workers, and the planner that shares the walks out. The
// walks of each kind of column are in a file of their own:
// SearchThresholds.cpp and SearchCategories.cpp.
#ifndef DRAVIK_DECISIONTREES_SEARCH_HPP_
#define DRAVIK_DECISIONTREES_SEARCH_HPP_

#include "dravik/decisiontrees/DecisionTreeNode.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/CandidateWalk.hpp"
#include "learners/PartitionSteps.hpp"
#include "learners/SplitColumns.hpp"

namespace dravik {
namespace decisiontrees {
namespace search {

using containers::CandidateSplit;
using containers::Split;
using learners::Match;
using learners::enums::DataUsed;

inline constexpr double inf_ = std::numeric_limits<double>::infinity();
inline constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

/// Relative difference below which two losses count as equal.
inline constexpr double tie_tolerance_ = 1e-10;

/// The most time windows one column may have.
inline constexpr size_t max_windows_ = 1000000;

/// A node's batch of walks is rated once its statistics take this many
/// bytes on a worker, and a new one begun: the sixteen workers' batches
/// then stay within the caches when they are summed.
inline constexpr size_t max_batch_bytes_ = size_t(2) << 20;

/// (A batch that holds shared walks grows larger:
/// NodeFitContext::max_shared_batch_bytes.)

/// Categorical columns whose node's codes span at most this many values
/// rate every code of the span alone with the threshold walks; wider ones
/// first learn which codes the node holds, in a meeting of their own.
inline constexpr size_t max_direct_codes_ = 1024;

/// One column of a node's search (or a pair of columns, or the time
/// windows) as the walk over the candidates proposes it, with what the
/// search learns of it on the way.
struct Task {
  enum class Type { thresholds, categories, texts, same_units_categorical };

  Type type = Type::thresholds;
  DataUsed kind = DataUsed::categorical_input;
  size_t column = 0;
  size_t column_input = 0;
  bool ceil_step = false;
  bool window = false;

  /// The candidates of this column, in the order of its walks.
  std::vector<CandidateSplit> candidates;

  /// Categories: the range of codes, where the flags of the codes lie in
  /// the meeting after the walks, the rows of the matches sorted by code
  /// and the start of each code among them. The search reads a column's
  /// codes as their ranks in the column's order (Router::ranks), so the
  /// range, the flags and the buckets are those of ranks; the lists of the
  /// splits hold codes.
  const helpers::CategoryOrder* order = nullptr;
  std::int32_t min_code = 0;
  size_t width = 0;
  size_t flags_at = 0;
  bool has_range = false;
  /// Whether every code of the range is rated alone with the threshold
  /// walks (a code no match holds then finds no candidate).
  bool direct = false;
  std::vector<std::uint32_t> rows;
  std::vector<size_t> offsets;
  std::shared_ptr<const std::vector<std::int32_t>> list;

  /// Thresholds and categories: the range over all workers, learnt for all
  /// of a node's columns in one meeting before the walks (for categories
  /// the smallest and largest code), and the number of finite values.
  double lo = nan_;
  double hi = nan_;
  double count = 0.0;
  /// Whether no match of this worker's share falls out of the column's
  /// partition (every value or code is one that its walk rates), so that
  /// the partition moves nothing (learnt with the range).
  bool in_order = false;
  /// Where the values (or codes) read for the range are kept, in the
  /// matches' order as the walks before this one leave it
  /// (NodeFitContext::kept_room), or -1.
  std::ptrdiff_t kept = -1;
};

/// The critical values of a threshold walk, from the range over all
/// workers (find_ranges): the same on every worker. Position i (1 .. k + 1)
/// lies at top - i * step, and window walks rate one bucket at a time.
struct Ladder {
  double top = 0.0;
  double step = 0.0;
  size_t k = 0;
  bool window = false;
};

/// Split positions of several columns' walks, rated together after one
/// reduction: each worker's statistics of every position, the position's
/// split and the task it belongs to.
struct Batch {
  std::vector<double> snapshots;
  std::vector<Split> splits;
  std::vector<size_t> owners;
  /// After the rating: the matches on the greater side of each position,
  /// over all workers.
  std::vector<double> greater;

  /// A threshold walk whose positions wait in the batch (their snapshots
  /// from entry at on) for whichever worker takes it: the rows of the
  /// share's matches sorted into the walk's buckets, and where each bucket
  /// starts.
  struct Walk {
    size_t at = 0;
    /// Set while whoever takes the walk is to read the task's values and
    /// sort the rows itself (the matches are in order for it).
    const Task* task = nullptr;
    Ladder ladder;
    std::vector<std::uint32_t> rows;
    std::vector<size_t> bounds;
  };
  std::vector<Walk> walks;

  size_t size() const { return splits.size(); }

  /// Room for _more positions of a walk, with _walks_left walks (this one
  /// among them) still to come: the first walk reserves for all of them as
  /// if they were as long as it is, so that the batch rarely grows; when
  /// it must, it doubles.
  void reserve(const size_t _more, const size_t _walks_left) {
    const auto want = size() + _more;
    if (want > splits.capacity()) {
      const auto room =
          std::max({want, 2 * splits.capacity(), _more * _walks_left});
      splits.reserve(room);
      owners.reserve(room);
      snapshots.reserve(room * aggregations::FitState::snapshot_size());
    }
  }
};

/// Records the node's columns in the order of the walk over the candidates.
struct Planner {
  const utils::Router& router;
  const Hyperparameters& hyperparameters;
  std::vector<Task>* tasks;

  void categories(const DataUsed _kind, const size_t _column) const {
    Task t;
    t.type = Task::Type::categories;
    t.kind = _kind;
    t.column = _column;
    tasks->push_back(std::move(t));
  }

  void thresholds(const DataUsed _kind, const size_t _column,
                  const size_t _column_input, const bool _ceil_step,
                  const bool _window = false) const {
    Task t;
    t.type = Task::Type::thresholds;
    t.kind = _kind;
    t.column = _column;
    t.column_input = _column_input;
    t.ceil_step = _ceil_step;
    t.window = _window;
    tasks->push_back(std::move(t));
  }

  /// The differences of a population and a peripheral column of one unit;
  /// time stamps (other than row numbers) as such.
  void same_units(const size_t _output, const size_t _input,
                  const bool _discrete) const {
    const auto& out =
        _discrete ? router.output().discretes : router.output().numericals;
    const auto& unit = out[_output].unit;
    const bool ts = unit.find("time stamp") != std::string::npos &&
                    out[_output].name.find("$KELTO_ROWID") == std::string::npos;
    const auto kind = _discrete ? (ts ? DataUsed::same_units_discrete_ts
                                      : DataUsed::same_units_discrete)
                                : (ts ? DataUsed::same_units_numerical_ts
                                      : DataUsed::same_units_numerical);
    thresholds(kind, _output, _input, _discrete);
  }

  void time_window() const {
    if (hyperparameters.delta_t_ > 0.0) {
      thresholds(DataUsed::time_stamps_window, 0, 0, false, true);
    }
  }

  /// Equal categories of a population and a peripheral column.
  void same_units_categorical(const size_t _output, const size_t _input) const {
    Task t;
    t.type = Task::Type::same_units_categorical;
    t.kind = DataUsed::same_units_categorical;
    t.column = _output;
    t.column_input = _input;
    tasks->push_back(std::move(t));
  }

  void texts(const DataUsed _kind, const size_t _column) const {
    Task t;
    t.type = Task::Type::texts;
    t.kind = _kind;
    t.column = _column;
    tasks->push_back(std::move(t));
  }
};

/// One node's candidate search: rates split positions through the tree's
/// aggregation and collects the candidates.
///
/// The workers meet once per node over the ranges of all threshold and
/// categorical columns (which decide their positions), then over the
/// statistics of all threshold walks and of the single codes of the
/// categorical columns (a column with a wide span of codes learns there
/// which codes it holds and rates them in a meeting of its own), then over
/// the sets of categories. Each column still walks its matches in the order
/// it would alone (a walk starts from the node's state and returns to it),
/// so the sums and the candidates, and their order, are those of a search
/// that rates each column on its own; text columns still do. The values
/// read for the ranges are kept for the walks while they fit into a fixed
/// room per worker (reading them all again would cost more than the
/// meetings it saves); the rest are read again. Each worker solves the
/// systems of its slice of a batch's positions.
///
/// The threshold walks of a large node are not bound to their share's
/// worker: each worker plans them (their positions follow from the ranges
/// alone) and, just before the batch is rated, all workers take the walks
/// of all shares from a shared counter (Communicator::share_items), each on
/// a copy of its share's state at the node. A walk whose column would move
/// no match of its share also reads its values and sorts its rows there;
/// before a walk reorders a share's matches, its worker reads for the
/// waiting ones. A share's snapshots are those its own worker would take,
/// in its batch's order, so the sums keep their bits on every thread count.
struct Search {
  NodeFitContext* ctx;
  Match* begin;
  Match* end;
  /// The candidate list that the walk at hand appends to.
  std::vector<CandidateSplit>* out = nullptr;
  /// The most finite values of a threshold column of the node, over all
  /// workers (find_ranges): about its number of matches.
  double node_matches = 0.0;

  /// _first + j for every flag j that is set.
  static std::shared_ptr<std::vector<std::int32_t>> flagged(
      const double* _flags, const size_t _width, const std::int32_t _first) {
    auto list = std::make_shared<std::vector<std::int32_t>>();
    for (size_t j = 0; j < _width; ++j) {
      if (_flags[j] > 0.0) {
        list->push_back(_first + static_cast<std::int32_t>(j));
      }
    }
    return list;
  }

  static std::shared_ptr<std::vector<std::int32_t>> flagged(
      const std::vector<double>& _flags, const std::int32_t _first) {
    return flagged(_flags.data(), _flags.size(), _first);
  }

  /// Counting sort of the rows of [begin, _mid) into *_rows: *_counts
  /// holds the number of matches of bucket b at b + 1 and becomes the start
  /// of each bucket. _bucket(i) is the bucket of begin[i]. The walks move
  /// only the matches of the buckets, so [_mid, end) is left out.
  template <class F>
  const std::uint32_t* sort_into(Match* _mid, std::vector<size_t>* _counts,
                                 const F& _bucket,
                                 std::vector<std::uint32_t>* _rows) const {
    auto& bounds = *_counts;
    for (size_t j = 1; j < bounds.size(); ++j) {
      bounds[j] += bounds[j - 1];
    }
    auto& rows = *_rows;
    const auto n = static_cast<size_t>(_mid - begin);
    rows.resize(n);
    std::vector<size_t> next(bounds.begin(), bounds.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      rows[next[_bucket(i)]++] = static_cast<std::uint32_t>(begin[i].ix_output);
    }
    return rows.data();
  }

  /// The same into the scratch list.
  template <class F>
  const std::uint32_t* sort_into_scratch(Match* _mid,
                                         std::vector<size_t>* _counts,
                                         const F& _bucket) const {
    return sort_into(_mid, _counts, _bucket, &ctx->scratch);
  }

  /// Partitions [begin, end) and the value of each match (_values[i] of
  /// begin[i]) together, the matches whose value passes _keep first;
  /// returns their number. The steps are those of the standard library's
  /// partition over bidirectional ranges, so that the matches end in the
  /// same order as when it reordered them by a value read per match.
  template <class T, class P>
  size_t partition_along(T* _values, const P& _keep) const {
    return learners::partition_along(static_cast<size_t>(end - begin), _values,
                                     _keep,
                                     [&](const size_t _i, const size_t _j) {
                                       std::swap(begin[_i], begin[_j]);
                                       for (auto* kept : follow_values) {
                                         std::swap(kept[_i], kept[_j]);
                                       }
                                       for (auto* kept : follow_codes) {
                                         std::swap(kept[_i], kept[_j]);
                                       }
                                     });
  }

  /// The kept values and codes of the columns whose walks are still to
  /// come: every partition moves them with their matches.
  std::vector<double*> follow_values;
  std::vector<std::int32_t*> follow_codes;

  /// Whether the task's walk reorders the matches otherwise than through
  /// partition_along (its followers would lose their matches' order).
  static bool reorders_alone(const Task& _task) {
    return _task.type == Task::Type::same_units_categorical;
  }

  /// The ranges of all threshold and categorical columns of the node, over
  /// all workers in one meeting. A range does not depend on the order of
  /// the matches (a minimum of -0.0 and 0.0 may take either sign, which
  /// neither the steps nor the critical values see), so it can be read
  /// before the walks that reorder them. The values read are kept for the
  /// walks, column after column, while they fit into the context's kept_room
  /// and no walk before them reorders the matches on its own.
  void find_ranges(std::vector<Task>* _tasks);

  /// A column that find_ranges reads: its task, where its values (or codes)
  /// go (a kept slot, or null for the thread's scratch) and where its count
  /// of finite values lies among the counts.
  struct RangeRead {
    Task* task;
    double* values;
    std::int32_t* codes;
    size_t count_at;
  };

  /// The columns whose ranges find_ranges reads, each given a kept slot
  /// while the kept columns fit into the room; *_num_counts: the threshold
  /// columns among them.
  std::vector<RangeRead> plan_range_reads(std::vector<Task>* _tasks,
                                          size_t* _num_counts);

  /// Reads column _r of _reads over this worker's share: its minimum and
  /// its negated maximum at _mins[2 * _r] and _mins[2 * _r + 1], for a
  /// threshold column its count of finite values at _counts[count_at].
  void read_range(const std::vector<RangeRead>& _reads, const size_t _r,
                  double* _mins, double* _counts) const;

  /// The ranges over all workers into the tasks (_mins as read_range left
  /// them, the first _num_min entries minima, reduced here), and the kept
  /// columns made to follow the partitions.
  void take_ranges(std::vector<double>* _mins, const size_t _num_min,
                   std::vector<Task>* _tasks);

  /// The values of task _task's matches in their current order: the kept
  /// ones (which then stop following the partitions), else read again
  /// into *_scratch.
  double* values_of(const Task& _task, std::vector<double>* _scratch) {
    if (_task.kept >= 0) {
      auto* kept = ctx->kept_values[static_cast<size_t>(_task.kept)].data();
      follow_values.erase(
          std::find(follow_values.begin(), follow_values.end(), kept));
      return kept;
    }
    _scratch->resize(static_cast<size_t>(end - begin));
    ctx->router.values(_task.kind, _task.column, _task.column_input, begin, end,
                       _scratch->data());
    return _scratch->data();
  }

  std::int32_t* codes_of(const Task& _task,
                         std::vector<std::int32_t>* _scratch) {
    if (_task.kept >= 0) {
      auto* kept = ctx->kept_codes[static_cast<size_t>(_task.kept)].data();
      follow_codes.erase(
          std::find(follow_codes.begin(), follow_codes.end(), kept));
      return kept;
    }
    _scratch->resize(static_cast<size_t>(end - begin));
    ctx->router.ranks(_task.kind, _task.column, begin, end, _scratch->data());
    return _scratch->data();
  }

  void reduce(std::vector<double>* _v) const { ctx->loss->reduce(_v); }

  /// Keeps this worker's statistics of the current position of a walk.
  void keep(std::vector<double>* _snapshots) const {
    ctx->state->snapshot(_snapshots);
  }

  /// The same for a position of task _owner in a batch.
  void keep(Batch* _batch, const size_t _owner, const Split& _split) const {
    _batch->splits.push_back(_split);
    _batch->owners.push_back(_owner);
    ctx->state->snapshot(&_batch->snapshots);
  }

  /// Appends the ratings of _num positions whose summed statistics lie one
  /// after another in _totals; position i belongs to the list (*_lists)[i].
  template <class List>
  void solve_into(const std::vector<double>& _totals, const size_t _num,
                  const List& _list, const std::vector<Split>& _splits) const {
    const auto min = static_cast<double>(ctx->hyperparameters.min_num_samples_);
    const std::vector<size_t>* first = nullptr;
    const auto& pairs = ctx->state->solve_all(_totals, _num, min, &first);
    for (size_t i = 0; i < _num; ++i) {
      auto* to = _list(i);
      for (size_t j = (*first)[i]; j < (*first)[i + 1]; ++j) {
        const auto& p = pairs[j];
        if (!std::isnan(p.weights[0])) {
          to->push_back(CandidateSplit{p.loss, _splits[i], p.weights});
        }
      }
    }
  }

  /// Rates every kept position of a walk with one reduction over the
  /// workers (collective); position i gets the split splits[i].
  void rate_all(std::vector<double>* _snapshots,
                const std::vector<Split>& _splits) const {
    reduce(_snapshots);
    solve_into(
        *_snapshots, _splits.size(), [this](const size_t) { return out; },
        _splits);
  }

  /// Rates the positions of a batch with one reduction over the workers
  /// (collective), each into its task's candidates. *_tail, summed in the
  /// same meeting, follows the statistics. Every worker holds batches of
  /// the same shape, so all of them skip an empty one alike. Each worker
  /// solves the systems of its slice of the positions, and all of them
  /// read every slice's ratings: a rating is the same whoever solves it.
  void rate(Batch* _batch, std::vector<Task>* _tasks,
            std::vector<double>* _tail = nullptr) const;

  void reduce_max(std::vector<double>* _v) const {
    auto comm = ctx->loss->comm();
    if (comm && comm->num_workers() > 1) {
      comm->all_reduce_max(_v);
    }
  }

  /// The minimum over all workers of the first _num_min entries and the
  /// sums of the others, in one meeting (NaN never wins a minimum).
  void reduce_min_sum(std::vector<double>* _v, const size_t _num_min) const {
    auto comm = ctx->loss->comm();
    if (comm && comm->num_workers() > 1) {
      comm->all_reduce_min_sum(_v, _num_min);
    }
  }

  /// The whole search (collective).
  std::vector<CandidateSplit> run();

  /// The threshold walk over one column (or pair, or the time windows):
  /// critical values equally spaced from the largest finite value down,
  /// the matches counted into buckets so that each step moves one bucket
  /// to the greater side. NaN and -inf never join the greater side; +inf
  /// joins it with the top bucket. Windows are rated one at a time. The
  /// positions join the batch _walks as task _t's; _walks_left threshold
  /// walks of the node, this one among them, have yet to join it.
  void thresholds(const size_t _t, const Task& _task, const size_t _walks_left,
                  Batch* _walks);

  /// The ladder of the task's walk; false when it has no positions.
  bool ladder_of(const Task& _task, Ladder* _ladder) const;

  /// The rows of the first _num_mid matches sorted into the ladder's
  /// buckets, into *_rows; *_bounds becomes the start of each bucket. +inf
  /// falls into the top bucket. _each(put) calls put(i, v) for every i
  /// below _num_mid, v the value of begin[i]: each value's bucket is taken
  /// as the value comes, so that a walk that gathers its values does not
  /// write them out and read them again.
  template <class Each>
  const std::uint32_t* sort_into_ladder(
      const Ladder& _ladder, const size_t _num_mid, const Each& _each,
      std::vector<std::uint32_t>* _buckets, std::vector<size_t>* _bounds,
      std::vector<std::uint32_t>* _rows) const {
    const auto k = _ladder.k;
    const double top = _ladder.top;
    const double step = _ladder.step;
    const auto bucket = [&](const double _v) -> size_t {
      if (_v == inf_) {
        return 0;
      }
      return std::min(k, static_cast<size_t>((top - _v) / step));
    };
    auto& bounds = *_bounds;
    bounds.assign(k + 2, 0);
    size_t* const counts = bounds.data() + 1;
    auto& buckets = *_buckets;
    buckets.resize(_num_mid);
    std::uint32_t* const of = buckets.data();
    _each([&](const size_t _i, const double _v) {
      const auto b = bucket(_v);
      of[_i] = static_cast<std::uint32_t>(b);
      ++counts[b];
    });
    return sort_into(
        begin + _num_mid, _bounds, [&](const size_t _i) { return of[_i]; },
        _rows);
  }

  /// The same for the values _values[i] of begin[i].
  const std::uint32_t* sort_into_ladder(
      const Ladder& _ladder, const double* _values, const size_t _num_mid,
      std::vector<std::uint32_t>* _buckets, std::vector<size_t>* _bounds,
      std::vector<std::uint32_t>* _rows) const {
    return sort_into_ladder(
        _ladder, _num_mid,
        [&](const auto& _put) {
          for (size_t i = 0; i < _num_mid; ++i) {
            _put(i, _values[i]);
          }
        },
        _buckets, _bounds, _rows);
  }

  /// Position i (1 .. k + 1) of the task's ladder.
  static Split position(const Split& _proto, const Task& _task,
                        const Ladder& _ladder, const size_t _i);

  /// The positions of a waiting walk, whose snapshots come with it.
  static void add_positions(const size_t _t, const Task& _task,
                            const Ladder& _ladder, const size_t _walks_left,
                            Batch::Walk* _walk, Batch* _walks);

  /// The rows of a waiting walk that reads its own values, in its buckets:
  /// the kept values, else each value's bucket as it is read.
  void read_walk(const Batch::Walk& _walk, std::vector<std::uint32_t>* _buckets,
                 std::vector<size_t>* _bounds,
                 std::vector<std::uint32_t>* _rows) const;

  /// Lets the batch's waiting walks read their values now, before a walk
  /// reorders the matches.
  void read_waiting(Batch* _walks);

  /// Walks the batch's waiting threshold walks of every worker's share on
  /// all workers (collective; each worker's batch holds as many). A walk
  /// starts from a copy of its share's state at the node, which no walk
  /// changes (each returns it to the node's), so that its snapshots are
  /// those that its own worker would take. With several workers the walks
  /// are offered as *_item (Communicator::offer_items): the caller's next
  /// meeting closes them.
  void walk_shared(Batch* _batch, fibers::Communicator::Item* _item) const;

  /// The first part of the categorical walk over one column: the matches
  /// with a null code go last, the others are sorted by code. A narrow span
  /// of codes is then walked code by code into the batch _walks as task
  /// _t's; for a wide one, the codes this worker sees join *_flags (summed
  /// over the workers with the threshold walks' statistics).
  void sort_categories(const size_t _t, Task* _task,
                       std::vector<double>* _flags, Batch* _walks);

  /// After the rating of the threshold walks: a column whose span of codes
  /// was walked code by code offers nothing when fewer than two of its
  /// codes are held by some match (as when the held codes are learnt
  /// first); its other codes found no candidates.
  static void drop_lone_codes(const Batch& _walks, std::vector<Task>* _tasks);

  /// The second part: every category alone, into the batch _singles as
  /// task _t's (when the workers hold two codes or more between them).
  void single_categories(const size_t _t, Task* _task,
                         const std::vector<double>& _flags,
                         Batch* _singles) const;

  /// Every code of _list alone on the greater side, into _batch as task
  /// _t's.
  void walk_single_codes(
      const size_t _t, Task* _task,
      const std::shared_ptr<std::vector<std::int32_t>>& _list,
      Batch* _batch) const;

  /// The third part: growing sets of categories ranked by the weight their
  /// smaller side got when they stood alone, into the batch _sets. Null
  /// codes always stay smaller.
  void category_sets(const size_t _t, Task* _task, Batch* _sets) const;

  /// The matches of a code (its bucket lies at its rank).
  static const std::uint32_t* bucket_begin(const Task& _task,
                                           const std::int32_t _c) {
    return _task.rows.data() + _task.offsets[bucket_of(_task, _c)];
  }

  static const std::uint32_t* bucket_end(const Task& _task,
                                         const std::int32_t _c) {
    return _task.rows.data() + _task.offsets[bucket_of(_task, _c) + 1];
  }

  static size_t bucket_of(const Task& _task, const std::int32_t _c) {
    return static_cast<size_t>(helpers::rank_of(_task.order, _c) -
                               _task.min_code);
  }

  /// The codes of ranks listed by flagged().
  static std::shared_ptr<std::vector<std::int32_t>> codes_of_ranks(
      const Task& _task, std::shared_ptr<std::vector<std::int32_t>> _ranks) {
    for (auto& r : *_ranks) {
      r = helpers::code_of(_task.order, r);
    }
    return _ranks;
  }

  /// The codes of the single-code candidates of _list from _first on,
  /// ranked by the smaller side's weight, largest first; equal weights keep
  /// the order of the list. Candidates without both weights are left out.
  static std::shared_ptr<std::vector<std::int32_t>> ranked_codes(
      const std::vector<CandidateSplit>& _list, const size_t _first);

  std::shared_ptr<std::vector<std::int32_t>> ranked_codes(
      const size_t _first) const;

  /// Equal categories of a population and a peripheral column: one
  /// position, into the batch _walks as task _t's.
  void same_units_categorical(const size_t _t, const Task& _task,
                              Batch* _walks);

  /// The word walk over one text column: every word alone (the matches
  /// whose text holds it on the greater side), then growing sets of words
  /// ranked as the categories are, each match moving with the first ranked
  /// word that its text holds. A null text holds no word and stays smaller.
  void texts(const DataUsed _kind, const size_t _column) const;
};

}  // namespace search
}  // namespace decisiontrees
}  // namespace dravik

#endif  // DRAVIK_DECISIONTREES_SEARCH_HPP_
