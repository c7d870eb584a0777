// The Gaussian-process surrogate of the optimisation: a trend plus a separable
// kernel, fitted by minimising its negative log-likelihood, that predicts mean
// and variance and gives the negative expected improvement below the best score
// so far.

#include "monitor/gaussian/GaussianProcess.hpp"

#include <cmath>
#include <limits>
#include <algorithm>
#include <map>

#include "monitor/gaussian/Kernels.hpp"
#include "monitor/hyperopt/Error.hpp"
#include "monitor/hyperopt/ClockSeed.hpp"

namespace monitor::gaussian::gp {

using hyperopt::Error;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A covariance matrix that is not numerically positive definite is
// factorised again with a diagonal jitter of these shares of its mean
// diagonal, so that close or repeated points do not end a search.
constexpr double kFirstJitter = 1e-10;
constexpr double kLastJitter = 1e-6;

// The match is exact and case-sensitive, so "BFGS" does not pass for "bfgs".
bool is_one_of(const std::string& _name,
               std::initializer_list<const char*> _names) {
  for (const char* n : _names) {
    if (_name == n) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The default trend is a constant: one basis function with the value 1 at each point, and a d x 1
// gradient of zeros. It goes with number_trend_coefficients_ = 1, because trend_matrix throws when
// the count and the length of the returned vector differ.
TrendFunction default_trend_function() {
  return {[](const std::vector<double>&) { return std::vector<double>{1.0}; },
          [](const std::vector<double>& _point) {
            return Eigen::MatrixXd::Zero(
                       static_cast<Eigen::Index>(_point.size()), 1)
                .eval();
          }};
}

// The seed comes from the clock, so starting draws made with default parameters can differ between
// runs. Pass a seed to new_params or call set_seed for a repeatable fit.
Params new_default_params() {
  Params params;
  try {
    params.seed_ = hyperopt::sampling::clock_seed();
  } catch (const std::exception& ex) {
    hyperopt::rethrow_with_prefix(
        "Can not construct Params for GaussianProcess: ", ex);
  }
  return params;
}

// Checks the two algorithm names and the mode here and throws on an unknown one. The number of
// burn-ins is checked by fit, the trend count by trend_matrix, and the kernel name is looked up
// when a covariance matrix is built.
Params new_params(const std::string& _kernel,
                  const std::string& _optimization_algorithm,
                  const std::string& _optimization_burn_in_algorithm,
                  std::int64_t _optimization_burn_ins, const std::string& _mode,
                  std::int64_t _number_trend_coefficients, std::uint64_t _seed,
                  TrendFunction _trend_function) {
  // The clock is read only for the default seed, which is replaced below,
  // so the plain defaults serve as well.
  Params params;
  params.optimization_burn_ins_ = _optimization_burn_ins;
  params.number_trend_coefficients_ = _number_trend_coefficients;
  params.seed_ = _seed;
  params.trend_function_ = std::move(_trend_function);
  params.kernel_ = _kernel;
  if (!is_one_of(_optimization_algorithm, {"bfgs", "nelderMead"})) {
    throw Error(kOptimizationAlgorithmChoiceError);
  }
  params.optimization_algorithm_ = _optimization_algorithm;
  if (!is_one_of(_optimization_burn_in_algorithm,
                 {"latinHypercube", "random"})) {
    throw Error(kBurnInAlgorithmChoiceError);
  }
  params.optimization_burn_in_algorithm_ = _optimization_burn_in_algorithm;
  if (!is_one_of(_mode, {kNoiseFree, kNoisy, kNuggetEstimation})) {
    throw Error(kModeChoiceError);
  }
  params.mode_ = _mode;
  return params;
}

GaussianProcess::GaussianProcess() {
  try {
    params_ = new_default_params();
  } catch (const std::exception& ex) {
    // A clock failure arrives here with the prefix of new_default_params already on it, so the
    // message names both steps.
    hyperopt::rethrow_with_prefix("Unable to create default GaussianProcess: ",
                                  ex);
  }
}

GaussianProcess::GaussianProcess(Params _params)
    : params_(std::move(_params)) {}

// The parameter vector holds one length scale per column, in column order. The two other modes
// append one entry: the process variance in kNoisy, the process share of the total variance in
// kNuggetEstimation. With 3 columns that makes 3 or 4 entries, and back() is the extra one.
std::size_t GaussianProcess::num_params() const {
  return params_.mode_ == kNoiseFree ? columns_.size() : columns_.size() + 1;
}

void GaussianProcess::check_length(std::size_t _length,
                                   const char* _what) const {
  // Without evaluations there is no design to evaluate, so that case is refused with the same
  // message even if the length fits.
  if (evaluations_.empty() || _length != num_params()) {
    throw Error(std::string("Wrong number of the provided parameters in ") +
                _what + "!");
  }
}

// Returns a copy of row _i of the row-major design: with 3 columns, row 2 starts at design_[6].
Eigen::VectorXd GaussianProcess::design_row(std::size_t _i) const {
  const auto d = columns_.size();
  return Eigen::Map<const Eigen::VectorXd>(design_.data() + _i * d,
                                           static_cast<Eigen::Index>(d));
}

void GaussianProcess::update(
    const std::vector<space::Evaluation>& _evaluations) {
  if (_evaluations.empty()) {
    throw Error(kEmptyEvaluationsError);
  }
  // Runs before any other member changes, since it does the validation: if a point is rejected,
  // the previous evaluations, scores and noise stay in place.
  set_design(_evaluations);
  const auto n = _evaluations.size();
  response_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    response_[i] = _evaluations[i].score_;
  }
  // Reset first, so that the scale of an earlier update does not survive when standardising is off
  // or there is one evaluation.
  noise_scale_ = 1.0;
  if (standardised_scores_ && n > 1) {
    double mean = 0.0;
    for (const double y : response_) {
      mean += y;
    }
    mean /= static_cast<double>(n);
    double ss = 0.0;
    for (const double y : response_) {
      ss += (y - mean) * (y - mean);
    }
    // Divisor n - 1, hence the n > 1 above. Scores 1 and 3 have mean 2 and variance 2, and become
    // about -0.707 and 0.707.
    const double variance = ss / static_cast<double>(n - 1);
    // Equal scores (or scores without a number) keep their scale: only the
    // mean is taken off.
    const double scale =
        std::isfinite(variance) && variance > 0.0 ? std::sqrt(variance) : 1.0;
    for (double& y : response_) {
      y = (y - mean) / scale;
    }
    // Noise is a variance, so it shrinks with the square of the scale: in the example with
    // variance 2, noise_scale_ is 0.5.
    noise_scale_ = 1.0 / (scale * scale);
  }
  evaluations_ = _evaluations;
  // The fit and the cached parameters belong to the old data; dropping both forces a new fit and a
  // new factorisation.
  aux_.fit_result_.reset();
  aux_params_.reset();
  // Noise already set for earlier positions is kept and added evaluations start at 0, so entries
  // stay matched to evaluations by position.
  measurement_noise_.resize(n, 0.0);
  aux_.vn_ = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
}

// The scores themselves are rescaled by the next update, which reads this flag.
void GaussianProcess::set_standardised_scores(bool _on) {
  standardised_scores_ = _on;
}

// The noise variance of evaluation _i in the units of response_. A nugget of 0 or less counts as
// none. The cap on standardised scores applies to the nugget alone; measurement noise is added
// after it and is not limited. With noise_scale_ 0.5, a nugget of 0.1 enters as 0.05 before the
// cap.
double GaussianProcess::noise_of(std::size_t _i) const {
  double nugget = nugget_ > 0.0 ? nugget_ * noise_scale_ : 0.0;
  if (standardised_scores_) {
    nugget = std::min(nugget, kMaxStandardisedNugget);
  }
  return nugget + measurement_noise_[_i] * noise_scale_;
}

void GaussianProcess::set_measurement_noise(std::vector<double> _noise) {
  measurement_noise_ = std::move(_noise);
  // One entry per evaluation is the rule noise_of relies on: a short list is padded with 0, a long
  // one is cut.
  measurement_noise_.resize(evaluations_.size(), 0.0);
  // The covariance diagonal depends on the noise, so a state cached for the same parameters must
  // not be reused.
  aux_params_.reset();
}

void GaussianProcess::set_design(
    const std::vector<space::Evaluation>& _evaluations) {
  if (_evaluations.empty()) {
    throw Error(kEmptyEvaluationsError);
  }
  const auto& first = _evaluations.front().point_;
  if (first.empty()) {
    throw Error(kEmptyPointError);
  }
  // The first point fixes the column order; later points are matched by name and may list their
  // coordinates in another order. If the first is (a, b), a later (b = 5, a = 2) is stored as the
  // row 2, 5.
  std::map<std::string, std::size_t> column_of;
  std::vector<std::string> columns;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i].kind_ == space::kCategorical) {
      throw Error(kKindError);
    }
    column_of[first[i].name_] = i;
    columns.push_back(first[i].name_);
  }
  const auto d = columns.size();
  std::vector<double> design(_evaluations.size() * d, 0.0);
  for (std::size_t row = 0; row < _evaluations.size(); ++row) {
    const auto& point = _evaluations[row].point_;
    if (point.size() != d) {
      throw Error(kDimensionError);
    }
    for (const auto& s : point) {
      const auto it = column_of.find(s.name_);
      if (it == column_of.end()) {
        throw Error(kDimensionError);
      }
      if (s.kind_ == space::kCategorical) {
        throw Error(kKindError);
      }
      design[row * d + it->second] = s.value_;
    }
  }
  // Members are replaced after all points have passed the checks, so a throw above leaves the old
  // design whole.
  design_ = std::move(design);
  columns_ = std::move(columns);
  const auto n = _evaluations.size();
  // Dimension by dimension, the pairs in the order of the lower triangle's
  // columns: (1,0), (2,0), ..., (n-1,0), (2,1), ...
  const std::size_t pairs = n * (n - 1) / 2;
  // The distances depend on the design alone, so they are computed once here and reused for each
  // set of parameters that the fit tries.
  pair_diffs_.assign(pairs * d, 0.0);
  std::size_t p = 0;
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = c + 1; r < n; ++r, ++p) {
      for (std::size_t j = 0; j < d; ++j) {
        // Each dimension is one contiguous block of all pairs. With n = 3 and d = 2, pair (2,1)
        // has p = 2, and its distance in dimension 1 lies at 1 * 3 + 2 = 5.
        pair_diffs_[j * pairs + p] =
            std::abs(design_[r * d + j] - design_[c * d + j]);
      }
    }
  }
}

