// Dravik's loss functions over the boosting state of one worker: gradients,
// hessians, losses and update rates.

#include "dravik/lossfunctions/LossFunction.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "learners/SecondOrder.hpp"

namespace dravik {
namespace lossfunctions {

// Every worker has to make this call at the same point, because the sum at its end is collective.
void LossFunction::make_sample_weights() {
  // Without an earlier calc_sampling_rate() the sampler is made here; an existing one is kept
  // rather than seeded afresh on each call.
  if (!sampler_) {
    sampler_ = std::make_unique<utils::Sampler>(hyperparameters_->seed_);
  }
  sample_weights_ = sampler_->make_sample_weights(targets_->size());
  // reduce() takes a vector, so the single sum travels in one of length one and comes back as the
  // total over all workers.
  std::vector<double> sum = {0.0};
  for (const auto w : *sample_weights_) {
    sum[0] += w;
  }
  reduce(&sum);
  sum_sample_weights_ = sum[0];
}

double LossFunction::calc_loss(const double _a, const double _b,
                               const std::vector<double>& _f) const {
  // make_sample_weights() must have run before, as the pointer is null until then.
  const auto& w = *sample_weights_;
  return learners::expanded_loss(*this, _a, _b, _f, [&](const auto& _add) {
    for (size_t i = 0; i < _f.size(); ++i) {
      // Rows with weight 0 are not in the sample and add nothing to the loss.
      if (w[i] > 0.0) {
        _add(i, w[i]);
      }
    }
  });
}

double LossFunction::calc_update_rate(const std::vector<double>& _f) const {
  return learners::update_rate(*this, _f, _f.size());
}

void SquareLoss::calc_gradients() {
  g_.resize(yhat_old_.size());
  h_.resize(yhat_old_.size());
  for (size_t i = 0; i < yhat_old_.size(); ++i) {
    g_[i] = yhat_old_[i] - (*targets_)[i];
    h_[i] = 1.0;
  }
}

double CrossEntropyLoss::logistic(const double _x) {
  const double p = 1.0 / (std::exp(-_x) + 1.0);
  // A large negative x makes exp(-x) infinite and p simply 0, so it is a NaN x that ends up here.
  if (std::isnan(p) || p > std::numeric_limits<double>::max()) {
    return _x > 0.0 ? 1.0 : 0.0;
  }
  return p;
}

void CrossEntropyLoss::apply_inverse(double* _x) const {
  const double x = *_x;
  double r = std::log(x) - std::log(1.0 - x);
  // The log-odds are infinite at the ends of the scale: x = 1 becomes 1e10, x = 0 becomes -1e10.
  // An x beyond them, such as 2, gives NaN and takes the value of its side.
  if (std::isnan(r) || std::abs(r) > std::numeric_limits<double>::max()) {
    r = x > 0.5 ? 1e10 : -1e10;
  }
  *_x = r;
}

void CrossEntropyLoss::apply_transformation(std::vector<double>* _yhat) const {
  for (auto& y : *_yhat) {
    y = logistic(y);
  }
}

void CrossEntropyLoss::calc_gradients() {
  g_.resize(yhat_old_.size());
  h_.resize(yhat_old_.size());
  for (size_t i = 0; i < yhat_old_.size(); ++i) {
    const double p = logistic(yhat_old_[i]);
    g_[i] = p - (*targets_)[i];
    const double q = 1.0 / (std::exp(-yhat_old_[i]) + 1.0);
    // A prediction of 0 gives a hessian of 0.25; at 40, q rounds to 1 and the hessian is exactly
    // 0.
    h_[i] = (std::isnan(q) || q > std::numeric_limits<double>::max())
                ? 0.0
                : q * (1.0 - q);
  }
}

std::shared_ptr<LossFunction> LossFunctionParser::parse(
    const std::string& _name,
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const std::shared_ptr<std::vector<double>>& _targets) {
  if (_name == "SquareLoss") {
    return std::make_shared<SquareLoss>(_hyperparameters, _targets);
  }
  if (_name == "CrossEntropyLoss") {
    return std::make_shared<CrossEntropyLoss>(_hyperparameters, _targets);
  }
  throw std::runtime_error("Unknown loss function: '" + _name + "' !");
}

}  // namespace lossfunctions
}  // namespace dravik
