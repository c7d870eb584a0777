// The R-squared of a feature against the residuals of the targets, kept
// incrementally: changed rows feed running sums, one stage per candidate, and
// the stages are summed over the workers only when a choice is made.

#include "quillan/criteria/Criterion.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "util/RandomDraws.hpp"

namespace quillan {
namespace criteria {
namespace {

double logistic(const double _x) { return 1.0 / (std::exp(-_x) + 1.0); }

}  // namespace

RSquaredCriterion::RSquaredCriterion(
    const std::shared_ptr<const descriptors::Hyperparameters>& _hp,
    const helpers::DataFrameView& _population, fibers::Communicator* _comm)
    : comm_(_comm), hp_(_hp), sampler_rng_(_hp->seed_) {
  if (hp_->loss_function_ != "SquareLoss" &&
      hp_->loss_function_ != "CrossEntropyLoss") {
    throw std::runtime_error("Loss Function of type '" + hp_->loss_function_ +
                             "' not known!");
  }
  for (const auto& col : _population.targets) {
    std::vector<double> y(_population.nrows());
    for (size_t j = 0; j < y.size(); ++j) {
      y[j] = col[_population.row(j)];
    }
    targets_.push_back(std::move(y));
  }
  yhat_old_.assign(targets_.size(),
                   std::vector<double>(_population.nrows(), 0.0));
  calc_sampling_rate(_population.nrows());
  calc_residuals();
}

void RSquaredCriterion::calc_sampling_rate(const size_t _num_rows) {
  std::vector<double> n = {static_cast<double>(_num_rows)};
  comm_->all_reduce_sum(&n);
  comm_->barrier();
  const double r = hp_->sampling_factor_ * 20000.0 / n[0];
  sampling_rate_ = r < 1.0 ? r : 1.0;
}

std::vector<double> RSquaredCriterion::make_sample_weights(
    const size_t _num_rows) {
  if (map_) {
    // The population's rows are drawn; a row of the joined table takes part
    // when a drawn row reaches it.
    const auto map = map_;
    map_ = nullptr;
    parent_weights_ = make_sample_weights(num_rows());
    map_ = map;
    return map_->sample_weights(parent_weights_);
  }
  if (hp_->sampling_factor_ <= 0.0 || sampling_rate_ <= 0.0) {
    return std::vector<double>(_num_rows, 1.0);
  }
  std::vector<double> weights(_num_rows, 0.0);
  if (_num_rows == 0) {
    return weights;
  }
  const auto draws =
      static_cast<size_t>(static_cast<double>(_num_rows) * sampling_rate_);
  for (size_t d = 0; d < draws; ++d) {
    weights[util::draw_below(&sampler_rng_, _num_rows)] += 1.0;
  }
  return weights;
}

void RSquaredCriterion::calc_residuals() {
  const bool square = hp_->loss_function_ == "SquareLoss";
  residuals_.resize(targets_.size());
  for (size_t t = 0; t < targets_.size(); ++t) {
    residuals_[t].resize(targets_[t].size());
    for (size_t j = 0; j < targets_[t].size(); ++j) {
      const double f = yhat_old_[t][j];
      double p = f;
      if (!square) {
        p = logistic(f);
        if (!std::isfinite(p)) {
          p = f > 0.0 ? 1.0 : 0.0;
        }
      }
      residuals_[t][j] = targets_[t][j] - p;
    }
  }
}

void RSquaredCriterion::set_map(const learners::RowMap* _map) {
  map_ = _map;
  parent_weights_.clear();
  yhat_mapped_.assign(map_ ? num_rows() : 0, 0.0);
  yhat_mapped_committed_ = yhat_mapped_;
  mapped_flag_.assign(yhat_mapped_.size(), 0);
  mapped_touched_.clear();
}

void RSquaredCriterion::reset_yhat_old() {
  for (auto& y : yhat_old_) {
    std::fill(y.begin(), y.end(), 0.0);
  }
  calc_residuals();
}

void RSquaredCriterion::update_mapped(const size_t _i, const double _d) {
  for (auto e = map_->begin(_i); e != map_->end(_i); ++e) {
    const auto p = e->target;
    const double y = yhat_mapped_[p] + e->coefficient * _d;
    update_row(p, y, yhat_mapped_[p]);
    yhat_mapped_[p] = y;
    if (!mapped_flag_[p]) {
      mapped_flag_[p] = 1;
      mapped_touched_.push_back(p);
    }
  }
}

void RSquaredCriterion::revert_to_commit() {
  current_ = committed_;
  for (const auto p : mapped_touched_) {
    yhat_mapped_[p] = yhat_mapped_committed_[p];
    mapped_flag_[p] = 0;
  }
  mapped_touched_.clear();
}

void RSquaredCriterion::init(const std::vector<double>& _weights) {
  // Below the population the weights are the population's: those of the
  // last draw, or 1.0 without sampling.
  weights_ = !map_                     ? _weights
             : parent_weights_.empty() ? std::vector<double>(num_rows(), 1.0)
                                       : parent_weights_;
  const auto nt = targets_.size();
  committed_.assign(nt + 2, 0.0);
  current_.assign(nt + 2, 0.0);
  std::vector<double> w = {0.0};
  for (const auto x : weights_) {
    w[0] += x;
  }
  comm_->all_reduce_sum(&w);
  sum_weights_ = w[0];
  std::vector<double> m(nt, 0.0);
  for (size_t t = 0; t < nt; ++t) {
    for (size_t j = 0; j < weights_.size(); ++j) {
      m[t] += weights_[j] * residuals_[t][j];
    }
  }
  comm_->all_reduce_sum(&m);
  y_centered_.assign(nt, std::vector<double>(weights_.size(), 0.0));
  sum_y_centered_squared_.assign(nt, 0.0);
  for (size_t t = 0; t < nt; ++t) {
    m[t] /= sum_weights_;
    for (size_t j = 0; j < weights_.size(); ++j) {
      y_centered_[t][j] = residuals_[t][j] - m[t];
      sum_y_centered_squared_[t] +=
          y_centered_[t][j] * y_centered_[t][j] * weights_[j];
    }
  }
  comm_->all_reduce_sum(&sum_y_centered_squared_);
  weighted_.resize(nt > 0 ? weights_.size() : 0);
  for (size_t j = 0; j < weighted_.size(); ++j) {
    weighted_[j] = {weights_[j], y_centered_[0][j]};
  }
}

void RSquaredCriterion::init_yhat(const std::vector<double>& _yhat_in) {
  if (map_) {
    yhat_mapped_ = map_->apply(_yhat_in);
    yhat_mapped_committed_ = yhat_mapped_;
    for (const auto p : mapped_touched_) {
      mapped_flag_[p] = 0;
    }
    mapped_touched_.clear();
  }
  const auto& _yhat = map_ ? yhat_mapped_ : _yhat_in;
  std::vector<double> c = {0.0};
  for (size_t j = 0; j < weights_.size(); ++j) {
    c[0] += _yhat[j] * weights_[j];
  }
  comm_->all_reduce_sum(&c);
  yhat_mean_ = c[0] / sum_weights_;
  std::fill(current_.begin(), current_.end(), 0.0);
  for (size_t j = 0; j < weights_.size(); ++j) {
    const double d = _yhat[j] - yhat_mean_;
    current_[1] += weights_[j] * d * d;
    for (size_t t = 0; t < targets_.size(); ++t) {
      current_[2 + t] += d * y_centered_[t][j] * weights_[j];
    }
  }
}

double RSquaredCriterion::r_squared(const double* _stage) const {
  const double p = _stage[0];
  const double q = _stage[1];
  const double d = q * sum_weights_ - p * p;
  if (d == 0.0) {
    return 0.0;
  }
  double result = 0.0;
  for (size_t t = 0; t < targets_.size(); ++t) {
    const double v = sum_y_centered_squared_[t];
    if (v != 0.0) {
      const double s = _stage[2 + t];
      result += (s / v) * ((s / d) * sum_weights_);
    }
  }
  return result;
}

double RSquaredCriterion::value_of(const std::vector<double>& _yhat_in) const {
  const auto mapped = map_ ? map_->apply(_yhat_in) : std::vector<double>();
  const auto& yhat = map_ ? mapped : _yhat_in;
  if (yhat.size() != weights_.size()) {
    throw std::invalid_argument("A feature's values do not fit the rows.");
  }
  std::vector<double> c = {0.0};
  for (size_t j = 0; j < yhat.size(); ++j) {
    c[0] += yhat[j] * weights_[j];
  }
  comm_->all_reduce_sum(&c);
  const double mean = c[0] / sum_weights_;
  // Laid out as a stage: P, Q and one S per target.
  std::vector<double> stage(targets_.size() + 2, 0.0);
  for (size_t j = 0; j < yhat.size(); ++j) {
    const double d = yhat[j] - mean;
    stage[0] += weights_[j] * d;
    stage[1] += weights_[j] * d * d;
    for (size_t t = 0; t < targets_.size(); ++t) {
      stage[2 + t] += d * y_centered_[t][j] * weights_[j];
    }
  }
  comm_->all_reduce_sum(&stage);
  return r_squared(stage.data());
}

size_t RSquaredCriterion::find_maximum() {
  // All stages are summed in one reduction (the sums are those of a
  // reduction stage by stage), and each stage is valued once, by whichever
  // worker sums its piece: a node's stages are as many on every worker,
  // however few matches it holds. The stored stages stay the worker's own.
  //
  // The best is the first stage whose value exceeds that of the best so
  // far by more than the tolerance, from stage 0 on; only a stage whose
  // counts allow it counts. A stage whose value is no greater than that of
  // an earlier allowed stage of its piece never becomes the best (the best
  // so far and the tolerance only grow), so each piece hands on the others
  // alone, and stage 0 as the start.
  const auto n = storage_ix();
  const auto w = width();
  const auto map = [&](const size_t _first, const size_t _end,
                       const double* _sums, std::vector<double>* _out) {
    bool any = false;
    double highest = 0.0;
    for (size_t ix = _first; ix < _end; ++ix) {
      bool allowed = false;
      const double value = stage_value(_sums + ix * w, &allowed);
      const bool higher =
          allowed &&
          (any ? learners::beats<learners::Better::higher>(value, highest)
               : std::isfinite(value));
      if (ix == 0 || higher) {
        _out->push_back(static_cast<double>(ix));
        _out->push_back(value);
      }
      if (higher) {
        any = true;
        highest = value;
      }
    }
  };
  size_t best = 0;
  double best_value = 0.0;
  bool started = false;
  const auto read = [&](const std::vector<double>& _found) {
    for (size_t i = 0; i + 1 < _found.size(); i += 2) {
      const auto ix = static_cast<size_t>(_found[i]);
      const double value = _found[i + 1];
      if (!started) {
        // Stage 0 comes first.
        started = true;
        best = ix;
        best_value = value;
        continue;
      }
      // Equal values up to the rounding of sums over the workers keep the
      // earlier stage, whatever the number of workers; a NaN or infinite
      // value never wins, and the first finite one replaces it at stage 0.
      if (learners::beats<learners::Better::higher>(value, best_value,
                                                    tolerance(best_value))) {
        best = ix;
        best_value = value;
      }
    }
  };
  comm_->all_reduce_sum_map(stored_, w, stored_.size(), map, read);
  if (n > 0 && (!started || best >= n)) {
    throw std::logic_error("The criterion's stages were not all valued.");
  }
  max_ix_ = best;
  best_value_ = best_value;
  return best;
}

double RSquaredCriterion::stage_value(const double* _stage,
                                      bool* _allowed) const {
  const auto nt = targets_.size();
  const auto min =
      static_cast<double>(hp_->tree_hyperparameters_->min_num_samples_);
  *_allowed = !(_stage[nt + 2] < min || _stage[nt + 3] < min);
  return *_allowed ? r_squared(_stage) : 0.0;
}

std::vector<double> RSquaredCriterion::stage_values() const {
  const auto w = width();
  std::vector<double> values;
  for (size_t i = 0; i + w <= stored_.size(); i += w) {
    bool allowed = false;
    values.push_back(stage_value(stored_.data() + i, &allowed));
  }
  return values;
}

std::vector<size_t> RSquaredCriterion::argsort(const size_t _begin,
                                               const size_t _end) const {
  return argsort(_begin, _end, 1).at(0);
}

std::vector<std::vector<size_t>> RSquaredCriterion::argsort(
    const size_t _begin, const size_t _end, const size_t _parts) const {
  if (_parts == 0 || (_end - _begin) % _parts != 0) {
    throw std::invalid_argument("The stages do not split into equal parts.");
  }
  const auto w = width();
  std::vector<double> reduced(
      stored_.begin() + static_cast<std::ptrdiff_t>(_begin * w),
      stored_.begin() + static_cast<std::ptrdiff_t>(_end * w));
  comm_->all_reduce_sum(&reduced);
  const auto n = (_end - _begin) / _parts;
  std::vector<std::vector<size_t>> orders;
  for (size_t p = 0; p < _parts; ++p) {
    std::vector<double> values(n);
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) {
      // Rounded, so that the rounding of sums over the workers does not
      // reorder values that are equal.
      values[k] =
          std::round(r_squared(reduced.data() + (p * n + k) * w) * 1e10);
      order[k] = k;
    }
    // Best first; equal values keep their positions (every worker orders
    // alike), NaN and infinite values last.
    std::stable_sort(order.begin(), order.end(), [&](size_t _a, size_t _b) {
      return learners::ranks_before<learners::Better::higher>(values[_a],
                                                              values[_b]);
    });
    orders.push_back(std::move(order));
  }
  return orders;
}

void RSquaredCriterion::commit() {
  for (const auto p : mapped_touched_) {
    yhat_mapped_committed_[p] = yhat_mapped_[p];
    mapped_flag_[p] = 0;
  }
  mapped_touched_.clear();
  const auto w = width();
  if (max_ix_ < storage_ix()) {
    std::copy(stored_.begin() + max_ix_ * w,
              stored_.begin() + max_ix_ * w + targets_.size() + 2,
              committed_.begin());
    value_ = best_value_;
  }
}

void RSquaredCriterion::reset() {
  std::fill(committed_.begin(), committed_.end(), 0.0);
  std::fill(current_.begin(), current_.end(), 0.0);
  reset_storage_size();
}

void RSquaredCriterion::reset_storage_size() {
  max_ix_ = 0;
  stored_.clear();
  best_value_ = 0.0;
}

void RSquaredCriterion::update_yhat_old(const std::vector<double>& _yhat_in) {
  if (hp_->shrinkage_ <= 0.0) {
    return;
  }
  const auto mapped = map_ ? map_->apply(_yhat_in) : std::vector<double>();
  const auto& _yhat_new = map_ ? mapped : _yhat_in;
  const auto nt = targets_.size();
  const bool square = hp_->loss_function_ == "SquareLoss";
  // A weighted least-squares line of each target's residuals on the feature,
  // from centred sums over all workers.
  const auto& w = weights_;
  const auto& x = _yhat_new;
  std::vector<double> sums = {0.0, 0.0};
  for (size_t j = 0; j < x.size(); ++j) {
    sums[0] += w[j];
    sums[1] += x[j] * w[j];
  }
  comm_->all_reduce_sum(&sums);
  const double sum_w = sums[0];
  const double xbar = sums[1] / sum_w;
  std::vector<double> ybar(nt, 0.0);
  for (size_t t = 0; t < nt; ++t) {
    for (size_t j = 0; j < x.size(); ++j) {
      ybar[t] += w[j] * residuals_[t][j];
    }
  }
  comm_->all_reduce_sum(&ybar);
  std::vector<double> var = {0.0};
  for (size_t j = 0; j < x.size(); ++j) {
    var[0] += (x[j] - xbar) * (x[j] - xbar) * w[j];
  }
  comm_->all_reduce_sum(&var);
  std::vector<double> cov(nt, 0.0);
  for (size_t t = 0; t < nt; ++t) {
    ybar[t] /= sum_w;
    for (size_t j = 0; j < x.size(); ++j) {
      cov[t] += (residuals_[t][j] - ybar[t]) * (x[j] - xbar) * w[j];
    }
  }
  comm_->all_reduce_sum(&cov);
  std::vector<std::vector<double>> predictions(nt);
  for (size_t t = 0; t < nt; ++t) {
    double slope = (cov[t] / sum_w) / (var[0] / sum_w);
    double intercept = ybar[t] - slope * xbar;
    if (!std::isfinite(slope)) {
      slope = 0.0;
    }
    if (!std::isfinite(intercept)) {
      intercept = 0.0;
    }
    predictions[t].resize(x.size());
    for (size_t j = 0; j < x.size(); ++j) {
      predictions[t][j] = slope * x[j] + intercept;
    }
  }
  std::vector<double> rates(nt, 1.0);
  if (!square) {
    std::vector<double> gh(2 * nt, 0.0);
    for (size_t t = 0; t < nt; ++t) {
      for (size_t j = 0; j < _yhat_new.size(); ++j) {
        double p = logistic(yhat_old_[t][j]);
        double q = (1.0 - p) * p;
        if (!std::isfinite(p)) {
          p = yhat_old_[t][j] > 0.0 ? 1.0 : 0.0;
          q = 0.0;
        }
        const double f = predictions[t][j];
        gh[t] += (p - targets_[t][j]) * f;
        gh[nt + t] += q * f * f;
      }
    }
    comm_->all_reduce_sum(&gh);
    for (size_t t = 0; t < nt; ++t) {
      rates[t] = -gh[t] / gh[nt + t];
      if (!std::isfinite(rates[t])) {
        rates[t] = 0.0;
      }
    }
  }
  for (size_t t = 0; t < nt; ++t) {
    for (size_t j = 0; j < _yhat_new.size(); ++j) {
      const double inc = rates[t] * predictions[t][j] * hp_->shrinkage_;
      if (std::isfinite(inc)) {
        yhat_old_[t][j] += inc;
      }
    }
  }
  calc_residuals();
}

}  // namespace criteria
}  // namespace quillan
