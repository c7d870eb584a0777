#ifndef MONITOR_HYPEROPT_MINIMIZE_HPP_
#define MONITOR_HYPEROPT_MINIMIZE_HPP_

// Local minimisers of smooth functions.

#include <Eigen/Dense>

#include <cstdint>
#include <functional>

/// Local minimisers of smooth functions: Nelder-Mead (adaptive coefficients)
/// and BFGS with a bisection line search.
namespace monitor::hyperopt::optimize {

/// The function to minimise and its gradient. The gradient may be empty
/// when only Nelder-Mead runs. At a point where both are needed, the value
/// is always asked for before the gradient, one call at a time.
struct Problem {
  std::function<double(const Eigen::VectorXd&)> func_;
  std::function<void(Eigen::VectorXd*, const Eigen::VectorXd&)> grad_;
};

enum class Method { kNelderMead, kBfgs };

/// Stop rules. The run converges when the best value has not decreased by
/// more than `converge_absolute_` over `converge_iterations_` consecutive
/// major iterations; BFGS also stops when the largest absolute component of
/// the gradient is below `gradient_threshold_`. A positive
/// `max_func_evaluations_` ends the run, without error, once that many
/// values have been computed.
struct Settings {
  double converge_absolute_ = 1e-10;
  std::int64_t converge_iterations_ = 100;
  double gradient_threshold_ = 0.0;
  std::int64_t max_func_evaluations_ = 0;
};

/// The best location found (the lowest value seen at a major iteration;
/// a value that is not a number is never taken as the best).
struct Result {
  Eigen::VectorXd x_;
  double f_ = 0.0;
  std::int64_t func_evaluations_ = 0;
  std::int64_t major_iterations_ = 0;
};

/// Minimises from `_x0`. Failures throw hyperopt::Error; a failed line
/// search says "linesearch: " and why. An exception of the problem's
/// functions ends the run and travels up unchanged.
Result minimize(const Problem& _problem, const Eigen::VectorXd& _x0,
                const Settings& _settings, Method _method);

}  // namespace monitor::hyperopt::optimize

#endif  // MONITOR_HYPEROPT_MINIMIZE_HPP_
