#include "weightoptimizers/BFGS.hpp"

#include <cassert>
#include <cmath>

namespace weightoptimizers {

BFGS::BFGS(const double _step_size, const size_t _size)
    : inv_hessian_(Eigen::MatrixXd::Identity(static_cast<Eigen::Index>(_size),
                                             static_cast<Eigen::Index>(_size))),
      first_step_(true),
      step_size_(_step_size),
      size_(_size) {}

void BFGS::update_weights(const double /*_epoch_num*/,
                          const std::vector<double>& _gradients,
                          std::vector<double>* _weights) {
  assert(_gradients.size() >= size_ && _weights->size() >= size_);
  const auto n = static_cast<Eigen::Index>(size_);
  const Eigen::VectorXd g =
      Eigen::Map<const Eigen::VectorXd>(_gradients.data(), n);

  if (!first_step_) {
    const Eigen::VectorXd y = g - last_gradient_;
    const Eigen::VectorXd& s = last_step_;
    const double rho = y.dot(s);
    // A step along which the gradient did not change (rho 0), or a
    // non-finite rho, carries no curvature: updating with it would make the
    // approximation non-finite and freeze every weight from then on.
    if (rho != 0.0 && std::isfinite(rho)) {
      const Eigen::VectorXd hy = inv_hessian_ * y;
      const double q = y.dot(hy);
      // H + ((rho + q) / rho^2) s s' - (H y s' + s y' H) / rho; H is
      // symmetric, so y' H is (H y)'.
      const Eigen::MatrixXd update =
          ((rho + q) / (rho * rho)) * (s * s.transpose()) -
          (hy * s.transpose() + s * hy.transpose()) / rho;
      inv_hessian_ += update;
    }
  }

  const Eigen::VectorXd step = -step_size_ * (inv_hessian_ * g);

  auto& w = *_weights;
  for (Eigen::Index k = 0; k < n; ++k) {
    if (std::isfinite(step(k))) {
      w[static_cast<size_t>(k)] += step(k);
    }
  }

  last_gradient_ = g;
  last_step_ = step;
  first_step_ = false;
}

}  // namespace weightoptimizers
