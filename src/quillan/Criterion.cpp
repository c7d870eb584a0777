/*
 * Scores candidate splits by how much of the weighted variance of the targets' residuals an
 * aggregated feature explains. Running sums in current_ are adjusted row by row, and a stored
 * stage is a copy of them followed by two match counts; find_maximum adds up the stages of all
 * workers and ranks them. init has to run before init_yhat and update_sample, which read its
 * weights and centred residuals. update_yhat_old moves the predictions and residuals after a tree,
 * and these reach the scores only when init runs again.
 */
#include "quillan/Criterion.hpp"

#include <cmath>
#include <stdexcept>

namespace quillan {
namespace optimizationcriteria {
namespace {

double logistic(const double _x) { return 1.0 / (std::exp(-_x) + 1.0); }

}  // namespace

RSquaredCriterion::RSquaredCriterion(
    const std::shared_ptr<const descriptors::Hyperparameters>& _hp,
    const helpers::DataFrameView& _population, learners::Communicator* _comm)
    : comm_(_comm), hp_(_hp) {
  if (hp_->loss_function_ != "SquareLoss" &&
      hp_->loss_function_ != "CrossEntropyLoss") {
    throw std::runtime_error("Loss Function of type '" + hp_->loss_function_ +
                             "' not known!");
  }
  for (const auto& col : _population.targets) {
    std::vector<double> y(_population.nrows());
    for (size_t j = 0; j < y.size(); ++j) {
      // The view's row mapping is applied once here, so index j means a position in the view from
      // now on, as Match::ix_population_row does.
      y[j] = col[_population.row(j)];
    }
    targets_.push_back(std::move(y));
  }
  yhat_old_.assign(targets_.size(),
                   std::vector<double>(_population.nrows(), 0.0));
  calc_residuals();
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

// Fixes what stays constant while a tree is fitted. The weight sum, the residual means and the
// squared sums are reduced over the workers, while y_centered_ keeps only this worker's rows.
void RSquaredCriterion::init(const std::vector<double>& _weights) {
  weights_ = _weights;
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
}

// Deviations from the weighted mean cancel out over all workers, so current_[0] starts at 0
// instead of being summed. The mean then stays a fixed shift, and r_squared corrects for any drift
// away from it.
void RSquaredCriterion::init_yhat(const std::vector<double>& _yhat) {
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

// Swaps one row's old value for its new one. With weight 1, mean 2 and a change from 3 to 5,
// current_[0] grows by 2 and current_[1] by 9 - 1 = 8.
void RSquaredCriterion::update_sample(const size_t _i, const double _new,
                                      const double _old) {
  const double w = weights_[_i];
  const double d = _new - _old;
  const double a = _new - yhat_mean_;
  const double b = _old - yhat_mean_;
  current_[0] += w * d;
  current_[1] += w * (a * a - b * b);
  for (size_t t = 0; t < targets_.size(); ++t) {
    current_[2 + t] += y_centered_[t][_i] * d * w;
  }
}

// Workers must store the same stages in the same order, since find_maximum adds their buffers
// position by position.
void RSquaredCriterion::store_current_stage(const double _smaller,
                                            const double _greater) {
  stored_.insert(stored_.end(), current_.begin(), current_.end());
  stored_.push_back(_smaller);
  stored_.push_back(_greater);
}

double RSquaredCriterion::r_squared(const double* _stage) const {
  const double p = _stage[0];
  const double q = _stage[1];
  const double d = q * sum_weights_ - p * p;
  // A constant feature has no variance and scores 0. As an example, four rows of weight 1 with p =
  // 0, q = 4, s = 4 and v = 4 give d = 16 and a result of (4 / 4) * ((4 / 16) * 4) = 1.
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

size_t RSquaredCriterion::find_maximum() {
  // All stages are summed in one reduction; the sums are those of a
  // reduction stage by stage.
  auto reduced = stored_;
  // Only the copy is reduced. commit takes this worker's own share from stored_; global sums there
  // would be counted once per worker in the next reduction.
  comm_->all_reduce_sum(&reduced);
  const auto n = storage_ix();
  const auto w = width();
  const auto nt = targets_.size();
  const auto min =
      static_cast<double>(hp_->tree_hyperparameters_->min_num_samples_);
  values_stored_.assign(n, 0.0);
  size_t best = 0;
  for (size_t ix = 0; ix < n; ++ix) {
    const double* stage = reduced.data() + ix * w;
    // A stage with too few matches on either side keeps the value 0. The strict comparison below
    // lets the earliest of equal stages win.
    if (stage[nt + 2] < min || stage[nt + 3] < min) {
      continue;
    }
    values_stored_[ix] = r_squared(stage);
    if (values_stored_[ix] > values_stored_[best]) {
      best = ix;
    }
  }
  max_ix_ = best;
  return best;
}

void RSquaredCriterion::commit() {
  const auto w = width();
  // Needs a preceding find_maximum, which sets max_ix_ and values_stored_; without any stage the
  // commit stays as it was.
  if (max_ix_ < storage_ix()) {
    std::copy(stored_.begin() + max_ix_ * w,
              stored_.begin() + max_ix_ * w + targets_.size() + 2,
              committed_.begin());
    value_ = values_stored_[max_ix_];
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
  values_stored_.clear();
}

void RSquaredCriterion::update_yhat_old(const std::vector<double>& _yhat_new) {
  if (hp_->shrinkage_ <= 0.0) {
    return;
  }
  const auto nt = targets_.size();
  const bool square = hp_->loss_function_ == "SquareLoss";
  // A weighted least-squares line of each target's residuals on the feature.
  std::vector<double> sums(5 * nt, 0.0);
  for (size_t t = 0; t < nt; ++t) {
    for (size_t j = 0; j < _yhat_new.size(); ++j) {
      const double w = weights_[j];
      const double x = _yhat_new[j];
      const double y = residuals_[t][j];
      sums[5 * t] += w;
      sums[5 * t + 1] += w * x;
      sums[5 * t + 2] += w * y;
      sums[5 * t + 3] += w * x * x;
      sums[5 * t + 4] += w * x * y;
    }
  }
  comm_->all_reduce_sum(&sums);
  std::vector<std::vector<double>> predictions(nt);
  for (size_t t = 0; t < nt; ++t) {
    const double* s = sums.data() + 5 * t;
    // Rows (0, 1) and (1, 3) of weight 1 give the sums 2, 1, 4, 1, 3, so the slope is (6 - 4) / (2
    // - 1) = 2 and the intercept 1. A constant feature divides by zero; its slope becomes 0 and
    // the intercept the mean residual.
    double slope = (s[0] * s[4] - s[1] * s[2]) / (s[0] * s[3] - s[1] * s[1]);
    if (!std::isfinite(slope)) {
      slope = 0.0;
    }
    double intercept = (s[2] - slope * s[1]) / s[0];
    if (!std::isfinite(intercept)) {
      intercept = 0.0;
    }
    predictions[t].resize(_yhat_new.size());
    for (size_t j = 0; j < _yhat_new.size(); ++j) {
      predictions[t][j] = slope * _yhat_new[j] + intercept;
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
      // One Newton step along the fitted line: the negated gradient over the second derivative of
      // the log loss. Square loss keeps the rate 1, as its line is already the optimum.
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

}  // namespace optimizationcriteria
}  // namespace quillan
