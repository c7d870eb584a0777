#ifndef MONITOR_GAUSSIAN_GAUSSIANPROCESS_HPP_
#define MONITOR_GAUSSIAN_GAUSSIANPROCESS_HPP_

// The Gaussian-process surrogate of the optimisation: a trend plus a separable
// kernel, fitted by minimising its negative log-likelihood, that predicts mean
// and variance and gives the negative expected improvement below the best score
// so far.

#include <Eigen/Dense>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/hyperopt/Space.hpp"
#include "monitor/hyperopt/Surrogate.hpp"

/// The Gaussian-process surrogate of the optimisation: a trend plus a
/// separable kernel, fitted by minimising its negative log-likelihood, that
/// predicts mean and variance and gives the negative expected improvement
/// below the best score so far.
namespace monitor::gaussian::gp {

namespace space = hyperopt::space;

// The named failures (hyperopt::Error carries them).
inline constexpr const char* kEmptyEvaluationsError =
    "Provided []Evaluation have to contain at least one Evaluation.";
inline constexpr const char* kEmptyPointError =
    "Provided Point has to contain at least one Sample.";
inline constexpr const char* kKindError =
    "Only dimensions of kind \"KindNmerical\" and \"KindDiscrete\" are "
    "supported by Gaussian Processes";
inline constexpr const char* kDimensionError =
    "Dimensionality of the provided data does not match!";
inline constexpr const char* kDesignMatrixError =
    "The shape of the design matrix does not the dimensions of the "
    "evaluations.";
inline constexpr const char* kTrendCoefficientError =
    "Wrong number of trend coefficients returned. Please check your trend "
    "function!";
inline constexpr const char* kBurnInAlgorithmChoiceError =
    "BurnInAlgorithm: invalid choice! Please select either "
    "\"latinHypercube\", or \"random\".";
inline constexpr const char* kModeChoiceError =
    "Mode: invalid choice! Please select either \"NoiseFree\", \"Noisy\", or "
    "\"NuggetEstimation\".";
inline constexpr const char* kOptimizationAlgorithmChoiceError =
    "OptimizationAlgorithm: invalid choice! Please select either \"bfgs\", "
    "or \"nelderMead\".";

// The noise models.
inline constexpr const char* kNoiseFree = "NoiseFree";
inline constexpr const char* kNoisy = "Noisy";
inline constexpr const char* kNuggetEstimation = "NuggetEstimation";

/// The largest nugget, as a share of the scores' variance, that a process
/// with standardised scores adds: observed scores vary at least as much as
/// their noise, and a noise of their whole spread leaves nothing to learn.
inline constexpr double kMaxStandardisedNugget = 0.1;

/// The regression basis of the trend: `func_` maps a point (d values) to
/// the k basis values, `grad_` to the d x k matrix of their derivatives by
/// the coordinates. Without `grad_` the expected information has no
/// gradient.
struct TrendFunction {
  std::function<std::vector<double>(const std::vector<double>&)> func_;
  std::function<Eigen::MatrixXd(const std::vector<double>&)> grad_;
};

/// The constant trend: 1.0 for every point, with zero derivatives.
TrendFunction default_trend_function();

struct Params {
  std::string kernel_ = "matern32";
  std::string optimization_algorithm_ = "nelderMead";
  std::string optimization_burn_in_algorithm_ = "latinHypercube";
  /// B: the number of finite starting draws wanted; 100 B draws are made.
  std::int64_t optimization_burn_ins_ = 50;
  std::string mode_ = kNoiseFree;
  std::int64_t number_trend_coefficients_ = 1;
  std::uint64_t seed_ = 0;
  TrendFunction trend_function_ = default_trend_function();
};

/// The defaults, with the seed taken from the clock's digits.
Params new_default_params();

/// The defaults with the given settings; throws the choice error of the
/// first name outside its list (algorithm, burn-in algorithm, mode).
Params new_params(const std::string& _kernel,
                  const std::string& _optimization_algorithm,
                  const std::string& _optimization_burn_in_algorithm,
                  std::int64_t _optimization_burn_ins, const std::string& _mode,
                  std::int64_t _number_trend_coefficients, std::uint64_t _seed,
                  TrendFunction _trend_function);

/// A prediction at one point. `error_` is empty on success; a failure keeps
/// whatever part it had computed (the mean when only the trend's
/// factorisation failed) and NaN elsewhere.
struct Prediction {
  double mean_;
  double variance_;
  std::string error_;
};

/// The state that the likelihood leaves and prediction reads.
struct Aux {
  Eigen::VectorXd beta_hat_;
  Eigen::MatrixXd cov_matrix_;
  Eigen::MatrixXd total_cov_matrix_;
  Eigen::VectorXd vn_;
  double total_variance_ = 0.0;
  double nugget_ = 0.0;
  double alpha_ = 0.0;
  Eigen::VectorXd cov_vector_;
  Eigen::MatrixXd f_;
  Eigen::MatrixXd m_;
  double sigma2_ = 0.0;
  Eigen::MatrixXd t_;
  Eigen::VectorXd t_new_;
  Eigen::VectorXd x_;
  Eigen::VectorXd z_;
  /// The fitted parameters; empty until a fit succeeds, cleared by update.
  std::optional<std::vector<double>> fit_result_;
  double fit_value_ = 0.0;
  /// The starting vector of the last fit's minimiser.
  std::vector<double> fit_start_;
  /// Likelihood values the last fit's minimiser computed.
  std::int64_t fit_evaluations_ = 0;
  // The cache of the expected information.
  std::vector<double> last_call_ei_point_;
  bool last_call_ei_was_gradient_ = false;
  double prediction_variance_ = 0.0;
  double point_cdf_ = 0.0;
  double point_pdf_ = 0.0;
  // Buffers of the covariance matrix's construction.
  std::vector<double> kernel_out_;
  std::vector<double> kernel_work_;
};

class GaussianProcess final : public hyperopt::surrogate::Surrogate {
 public:
  /// A process with the default parameters and no evaluations.
  GaussianProcess();
  explicit GaussianProcess(Params _params);

