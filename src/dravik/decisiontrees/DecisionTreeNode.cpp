#include "dravik/decisiontrees/DecisionTreeNode.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/CandidateWalk.hpp"
#include "learners/SplitColumns.hpp"

namespace dravik {
namespace decisiontrees {
namespace {

using containers::CandidateSplit;
using containers::Split;
using learners::Match;
using learners::enums::DataUsed;

constexpr double inf_ = std::numeric_limits<double>::infinity();
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

/// Relative difference below which two losses count as equal.
constexpr double tie_tolerance_ = 1e-10;

/// The most time windows one column may have.
constexpr size_t max_windows_ = 1000000;

/// A node's batch of walks is rated once its statistics take this many
/// bytes on a worker, and a new one begun: the sixteen workers' batches
/// then stay within the caches when they are summed.
constexpr size_t max_batch_bytes_ = size_t(2) << 20;

/// (A batch that holds shared walks grows larger:
/// NodeFitContext::max_shared_batch_bytes.)

/// Categorical columns whose node's codes span at most this many values
/// rate every code of the span alone with the threshold walks; wider ones
/// first learn which codes the node holds, in a meeting of their own.
constexpr size_t max_direct_codes_ = 1024;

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
  /// and the start of each code among them.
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
    size_t first = 0;
    auto last = static_cast<size_t>(end - begin);
    while (true) {
      while (true) {
        if (first == last) {
          return first;
        }
        if (_keep(_values[first])) {
          ++first;
        } else {
          break;
        }
      }
      --last;
      while (true) {
        if (first == last) {
          return first;
        }
        if (!_keep(_values[last])) {
          --last;
        } else {
          break;
        }
      }
      std::swap(begin[first], begin[last]);
      std::swap(_values[first], _values[last]);
      for (auto* kept : follow_values) {
        std::swap(kept[first], kept[last]);
      }
      for (auto* kept : follow_codes) {
        std::swap(kept[first], kept[last]);
      }
      ++first;
    }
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
  void find_ranges(std::vector<Task>* _tasks) {
    const auto n = static_cast<size_t>(end - begin);
    auto& kept_values = ctx->kept_values;
    auto& kept_codes = ctx->kept_codes;
    size_t num_values = 0;
    size_t num_codes = 0;
    size_t bytes = 0;
    bool keeping = true;
    // The next kept slot for a column's n values while the kept columns fit
    // into the room, else null (the column is read into scratch).
    const auto room_for = [&](Task* _task, auto* _kept,
                              size_t* _num) -> decltype(_kept->front().data()) {
      using Value = typename std::decay_t<decltype(_kept->front())>::value_type;
      keeping = keeping && bytes + n * sizeof(Value) <= ctx->kept_room;
      if (!keeping) {
        return nullptr;
      }
      if (_kept->size() <= *_num) {
        _kept->emplace_back();
      }
      _task->kept = static_cast<std::ptrdiff_t>(*_num);
      auto& v = (*_kept)[(*_num)++];
      v.resize(n);
      bytes += n * sizeof(Value);
      return v.data();
    };
    // Each column read: its task, where its values (or codes) go, where its
    // minima and its count lie.
    struct Read {
      Task* task;
      double* values;
      std::int32_t* codes;
      size_t count_at;
    };
    std::vector<Read> reads;
    size_t num_counts = 0;
    for (auto& task : *_tasks) {
      if (reorders_alone(task)) {
        keeping = false;
      }
      if (task.type == Task::Type::thresholds) {
        reads.push_back(Read{&task, room_for(&task, &kept_values, &num_values),
                             nullptr, num_counts++});
      } else if (task.type == Task::Type::categories) {
        reads.push_back(
            Read{&task, nullptr, room_for(&task, &kept_codes, &num_codes), 0});
      }
    }
    // The minima first, then the counts, reduced in one meeting.
    const auto num_min = 2 * reads.size();
    std::vector<double> mins(num_min + num_counts);
    double* const counts = mins.data() + num_min;
    // Column r's range over this worker's share: whoever reads it (a
    // column read runs to its end without letting another fiber of the
    // thread run, so the scratch is the thread's).
    const auto read = [&](const size_t _r) {
      thread_local std::vector<double> scratch_values;
      thread_local std::vector<std::int32_t> scratch_codes;
      const auto& r = reads[_r];
      auto& task = *r.task;
      if (task.type == Task::Type::thresholds) {
        double* values = r.values;
        if (!values) {
          scratch_values.resize(n);
          values = scratch_values.data();
        }
        ctx->router.values(task.kind, task.column, task.column_input, begin,
                           end, values);
        double mn = nan_;
        double neg_mx = nan_;
        double count = 0.0;
        size_t plus_inf = 0;
        for (size_t i = 0; i < n; ++i) {
          const double v = values[i];
          if (std::isfinite(v)) {
            mn = std::isnan(mn) ? v : std::min(mn, v);
            neg_mx = std::isnan(neg_mx) ? -v : std::min(neg_mx, -v);
            count += 1.0;
          } else if (v == inf_) {
            ++plus_inf;
          }
        }
        task.in_order =
            static_cast<size_t>(count) + (task.window ? 0 : plus_inf) == n;
        mins[2 * _r] = mn;
        mins[2 * _r + 1] = neg_mx;
        counts[r.count_at] = count;
      } else {
        std::int32_t* codes = r.codes;
        if (!codes) {
          scratch_codes.resize(n);
          codes = scratch_codes.data();
        }
        ctx->router.codes(task.kind, task.column, begin, end, codes);
        double lo = nan_;
        double neg_hi = nan_;
        size_t held = 0;
        for (size_t i = 0; i < n; ++i) {
          if (codes[i] >= 0) {
            const double c = codes[i];
            lo = std::isnan(lo) ? c : std::min(lo, c);
            neg_hi = std::isnan(neg_hi) ? -c : std::min(neg_hi, -c);
            ++held;
          }
        }
        task.in_order = held == n;
        mins[2 * _r] = lo;
        mins[2 * _r + 1] = neg_hi;
      }
    };
    // The same decision on every worker: the parent's size is over all of
    // them (the root's is unknown and counts as large).
    const auto min_shared = NodeFitContext::min_shared_walk.load();
    auto* comm = ctx->loss->comm();
    // The reduction below closes the reads (which write into mins).
    const learners::Communicator::Item item = read;
    const learners::Communicator::ItemsGuard guard(comm);
    if (comm && comm->num_workers() > 1 && !reads.empty() &&
        min_shared != NodeFitContext::never_shared &&
        ctx->parent_matches >= static_cast<double>(min_shared)) {
      comm->offer_items(reads.size(), item);
    } else {
      for (size_t r = 0; r < reads.size(); ++r) {
        read(r);
      }
    }
    if (mins.empty()) {
      return;
    }
    reduce_min_sum(&mins, num_min);
    size_t at = 0;
    size_t c = num_min;
    for (auto& task : *_tasks) {
      if (task.type == Task::Type::thresholds) {
        task.lo = mins[at++];
        task.hi = -mins[at++];
        task.count = mins[c++];
        node_matches = std::max(node_matches, task.count);
      } else if (task.type == Task::Type::categories) {
        task.lo = mins[at++];
        task.hi = -mins[at++];
      }
    }
    for (auto& task : *_tasks) {
      if (task.kept < 0) {
        continue;
      }
      const auto k = static_cast<size_t>(task.kept);
      if (task.type == Task::Type::thresholds) {
        follow_values.push_back(kept_values[k].data());
      } else {
        follow_codes.push_back(kept_codes[k].data());
      }
    }
  }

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
    ctx->router.codes(_task.kind, _task.column, begin, end, _scratch->data());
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
            std::vector<double>* _tail = nullptr) const {
    constexpr auto unit = aggregations::FitState::snapshot_size();
    auto& v = _batch->snapshots;
    const auto n = _batch->size();
    if (_tail) {
      // Before the walks write into the snapshots, which must not move
      // while they run.
      v.insert(v.end(), _tail->begin(), _tail->end());
    }
    // The reduction below closes the shared walks: the walk, the batch and
    // this worker's state stay in place until it returns.
    learners::Communicator::Item walk;
    learners::Communicator::ItemsGuard guard(ctx->loss->comm());
    walk_shared(_batch, &walk);
    if (v.empty()) {
      return;
    }
    const auto min = static_cast<double>(ctx->hyperparameters.min_num_samples_);
    const auto* state = ctx->state;
    // Per position: its greater side's matches, the number of its
    // ratings, then loss and weights of each.
    const auto solve = [&](const size_t _first, const size_t _end,
                           const double* _sums, std::vector<double>* _out) {
      for (size_t i = _first; i < std::min(_end, n); ++i) {
        const auto pairs = state->solve(_sums + i * unit, min);
        _out->push_back(_sums[i * unit]);
        _out->push_back(static_cast<double>(pairs.size()));
        for (const auto& p : pairs) {
          _out->push_back(p.loss);
          _out->insert(_out->end(), p.weights.begin(), p.weights.end());
        }
      }
    };
    // The slices' ratings in the order of the positions.
    size_t i = 0;
    _batch->greater.resize(n);
    const auto read = [&](const std::vector<double>& _ratings) {
      for (size_t at = 0; at < _ratings.size(); ++i) {
        auto& task = (*_tasks)[_batch->owners.at(i)];
        _batch->greater[i] = _ratings[at++];
        const auto num = static_cast<size_t>(_ratings.at(at++));
        // A code that no match holds is no candidate.
        const bool held = !task.direct || _batch->greater[i] > 0.0;
        for (size_t j = 0; j < num; ++j, at += 4) {
          const containers::Weights weights{_ratings.at(at + 1),
                                            _ratings[at + 2], _ratings[at + 3]};
          if (held && !std::isnan(weights[0])) {
            task.candidates.push_back(
                CandidateSplit{_ratings[at], _batch->splits[i], weights});
          }
        }
      }
    };
    auto* comm = ctx->loss->comm();
    if (comm && comm->num_workers() > 1) {
      comm->all_reduce_sum_map(&v, unit, n * unit, solve, read);
    } else {
      std::vector<double> ratings;
      solve(0, n, v.data(), &ratings);
      read(ratings);
    }
    _batch->walks.clear();
    if (i != n) {
      throw std::logic_error("Dravik: a batch's ratings do not match it.");
    }
    if (_tail) {
      std::copy(v.begin() + static_cast<std::ptrdiff_t>(n * unit), v.end(),
                _tail->begin());
    }
  }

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
  std::vector<CandidateSplit> run() {
    std::vector<Task> tasks;
    Planner planner{ctx->router, ctx->hyperparameters, &tasks};
    learners::walk_candidates(ctx->router.input(), ctx->router.output(),
                              ctx->router.num_subfeatures(),
                              ctx->hyperparameters.include_categorical_,
                              &planner);
    find_ranges(&tasks);

    Batch walks;
    std::vector<double> flags;
    size_t walks_left = static_cast<size_t>(
        std::count_if(tasks.begin(), tasks.end(), [](const Task& _task) {
          return _task.type == Task::Type::thresholds;
        }));
    for (size_t t = 0; t < tasks.size(); ++t) {
      auto& task = tasks[t];
      out = &task.candidates;
      const auto limit = walks.walks.empty()
                             ? max_batch_bytes_
                             : NodeFitContext::max_shared_batch_bytes.load();
      if (walks.snapshots.size() * sizeof(double) >= limit) {
        // Rated before it outgrows the caches (the same size on every
        // worker, so all of them meet here alike).
        rate(&walks, &tasks);
        drop_lone_codes(walks, &tasks);
        walks = Batch();
      }
      switch (task.type) {
        case Task::Type::thresholds:
          thresholds(t, task, walks_left--, &walks);
          break;
        case Task::Type::categories:
          sort_categories(t, &task, &flags, &walks);
          break;
        case Task::Type::same_units_categorical:
          same_units_categorical(t, task, &walks);
          break;
        case Task::Type::texts:
          texts(task.kind, task.column);
          break;
      }
    }
    rate(&walks, &tasks, &flags);
    drop_lone_codes(walks, &tasks);

    Batch singles;
    for (size_t t = 0; t < tasks.size(); ++t) {
      if (tasks[t].type == Task::Type::categories && !tasks[t].direct) {
        single_categories(t, &tasks[t], flags, &singles);
      }
    }
    rate(&singles, &tasks);

    Batch sets;
    for (size_t t = 0; t < tasks.size(); ++t) {
      if (tasks[t].type == Task::Type::categories && tasks[t].list) {
        category_sets(t, &tasks[t], &sets);
      }
    }
    rate(&sets, &tasks);

    std::vector<CandidateSplit> all;
    for (auto& task : tasks) {
      all.insert(all.end(), std::make_move_iterator(task.candidates.begin()),
                 std::make_move_iterator(task.candidates.end()));
    }
    return all;
  }

