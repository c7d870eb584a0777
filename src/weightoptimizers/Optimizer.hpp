#ifndef WEIGHTOPTIMIZERS_OPTIMIZER_HPP_
#define WEIGHTOPTIMIZERS_OPTIMIZER_HPP_

#include <vector>

namespace weightoptimizers {

/// Updates a weight vector in place from the gradient of one batch. An
/// optimiser never computes gradients: the training loop accumulates them,
/// hands them over and clears its accumulator afterwards. Optimisers live by
/// value in the training routine that uses them.
class Optimizer {
 public:
  /// _epoch_num is the zero-based number of the current pass over the
  /// training data; _gradients holds one entry per weight.
  virtual void update_weights(double _epoch_num,
                              const std::vector<double>& _gradients,
                              std::vector<double>* _weights) = 0;

 protected:
  Optimizer() = default;
  Optimizer(const Optimizer&) = default;
  Optimizer& operator=(const Optimizer&) = default;
  ~Optimizer() = default;
};

}  // namespace weightoptimizers

#endif  // WEIGHTOPTIMIZERS_OPTIMIZER_HPP_
