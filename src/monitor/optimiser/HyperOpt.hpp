// The Bayesian optimisation driver: burn-in, surrogate updates, next point.
#ifndef MONITOR_OPTIMISER_HYPEROPT_HPP_
#define MONITOR_OPTIMISER_HYPEROPT_HPP_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/hyperopt/Space.hpp"
#include "monitor/hyperopt/Surrogate.hpp"

/// The Bayesian optimisation driver: minimises an objective over a search
/// space, first at burn-in points spread over the space, then at the points
/// that minimise the surrogate's negative expected information.
namespace monitor::optimiser {

// The named failures (hyperopt::Error carries them).
inline constexpr const char* kDimensionError =
    "Dimensionality of the provided data does not match!";
inline constexpr const char* kEmptyEvaluationsError =
    "Current evaluations have to contain at least one Evaluation.";
inline constexpr const char* kEmptySpaceError =
    "Current space has to contain at least one dimension.";
inline constexpr const char* kKindError =
    "The kind of a named dimension in Space does not match the corresponding "
    "kind in the provided Point.";
inline constexpr const char* kUnknownDimensionError =
    "At least one dimension is only present in either the parameter space or "
    "an evaluation point!";
inline constexpr const char* kOptimizationAlgorithmChoiceError =
    "OptimizationAlgorithm: invalid choice! Please select either \"bfgs\", "
    "or \"nelderMead\".";
inline constexpr const char* kBurnInAlgorithmChoiceError =
    "BurnInAlgorithm: invalid choice! Please select either "
    "\"latinHypercube\", or \"random\".";

struct Params {
  /// Minimiser of the negative expected information: "nelderMead", "bfgs".
  std::string optimization_algorithm_ = "nelderMead";
  /// Sampler of the candidate starting points: "latinHypercube", "random".
  std::string optimization_burn_in_algorithm_ = "latinHypercube";
  std::int64_t optimization_burn_ins_ = 15;
  /// The seed of every random stream of a run.
  std::uint64_t seed_ = 0;
  /// Sampler of the burn-in points.
  std::string surrogate_burn_in_algorithm_ = "latinHypercube";
  std::int64_t surrogate_burn_ins_ = 80;
  std::int64_t surrogate_updates_ = 30;
};

/// The defaults, with the seed taken from the clock's digits.
Params new_default_params();

/// The defaults with the given settings; throws the choice error of the
/// first name outside its list.
Params new_params(const std::string& _optimization_algorithm,
                  const std::string& _optimization_burn_in_algorithm,
                  std::int64_t _optimization_burn_ins, std::uint64_t _seed,
                  const std::string& _surrogate_burn_in_algorithm,
                  std::int64_t _surrogate_burn_ins,
                  std::int64_t _surrogate_updates);

/// Receives the progress lines of a run.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(const std::string& _msg) const = 0;
};

/// The function to minimise: the score of a point; throws on failure.
using ObjectiveFunction = std::function<double(const hyperopt::space::Point&)>;

class HyperOpt {
 public:
  /// Default parameters, a Gaussian process with default parameters as
  /// surrogate, no evaluations, an empty space and no objective.
  HyperOpt();

  /// Replaces the space; every evaluation must fit it.
  void set_space(hyperopt::space::Space _space);

  /// Replaces the surrogate after handing it the evaluations so far.
  void set_surrogate(
      std::shared_ptr<hyperopt::surrogate::Surrogate> _surrogate);

  /// Replaces the evaluations after checking them against each other and
  /// the space and handing them to the surrogate; an empty list is taken
  /// without checks.
  void update(std::vector<hyperopt::space::Evaluation> _evaluations);

  /// Runs the burn-in and the surrogate updates and returns the point of
  /// the best evaluation (ties keep the earlier one). `_logger` may be
  /// null. Throws hyperopt::Error; the evaluations of the last successful
  /// update stay.
  hyperopt::space::Point optimize(const Logger* _logger);

  /// The handed-in evaluations, then the burn-in, then one per update.
  const std::vector<hyperopt::space::Evaluation>& evaluations() const {
    return evaluations_;
  }
  const hyperopt::space::Space& space() const { return space_; }
  const std::shared_ptr<hyperopt::surrogate::Surrogate>& surrogate() const {
    return surrogate_;
  }

  ObjectiveFunction objective_function_;
  Params params_;

 private:
  void burn_in(const Logger* _logger);
  void optimize_using_surrogate(const Logger* _logger);
  void check_limits() const;

  std::vector<hyperopt::space::Evaluation> evaluations_;
  hyperopt::space::Space space_;
  std::shared_ptr<hyperopt::surrogate::Surrogate> surrogate_;
};

}  // namespace monitor::optimiser

#endif  // MONITOR_OPTIMISER_HYPEROPT_HPP_