  /// The threshold walk over one column (or pair, or the time windows):
  /// critical values equally spaced from the largest finite value down,
  /// the matches counted into buckets so that each step moves one bucket
  /// to the greater side. NaN and -inf never join the greater side; +inf
  /// joins it with the top bucket. Windows are rated one at a time. The
  /// positions join the batch _walks as task _t's; _walks_left threshold
  /// walks of the node, this one among them, have yet to join it.
  void thresholds(const size_t _t, const Task& _task, const size_t _walks_left,
                  Batch* _walks) {
    const bool window = _task.window;
    Ladder ladder;
    const bool walks = ladder_of(_task, &ladder);
    // The same decision on every worker: the count is over all of them.
    const bool shared =
        walks && _task.count >= NodeFitContext::min_shared_walk.load();
    if (shared && _task.in_order) {
      // The partition would move no match: whoever takes the walk reads
      // the values, in the matches' order as it stands until the batch is
      // rated (a walk that reorders them lets the waiting ones read first).
      if (_task.kept >= 0) {
        auto* kept = ctx->kept_values[static_cast<size_t>(_task.kept)].data();
        follow_values.erase(
            std::find(follow_values.begin(), follow_values.end(), kept));
      }
      auto& walk = _walks->walks.emplace_back();
      walk.task = &_task;
      walk.ladder = ladder;
      add_positions(_t, _task, ladder, _walks_left, &walk, _walks);
      return;
    }
    if (!_task.in_order) {
      read_waiting(_walks);
    }
    // The partition moves each match's value with its match (and the kept
    // values of the columns still to come).
    double* const values = values_of(_task, &ctx->values);
    const size_t num_mid = partition_along(values, [&](const double _v) {
      return std::isfinite(_v) || (!window && _v == inf_);
    });
    if (!walks) {
      return;
    }
    if (shared) {
      auto& walk = _walks->walks.emplace_back();
      walk.ladder = ladder;
      sort_into_ladder(ladder, values, num_mid, &ctx->buckets, &walk.bounds,
                       &walk.rows);
      add_positions(_t, _task, ladder, _walks_left, &walk, _walks);
      return;
    }
    std::vector<size_t> bounds;
    const std::uint32_t* base = sort_into_ladder(
        ladder, values, num_mid, &ctx->buckets, &bounds, &ctx->scratch);
    _walks->reserve(ladder.k + 1, _walks_left);
    const Split proto;
    for (size_t i = 1; i <= ladder.k + 1; ++i) {
      ctx->state->move_to_greater(base + bounds[i - 1], base + bounds[i]);
      keep(_walks, _t, position(proto, _task, ladder, i));
      if (window) {
        ctx->state->move_to_smaller(base + bounds[i - 1], base + bounds[i]);
      }
    }
    ctx->state->reset_walk();
  }