// Writes to _aux alone, which lets the scan threads run it at the same time on workspaces of their
// own. In kNoisy the result is a covariance matrix with noise on the diagonal; in the other modes
// it is a correlation matrix with diagonal 1, whose variance is estimated later from the
// residuals.
void GaussianProcess::calculate_covariance_matrix(
    const std::vector<double>& _params, Aux* _aux) const {
  auto& aux = *_aux;
  const auto n = evaluations_.size();
  const auto d = columns_.size();
  const bool noisy = params_.mode_ == kNoisy;
  const double variance = noisy ? _params.back() : 1.0;
  const auto kernel = kernels::kernel_by_name(params_.kernel_);
  std::vector<double> inverse(d);
  for (std::size_t j = 0; j < d; ++j) {
    // neg_log_likelihood and scan_value turn away entries of 0 or less before they get here, so
    // the division is defined on those paths.
    inverse[j] = 1.0 / _params[j];
  }
  auto& r = aux.cov_matrix_;
  // The matrix is allocated when its size changes and otherwise reused, as a fit comes through
  // here many times.
  if (r.rows() != static_cast<Eigen::Index>(n) ||
      r.cols() != static_cast<Eigen::Index>(n)) {
    r.setZero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  }
  // All pairs at once; column c of the lower triangle takes the pairs
  // (c+1, c) ... (n-1, c). The upper triangle is left as it is: the
  // factorisation reads the lower one, and the few readers of the whole
  // matrix see it through selfadjointView.
  const std::size_t pairs = n * (n - 1) / 2;
  aux.kernel_out_.resize(pairs);
  aux.kernel_work_.resize(pairs);
  kernel.covariances_of_diffs_(pair_diffs_.data(), pairs, pairs, d,
                               inverse.data(), variance, aux.kernel_out_.data(),
                               aux.kernel_work_.data());
  const double* values = aux.kernel_out_.data();
  // This walk must follow the pair order of set_design. For n = 3, column 0 takes two values,
  // column 1 takes one and column 2 none.
  for (std::size_t c = 0; c < n; ++c) {
    auto col = r.col(static_cast<Eigen::Index>(c));
    col[static_cast<Eigen::Index>(c)] = variance;
    const auto below = static_cast<Eigen::Index>(n - c - 1);
    col.tail(below) = Eigen::Map<const Eigen::VectorXd>(values, below);
    values += below;
  }
  // vn_ remembers what was added to the diagonal, so that the gradient can take it off again;
  // outside kNoisy it stays zero.
  aux.vn_ = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
  if (noisy) {
    for (std::size_t i = 0; i < n; ++i) {
      aux.vn_[static_cast<Eigen::Index>(i)] = noise_of(i);
    }
    r.diagonal() += aux.vn_;
  }
}