  // The surrogate's operations.
  bool can_calculate_gradient() const override;
  std::vector<double> fit() override;
  double neg_expected_information(const std::vector<double>& _x) override;
  void neg_expected_information_gradient(
      std::vector<double>* _grad, const std::vector<double>& _x) override;
  double neg_log_likelihood(const std::vector<double>& _params) override;
  void neg_log_likelihood_gradient(std::vector<double>* _grad,
                                   const std::vector<double>& _params) override;
  void print() const override;
  void set_seed(std::uint64_t _seed) override;
  std::string to_string() const override;
  void update(const std::vector<space::Evaluation>& _evaluations) override;

  /// Predictive mean and variance at a point (d values in the design's
  /// column order). Needs a fit after the last update.
  Prediction predict_numeric(const std::vector<double>& _point);

  /// A known nugget (not negative): switches the mode to "Noisy".
  void set_nugget(double _nugget);

  /// The noise model; takes effect at the next fit.
  void set_mode(const std::string& _mode);

  /// Fills the caller's matrix (100 B rows, one column per parameter) with
  /// starting parameter vectors drawn over a box derived from the data.
  void draw_initial_parameters(std::uint64_t _seed, Eigen::MatrixXd* _matrix);

  /// Measurement noise variances, one per evaluation (zeros by default).
  void set_measurement_noise(std::vector<double> _noise);

  /// With `_on`, the process is fitted to the scores standardised (mean 0,
  /// variance 1) and the nugget and measurement noise, which are variances
  /// on the scores' own scale, are divided by the scores' variance; the
  /// nugget is capped at `kMaxStandardisedNugget`. A search's noise setting
  /// then means the same for scores of any size, and a nugget far above the
  /// spread of the scores can no longer make the process ignore them. Takes
  /// effect at the next update.
  void set_standardised_scores(bool _on);

  /// The noise variance added to evaluation `_i`'s diagonal in "Noisy" mode,
  /// on the scale of the response the process is fitted to.
  double noise_of(std::size_t _i) const;

  /// Least squares of `_y` on the columns of `_x` by QR, without pivoting
  /// (a rank-deficient `_x` gives infinities or NaN).
  static Eigen::VectorXd linear_regression(const Eigen::MatrixXd& _x,
                                           const Eigen::VectorXd& _y);

  const Params& params() const { return params_; }
  Params& params() { return params_; }
  const Aux& aux() const { return aux_; }
  const std::vector<double>& design() const { return design_; }
  const std::vector<double>& response() const { return response_; }
  const std::vector<double>& measurement_noise() const {
    return measurement_noise_;
  }
  double nugget() const { return nugget_; }
  std::size_t dimensions() const { return columns_.size(); }

 private:
  std::size_t num_params() const;
  void check_length(std::size_t _length, const char* _what) const;
  void set_design(const std::vector<space::Evaluation>& _evaluations);
  // Both write into `_aux` only, so that workspaces of their own let
  // several threads compute likelihoods at once.
  void calculate_covariance_matrix(const std::vector<double>& _params,
                                   Aux* _aux) const;
  void calculate_auxiliary_variables(double _alpha, Aux* _aux,
                                     double* _log_det) const;
  double likelihood_value(const Aux& _aux, double _log_det) const;
  // The likelihood computed in a workspace of the caller's, leaving the
  // process's own state alone (for the scan of the starting draws).
  double scan_value(const std::vector<double>& _params, Aux* _aux) const;
  Eigen::MatrixXd trend_matrix() const;
  // Builds the covariance and the auxiliary quantities for `_params`
  // (with `_reuse`, unless they were last built for them); false when the
  // factorisation fails.
  bool prepare(const std::vector<double>& _params, bool _reuse);
  double alpha_of(const std::vector<double>& _params) const;
  Eigen::VectorXd design_row(std::size_t _i) const;

  Params params_;
  std::vector<space::Evaluation> evaluations_;
  std::vector<std::string> columns_;
  std::vector<double> design_;
  // |x_r - x_c| for every pair r < c, dimension by dimension, the pairs
  // column by column: the design does not change while a fit evaluates the
  // likelihood thousands of times.
  std::vector<double> pair_diffs_;
  std::vector<double> measurement_noise_;
  double nugget_ = 0.0;
  std::vector<double> response_;
  bool standardised_scores_ = false;
  // 1 / the variance of the scores while they are standardised, else 1.
  double noise_scale_ = 1.0;
  Aux aux_;
  // The parameters that the covariance and auxiliary quantities were last
  // computed for (empty when they are not current).
  std::optional<std::vector<double>> aux_params_;
  bool aux_ok_ = false;
  bool last_call_was_gradient_ = false;
  // The sum of the logarithms of the Cholesky factor's diagonal.
  double log_det_ = 0.0;
};

}  // namespace monitor::gaussian::gp

#endif  // MONITOR_GAUSSIAN_GAUSSIANPROCESS_HPP_
