#ifndef DRAVIK_LOSSFUNCTIONS_LOSSFUNCTION_HPP_
#define DRAVIK_LOSSFUNCTIONS_LOSSFUNCTION_HPP_

// Dravik's loss functions over the boosting state of one worker: gradients,
// hessians, losses and update rates.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "dravik/Hyperparameters.hpp"
#include "dravik/utils/Sampler.hpp"
#include "fibers/Communicator.hpp"

namespace dravik {
namespace lossfunctions {

/// The boosting state of one worker: its targets, the ensemble's current
/// predictions, the gradients and hessians, and the sample weights. The
/// operations that depend on all rows (sums, losses, update rates) are
/// collective over the workers of one run: every worker calls them at the
/// same point.
class LossFunction {
 public:
  LossFunction(const std::shared_ptr<const Hyperparameters>& _hyperparameters,
               const std::shared_ptr<std::vector<double>>& _targets)
      : hyperparameters_(_hyperparameters), targets_(_targets) {}

  virtual ~LossFunction() = default;

  /// Maps a value of the target scale into the prediction scale.
  virtual void apply_inverse(double* _x) const = 0;

  /// Maps predictions into the target scale.
  virtual void apply_transformation(std::vector<double>* _yhat) const = 0;

  /// Gradients and hessians from the current predictions.
  virtual void calc_gradients() = 0;

  /// "SquareLoss" or "CrossEntropyLoss".
  virtual std::string type() const = 0;

  /// A loss of the same kind without any fitting state.
  virtual std::shared_ptr<LossFunction> make_fresh(
      const std::shared_ptr<std::vector<double>>& _targets) const = 0;

  /// Starts the predictions at the initial prediction.
  void init_yhat_old(const double _x) {
    yhat_old_.assign(targets_->size(), _x);
  }

  /// A new sampler, seeded afresh, and its rate (collective).
  void calc_sampling_rate(const double _factor) {
    sampler_ = std::make_unique<utils::Sampler>(hyperparameters_->seed_);
    sampler_->calc_sampling_rate(targets_->size(), _factor, comm_);
    barrier();
  }

  /// Draws new sample weights; the sum of the weights over all workers is
  /// kept for normalising losses (collective).
  void make_sample_weights();

  /// The second-order estimate of the loss when a * (f + b) is added to the
  /// predictions, over the sampled rows of all workers, divided by the sum
  /// of the sample weights (collective).
  double calc_loss(const double _a, const double _b,
                   const std::vector<double>& _f) const;

  /// The Newton step size of the predictions f (collective).
  double calc_update_rate(const std::vector<double>& _f) const;

  /// Adds rate * f to the predictions.
  void update_yhat_old(const double _rate, const std::vector<double>& _f) {
    for (size_t i = 0; i < yhat_old_.size(); ++i) {
      yhat_old_[i] += _rate * _f[i];
    }
  }

  /// Sums the values over all workers (collective).
  void reduce(std::vector<double>* _values) const {
    if (comm_ && comm_->num_workers() > 1) {
      comm_->all_reduce_sum(_values);
    }
  }

  void barrier() const {
    if (comm_) {
      comm_->barrier();
    }
  }

  void set_comm(fibers::Communicator* _comm) { comm_ = _comm; }

  fibers::Communicator* comm() const { return comm_; }

  const std::vector<double>& g() const { return g_; }
  const std::vector<double>& h() const { return h_; }
  const std::vector<double>& sample_weights() const { return *sample_weights_; }
  const std::vector<double>& targets() const { return *targets_; }
  double sum_sample_weights() const { return sum_sample_weights_; }
  const Hyperparameters& hyperparameters() const { return *hyperparameters_; }

 protected:
  fibers::Communicator* comm_ = nullptr;
  std::vector<double> g_;
  std::vector<double> h_;
  std::shared_ptr<const Hyperparameters> hyperparameters_;
  std::shared_ptr<std::vector<double>> sample_weights_;
  std::unique_ptr<utils::Sampler> sampler_;
  double sum_sample_weights_ = 0.0;
  std::shared_ptr<std::vector<double>> targets_;
  std::vector<double> yhat_old_;
};

/// g = prediction - target, h = 1.
class SquareLoss final : public LossFunction {
 public:
  using LossFunction::LossFunction;
  void apply_inverse(double*) const final {}
  void apply_transformation(std::vector<double>*) const final {}
  void calc_gradients() final;
  std::string type() const final { return "SquareLoss"; }
  std::shared_ptr<LossFunction> make_fresh(
      const std::shared_ptr<std::vector<double>>& _targets) const final {
    return std::make_shared<SquareLoss>(hyperparameters_, _targets);
  }
};

/// The logistic loss on predictions in log-odds.
class CrossEntropyLoss final : public LossFunction {
 public:
  using LossFunction::LossFunction;
  void apply_inverse(double* _x) const final;
  void apply_transformation(std::vector<double>* _yhat) const final;
  void calc_gradients() final;
  std::string type() const final { return "CrossEntropyLoss"; }
  std::shared_ptr<LossFunction> make_fresh(
      const std::shared_ptr<std::vector<double>>& _targets) const final {
    return std::make_shared<CrossEntropyLoss>(hyperparameters_, _targets);
  }

  /// 1 / (exp(-x) + 1); a NaN x gives 0.
  static double logistic(const double _x);
};

/// Makes the loss of a name: "SquareLoss" or "CrossEntropyLoss" (exactly);
/// any other name throws "Unknown loss function: '<name>' !".
struct LossFunctionParser {
  static std::shared_ptr<LossFunction> parse(
      const std::string& _name,
      const std::shared_ptr<const Hyperparameters>& _hyperparameters,
      const std::shared_ptr<std::vector<double>>& _targets);
};

}  // namespace lossfunctions
}  // namespace dravik

#endif  // DRAVIK_LOSSFUNCTIONS_LOSSFUNCTION_HPP_
