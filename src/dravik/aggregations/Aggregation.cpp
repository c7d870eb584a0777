// How a tree's leaf weights reach a population row: the average of the non-null
// weights of its matches, or their sum.

#include "dravik/aggregations/Aggregation.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace dravik {
namespace aggregations {
namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

/// The Newton step; for a singular system (the intercept and the weights of
/// both sides can shift together without changing any prediction, as when
/// every row's matches are averaged) the minimum-norm one. Directions whose
/// pivots are below a relative 1e-10 count as singular, so that rounding in
/// the order the workers' sums were taken never picks the solution.
template <class Matrix, class Vector>
Vector solve_unique(const Matrix& _h, const Vector& _b) {
  Eigen::CompleteOrthogonalDecomposition<Matrix> cod(_h.rows(), _h.cols());
  cod.setThreshold(1e-10);
  cod.compute(_h);
  return cod.solve(_b);
}

/// One row's ten statistics over the coefficients (1, x1, x2): the
/// gradient, the upper triangle of the Hessian and the value of its
/// second-order term, written out since it runs twice per moved row (the
/// products keep the order (w h) x_i x_j).
inline void put_non_null_stats(const double _w, const double _g,
                               const double _h, const double _x1,
                               const double _x2, const double _r,
                               double* _out) {
  const double wh = _w * _h;
  const double a = -_w * (_g + _h * _r);
  _out[0] = a;
  _out[1] = a * _x1;
  _out[2] = a * _x2;
  _out[3] = wh;
  _out[4] = wh * _x1;
  _out[5] = wh * _x2;
  _out[6] = wh * _x1 * _x1;
  _out[7] = wh * _x1 * _x2;
  _out[8] = wh * _x2 * _x2;
  _out[9] = _w * (_g * _r + 0.5 * _h * _r * _r);
}

}  // namespace

Aggregation Aggregation::parse(const std::string& _name) {
  if (_name == "AVG") {
    return Aggregation(Kind::avg);
  }
  if (_name == "SUM") {
    return Aggregation(Kind::sum);
  }
  throw std::runtime_error("Unknown aggregation: '" + _name + "' !");
}

double Aggregation::transform(const std::vector<double>& _weights) const {
  double sum = 0.0;
  double count = 0.0;
  for (const auto w : _weights) {
    if (!std::isnan(w)) {
      sum += w;
      count += 1.0;
    }
  }
  if (kind_ == Kind::sum || count == 0.0) {
    return sum;
  }
  // Divided one by one, as the committed averages of fitting are built.
  double result = 0.0;
  for (const auto w : _weights) {
    if (!std::isnan(w)) {
      result += w / count;
    }
  }
  return result;
}

FitState::FitState(const Aggregation _aggregation,
                   const bool _allow_null_weights,
                   lossfunctions::LossFunction* _loss,
                   const std::vector<learners::Match>& _matches,
                   const size_t _nrows, const learners::RowMap* _map)
    : aggregation_(_aggregation),
      allow_null_weights_(_allow_null_weights && _aggregation.is_avg()),
      loss_(_loss),
      count_committed_(_nrows, 0.0),
      yhat_committed_(_nrows, 0.0),
      rows_(_nrows),
      yhat_candidate_(_nrows, 0.0),
      map_(_map) {
  if (_nrows > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error(
        "Dravik: one worker's share of the population has more than "
        "4294967295 rows; fit with more threads (num_threads_).");
  }
  if (!map_) {
    row_stats_.resize(_nrows);
    row_stats_initial_.resize(_nrows);
  }
  for (const auto& m : _matches) {
    count_committed_[m.ix_output] += 1.0;
  }
  if (map_) {
    if (map_->num_sources() != _nrows) {
      throw std::runtime_error(
          "Dravik: the row map of a sub-ensemble does not fit its rows.");
    }
    const auto n = map_->num_targets();
    yhat_committed_loss_.assign(n, 0.0);
    yhat_candidate_loss_.assign(n, 0.0);
    lifted_.resize(n);
    lifted_initial_.resize(n);
    loss_stats_.resize(n);
    loss_stats_initial_.resize(n);
    loss_flag_.assign(n, 0);
    loss_changed_flag_.assign(n, 0);
    n1_before_.assign(_nrows, 0.0);
  }
}

bool FitState::offers_non_null() const { return !std::isnan(weight_old_); }

bool FitState::offers_null() const { return allow_null_weights_; }