  /// The ladder of the task's walk; false when it has no positions.
  bool ladder_of(const Task& _task, Ladder* _ladder) const {
    const bool window = _task.window;
    // The smallest and the largest finite value over all workers, and
    // their number (find_ranges).
    const double mn = _task.lo;
    const double mx = _task.hi;
    const double count = _task.count;

    if (std::isnan(mn) || !(mn < mx)) {
      return false;
    }

    double step = 0.0;
    if (window) {
      step = ctx->hyperparameters.delta_t_;
    } else {
      auto num = static_cast<size_t>(std::sqrt(count));
      num = std::max<size_t>(num, 1);
      step = (mx - mn) / static_cast<double>(num);
      if (_task.ceil_step) {
        step = std::ceil(step);
      }
    }
    if (!(step > 0.0) || !std::isfinite(step)) {
      return false;
    }
    const double spread = (mx - mn) / step;
    if (!(spread < static_cast<double>(max_windows_))) {
      return false;
    }
    // Subfeature values are averages and sums of leaf weights, which often
    // fall exactly on the ladder (the mean of the largest and the smallest
    // value, say); there, rounding that differs with the number of workers
    // (or between the engine and SQL) would decide the side. Their ladder
    // is lifted by a tiny part of a step, off such coincidences.
    _ladder->top = _task.kind == DataUsed::subfeatures ? mx + step * 1e-7 : mx;
    _ladder->step = step;
    _ladder->k = static_cast<size_t>(spread);
    _ladder->window = window;
    return true;
  }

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
                        const Ladder& _ladder, const size_t _i) {
    // A Split made afresh allocates its empty list of categories: the
    // positions copy one instead.
    Split split = _proto;
    split.column_ = _task.column;
    split.column_input_ = _task.column_input;
    split.critical_value_ =
        _ladder.top - static_cast<double>(_i) * _ladder.step;
    split.data_used_ = _task.kind;
    return split;
  }

