#ifndef MONITOR_HYPEROPT_SURROGATE_HPP_
#define MONITOR_HYPEROPT_SURROGATE_HPP_

// The model that the optimiser fits to the evaluations so far and whose
// negative expected information it minimises to choose the next point.

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/hyperopt/Space.hpp"

namespace monitor::hyperopt::surrogate {

/// The model that the optimiser fits to the evaluations so far and whose
/// negative expected information it minimises to choose the next point.
/// Points are given as one value per sample, in the order of the first
/// evaluation's point. Failures throw hyperopt::Error.
class Surrogate {
 public:
  virtual ~Surrogate() = default;

  /// Whether the expected information has a gradient.
  virtual bool can_calculate_gradient() const = 0;

  /// Fits the model to the evaluations of the last update; returns the
  /// fitted parameters.
  virtual std::vector<double> fit() = 0;

  virtual double neg_expected_information(const std::vector<double>& _x) = 0;
  virtual void neg_expected_information_gradient(
      std::vector<double>* _grad, const std::vector<double>& _x) = 0;

  virtual double neg_log_likelihood(const std::vector<double>& _params) = 0;
  virtual void neg_log_likelihood_gradient(
      std::vector<double>* _grad, const std::vector<double>& _params) = 0;

  /// Writes the text form to standard output.
  virtual void print() const = 0;

  /// The seed of the next fit's random draws.
  virtual void set_seed(std::uint64_t _seed) = 0;

  virtual std::string to_string() const = 0;

  /// Replaces the evaluations the model is fitted to.
  virtual void update(const std::vector<space::Evaluation>& _evaluations) = 0;
};

}  // namespace monitor::hyperopt::surrogate

#endif  // MONITOR_HYPEROPT_SURROGATE_HPP_