void FitState::coefficients(const size_t _p, const double _n1, double* _e1,
                            double* _e2, double* _u2, double* _v2, double* _u1,
                            double* _v1) const {
  const double c = count_committed_[_p];
  const double y = yhat_committed_[_p];
  const double m = rows_[_p].nn;
  const double g = _n1;
  const double s = m - _n1;
  if (aggregation_.is_avg()) {
    *_e1 = c > 0.0 ? g / c : 0.0;
    *_e2 = c > 0.0 ? s / c : 0.0;
  } else {
    *_e1 = g;
    *_e2 = s;
  }
  if (!allow_null_weights_) {
    *_u2 = *_v2 = *_u1 = *_v1 = 0.0;
    return;
  }
  if (!std::isnan(weight_old_)) {
    // The node's matches count: the null side leaves the average.
    if (c != s) {
      *_u2 = g / (c - s);
      *_v2 = (y * c - m * weight_old_) / (c - s);
    } else {
      *_u2 = *_v2 = 0.0;
    }
    if (c != g) {
      *_u1 = s / (c - g);
      *_v1 = (y * c - m * weight_old_) / (c - g);
    } else {
      *_u1 = *_v1 = 0.0;
    }
  } else {
    // The node's matches do not count yet: the weighted side joins.
    const double d2 = c + g;
    *_u2 = d2 != 0.0 ? g / d2 : 0.0;
    *_v2 = d2 != 0.0 ? y * c / d2 : 0.0;
    const double d1 = c + s;
    *_u1 = d1 != 0.0 ? s / d1 : 0.0;
    *_v1 = d1 != 0.0 ? y * c / d1 : 0.0;
  }
}

FitState::Lifted FitState::lifted(const size_t _p, const double _n1,
                                  const bool _in_node) const {
  const double yc = yhat_committed_[_p];
  if (!_in_node) {
    return untouched(yc);
  }
  double e1 = 0.0, e2 = 0.0, u2 = 0.0, v2 = 0.0, u1 = 0.0, v1 = 0.0;
  coefficients(_p, _n1, &e1, &e2, &u2, &v2, &u1, &v1);
  return Lifted{e1, e2, yc - weight_old_ * (e1 + e2), u2, v2, u1, v1};
}

FitState::Stats FitState::stats_of(const size_t _f, const Lifted& _l) const {
  Stats s{};
  const double w = loss_->sample_weights()[_f];
  if (!(w > 0.0)) {
    return s;
  }
  const double g = loss_->g()[_f];
  const double h = loss_->h()[_f];
  const double wh = w * h;

  // The gradient, the upper triangle of the Hessian and the value of one
  // row's second-order term over the coefficients (1, x1, x2) or (1, u):
  // written out, since it runs twice per moved row (the products keep the
  // order (w h) x_i x_j, and the factors 1 are exact).
  if (offers_non_null()) {
    put_non_null_stats(w, g, h, _l.x1, _l.x2, _l.r, s.data());
  }
  if (offers_null()) {
    const auto put2 = [&](const double _u, const double _r, double* _out) {
      const double a = -w * (g + h * _r);
      _out[0] = a;
      _out[1] = a * _u;
      _out[2] = wh;
      _out[3] = wh * _u;
      _out[4] = wh * _u * _u;
      _out[5] = w * (g * _r + 0.5 * h * _r * _r);
    };
    put2(_l.u2, _l.v2, s.data() + n_non_null_);
    put2(_l.u1, _l.v1, s.data() + n_non_null_ + n_null_);
  }
  return s;
}

// Inlined into move_plain, so that the move's sums stay in registers
// across each row's statistics instead of being spilled around a call.
[[gnu::always_inline]] inline void FitState::plain_contribution(
    const Row& _row, double* _out) const {
  // contribution(p, n1, true) without null weights, the steps of
  // coefficients(), lifted() and stats_of() in one place and in their
  // order, so that the same bits result; it writes the first n_non_null_
  // entries.
  const double w = _row.w;
  if (!(w > 0.0)) {
    for (size_t i = 0; i < n_non_null_; ++i) {
      _out[i] = 0.0;
    }
    return;
  }
  const double c = _row.count;
  const double s = _row.nn - _row.n1;
  double e1 = _row.n1;
  double e2 = s;
  if (aggregation_.is_avg()) {
    e1 = c > 0.0 ? _row.n1 / c : 0.0;
    e2 = c > 0.0 ? s / c : 0.0;
  }
  const double r = _row.yhat - weight_old_ * (e1 + e2);
  put_non_null_stats(w, _row.g, _row.h, e1, e2, r, _out);
}