  /// The positions of a waiting walk, whose snapshots come with it.
  static void add_positions(const size_t _t, const Task& _task,
                            const Ladder& _ladder, const size_t _walks_left,
                            Batch::Walk* _walk, Batch* _walks) {
    _walks->reserve(_ladder.k + 1, _walks_left);
    _walk->at = _walks->snapshots.size();
    const Split proto;
    for (size_t i = 1; i <= _ladder.k + 1; ++i) {
      _walks->splits.push_back(position(proto, _task, _ladder, i));
      _walks->owners.push_back(_t);
    }
    _walks->snapshots.resize(_walks->snapshots.size() +
                             (_ladder.k + 1) *
                                 aggregations::FitState::snapshot_size());
  }

  /// The rows of a waiting walk that reads its own values, in its buckets:
  /// the kept values, else each value's bucket as it is read.
  void read_walk(const Batch::Walk& _walk, std::vector<std::uint32_t>* _buckets,
                 std::vector<size_t>* _bounds,
                 std::vector<std::uint32_t>* _rows) const {
    const auto& task = *_walk.task;
    const auto n = static_cast<size_t>(end - begin);
    if (task.kept >= 0) {
      sort_into_ladder(_walk.ladder,
                       ctx->kept_values[static_cast<size_t>(task.kept)].data(),
                       n, _buckets, _bounds, _rows);
      return;
    }
    sort_into_ladder(
        _walk.ladder, n,
        [&](const auto& _put) {
          ctx->router.each_value(task.kind, task.column, task.column_input,
                                 begin, end, _put);
        },
        _buckets, _bounds, _rows);
  }

  /// Lets the batch's waiting walks read their values now, before a walk
  /// reorders the matches.
  void read_waiting(Batch* _walks) {
    for (auto& walk : _walks->walks) {
      if (walk.task) {
        read_walk(walk, &ctx->buckets, &walk.bounds, &walk.rows);
        walk.task = nullptr;
      }
    }
  }

  /// Walks the batch's waiting threshold walks of every worker's share on
  /// all workers (collective; each worker's batch holds as many). A walk
  /// starts from a copy of its share's state at the node, which no walk
  /// changes (each returns it to the node's), so that its snapshots are
  /// those that its own worker would take. With several workers the walks
  /// are offered as *_item (Communicator::offer_items): the caller's next
  /// meeting closes them.
  void walk_shared(Batch* _batch, learners::Communicator::Item* _item) const {
    if (_batch->walks.empty()) {
      return;
    }
    constexpr auto unit = aggregations::FitState::snapshot_size();
    const auto* own = ctx->state;
    const auto walk = [this, own, _batch](const size_t _i) {
      // One copy and scratch per thread, whose room the next walk reuses (a
      // walk runs to its end without letting another fiber of the thread
      // run).
      thread_local std::optional<aggregations::FitState> copy;
      thread_local std::vector<std::uint32_t> buckets;
      thread_local std::vector<size_t> bounds_read;
      thread_local std::vector<std::uint32_t> rows_read;
      const auto& w = _batch->walks[_i];
      if (w.task) {
        read_walk(w, &buckets, &bounds_read, &rows_read);
      }
      const auto& bounds = w.task ? bounds_read : w.bounds;
      const auto* base = w.task ? rows_read.data() : w.rows.data();
      copy = *own;
      auto& state = *copy;
      double* out = _batch->snapshots.data() + w.at;
      for (size_t i = 1; i < bounds.size(); ++i, out += unit) {
        state.move_to_greater(base + bounds[i - 1], base + bounds[i]);
        state.snapshot(out);
        if (w.ladder.window) {
          state.move_to_smaller(base + bounds[i - 1], base + bounds[i]);
        }
      }
    };
    auto* comm = ctx->loss->comm();
    if (comm && comm->num_workers() > 1) {
      *_item = walk;
      comm->offer_items(_batch->walks.size(), *_item);
    } else {
      for (size_t i = 0; i < _batch->walks.size(); ++i) {
        walk(i);
      }
    }
  }

