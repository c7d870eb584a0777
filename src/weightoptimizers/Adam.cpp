#include "weightoptimizers/Adam.hpp"

#include <cassert>
#include <cmath>

namespace weightoptimizers {

Adam::Adam(const double _beta1, const double _beta2, const double _step_size,
           const double _epsilon, const size_t _num_weights)
    : beta1_(_beta1),
      beta2_(_beta2),
      first_moment_(_num_weights, 0.0),
      step_size_(_step_size),
      epsilon_(_epsilon),
      second_moment_(_num_weights, 0.0) {}

void Adam::update_weights(const double _epoch_num,
                          const std::vector<double>& _gradients,
                          std::vector<double>* _weights) {
  auto& w = *_weights;
  assert(w.size() <= first_moment_.size() && w.size() <= _gradients.size());
  const double t = _epoch_num + 1.0;
  const double correction1 = 1.0 - std::pow(beta1_, t);
  const double correction2 = 1.0 - std::pow(beta2_, t);
  for (size_t k = 0; k < w.size(); ++k) {
    const double g = _gradients[k];
    first_moment_[k] = beta1_ * first_moment_[k] + (1.0 - beta1_) * g;
    second_moment_[k] = (1.0 - beta2_) * g * g + beta2_ * second_moment_[k];
    const double m_hat = first_moment_[k] / correction1;
    const double v_hat = second_moment_[k] / correction2;
    w[k] -= m_hat * step_size_ / (std::sqrt(v_hat) + epsilon_);
  }
}

}  // namespace weightoptimizers