// One row per evaluation, one column per trend coefficient. The function must return exactly k
// values. Within prepare and scan_value the error for a wrong length turns into an infinite
// likelihood; in draw_initial_parameters it propagates.
Eigen::MatrixXd GaussianProcess::trend_matrix() const {
  const auto n = evaluations_.size();
  const auto d = columns_.size();
  const auto k = params_.number_trend_coefficients_;
  Eigen::MatrixXd f(static_cast<Eigen::Index>(n), std::max<std::int64_t>(k, 0));
  std::vector<double> row(d);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(design_.begin() + static_cast<std::ptrdiff_t>(i * d),
              design_.begin() + static_cast<std::ptrdiff_t>((i + 1) * d),
              row.begin());
    const auto values = params_.trend_function_.func_(row);
    if (static_cast<std::int64_t>(values.size()) != k) {
      throw Error(kTrendCoefficientError);
    }
    for (std::size_t j = 0; j < values.size(); ++j) {
      f(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = values[j];
    }
  }
  return f;
}

// Factorises C = T T' and whitens with T: x solves T x = y, M solves T M = F. Generalised least
// squares thereby becomes an ordinary projection. _log_det receives the log-determinant of T, half
// that of C.
void GaussianProcess::calculate_auxiliary_variables(double _alpha, Aux* _aux,
                                                    double* _log_det) const {
  auto& aux = *_aux;
  const auto n = static_cast<Eigen::Index>(evaluations_.size());
  aux.cov_vector_.resize(0);
  aux.t_new_.resize(0);
  aux.f_ = trend_matrix();
  Eigen::MatrixXd nugget_c;
  if (params_.mode_ == kNuggetEstimation) {
    // The unmixed correlation matrix R is kept because the gradient for alpha needs it. The matrix
    // factorised is alpha R + (1 - alpha) I: with alpha 0.9, a correlation of 0.5 becomes 0.45 and
    // the diagonal stays 0.9 + 0.1 = 1.
    aux.total_cov_matrix_ = aux.cov_matrix_;
    aux.total_cov_matrix_.diagonal() -= aux.vn_;
    nugget_c = _alpha * aux.total_cov_matrix_;
    nugget_c.diagonal().array() += 1.0 - _alpha;
  }
  const Eigen::MatrixXd& c =
      params_.mode_ == kNuggetEstimation ? nugget_c : aux.cov_matrix_;
  // Factorised in place: T's lower triangle becomes the factor, its upper
  // triangle is never read.
  aux.t_ = c;
  Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>> llt(aux.t_);
  if (llt.info() != Eigen::Success) {
    const double mean_diag = c.diagonal().mean();
    bool factorised = false;
    // A mean diagonal that is zero, negative or not finite gives no usable jitter, so the error
    // follows directly.
    if (mean_diag > 0.0 && std::isfinite(mean_diag)) {
      // Tries five shares: 1e-10, 1e-9, 1e-8, 1e-7 and 1e-6. The factor 1.5 keeps rounding in the
      // repeated multiplication from dropping the last one.
      for (double share = kFirstJitter; share <= kLastJitter * 1.5;
           share *= 10.0) {
        // The failed attempt has overwritten part of the matrix, so each try starts from a fresh
        // copy; this also keeps the jitters from adding up.
        aux.t_ = c;
        aux.t_.diagonal().array() += share * mean_diag;
        llt.compute(aux.t_);
        if (llt.info() == Eigen::Success) {
          factorised = true;
          break;
        }
      }
    }
    if (!factorised) {
      throw Error(
          "Unable to factorize the covariance matrix using Cholesky "
          "decomposition");
    }
  }
  const auto l = aux.t_.triangularView<Eigen::Lower>();
  *_log_det = aux.t_.diagonal().array().log().sum();
  const Eigen::Map<const Eigen::VectorXd> y(response_.data(), n);
  aux.x_ = l.solve(y);
  aux.m_ = l.solve(aux.f_);
  // z is the part of x orthogonal to the columns of M.
  const auto k = std::min<Eigen::Index>(aux.m_.cols(), n);
  // In the basis of Q the first k entries of x are what the trend can explain. Zeroing them and
  // rotating back leaves the least-squares residual without computing the coefficients. With as
  // many coefficients as evaluations nothing remains and z is 0.
  Eigen::HouseholderQR<Eigen::MatrixXd> qr(aux.m_);
  Eigen::VectorXd w = qr.householderQ().transpose() * aux.x_;
  w.head(k).setZero();
  aux.z_ = qr.householderQ() * w;
  // The maximum-likelihood variance, with divisor n. In kNoisy the variance is a parameter
  // instead, and rescale_to_fit sets sigma2_ from the fitted vector.
  const double zz = aux.z_.squaredNorm() / static_cast<double>(n);
  if (params_.mode_ == kNoiseFree) {
    aux.sigma2_ = zz;
  } else if (params_.mode_ == kNuggetEstimation) {
    aux.total_variance_ = zz;
  }
}