void FitState::load_row(const size_t _p) {
  auto& row = rows_[_p];
  row.count = count_committed_[_p];
  row.yhat = yhat_committed_[_p];
  row.w = loss_->sample_weights()[_p];
  row.g = loss_->g()[_p];
  row.h = loss_->h()[_p];
}

FitState::Stats FitState::contribution(const size_t _p, const double _n1,
                                       const bool _in_node) const {
  return stats_of(_p, lifted(_p, _n1, _in_node));
}

void FitState::touch_loss_row(const size_t _f) {
  if (!loss_flag_[_f]) {
    loss_flag_[_f] = 1;
    loss_touched_.push_back(_f);
    lifted_[_f] = untouched(yhat_committed_loss_[_f]);
  }
}

void FitState::lift(const size_t _p, const double _n1_old, const double _n1_new,
                    const bool _was_in_node) {
  const auto a = lifted(_p, _n1_old, _was_in_node);
  const auto b = lifted(_p, _n1_new, true);
  const Lifted d{b.x1 - a.x1, b.x2 - a.x2, b.r - a.r,  b.u2 - a.u2,
                 b.v2 - a.v2, b.u1 - a.u1, b.v1 - a.v1};
  for (auto e = map_->begin(_p); e != map_->end(_p); ++e) {
    auto& l = lifted_[e->target];
    const double c = e->coefficient;
    l.x1 += c * d.x1;
    l.x2 += c * d.x2;
    l.r += c * d.r;
    l.u2 += c * d.u2;
    l.v2 += c * d.v2;
    l.u1 += c * d.u1;
    l.v1 += c * d.v1;
  }
}

void FitState::add(const Stats& _s, const double _sign, Stats* _to) const {
  // The parts a node does not offer are +0 in every row's statistics and
  // stay +0 in the sums, so they are left out.
  const auto add_range = [&](const size_t _from, const size_t _to_end) {
    if (_sign > 0.0) {
      for (size_t i = _from; i < _to_end; ++i) {
        (*_to)[i] += _s[i];
      }
    } else {
      for (size_t i = _from; i < _to_end; ++i) {
        (*_to)[i] -= _s[i];
      }
    }
  };
  if (offers_non_null()) {
    add_range(0, n_non_null_);
  }
  if (offers_null()) {
    add_range(n_non_null_, n_all_);
  }
}

void FitState::begin_node(const double _weight_old,
                          const learners::Match* _begin,
                          const learners::Match* _end) {
  weight_old_ = _weight_old;
  touched_.clear();
  for (auto m = _begin; m != _end; ++m) {
    auto& row = rows_[m->ix_output];
    if (row.nn == 0.0) {
      touched_.push_back(m->ix_output);
    }
    row.nn += 1.0;
  }
  base_ = Stats{};
  if (map_) {
    for (size_t f = 0; f < yhat_committed_loss_.size(); ++f) {
      add(stats_of(f, untouched(yhat_committed_loss_[f])), 1.0, &base_);
    }
    for (const auto p : touched_) {
      rows_[p].n1 = 0.0;
      for (auto e = map_->begin(p); e != map_->end(p); ++e) {
        touch_loss_row(e->target);
      }
      lift(p, 0.0, 0.0, false);
    }
    touched_initial_ = Stats{};
    for (const auto f : loss_touched_) {
      lifted_initial_[f] = lifted_[f];
      loss_stats_initial_[f] = stats_of(f, lifted_[f]);
      loss_stats_[f] = loss_stats_initial_[f];
      add(loss_stats_[f], 1.0, &touched_initial_);
      add(stats_of(f, untouched(yhat_committed_loss_[f])), -1.0,
          &touched_initial_);
    }
    touched_sum_ = touched_initial_;
    greater_ = 0.0;
    smaller_ = static_cast<double>(_end - _begin);
    return;
  }
  const auto nrows = yhat_committed_.size();
  for (size_t p = 0; p < nrows; ++p) {
    add(contribution(p, 0.0, false), 1.0, &base_);
  }
  touched_initial_ = Stats{};
  for (const auto p : touched_) {
    rows_[p].n1 = 0.0;
    load_row(p);
    row_stats_initial_[p] = contribution(p, 0.0, true);
    row_stats_[p] = row_stats_initial_[p];
    add(row_stats_[p], 1.0, &touched_initial_);
    add(contribution(p, 0.0, false), -1.0, &touched_initial_);
  }
  touched_sum_ = touched_initial_;
  greater_ = 0.0;
  smaller_ = static_cast<double>(_end - _begin);
}

