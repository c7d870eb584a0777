// The loss of one worker's population rows ("SquareLoss" for regression,
// "CrossEntropyLoss" for two classes on the logit scale): the ensemble's
// predictions before the current tree, the first and second derivatives, the
// sample weights and the sums that the trees' Newton steps start from.

#include "vesko/lossfunctions/LossFunction.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "learners/SecondOrder.hpp"

namespace vesko {
namespace lossfunctions {

// Keeps one worker's predictions, derivatives and sample weights, and turns them into the sums and
// loss values used in boosting. init_yhat_old sizes the predictions, and calc_gradients derives g_
// and h_ from them, so it has to run again after update_yhat_old for the derivatives to follow.
// Separately, calc_sampling_rate creates the sampler that make_sample_weights draws from.
// calc_sums and calc_loss then visit just the sampled rows, and reductions go through comm_ when
// one is set.
LossFunction::LossFunction(
    const std::string& _type,
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const std::shared_ptr<std::vector<double>>& _targets)
    : hyperparameters_(_hyperparameters), targets_(_targets), type_(_type) {
  if (type_ != "SquareLoss" && type_ != "CrossEntropyLoss") {
    throw std::runtime_error("Unknown loss function: '" + type_ + "' !");
  }
  // The row count is read through targets_, so a null pointer becomes an empty vector.
  if (!targets_) {
    targets_ = std::make_shared<std::vector<double>>();
  }
}

std::shared_ptr<LossFunction> LossFunction::parse(
    const std::string& _name,
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const std::shared_ptr<std::vector<double>>& _targets) {
  return std::make_shared<LossFunction>(_name, _hyperparameters, _targets);
}

double LossFunction::sigmoid(const double _x) {
  const double s = 1.0 / (1.0 + std::exp(-_x));
  // A large negative _x overflows exp to infinity and still gives 0 by the division. NaN is what
  // ends up here, and it returns 0 because its comparison with 0 is false.
  if (std::isnan(s) || s > std::numeric_limits<double>::max()) {
    return _x > 0.0 ? 1.0 : 0.0;
  }
  return s;
}

void LossFunction::apply_inverse(double* _value) const {
  if (type_ == "SquareLoss") {
    return;
  }
  const double a = *_value;
  const double l = std::log(a) - std::log(1.0 - a);
  // A mean of 0.8 gives log(4), about 1.386. A mean of 0 or 1 gives an infinite logit, replaced by
  // -1e10 or 1e10 so that later arithmetic stays finite.
  if (std::isnan(l) || std::abs(l) > std::numeric_limits<double>::max()) {
    *_value = a > 0.5 ? 1e10 : -1e10;
  } else {
    *_value = l;
  }
}

void LossFunction::apply_transformation(std::vector<double>* _values) const {
  if (type_ == "SquareLoss") {
    return;
  }
  for (auto& v : *_values) {
    v = sigmoid(v);
  }
}

void LossFunction::calc_gradients() {
  const auto n = yhat_old_.size();
  g_.resize(n);
  h_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (type_ == "SquareLoss") {
      g_[i] = yhat_old_[i] - (*targets_)[i];
      h_[i] = 1.0;
    } else {
      // The raw value is kept beside sigmoid's result so that a NaN prediction gets a second
      // derivative of 0. For a prediction of 0 and a target of 1, g is -0.5 and h is 0.25.
      const double raw = 1.0 / (1.0 + std::exp(-yhat_old_[i]));
      const bool bad =
          std::isnan(raw) || raw > std::numeric_limits<double>::max();
      const double s = sigmoid(yhat_old_[i]);
      g_[i] = s - (*targets_)[i];
      h_[i] = bad ? 0.0 : raw * (1.0 - raw);
    }
  }
}

void LossFunction::calc_sampling_rate(const double _factor) {
  // Each call starts a new sampler from the same seed, which restarts the sequence of draws.
  sampler_ =
      std::make_unique<learners::BootstrapSampler>(hyperparameters_->seed_);
  sampler_->calc_sampling_rate(targets_->size(), _factor, comm_);
  if (comm_) {
    comm_->barrier();
  }
}

const std::vector<double>& LossFunction::make_sample_weights() {
  if (!sampler_) {
    throw std::runtime_error("Vesko: the sampler has not been set up.");
  }
  sample_weights_ = *sampler_->make_sample_weights(targets_->size());
  // The index lists the rows of positive weight in ascending order and must be rebuilt with the
  // weights, since the sums rely on both.
  sample_index_.clear();
  for (size_t i = 0; i < sample_weights_.size(); ++i) {
    if (sample_weights_[i] > 0.0) {
      sample_index_.push_back(i);
    }
  }
  return sample_weights_;
}

void LossFunction::reduce(std::vector<double>* _values) const {
  if (comm_) {
    comm_->all_reduce_sum(_values);
  }
}

void LossFunction::calc_sums() {
  sum_g_ = 0.0;
  sum_h_ = 0.0;
  double sum_w = 0.0;
  for (const auto i : sample_index_) {
    const double w = sample_weights_[i];
    sum_g_ += w * g_[i];
    sum_h_ += w * h_[i];
    sum_w += w;
  }
  // A worker whose sample is empty still enters the reduction, because the others wait for it.
  // sum_g_ and sum_h_ stay local.
  std::vector<double> total = {sum_w};
  reduce(&total);
  sum_sample_weights_ = total[0];
}

double LossFunction::calc_loss(const double _a, const double _b,
                               const std::vector<double>& _f) const {
  return learners::expanded_loss(*this, _a, _b, _f, [&](const auto& _add) {
    for (const auto i : sample_index_) {
      _add(i, sample_weights_[i]);
    }
  });
}

double LossFunction::calc_update_rate(const std::vector<double>& _f) const {
  // Unlike the loss, this covers unsampled rows too, up to the shorter of _f and g_.
  return learners::update_rate(*this, _f, std::min(_f.size(), g_.size()));
}

void LossFunction::init_yhat_old(const double _initial) {
  initial_prediction_ = _initial;
  yhat_old_.assign(targets_->size(), _initial);
}

void LossFunction::update_yhat_old(const double _rate,
                                   const std::vector<double>& _f) {
  // Rows beyond the end of a shorter _f keep their prediction.
  for (size_t i = 0; i < yhat_old_.size() && i < _f.size(); ++i) {
    yhat_old_[i] += _rate * _f[i];
  }
}

// Solves H theta = b, which minimises -b theta + theta H theta / 2 when H is positive definite.
// For _e = 1 and totals {3, 1, 2}, b is 4, H is 2, theta is 2 and the returned change is -4.
std::pair<double, std::vector<double>> LossFunction::solve(
    const std::vector<double>& _totals, const size_t _e) {
  Eigen::MatrixXd h(_e, _e);
  Eigen::VectorXd b(_e);
  for (size_t i = 0; i < _e; ++i) {
    b(i) = _totals[i] + _totals[_e + i];
    for (size_t j = 0; j <= i; ++j) {
      // The lower triangle is packed row by row behind the two blocks of _e values. With _e = 2,
      // H(0,0), H(1,0) and H(1,1) are at 4, 5 and 6, so _totals needs seven values.
      const double v = _totals[2 * _e + i * (i + 1) / 2 + j];
      h(i, j) = v;
      h(j, i) = v;
    }
  }
  // Directions whose pivots are below a relative 1e-10 count as singular
  // (the intercept and a leaf's constant shift together when every row's
  // matches are averaged), so that rounding in the order the workers' sums
  // were taken never picks among equal solutions.
  Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod(h.rows(),
                                                              h.cols());
  // The threshold has to be set before compute, which uses it to determine the rank.
  cod.setThreshold(1e-10);
  cod.compute(h);
  const Eigen::VectorXd theta = cod.solve(b);
  std::vector<double> result(_e);
  double change = 0.0;
  for (size_t i = 0; i < _e; ++i) {
    result[i] = theta(i);
    change += b(i) * theta(i);
  }
  return {-0.5 * change, result};
}

}  // namespace lossfunctions
}  // namespace vesko