double GaussianProcess::alpha_of(const std::vector<double>& _params) const {
  return params_.mode_ == kNuggetEstimation ? _params.back() : 0.0;
}

// Brings aux_ and log_det_ to _params and tells whether they are usable. Failed parameters are
// remembered as well, so asking again with _reuse returns false without another factorisation.
bool GaussianProcess::prepare(const std::vector<double>& _params, bool _reuse) {
  if (_reuse && aux_params_ && *aux_params_ == _params) {
    return aux_ok_;
  }
  aux_params_ = _params;
  // Stays false if something other than Error is thrown, so a half-written state is not taken for
  // a good one.
  aux_ok_ = false;
  // The fitted state is about to be overwritten: prediction needs a new fit
  // rather than reading a state of other parameters.
  aux_.fit_result_.reset();
  try {
    calculate_covariance_matrix(_params, &aux_);
    calculate_auxiliary_variables(alpha_of(_params), &aux_, &log_det_);
    aux_ok_ = true;
  } catch (const Error&) {
    // A matrix that cannot be factorised, or a trend of the wrong length,
    // makes these parameters impossible: the likelihood is +infinity.
    aux_ok_ = false;
  }
  return aux_ok_;
}

double GaussianProcess::neg_log_likelihood(const std::vector<double>& _params) {
  check_length(_params.size(), "NegLogLikelihood");
  for (const double p : _params) {
    if (p <= 0.0) {
      // This early return leaves aux_ at the previous parameters. That is why fit compares
      // aux_params_ with its result before it uses the state.
      return kInf;
    }
  }
  last_call_was_gradient_ = false;
  if (!prepare(_params, false)) {
    return kInf;
  }
  return likelihood_value(aux_, log_det_);
}