  /// The first part of the categorical walk over one column: the matches
  /// with a null code go last, the others are sorted by code. A narrow span
  /// of codes is then walked code by code into the batch _walks as task
  /// _t's; for a wide one, the codes this worker sees join *_flags (summed
  /// over the workers with the threshold walks' statistics).
  void sort_categories(const size_t _t, Task* _task,
                       std::vector<double>* _flags, Batch* _walks) {
    if (!_task->in_order) {
      read_waiting(_walks);
    }
    std::int32_t* const codes = codes_of(*_task, &ctx->codes);
    const size_t num_mid =
        partition_along(codes, [](const std::int32_t _c) { return _c >= 0; });
    Match* mid = begin + num_mid;

    // The smallest and the largest code over all workers (find_ranges).
    const double lo = _task->lo;
    const double hi = _task->hi;
    if (std::isnan(lo) || lo > hi) {
      return;
    }
    const auto min_code = static_cast<std::int32_t>(lo);
    const auto width = static_cast<size_t>(hi - lo) + 1;

    _task->has_range = true;
    _task->min_code = min_code;
    _task->width = width;
    _task->direct = width <= max_direct_codes_;
    auto& offsets = _task->offsets;
    offsets.assign(width + 1, 0);
    for (size_t i = 0; i < num_mid; ++i) {
      ++offsets[static_cast<size_t>(codes[i] - min_code) + 1];
    }
    if (!_task->direct) {
      _task->flags_at = _flags->size();
      _flags->resize(_flags->size() + width, 0.0);
      double* flags = _flags->data() + _task->flags_at;
      for (size_t j = 0; j < width; ++j) {
        flags[j] = offsets[j + 1] > 0 ? 1.0 : 0.0;
      }
    }
    sort_into(
        mid, &offsets,
        [&](const size_t _i) {
          return static_cast<size_t>(codes[_i] - min_code);
        },
        &_task->rows);
    if (_task->direct) {
      auto list = std::make_shared<std::vector<std::int32_t>>(width);
      for (size_t j = 0; j < width; ++j) {
        (*list)[j] = min_code + static_cast<std::int32_t>(j);
      }
      walk_single_codes(_t, _task, list, _walks);
    }
  }

  /// After the rating of the threshold walks: a column whose span of codes
  /// was walked code by code offers nothing when fewer than two of its
  /// codes are held by some match (as when the held codes are learnt
  /// first); its other codes found no candidates.
  static void drop_lone_codes(const Batch& _walks, std::vector<Task>* _tasks) {
    // A column's positions all lie in one batch.
    std::vector<size_t> held(_tasks->size(), 0);
    std::vector<char> in_batch(_tasks->size(), 0);
    for (size_t i = 0; i < _walks.size(); ++i) {
      in_batch[_walks.owners[i]] = 1;
      if (_walks.greater[i] > 0.0) {
        ++held[_walks.owners[i]];
      }
    }
    for (size_t t = 0; t < _tasks->size(); ++t) {
      auto& task = (*_tasks)[t];
      if (in_batch[t] && task.type == Task::Type::categories && task.direct &&
          held[t] < 2) {
        task.candidates.clear();
        task.list = nullptr;
      }
    }
  }

  /// The second part: every category alone, into the batch _singles as
  /// task _t's (when the workers hold two codes or more between them).
  void single_categories(const size_t _t, Task* _task,
                         const std::vector<double>& _flags,
                         Batch* _singles) const {
    if (!_task->has_range) {
      return;
    }
    const auto list =
        flagged(_flags.data() + _task->flags_at, _task->width, _task->min_code);
    if (list->size() < 2) {
      return;
    }
    walk_single_codes(_t, _task, list, _singles);
  }

  /// Every code of _list alone on the greater side, into _batch as task
  /// _t's.
  void walk_single_codes(
      const size_t _t, Task* _task,
      const std::shared_ptr<std::vector<std::int32_t>>& _list,
      Batch* _batch) const {
    _task->list = _list;
    const Split proto;
    for (size_t i = 0; i < _list->size(); ++i) {
      const auto c = (*_list)[i];
      Split split = proto;
      split.categories_used_ = _task->list;
      split.begin_ = i;
      split.end_ = i + 1;
      split.column_ = _task->column;
      split.data_used_ = _task->kind;
      ctx->state->move_to_greater(bucket_begin(*_task, c),
                                  bucket_end(*_task, c));
      keep(_batch, _t, split);
      ctx->state->move_to_smaller(bucket_begin(*_task, c),
                                  bucket_end(*_task, c));
    }
    ctx->state->reset_walk();
  }