void FitState::end_node() {
  for (const auto p : touched_) {
    rows_[p].n1 = 0.0;
    rows_[p].nn = 0.0;
  }
  touched_.clear();
  for (const auto f : loss_touched_) {
    loss_flag_[f] = 0;
  }
  loss_touched_.clear();
}

namespace {

size_t row_of(const learners::Match& _m) { return _m.ix_output; }

size_t row_of(const std::uint32_t _row) { return _row; }

}  // namespace

template <class T, class F>
void FitState::shift_rows(const T* _begin, const T* _end, const double _delta,
                          const F& _first) {
  changed_.clear();
  for (auto m = _begin; m != _end; ++m) {
    const auto p = row_of(*m);
    auto& row = rows_[p];
    if (!row.changed) {
      row.changed = true;
      changed_.push_back(p);
      _first(p);
    }
    row.n1 += _delta;
  }
}

template <class T>
void FitState::move_plain(const T* _begin, const T* _end, const double _delta) {
  // The common node: loops of a fixed length over its ten sums, which stay
  // in registers for the whole move (the operations and their order are
  // those of the general case). A row is read from its Row and its kept
  // statistics.
  double sum[n_non_null_];
  std::copy(touched_sum_.begin(), touched_sum_.begin() + n_non_null_, sum);
  Row* const rows = rows_.data();
  Stats* const stats = row_stats_.data();
  changed_.clear();
  for (auto m = _begin; m != _end; ++m) {
    const auto p = row_of(*m);
    auto& row = rows[p];
    if (!row.changed) {
      row.changed = true;
      changed_.push_back(p);
      const double* old = stats[p].data();
      for (size_t i = 0; i < n_non_null_; ++i) {
        sum[i] -= old[i];
      }
    }
    row.n1 += _delta;
  }
  for (const auto p : changed_) {
    auto& row = rows[p];
    row.changed = false;
    double* now = stats[p].data();
    plain_contribution(row, now);
    for (size_t i = 0; i < n_non_null_; ++i) {
      sum[i] += now[i];
    }
  }
  std::copy(sum, sum + n_non_null_, touched_sum_.begin());
  const auto n = static_cast<double>(_end - _begin);
  greater_ += _delta * n;
  smaller_ -= _delta * n;
}

template <class T>
void FitState::move(const T* _begin, const T* _end, const double _delta) {
  if (map_) {
    move_mapped(_begin, _end, _delta);
    return;
  }
  // Each row's statistics are replaced once per move, however many of its
  // matches move. A row's statistics at its current share are kept, so
  // that only the new ones are computed, and only the parts the node
  // offers are summed (the others are +0 throughout).
  if (offers_non_null() && !offers_null()) {
    move_plain(_begin, _end, _delta);
    return;
  }
  double* sum = touched_sum_.data();
  const size_t lo = offers_non_null() ? 0 : n_non_null_;
  const size_t hi = offers_null() ? n_all_ : n_non_null_;
  shift_rows(_begin, _end, _delta, [&](const size_t _p) {
    const double* old = row_stats_[_p].data();
    for (size_t i = lo; i < hi; ++i) {
      sum[i] -= old[i];
    }
  });
  for (const auto p : changed_) {
    rows_[p].changed = false;
    auto& stats = row_stats_[p];
    stats = contribution(p, rows_[p].n1, true);
    const double* now = stats.data();
    for (size_t i = lo; i < hi; ++i) {
      sum[i] += now[i];
    }
  }
  const auto n = static_cast<double>(_end - _begin);
  greater_ += _delta * n;
  smaller_ -= _delta * n;
}

template <class T>
void FitState::move_mapped(const T* _begin, const T* _end,
                           const double _delta) {
  // The tree rows' coefficients change once per move; each loss row they
  // reach has its statistics replaced once.
  shift_rows(_begin, _end, _delta,
             [this](const size_t _p) { n1_before_[_p] = rows_[_p].n1; });
  loss_changed_.clear();
  for (const auto p : changed_) {
    rows_[p].changed = false;
    for (auto e = map_->begin(p); e != map_->end(p); ++e) {
      const auto f = e->target;
      if (!loss_changed_flag_[f]) {
        loss_changed_flag_[f] = 1;
        loss_changed_.push_back(f);
        // The kept statistics of the loss row's current coefficients.
        add(loss_stats_[f], -1.0, &touched_sum_);
      }
    }
    lift(p, n1_before_[p], rows_[p].n1, true);
  }
  for (const auto f : loss_changed_) {
    loss_changed_flag_[f] = 0;
    loss_stats_[f] = stats_of(f, lifted_[f]);
    add(loss_stats_[f], 1.0, &touched_sum_);
  }
  const auto n = static_cast<double>(_end - _begin);
  greater_ += _delta * n;
  smaller_ -= _delta * n;
}