// The log-determinant is that of the factor, hence the 2. In the first two modes the variance is
// replaced by its best value |z|^2 / n, so the quadratic term |z|^2 / variance is just n. In
// kNoisy the variance is already inside C and |z|^2 stays as it is.
double GaussianProcess::likelihood_value(const Aux& _aux,
                                         double _log_det) const {
  const double n = static_cast<double>(evaluations_.size());
  // The log-determinant is summed from the factor's diagonal in every mode,
  // so that it cannot underflow to -infinity or overflow for large n.
  if (params_.mode_ == kNoiseFree) {
    return 0.5 * (2.0 * _log_det + n * std::log(kTwoPi * _aux.sigma2_) + n);
  }
  if (params_.mode_ == kNuggetEstimation) {
    return 0.5 *
           (n + 2.0 * _log_det + n * std::log(kTwoPi * _aux.total_variance_));
  }
  return 0.5 * (2.0 * _log_det + n * std::log(kTwoPi) + _aux.z_.squaredNorm());
}

// The likelihood for the scan of starting draws: it works in the caller's workspace and leaves
// aux_, the cached parameters and the gradient flag alone. It does not check the length, so the
// row must have num_params() entries.
double GaussianProcess::scan_value(const std::vector<double>& _params,
                                   Aux* _aux) const {
  for (const double p : _params) {
    if (p <= 0.0) {
      return kInf;
    }
  }
  double log_det = 0.0;
  try {
    calculate_covariance_matrix(_params, _aux);
    calculate_auxiliary_variables(alpha_of(_params), _aux, &log_det);
  } catch (const Error&) {
    // As in the likelihood: impossible parameters.
    return kInf;
  }
  return likelihood_value(*_aux, log_det);
}