  /// The third part: growing sets of categories ranked by the weight their
  /// smaller side got when they stood alone, into the batch _sets. Null
  /// codes always stay smaller.
  void category_sets(const size_t _t, Task* _task, Batch* _sets) const {
    const auto ranked = ranked_codes(_task->candidates, 0);
    const auto shared_ranked =
        std::shared_ptr<const std::vector<std::int32_t>>(ranked);
    const Split proto;
    for (size_t i = 0; i < ranked->size(); ++i) {
      const auto c = (*ranked)[i];
      Split split = proto;
      split.categories_used_ = shared_ranked;
      split.begin_ = 0;
      split.end_ = i + 1;
      split.column_ = _task->column;
      split.data_used_ = _task->kind;
      ctx->state->move_to_greater(bucket_begin(*_task, c),
                                  bucket_end(*_task, c));
      keep(_sets, _t, split);
    }
    ctx->state->reset_walk();
  }

  static const std::uint32_t* bucket_begin(const Task& _task,
                                           const std::int32_t _c) {
    return _task.rows.data() +
           _task.offsets[static_cast<size_t>(_c - _task.min_code)];
  }

  static const std::uint32_t* bucket_end(const Task& _task,
                                         const std::int32_t _c) {
    return _task.rows.data() +
           _task.offsets[static_cast<size_t>(_c - _task.min_code) + 1];
  }

  /// The codes of the single-code candidates of _list from _first on,
  /// ranked by the smaller side's weight, largest first; equal weights keep
  /// the order of the list. Candidates without both weights are left out.
  static std::shared_ptr<std::vector<std::int32_t>> ranked_codes(
      const std::vector<CandidateSplit>& _list, const size_t _first) {
    std::vector<std::pair<double, std::int32_t>> ranking;
    for (size_t i = _first; i < _list.size(); ++i) {
      const auto& w = _list[i].weights_;
      if (std::isnan(w[1]) || std::isnan(w[2])) {
        continue;
      }
      const auto& s = _list[i].split_;
      ranking.emplace_back(w[2], (*s.categories_used_)[s.begin_]);
    }
    std::stable_sort(
        ranking.begin(), ranking.end(),
        [](const auto& _a, const auto& _b) { return _a.first > _b.first; });
    auto ranked = std::make_shared<std::vector<std::int32_t>>();
    for (const auto& [w, c] : ranking) {
      ranked->push_back(c);
    }
    return ranked;
  }

  std::shared_ptr<std::vector<std::int32_t>> ranked_codes(
      const size_t _first) const {
    return ranked_codes(*out, _first);
  }

  /// Equal categories of a population and a peripheral column: one
  /// position, into the batch _walks as task _t's.
  void same_units_categorical(const size_t _t, const Task& _task,
                              Batch* _walks) {
    read_waiting(_walks);
    Split split;
    split.column_ = _task.column;
    split.column_input_ = _task.column_input;
    split.data_used_ = DataUsed::same_units_categorical;
    Match* mid = ctx->router.partition(split, begin, end);
    ctx->state->move_to_greater(begin, mid);
    keep(_walks, _t, split);
    ctx->state->reset_walk();
  }