void FitState::move_to_greater(const learners::Match* _begin,
                               const learners::Match* _end) {
  move(_begin, _end, 1.0);
}

void FitState::move_to_smaller(const learners::Match* _begin,
                               const learners::Match* _end) {
  move(_begin, _end, -1.0);
}

void FitState::move_to_greater(const std::uint32_t* _begin,
                               const std::uint32_t* _end) {
  move(_begin, _end, 1.0);
}

void FitState::move_to_smaller(const std::uint32_t* _begin,
                               const std::uint32_t* _end) {
  move(_begin, _end, -1.0);
}

void FitState::reset_walk() {
  for (const auto p : touched_) {
    rows_[p].n1 = 0.0;
  }
  if (!map_) {
    for (const auto p : touched_) {
      row_stats_[p] = row_stats_initial_[p];
    }
  }
  for (const auto f : loss_touched_) {
    lifted_[f] = lifted_initial_[f];
    loss_stats_[f] = loss_stats_initial_[f];
  }
  touched_sum_ = touched_initial_;
  smaller_ += greater_;
  greater_ = 0.0;
}

Pair FitState::solve3(const double* _t, const double _lambda) {
  Eigen::Matrix3d hm;
  hm << _t[3] + _lambda, _t[4], _t[5], _t[4], _t[6] + _lambda, _t[7], _t[5],
      _t[7], _t[8] + _lambda;
  const Eigen::Vector3d b(_t[0], _t[1], _t[2]);
  const Eigen::Vector3d theta = solve_unique(hm, b);
  return Pair{_t[9] - 0.5 * b.dot(theta), {theta(0), theta(1), theta(2)}};
}

Pair FitState::solve2(const double* _t, const double _lambda,
                      const bool _first_null) {
  Eigen::Matrix2d hm;
  hm << _t[2] + _lambda, _t[3], _t[3], _t[4] + _lambda;
  const Eigen::Vector2d b(_t[0], _t[1]);
  const Eigen::Vector2d theta = solve_unique(hm, b);
  const double value = _t[5] - 0.5 * b.dot(theta);
  if (_first_null) {
    return Pair{value, {theta(0), nan_, theta(1)}};
  }
  return Pair{value, {theta(0), theta(1), nan_}};
}

void FitState::snapshot(std::vector<double>* _out) const {
  const auto at = _out->size();
  _out->resize(at + snapshot_size());
  snapshot(_out->data() + at);
}

void FitState::snapshot(double* _out) const {
  double* out = _out;
  out[0] = greater_;
  out[1] = smaller_;
  for (size_t i = 0; i < n_all_; ++i) {
    out[i + 2] = base_[i] + touched_sum_[i];
  }
}

std::vector<Pair> FitState::solve(const double* _totals,
                                  const double _min_samples) const {
  if (!(_totals[0] > _min_samples && _totals[1] > _min_samples)) {
    return {};
  }
  const double* t = _totals + 2;
  const double lambda = loss_->hyperparameters().reg_lambda_;
  std::vector<Pair> pairs;
  if (offers_non_null()) {
    pairs.push_back(solve3(t, lambda));
  }
  if (offers_null()) {
    pairs.push_back(solve2(t + n_non_null_, lambda, false));
    pairs.push_back(solve2(t + n_non_null_ + n_null_, lambda, true));
  }
  return pairs;
}