// Each entry is half of trace(C^-1 dC) - w' dC w / s, where dC is the derivative of C by that
// parameter and w is C^-1 times the residual of the trend.
void GaussianProcess::neg_log_likelihood_gradient(
    std::vector<double>* _grad, const std::vector<double>& _params) {
  check_length(_params.size(), "NegLogLikelihoodGradient");
  auto& grad = *_grad;
  grad.assign(_params.size(), 0.0);
  // The minimiser asks for the value just before the gradient at the same
  // parameters: the state of that call serves.
  const bool reuse = !last_call_was_gradient_;
  last_call_was_gradient_ = true;
  if (!prepare(_params, reuse)) {
    // Impossible parameters have no slope; NaN marks this, whereas a zero gradient would look like
    // an optimum.
    grad.assign(_params.size(), std::numeric_limits<double>::quiet_NaN());
    return;
  }
  const auto n = static_cast<Eigen::Index>(evaluations_.size());
  const auto d = columns_.size();
  const auto l = aux_.t_.triangularView<Eigen::Lower>();
  const Eigen::MatrixXd l_inv = l.solve(Eigen::MatrixXd::Identity(n, n));
  const Eigen::MatrixXd c_inv = l_inv.transpose() * l_inv;
  const Eigen::VectorXd w =
      aux_.t_.transpose().triangularView<Eigen::Upper>().solve(aux_.z_);

  const bool noisy = params_.mode_ == kNoisy;
  const bool nugget = params_.mode_ == kNuggetEstimation;
  // The variance that the quadratic term is divided by; in kNoisy it is already part of C, so 1.
  const double s = noisy ? 1.0 : nugget ? aux_.total_variance_ : aux_.sigma2_;
  // In kNuggetEstimation C contains alpha R, so a length-scale derivative of R counts alpha times.
  const double scale = nugget ? _params.back() : 1.0;
  const Eigen::MatrixXd a = c_inv - (w * w.transpose()) / s;

  // Sum over the strict upper triangle, where the derivative matrices of
  // the length scales live (their diagonals are 0).
  const auto kernel = kernels::kernel_by_name(params_.kernel_);
  const kernels::Values theta(_params.data(), d);
  for (Eigen::Index c = 0; c < n; ++c) {
    const kernels::Values xc(design_.data() + static_cast<std::size_t>(c) * d,
                             d);
    for (Eigen::Index r = 0; r < c; ++r) {
      const kernels::Values xr(design_.data() + static_cast<std::size_t>(r) * d,
                               d);
      // Row c is greater than column r here, so this reads the lower triangle, the one that is
      // filled.
      const double cov = aux_.cov_matrix_(c, r);
      const double arc = a(r, c);
      for (std::size_t j = 0; j < d; ++j) {
        // Each pair stands twice in the symmetric matrices, which cancels the factor one half; it
        // must not be applied again here.
        grad[j] += arc * kernel.derivative_theta_(xr, xc, theta, cov, j);
      }
    }
  }
  for (std::size_t j = 0; j < d; ++j) {
    grad[j] *= scale;
  }
  if (nugget) {
    Eigen::MatrixXd g = aux_.total_cov_matrix_.selfadjointView<Eigen::Lower>();
    g.diagonal().array() -= 1.0;
    grad[d] = 0.5 * ((c_inv.cwiseProduct(g)).sum() - w.dot(g * w) / s);
  } else if (noisy) {
    // Without its noise and divided by the variance, C is its own derivative by the variance. With
    // variance 2 and noise 0.3, the diagonal goes from 2.3 to 2 to 1, and a covariance of 1
    // becomes 0.5.
    Eigen::MatrixXd g = aux_.cov_matrix_.selfadjointView<Eigen::Lower>();
    g.diagonal() -= aux_.vn_;
    g /= _params.back();
    grad[d] = 0.5 * ((c_inv.cwiseProduct(g)).sum() - w.dot(g * w));
  }
}

// Concerns the gradient of the trend function by the point; neg_log_likelihood_gradient does not
// call it.
bool GaussianProcess::can_calculate_gradient() const {
  return static_cast<bool>(params_.trend_function_.grad_);
}

// Takes effect at the next fit, which draws its starting points from this seed.
void GaussianProcess::set_seed(std::uint64_t _seed) { params_.seed_ = _seed; }

}  // namespace monitor::gaussian::gp