  /// The word walk over one text column: every word alone (the matches
  /// whose text holds it on the greater side), then growing sets of words
  /// ranked as the categories are, each match moving with the first ranked
  /// word that its text holds. A null text holds no word and stays smaller.
  void texts(const DataUsed _kind, const size_t _column) const {
    const auto& router = ctx->router;
    const auto& df = router.text_table(_kind);
    const auto& index = df.word_indices.at(_column);
    if (!index) {
      throw std::runtime_error("Dravik: the text column '" +
                               df.text.at(_column).name +
                               "' has no index of words.");
    }
    const auto& column = df.text.at(_column);
    const auto vocab = index->size();
    // Every match's words, visited by _f(match, word).
    const auto each_word = [&](const auto& _f) {
      for (auto m = begin; m != end; ++m) {
        const auto row = router.text_row(_kind, *m);
        if (column[row].is_null()) {
          continue;
        }
        for (const auto w : index->range(row)) {
          _f(*m, static_cast<size_t>(w));
        }
      }
    };

    // The words that some match holds on some worker, and the matches of
    // each word grouped by word (a match once per word it holds).
    std::vector<double> flags(vocab, 0.0);
    std::vector<size_t> offsets(vocab + 1, 0);
    each_word([&](const Match&, const size_t _w) {
      flags[_w] = 1.0;
      ++offsets[_w + 1];
    });
    reduce_max(&flags);
    const auto list = flagged(flags, 0);
    if (list->empty()) {
      return;
    }
    for (size_t w = 1; w < offsets.size(); ++w) {
      offsets[w] += offsets[w - 1];
    }
    std::vector<Match> grouped(offsets[vocab]);
    {
      std::vector<size_t> next(offsets.begin(), offsets.end() - 1);
      each_word(
          [&](const Match& _m, const size_t _w) { grouped[next[_w]++] = _m; });
    }

    const auto shared_list =
        std::shared_ptr<const std::vector<std::int32_t>>(list);
    const auto first = out->size();
    const Split proto;
    {
      const Match* base = grouped.data();
      std::vector<Split> splits;
      std::vector<double> snapshots;
      for (size_t i = 0; i < list->size(); ++i) {
        const auto w = static_cast<size_t>((*list)[i]);
        Split split = proto;
        split.categories_used_ = shared_list;
        split.begin_ = i;
        split.end_ = i + 1;
        split.column_ = _column;
        split.data_used_ = _kind;
        ctx->state->move_to_greater(base + offsets[w], base + offsets[w + 1]);
        splits.push_back(split);
        keep(&snapshots);
        ctx->state->move_to_smaller(base + offsets[w], base + offsets[w + 1]);
      }
      ctx->state->reset_walk();
      rate_all(&snapshots, splits);
    }

    const auto ranked = ranked_codes(first);
    if (ranked->empty()) {
      return;
    }
    // Each match under the first ranked word that its text holds.
    const auto none = ranked->size();
    std::vector<size_t> rank_of(vocab, none);
    for (size_t i = 0; i < ranked->size(); ++i) {
      rank_of[static_cast<size_t>((*ranked)[i])] = i;
    }
    const auto first_rank = [&](const Match& _m) {
      size_t r = none;
      const auto row = router.text_row(_kind, _m);
      if (!column[row].is_null()) {
        for (const auto w : index->range(row)) {
          r = std::min(r, rank_of[static_cast<size_t>(w)]);
        }
      }
      return r;
    };
    std::vector<size_t> bounds(none + 2, 0);
    for (auto m = begin; m != end; ++m) {
      ++bounds[first_rank(*m) + 1];
    }
    const std::uint32_t* base = sort_into_scratch(
        end, &bounds, [&](const size_t _i) { return first_rank(begin[_i]); });
    const auto shared_ranked =
        std::shared_ptr<const std::vector<std::int32_t>>(ranked);
    std::vector<Split> splits;
    std::vector<double> snapshots;
    for (size_t i = 0; i < ranked->size(); ++i) {
      Split split = proto;
      split.categories_used_ = shared_ranked;
      split.begin_ = 0;
      split.end_ = i + 1;
      split.column_ = _column;
      split.data_used_ = _kind;
      ctx->state->move_to_greater(base + bounds[i], base + bounds[i + 1]);
      splits.push_back(split);
      keep(&snapshots);
    }
    ctx->state->reset_walk();
    rate_all(&snapshots, splits);
  }
};

}  // namespace

DecisionTreeNode::DecisionTreeNode(const std::int32_t _depth,
                                   const Poco::JSON::Object& _obj)
    : SplitNode(_depth),
      weight_(_obj.has("weight_")
                  ? jsonutils::JSON::get_value<double>(_obj, "weight_")
                  : nan_) {
  if (!_obj.has("child_greater_")) {
    return;
  }
  const auto arr = jsonutils::JSON::get_array(_obj, "categories_used_");
  auto categories = std::make_shared<std::vector<std::int32_t>>();
  for (size_t i = 0; i < arr->size(); ++i) {
    categories->push_back(
        arr->get(static_cast<unsigned int>(i)).convert<std::int32_t>());
  }
  split_.categories_used_ = categories;
  split_.begin_ = 0;
  split_.end_ = categories->size();
  split_.column_ = jsonutils::JSON::get_value<size_t>(_obj, "column_");
  split_.column_input_ =
      jsonutils::JSON::get_value<size_t>(_obj, "column_input_");
  split_.critical_value_ =
      jsonutils::JSON::get_value<double>(_obj, "critical_value_");
  split_.data_used_ = learners::enums::DataUsedNames::destringify(
      jsonutils::JSON::get_value<std::string>(_obj, "data_used_"));
  read_children(_obj);
}

std::vector<CandidateSplit> DecisionTreeNode::try_all(NodeFitContext* _ctx,
                                                      const double,
                                                      Match* _begin,
                                                      Match* _end) {
  Search s{_ctx, _begin, _end, nullptr, 0.0, {}, {}};
  auto candidates = s.run();
  _ctx->node_matches = s.node_matches;
  return candidates;
}

const CandidateSplit* DecisionTreeNode::choose(
    const std::vector<CandidateSplit>& _candidates) {
  // Losses that differ only by rounding count as ties: the workers sum in
  // different orders, and must still choose alike.
  const CandidateSplit* best = nullptr;
  for (const auto& c : _candidates) {
    if (!std::isfinite(c.loss_)) {
      continue;
    }
    if (!best ||
        c.loss_ < best->loss_ -
                      tie_tolerance_ * std::max(1.0, std::abs(best->loss_))) {
      best = &c;
    }
  }
  return best;
}