const std::vector<Pair>& FitState::solve_all(
    const std::vector<double>& _totals, const size_t _num,
    const double _min_samples, const std::vector<size_t>** _first) const {
  struct Solved {
    std::vector<double> totals;
    size_t num = 0;
    double min_samples = 0.0;
    double lambda = 0.0;
    bool non_null = false;
    bool null = false;
    std::vector<Pair> pairs;
    std::vector<size_t> first;
  };
  thread_local Solved last;

  const double lambda = loss_->hyperparameters().reg_lambda_;
  const auto same_bits = [](const double _a, const double _b) {
    return std::memcmp(&_a, &_b, sizeof(double)) == 0;
  };
  const bool same =
      last.num == _num && last.totals.size() == _totals.size() &&
      same_bits(last.min_samples, _min_samples) &&
      same_bits(last.lambda, lambda) && last.non_null == offers_non_null() &&
      last.null == offers_null() && !last.first.empty() &&
      (_totals.empty() || std::memcmp(last.totals.data(), _totals.data(),
                                      _totals.size() * sizeof(double)) == 0);
  if (!same) {
    last.totals = _totals;
    last.num = _num;
    last.min_samples = _min_samples;
    last.lambda = lambda;
    last.non_null = offers_non_null();
    last.null = offers_null();
    last.pairs.clear();
    last.first.assign(1, 0);
    for (size_t i = 0; i < _num; ++i) {
      for (auto& p :
           solve(_totals.data() + i * snapshot_size(), _min_samples)) {
        last.pairs.push_back(p);
      }
      last.first.push_back(last.pairs.size());
    }
  }
  *_first = &last.first;
  return last.pairs;
}

std::vector<Pair> FitState::rate(const double _min_samples) {
  // One reduction carries the side counts and the statistics.
  std::vector<double> totals;
  snapshot(&totals);
  loss_->reduce(&totals);
  return solve(totals.data(), _min_samples);
}

double FitState::evaluate_split(const double _intercept_old,
                                const containers::Weights& _weights,
                                const learners::Match* _begin,
                                const learners::Match* _mid,
                                const learners::Match* _end) {
  // The node's walk starts afresh on the partitioned matches.
  end_node();
  begin_node(weight_old_, _begin, _end);
  move_to_greater(_begin, _mid);
  weights_candidate_ = _weights;
  yhat_candidate_ = yhat_committed_;
  for (const auto p : touched_) {
    double e1 = 0.0, e2 = 0.0, u2 = 0.0, v2 = 0.0, u1 = 0.0, v1 = 0.0;
    coefficients(p, rows_[p].n1, &e1, &e2, &u2, &v2, &u1, &v1);
    if (std::isnan(_weights[2])) {
      yhat_candidate_[p] = _weights[1] * u2 + v2;
    } else if (std::isnan(_weights[1])) {
      yhat_candidate_[p] = _weights[2] * u1 + v1;
    } else {
      yhat_candidate_[p] = yhat_committed_[p] + _weights[1] * e1 +
                           _weights[2] * e2 - weight_old_ * (e1 + e2);
    }
  }
  if (map_) {
    yhat_candidate_loss_ = yhat_committed_loss_;
    for (const auto p : touched_) {
      const double d = yhat_candidate_[p] - yhat_committed_[p];
      for (auto e = map_->begin(p); e != map_->end(p); ++e) {
        yhat_candidate_loss_[e->target] += e->coefficient * d;
      }
    }
  }
  const double loss_new = loss_->calc_loss(
      1.0, _weights[0], map_ ? yhat_candidate_loss_ : yhat_candidate_);
  const double lambda = loss_->hyperparameters().reg_lambda_;
  double reg = 0.0;
  if (lambda != 0.0) {
    const auto sq = [](const double _x) {
      return std::isnan(_x) ? 0.0 : _x * _x;
    };
    // The loss is a mean over the sample weights, so the penalty of the
    // weights, which the Newton steps put on the summed statistics, is
    // divided by their total too: unscaled it counted once per row and
    // outweighed every reduction of the loss at ordinary values.
    const double total = loss_->sum_sample_weights();
    reg = 0.5 * lambda *
          (sq(_intercept_old) - sq(_weights[0]) + sq(weight_old_) -
           sq(_weights[1]) - sq(_weights[2])) /
          (total > 0.0 ? total : 1.0);
  }
  candidate_loss_ = loss_new;
  return (loss_committed_ - loss_new) + reg;
}

void FitState::commit(const containers::Weights& _weights) {
  for (const auto p : touched_) {
    const double g = rows_[p].n1;
    const double s = rows_[p].nn - rows_[p].n1;
    if (std::isnan(_weights[2])) {
      count_committed_[p] += std::isnan(weight_old_) ? g : -s;
    } else if (std::isnan(_weights[1])) {
      count_committed_[p] += std::isnan(weight_old_) ? s : -g;
    }
    yhat_committed_[p] = yhat_candidate_[p];
    if (!map_) {
      load_row(p);
    }
  }
  if (map_) {
    yhat_committed_loss_ = yhat_candidate_loss_;
  }
  loss_committed_ = candidate_loss_;
}

}  // namespace aggregations
}  // namespace dravik
