#ifndef WEIGHTOPTIMIZERS_ADAM_HPP_
#define WEIGHTOPTIMIZERS_ADAM_HPP_

#include <cstddef>
#include <vector>

#include "weightoptimizers/Optimizer.hpp"

namespace weightoptimizers {

/// First-order steps with bias-corrected estimates of the first and second
/// moments of the gradients. The bias correction follows the epoch number,
/// not the number of calls, so all batches of one epoch share it; the
/// moments carry over from batch to batch and from epoch to epoch.
class Adam final : public Optimizer {
 public:
  Adam(double _beta1, double _beta2, double _step_size, double _epsilon,
       size_t _num_weights);

  void update_weights(double _epoch_num, const std::vector<double>& _gradients,
                      std::vector<double>* _weights) final;

 private:
  /// Decay rate of the first moment.
  double beta1_;

  /// Decay rate of the second moment.
  double beta2_;

  /// Decaying average of the gradients.
  std::vector<double> first_moment_;

  /// Factor of every step.
  double step_size_;

  /// Offset added to the root of the second moment.
  double epsilon_;

  /// Decaying average of the squared gradients.
  std::vector<double> second_moment_;
};

}  // namespace weightoptimizers

#endif  // WEIGHTOPTIMIZERS_ADAM_HPP_
