// The time-window walk of a node's split search.
#include "vesko/decisiontrees/Searcher.hpp"

namespace vesko {
namespace decisiontrees {
namespace search {

// Offers the splits that isolate one window of the time difference between a match's output row
// and its input row. After run_walks, the matches with a finite difference are grouped into
// windows of width delta_t_, counted down from the largest difference. Each window's range is then
// passed to add, and the flush and the revert follow the last one.
void Searcher::time_window() {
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
  // With no finite difference, min is still kMax and max still -kMax, so this exit covers the
  // empty case as well as equal differences.
  if (!(min < max)) {
    return;
  }
  // With max 10, min 3 and dt 3, 7 / 3 truncates to 2 and gives three windows: (7, 10], (4, 7] and
  // (1, 4].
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
    // The division can round across a window's edge, so the guess and its neighbours are tested
    // against the critical values themselves.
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
  // The positions must move in step with their matches.
  if (streams_) {
    auto& pos = buffers().positions;
    std::copy(inner_pos.begin(), inner_pos.end(), pos.begin());
    std::copy(rest_pos.begin(), rest_pos.end(), pos.begin() + inner.size());
  }
  size_t k = 0;
  // The key ignores its argument and reads inner_buckets in call order, so it has to be called
  // once per match, front to back.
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

}  // namespace search
}  // namespace decisiontrees
}  // namespace vesko
