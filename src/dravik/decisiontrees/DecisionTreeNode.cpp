// A node of a Dravik tree: its split search, its children and its weights.

#include "dravik/decisiontrees/DecisionTreeNode.hpp"
#include "dravik/decisiontrees/Search.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/CandidateWalk.hpp"
#include "learners/ScoreOrder.hpp"
#include "learners/SplitColumns.hpp"

namespace dravik {
namespace decisiontrees {
using namespace search;

// Three steps: plan_range_reads lists the columns to read, read_range fills this share's entries,
// and take_ranges reduces them over the workers and hands them to the tasks. Each column writes
// its own entries, so the reads may run in any order and on different threads.
void search::Search::find_ranges(std::vector<Task>* _tasks) {
  size_t num_counts = 0;
  const auto reads = plan_range_reads(_tasks, &num_counts);
  // The minima first, then the counts, reduced in one meeting.
  const auto num_min = 2 * reads.size();
  // Sized once, because counts points into it and the reads write through both pointers. One
  // threshold and one categorical column give five entries: min, negated max, min, negated max,
  // then the one count.
  std::vector<double> mins(num_min + num_counts);
  double* const counts = mins.data() + num_min;
  // Column r's range over this worker's share: whoever reads it (a
  // column read runs to its end without letting another fiber of the
  // thread run, so the scratch is the thread's).
  const auto read = [&](const size_t _r) {
    read_range(reads, _r, mins.data(), counts);
  };
  // The same decision on every worker: the parent's size is over all of
  // them (the root's is unknown and counts as large).
  const auto min_shared = NodeFitContext::min_shared_walk.load();
  auto* comm = ctx->loss->comm();
  // The reduction below closes the reads (which write into mins).
  const fibers::Communicator::Item item = read;
  // Declared after item and mins, so it is destroyed before them on every way out, an exception
  // included.
  const fibers::Communicator::ItemsGuard guard(comm);
  // never_shared needs its own test: the root's parent_matches is infinite and would pass the size
  // comparison even against the largest size_t.
  if (comm && comm->items_spread() && !reads.empty() &&
      min_shared != NodeFitContext::never_shared &&
      ctx->parent_matches >= static_cast<double>(min_shared)) {
    comm->offer_items(reads.size(), item);
  } else {
    for (size_t r = 0; r < reads.size(); ++r) {
      read(r);
    }
  }
  // A node without threshold or categorical columns has nothing to reduce, and its node_matches
  // stays 0.
  if (mins.empty()) {
    return;
  }
  take_ranges(&mins, num_min, _tasks);
}

std::vector<search::Search::RangeRead> search::Search::plan_range_reads(
    std::vector<Task>* _tasks, size_t* _num_counts) {
  const auto n = static_cast<size_t>(end - begin);
  size_t num_values = 0;
  size_t num_codes = 0;
  size_t bytes = 0;
  bool keeping = true;
  // The next kept slot for a column's n values while the kept columns fit
  // into the room, else null (the column is read into scratch).
  const auto room_for = [&](Task* _task, auto* _kept,
                            size_t* _num) -> decltype(_kept->front().data()) {
    using Value = typename std::decay_t<decltype(_kept->front())>::value_type;
    // Once a column does not fit, no later one is kept, even a smaller one. With the default room
    // of 16,777,216 bytes and 1,100,000 matches, a first threshold column takes 8,800,000 bytes
    // and a second would reach 17,600,000, so it goes to scratch; a code column after it
    // (4,400,000 bytes) would fit but is read into scratch too.
    keeping = keeping && bytes + n * sizeof(Value) <= ctx->kept_room;
    if (!keeping) {
      return nullptr;
    }
    // Slots are left over from earlier nodes and reused. Growing the outer list moves the inner
    // vectors without moving their buffers, so the pointers already handed to earlier reads stay
    // valid.
    if (_kept->size() <= *_num) {
      _kept->emplace_back();
    }
    _task->kept = static_cast<std::ptrdiff_t>(*_num);
    auto& v = (*_kept)[(*_num)++];
    v.resize(n);
    bytes += n * sizeof(Value);
    return v.data();
  };
  std::vector<RangeRead> reads;
  size_t& num_counts = *_num_counts;
  for (auto& task : *_tasks) {
    if (reorders_alone(task)) {
      keeping = false;
    }
    if (task.type == Task::Type::thresholds) {
      reads.push_back(RangeRead{&task,
                                room_for(&task, &ctx->kept_values, &num_values),
                                nullptr, num_counts++});
    } else if (task.type == Task::Type::categories) {
      // The count position is a filler here: read_range writes a count for threshold columns
      // alone.
      reads.push_back(RangeRead{
          &task, nullptr, room_for(&task, &ctx->kept_codes, &num_codes), 0});
    }
  }
  return reads;
}

void search::Search::read_range(const std::vector<RangeRead>& _reads,
                                const size_t _r, double* _mins,
                                double* _counts) const {
  thread_local std::vector<double> scratch_values;
  thread_local std::vector<std::int32_t> scratch_codes;
  const auto n = static_cast<size_t>(end - begin);
  const auto& r = _reads[_r];
  auto& task = *r.task;
  if (task.type == Task::Type::thresholds) {
    double* values = r.values;
    if (!values) {
      scratch_values.resize(n);
      values = scratch_values.data();
    }
    ctx->router.values(task.kind, task.column, task.column_input, begin, end,
                       values);
    // NaN stands for "no finite value yet" and survives when the share has none. The maximum is
    // stored negated so that one minimum over the workers settles both ends of the range.
    double mn = nan_;
    double neg_mx = nan_;
    double count = 0.0;
    size_t plus_inf = 0;
    for (size_t i = 0; i < n; ++i) {
      const double v = values[i];
      if (std::isfinite(v)) {
        // std::min keeps a NaN that is its first argument, so the first finite value has to be
        // taken by the test.
        mn = std::isnan(mn) ? v : std::min(mn, v);
        neg_mx = std::isnan(neg_mx) ? -v : std::min(neg_mx, -v);
        count += 1.0;
      } else if (v == inf_) {
        ++plus_inf;
      }
    }
    // The values 3, 7 and +inf give a count of 2 and one +inf: 2 + 1 == 3, so a plain threshold
    // walk rates them all and the column is in order. For a time window the +inf does not count, 2
    // != 3, and the column is not in order. A NaN or -inf rules it out for both.
    task.in_order =
        static_cast<size_t>(count) + (task.window ? 0 : plus_inf) == n;
    _mins[2 * _r] = mn;
    _mins[2 * _r + 1] = neg_mx;
    _counts[r.count_at] = count;
    return;
  }
  std::int32_t* codes = r.codes;
  if (!codes) {
    scratch_codes.resize(n);
    codes = scratch_codes.data();
  }
  ctx->router.ranks(task.kind, task.column, begin, end, codes);
  double lo = nan_;
  double neg_hi = nan_;
  size_t held = 0;
  for (size_t i = 0; i < n; ++i) {
    // Negative codes are nulls and stay out of the range. The codes 2, -1 and 5 give lo = 2 and
    // neg_hi = -5, and with two of three held the column is not in order.
    if (codes[i] >= 0) {
      const double c = codes[i];
      lo = std::isnan(lo) ? c : std::min(lo, c);
      neg_hi = std::isnan(neg_hi) ? -c : std::min(neg_hi, -c);
      ++held;
    }
  }
  task.in_order = held == n;
  _mins[2 * _r] = lo;
  _mins[2 * _r + 1] = neg_hi;
}

void search::Search::take_ranges(std::vector<double>* _mins,
                                 const size_t _num_min,
                                 std::vector<Task>* _tasks) {
  reduce_min_sum(_mins, _num_min);
  const auto& mins = *_mins;
  // The two cursors take the entries in task order, which is the order in which plan_range_reads
  // listed the columns and numbered the counts. A change to either loop must be made in both.
  size_t at = 0;
  size_t c = _num_min;
  for (auto& task : *_tasks) {
    if (task.type == Task::Type::thresholds) {
      task.lo = mins[at++];
      task.hi = -mins[at++];
      task.count = mins[c++];
      // Only threshold columns raise this, since categorical ones bring no count.
      node_matches = std::max(node_matches, task.count);
    } else if (task.type == Task::Type::categories) {
      task.lo = mins[at++];
      task.hi = -mins[at++];
    }
  }
  // The slots are registered before the first walk partitions the matches. From here on
  // partition_along swaps their entries along with the matches, so that entry i still belongs to
  // begin[i] when the column's own walk comes.
  for (auto& task : *_tasks) {
    if (task.kept < 0) {
      continue;
    }
    const auto k = static_cast<size_t>(task.kept);
    if (task.type == Task::Type::thresholds) {
      follow_values.push_back(ctx->kept_values[k].data());
    } else {
      follow_codes.push_back(ctx->kept_codes[k].data());
    }
  }
}

// The snapshots hold n positions of unit doubles each, followed by the tail. walk_shared fills in
// the entries of the waiting walks, the reduction sums everything over the workers, solve turns
// each summed position into ratings, and read hands these to the tasks that own the positions.
void search::Search::rate(Batch* _batch, std::vector<Task>* _tasks,
                          std::vector<double>* _tail) const {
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
  fibers::Communicator::Item walk;
  fibers::Communicator::ItemsGuard guard(ctx->loss->comm());
  walk_shared(_batch, &walk);
  // A batch without positions but with a tail still goes on to the meeting, because the tail has
  // to be summed.
  if (v.empty()) {
    return;
  }
  const auto min = static_cast<double>(ctx->hyperparameters.min_num_samples_);
  const auto* state = ctx->state;
  // Per position: its greater side's matches, the number of its
  // ratings, then loss and weights of each.
  const auto solve = [&](const size_t _first, const size_t _end,
                         const double* _sums, std::vector<double>* _out) {
    // The bound at n keeps the tail, which lies behind the positions, from being solved as if it
    // were statistics.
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
    // i lives outside the lambda and runs on from slice to slice, so the slices must come in the
    // order of the positions. A position takes 2 entries plus 4 per rating: a slice of two
    // positions with one rating and none has 6 + 2 = 8 entries.
    for (size_t at = 0; at < _ratings.size(); ++i) {
      auto& task = (*_tasks)[_batch->owners.at(i)];
      _batch->greater[i] = _ratings[at++];
      const auto num = static_cast<size_t>(_ratings.at(at++));
      // A code that no match holds is no candidate.
      const bool held = !task.direct || _batch->greater[i] > 0.0;
      for (size_t j = 0; j < num; ++j, at += 4) {
        const containers::Weights weights{_ratings.at(at + 1), _ratings[at + 2],
                                          _ratings[at + 3]};
        if (held && !std::isnan(weights[0])) {
          task.candidates.push_back(
              CandidateSplit{_ratings[at], _batch->splits[i], weights});
        }
      }
    }
  };
  auto* comm = ctx->loss->comm();
  if (comm && comm->num_workers() > 1) {
    comm->all_reduce_sum_map(v, unit, n * unit, solve, read);
  } else {
    std::vector<double> ratings;
    solve(0, n, v.data(), &ratings);
    read(ratings);
  }
  // Cleared only after the reduction, since until then any worker may still be reading the walks'
  // rows and ladders.
  _batch->walks.clear();
  // Catches too few ratings; too many already fail in owners.at().
  if (i != n) {
    throw std::logic_error("Dravik: a batch's ratings do not match it.");
  }
  if (_tail) {
    // The caller gets its tail back summed over the workers, in the layout it passed in.
    std::copy(v.begin() + static_cast<std::ptrdiff_t>(n * unit), v.end(),
              _tail->begin());
  }
}

// The task list must not grow once the planner has filled it: the range reads, the waiting walks
// and out all point into it. Every stage appends to its task's own candidates, and these are
// joined in task order at the end, so the order of the result does not depend on which meeting
// rated a position.
std::vector<CandidateSplit> search::Search::run() {
  std::vector<Task> tasks;
  Planner planner{ctx->router, ctx->hyperparameters, &tasks};
  learners::walk_candidates(
      ctx->router.input(), ctx->router.output(), ctx->router.num_subfeatures(),
      ctx->hyperparameters.include_categorical_, &planner);
  find_ranges(&tasks);

  Batch walks;
  std::vector<double> flags;
  size_t walks_left = static_cast<size_t>(std::count_if(
      tasks.begin(), tasks.end(),
      [](const Task& _task) { return _task.type == Task::Type::thresholds; }));
  for (size_t t = 0; t < tasks.size(); ++t) {
    auto& task = tasks[t];
    // texts() is not given the task and rate_all appends through out, so out has to point at this
    // task's list before the walk starts.
    out = &task.candidates;
    // The size is tested before a column joins, so a batch can pass the limit by the positions of
    // one column.
    const auto limit = walks.walks.empty()
                           ? max_batch_bytes_
                           : NodeFitContext::max_shared_batch_bytes.load();
    if (walks.snapshots.size() * sizeof(double) >= limit) {
      // Rated before it outgrows the caches (the same size on every
      // worker, so all of them meet here alike).
      rate(&walks, &tasks);
      // Needs the greater counts that rate() has just filled in, so it must run before the batch
      // is replaced.
      drop_lone_codes(walks, &tasks);
      walks = Batch();
    }
    switch (task.type) {
      case Task::Type::thresholds:
        // Passes the number of threshold walks still to come with this one included: three such
        // columns get 3, 2 and 1.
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
  // The flags of all categorical columns gather over the whole loop and are summed here, once,
  // with whatever the last batch holds. single_categories below relies on the sums to know which
  // codes any worker holds.
  rate(&walks, &tasks, &flags);
  drop_lone_codes(walks, &tasks);

  Batch singles;
  for (size_t t = 0; t < tasks.size(); ++t) {
    if (tasks[t].type == Task::Type::categories && !tasks[t].direct) {
      single_categories(t, &tasks[t], flags, &singles);
    }
  }
  rate(&singles, &tasks);

  // The sets are ranked by the weights their codes got alone, so every single code must have been
  // rated by now.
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

// Every one of the n matches is given a bucket, so the task must be one whose matches are all in
// order; a NaN has no bucket. With top = 10, step = 2 and k = 4, the value 7 falls into bucket 1
// (3 / 2 cut to 1) and 0 into bucket 4 (5 capped at k). The values 10, 7 and 0 give the bounds 0,
// 1, 2, 2, 2, 3.
void search::Search::read_walk(const Batch::Walk& _walk,
                               std::vector<std::uint32_t>* _buckets,
                               std::vector<size_t>* _bounds,
                               std::vector<std::uint32_t>* _rows) const {
  const auto& task = *_walk.task;
  const auto n = static_cast<size_t>(end - begin);
  if (task.kept >= 0) {
    sort_into_ladder(_walk.ladder,
                     ctx->kept_values[static_cast<size_t>(task.kept)].data(), n,
                     _buckets, _bounds, _rows);
    return;
  }
  sort_into_ladder(
      _walk.ladder, n,
      [&](const auto& _put) {
        ctx->router.each_value(task.kind, task.column, task.column_input, begin,
                               end, _put);
      },
      _buckets, _bounds, _rows);
}

void search::Search::read_waiting(Batch* _walks) {
  for (auto& walk : _walks->walks) {
    if (walk.task) {
      read_walk(walk, &ctx->buckets, &walk.bounds, &walk.rows);
      // The null task tells walk_shared to use the rows and bounds stored here instead of reading
      // the column again.
      walk.task = nullptr;
    }
  }
}

void search::Search::walk_shared(Batch* _batch,
                                 fibers::Communicator::Item* _item) const {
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
    // Each walk writes only its own stretch, one snapshot per position from w.at on, so walks can
    // run side by side. Six bounds make five snapshots.
    double* out = _batch->snapshots.data() + w.at;
    for (size_t i = 1; i < bounds.size(); ++i, out += unit) {
      // A plain threshold walk leaves each bucket on the greater side, so snapshot i covers
      // buckets 0 to i - 1. A window walk moves the bucket back after its snapshot, so each
      // snapshot covers one bucket alone.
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
    // Offered through the caller's copy, since the local closure ends with this method, before the
    // reduction that closes the walks.
    comm->offer_items(_batch->walks.size(), *_item);
  } else {
    for (size_t i = 0; i < _batch->walks.size(); ++i) {
      walk(i);
    }
  }
}

// Mirrors to_json_obj: a missing weight_ becomes NaN, and the presence of child_greater_ alone
// makes the node an inner one.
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
  // The stored list holds just the split's own categories, so the range spans all of it. A split
  // that used entries 2 to 5 of a longer list in memory comes back as 0 to 3 of a list of three.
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
  // find_ranges leaves the number in the search, which ends with this call; fit reads it from the
  // context.
  _ctx->node_matches = s.node_matches;
  return candidates;
}

const CandidateSplit* DecisionTreeNode::choose(
    const std::vector<CandidateSplit>& _candidates) {
  // Losses that differ only by rounding count as ties: the workers sum in
  // different orders, and must still choose alike.
  std::vector<double> losses;
  losses.reserve(_candidates.size());
  for (const auto& c : _candidates) {
    losses.push_back(c.loss_);
  }
  const auto best =
      learners::best_position<learners::Better::lower>(losses, tie_tolerance_);
  // The pointer leads into _candidates and is valid only as long as that list is unchanged. As an
  // example of a tie, losses of 1.0 and 0.999999999999 differ by less than the tolerance of 1e-10,
  // so the earlier candidate wins.
  return best < _candidates.size() ? &_candidates[best] : nullptr;
}

void DecisionTreeNode::fit(NodeFitContext* _ctx, Match* _begin, Match* _end,
                           double* _intercept) {
  const auto& hp = _ctx->hyperparameters;
  // A max_depth_ of 0 or less sets no limit; with 3, a node at depth 3 stays a leaf.
  if (hp.max_depth_ > 0 && depth_ >= hp.max_depth_) {
    return;
  }

  _ctx->state->begin_node(weight_, _begin, _end);
  auto candidates = try_all(_ctx, *_intercept, _begin, _end);
  // Copied to a local because the children's searches overwrite the context's value.
  const double node_matches = _ctx->node_matches;
  _ctx->state->end_node();

  const auto* best = choose(candidates);
  if (!best) {
    return;
  }
  // best points into candidates, so the split and the weights are copied out before the list is
  // cleared.
  const auto split = best->split_.deep_copy();
  const auto weights = best->weights_;
  candidates.clear();

  // Puts the matches that satisfy the split first: [_begin, mid) goes to the greater child and
  // [mid, _end) to the smaller one.
  Match* mid =
      _ctx->router.partition(split, _begin, _end, &_ctx->values, &_ctx->flags);
  const double reduction =
      _ctx->state->evaluate_split(*_intercept, weights, _begin, mid, _end);
  // Written as a negation so that a NaN reduction is turned down as well. The node then stays a
  // leaf with its old weight and the intercept is untouched, though its matches keep their new
  // order.
  if (!(reduction >= hp.gamma_)) {
    _ctx->state->end_node();
    return;
  }
  _ctx->state->commit(weights);
  _ctx->state->end_node();

  *_intercept = weights[0];
  // Makes the two children that the calls below grow. The first weight is the tree's intercept and
  // is not passed on to them.
  make_split(split, reduction, weights[1], weights[2]);
  _ctx->parent_matches = node_matches;
  child_greater_->fit(_ctx, _begin, mid, _intercept);
  // Set again because the greater subtree has put its own nodes' numbers there.
  _ctx->parent_matches = node_matches;
  // Starts from the intercept that the greater subtree left behind, so the order of the two calls
  // affects the result.
  child_smaller_->fit(_ctx, mid, _end, _intercept);
}

double DecisionTreeNode::transform(const utils::Router& _router,
                                   const Match& _m) const {
  const DecisionTreeNode* node = this;
  // Testing one child is enough because a node has either both or none. The weights of inner nodes
  // on the way are ignored.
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
      // The position says where the match stood in the caller's order, so the weights come out in
      // that order however the matches were moved.
      _weights[_positions[i]] = weight_;
    }
    return;
  }
  _router.greater(split_, _begin, _end, _values, _flags);
  const char* flags = _flags->data();
  size_t front = 0;
  size_t back = n;
  // Two cursors close in from both ends and swap a misplaced pair. With the flags 1, 0, 0, 1 the
  // entries 1 and 3 change places, then the cursors meet at 2, the number of greater matches. The
  // flags are not swapped, as neither cursor goes back over a moved entry.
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
  // front must be final here: the recursion reuses _values and _flags and overwrites this node's
  // flags.
  child_greater_->transform_all(_router, _begin, _begin + front, _positions,
                                _weights, _values, _flags);
  child_smaller_->transform_all(_router, _begin + front, _end,
                                _positions + front, _weights, _values, _flags);
}

Poco::JSON::Object::Ptr DecisionTreeNode::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  // JSON has no NaN, so an unset weight is left out and read back as NaN.
  if (!std::isnan(weight_)) {
    obj->set("weight_", weight_);
  }
  if (child_greater_) {
    obj->set("column_", split_.column_);
    obj->set("column_input_", split_.column_input_);
    // Only the range the split uses is saved, not the whole list it may share with others. The
    // list must exist for every kind of split; one without categories saves an empty array.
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

std::string DecisionTreeNode::leaf_sql(
    const utils::ConditionMaker& _maker) const {
  return _maker.number(weight_);
}

// The first failing test decides the message: a node is checked before its children, and the
// greater subtree before the smaller. With 3 subfeatures, the columns 0 to 2 pass the first test.
void DecisionTreeNode::check(const schema::Schema& _input,
                             const schema::Schema& _output,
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
  // Comes before split_fits so that a kind this build cannot apply gets its own message rather
  // than the one about a missing column.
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