void DecisionTreeNode::fit(NodeFitContext* _ctx, Match* _begin, Match* _end,
                           double* _intercept) {
  const auto& hp = _ctx->hyperparameters;
  if (hp.max_depth_ > 0 && depth_ >= hp.max_depth_) {
    return;
  }

  _ctx->state->begin_node(weight_, _begin, _end);
  auto candidates = try_all(_ctx, *_intercept, _begin, _end);
  const double node_matches = _ctx->node_matches;
  _ctx->state->end_node();

  const auto* best = choose(candidates);
  if (!best) {
    return;
  }
  const auto split = best->split_.deep_copy();
  const auto weights = best->weights_;
  candidates.clear();

  Match* mid =
      _ctx->router.partition(split, _begin, _end, &_ctx->values, &_ctx->flags);
  const double reduction =
      _ctx->state->evaluate_split(*_intercept, weights, _begin, mid, _end);
  if (!(reduction >= hp.gamma_)) {
    _ctx->state->end_node();
    return;
  }
  _ctx->state->commit(weights);
  _ctx->state->end_node();

  *_intercept = weights[0];
  make_split(split, reduction, weights[1], weights[2]);
  _ctx->parent_matches = node_matches;
  child_greater_->fit(_ctx, _begin, mid, _intercept);
  _ctx->parent_matches = node_matches;
  child_smaller_->fit(_ctx, mid, _end, _intercept);
}

double DecisionTreeNode::transform(const utils::Router& _router,
                                   const Match& _m) const {
  const DecisionTreeNode* node = this;
  while (node->child_greater_) {
    node = _router.is_greater(node->split_, _m) ? node->child_greater_.get()
                                                : node->child_smaller_.get();
  }
  return node->weight_;
}

void DecisionTreeNode::transform_all(const utils::Router& _router,
                                     Match* _begin, Match* _end,
                                     size_t* _positions, double* _weights,
                                     std::vector<double>* _values,
                                     std::vector<char>* _flags) const {
  const auto n = static_cast<size_t>(_end - _begin);
  if (n == 0) {
    return;
  }
  if (!child_greater_) {
    for (size_t i = 0; i < n; ++i) {
      _weights[_positions[i]] = weight_;
    }
    return;
  }
  _router.greater(split_, _begin, _end, _values, _flags);
  const char* flags = _flags->data();
  size_t front = 0;
  size_t back = n;
  while (true) {
    while (front != back && flags[front]) {
      ++front;
    }
    while (front != back && !flags[back - 1]) {
      --back;
    }
    if (front == back) {
      break;
    }
    std::swap(_begin[front], _begin[back - 1]);
    std::swap(_positions[front], _positions[back - 1]);
    ++front;
    --back;
  }
  child_greater_->transform_all(_router, _begin, _begin + front, _positions,
                                _weights, _values, _flags);
  child_smaller_->transform_all(_router, _begin + front, _end,
                                _positions + front, _weights, _values, _flags);
}

Poco::JSON::Object::Ptr DecisionTreeNode::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  if (!std::isnan(weight_)) {
    obj->set("weight_", weight_);
  }
  if (child_greater_) {
    obj->set("column_", split_.column_);
    obj->set("column_input_", split_.column_input_);
    std::vector<std::int32_t> categories(
        split_.categories_used_->begin() + split_.begin_,
        split_.categories_used_->begin() + split_.end_);
    obj->set("categories_used_",
             jsonutils::JSON::vector_to_array_ptr(categories));
    obj->set("critical_value_", split_.critical_value_);
    obj->set("data_used_",
             learners::enums::DataUsedNames::stringify(split_.data_used_));
    obj->set("child_greater_", child_greater_->to_json_obj());
    obj->set("child_smaller_", child_smaller_->to_json_obj());
    if (!std::isnan(loss_reduction_)) {
      obj->set("loss_reduction_", loss_reduction_);
    }
  }
  return obj;
}

void DecisionTreeNode::to_sql(const utils::ConditionMaker& _maker,
                              const std::string& _path,
                              std::vector<std::string>* _branches) const {
  if (!child_greater_) {
    _branches->push_back(_path + " THEN " + _maker.number(weight_));
    return;
  }
  const std::string joiner = _path.empty() ? "WHEN " : " AND ";
  child_greater_->to_sql(
      _maker, _path + joiner + _maker.condition(split_, true), _branches);
  child_smaller_->to_sql(
      _maker, _path + joiner + _maker.condition(split_, false), _branches);
}

void DecisionTreeNode::check(const helpers::Schema& _input,
                             const helpers::Schema& _output,
                             const size_t _num_subfeatures) const {
  if (!child_greater_) {
    return;
  }
  const auto kind = split_.data_used_;
  if (kind == DataUsed::subfeatures && split_.column_ >= _num_subfeatures) {
    throw std::runtime_error(
        "The stored Dravik tree splits on a subfeature that its "
        "sub-ensembles do not make.");
  }
  if (!learners::split_columns(_input, _output, kind, split_.column_,
                               split_.column_input_)) {
    throw std::runtime_error(
        "The stored Dravik tree uses a kind of split that this build "
        "cannot apply: '" +
        learners::enums::DataUsedNames::stringify(kind) + "'.");
  }
  if (!learners::split_fits(_input, _output, kind, split_.column_,
                            split_.column_input_, _num_subfeatures)) {
    throw std::runtime_error(
        "The stored Dravik tree uses a column that its stored schemas do not "
        "hold.");
  }
  child_greater_->check(_input, _output, _num_subfeatures);
  child_smaller_->check(_input, _output, _num_subfeatures);
}

}  // namespace decisiontrees
}  // namespace dravik
