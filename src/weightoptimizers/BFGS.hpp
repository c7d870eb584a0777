#ifndef WEIGHTOPTIMIZERS_BFGS_HPP_
#define WEIGHTOPTIMIZERS_BFGS_HPP_

#include <Eigen/Dense>

#include <cstddef>
#include <vector>

#include "weightoptimizers/Optimizer.hpp"

namespace weightoptimizers {

/// Quasi-Newton steps that keep a dense approximation of the inverse
/// Hessian. The first call is a plain gradient step; every later call first
/// updates the approximation from the change of gradient along the last
/// step. The epoch number plays no part.
class BFGS final : public Optimizer {
 public:
  BFGS(double _step_size, size_t _size);

  void update_weights(double _epoch_num, const std::vector<double>& _gradients,
                      std::vector<double>* _weights) final;

 private:
  /// Approximation of the inverse Hessian; the identity at first.
  Eigen::MatrixXd inv_hessian_;

  /// True until the first update has finished.
  bool first_step_;

  /// The gradient of the previous call.
  Eigen::VectorXd last_gradient_;

  /// Factor of every step.
  double step_size_;

  /// The number of weights.
  size_t size_;

  /// The step of the previous call, including components that were not
  /// applied because they were not finite.
  Eigen::VectorXd last_step_;
};

}  // namespace weightoptimizers

#endif  // WEIGHTOPTIMIZERS_BFGS_HPP_
