#ifndef VESKO_LOSSFUNCTIONS_LOSSFUNCTION_HPP_
#define VESKO_LOSSFUNCTIONS_LOSSFUNCTION_HPP_

// The loss of one worker's population rows ("SquareLoss" for regression,
// "CrossEntropyLoss" for two classes on the logit scale): the ensemble's
// predictions before the current tree, the first and second derivatives, the
// sample weights and the sums that the trees' Newton steps start from.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "learners/BootstrapSampler.hpp"
#include "fibers/Communicator.hpp"
#include "vesko/Hyperparameters.hpp"

namespace vesko {
namespace lossfunctions {

/// The loss of one worker's population rows ("SquareLoss" for regression,
/// "CrossEntropyLoss" for two classes on the logit scale): the ensemble's
/// predictions before the current tree, the first and second derivatives,
/// the sample weights and the sums that the trees' Newton steps start from.
/// The operations marked collective meet the other workers.
class LossFunction {
 public:
  LossFunction(const std::string& _type,
               const std::shared_ptr<const Hyperparameters>& _hyperparameters,
               const std::shared_ptr<std::vector<double>>& _targets);

  /// The loss of that name; "Unknown loss function: '<name>' !" otherwise.
  static std::shared_ptr<LossFunction> parse(
      const std::string& _name,
      const std::shared_ptr<const Hyperparameters>& _hyperparameters,
      const std::shared_ptr<std::vector<double>>& _targets);

  /// From the mean target to the linear scale (the logit, clamped).
  void apply_inverse(double* _value) const;

  /// From the linear scale to predictions.
  void apply_transformation(std::vector<double>* _values) const;

  /// Recomputes the derivatives from the ensemble's predictions.
  void calc_gradients();

  /// Sets the sampling rate (collective).
  void calc_sampling_rate(const double _factor);

  /// New sample weights, one per row.
  const std::vector<double>& make_sample_weights();

  /// The sample sums of w*g and w*h (this worker) and of w (all workers;
  /// collective).
  void calc_sums();

  /// sum over the sample of w * (g * c + h * c^2 / 2), c = _a * (_f + _b),
  /// over all workers, divided by the sum of the sample weights when that
  /// is positive (collective).
  double calc_loss(const double _a, const double _b,
                   const std::vector<double>& _f) const;

  /// -sum(g f) / sum(h f^2) over all rows of all workers; 0 for a zero
  /// denominator (collective).
  double calc_update_rate(const std::vector<double>& _f) const;

  /// Every prediction set to _initial.
  void init_yhat_old(const double _initial);

  /// yhat_old += _rate * _f.
  void update_yhat_old(const double _rate, const std::vector<double>& _f);

  /// The solution of the Newton system packed in _totals (e unknowns: the
  /// first-order block, the old-model block, the lower triangle of H) by a
  /// complete orthogonal decomposition (minimum-norm for a singular H) and
  /// the predicted loss change -1/2 (g + o) theta.
  static std::pair<double, std::vector<double>> solve(
      const std::vector<double>& _totals, const size_t _e);

  void set_comm(fibers::Communicator* _comm) { comm_ = _comm; }

  fibers::Communicator* comm() const { return comm_; }

  /// The number of the worker that owns this loss function (0 .. the
  /// communicator's workers - 1): the workers share collective work by it.
  void set_worker(const size_t _worker) { worker_ = _worker; }

  size_t worker() const { return worker_; }

  const std::string& type() const { return type_; }

  const std::vector<double>& g() const { return g_; }
  const std::vector<double>& h() const { return h_; }
  const std::vector<double>& sample_weights() const { return sample_weights_; }
  double sum_g() const { return sum_g_; }
  double sum_h() const { return sum_h_; }
  double sum_sample_weights() const { return sum_sample_weights_; }
  size_t nrows() const { return targets_->size(); }
  const Hyperparameters& hyperparameters() const { return *hyperparameters_; }

  /// Sums the values over all workers.
  void reduce(std::vector<double>* _values) const;

 private:
  static double sigmoid(const double _x);

 private:
  fibers::Communicator* comm_ = nullptr;
  size_t worker_ = 0;
  std::vector<double> g_;
  std::vector<double> h_;
  std::shared_ptr<const Hyperparameters> hyperparameters_;
  double initial_prediction_ = 0.0;
  std::vector<size_t> sample_index_;
  std::vector<double> sample_weights_;
  std::unique_ptr<learners::BootstrapSampler> sampler_;
  double sum_g_ = 0.0;
  double sum_h_ = 0.0;
  double sum_sample_weights_ = 0.0;
  std::shared_ptr<std::vector<double>> targets_;
  std::string type_;
  std::vector<double> yhat_old_;
};

}  // namespace lossfunctions
}  // namespace vesko

#endif  // VESKO_LOSSFUNCTIONS_LOSSFUNCTION_HPP_
