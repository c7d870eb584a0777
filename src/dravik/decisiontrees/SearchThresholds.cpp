// The threshold walks of a node's split search: each column's values
// sorted into a ladder of buckets, the candidates' positions in it.
#include "dravik/decisiontrees/Search.hpp"

namespace dravik {
namespace decisiontrees {
namespace search {

void Search::thresholds(const size_t _t, const Task& _task,
                        const size_t _walks_left, Batch* _walks) {
  const bool window = _task.window;
  Ladder ladder;
  const bool walks = ladder_of(_task, &ladder);
  // The same decision on every worker: the count is over all of them.
  const auto* comm = ctx->loss->comm();
  const bool shared = walks && (!comm || comm->items_spread()) &&
                      _task.count >= NodeFitContext::min_shared_walk.load();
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

bool Search::ladder_of(const Task& _task, Ladder* _ladder) const {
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

Split Search::position(const Split& _proto, const Task& _task,
                       const Ladder& _ladder, const size_t _i) {
  // A Split made afresh allocates its empty list of categories: the
  // positions copy one instead.
  Split split = _proto;
  split.column_ = _task.column;
  split.column_input_ = _task.column_input;
  split.critical_value_ = _ladder.top - static_cast<double>(_i) * _ladder.step;
  split.data_used_ = _task.kind;
  return split;
}

void Search::add_positions(const size_t _t, const Task& _task,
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

}  // namespace search
}  // namespace decisiontrees
}  // namespace dravik
