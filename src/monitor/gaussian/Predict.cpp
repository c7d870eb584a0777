// The predictions of the Gaussian process and the expected information.
#include <cmath>
#include <iostream>
#include <limits>
#include <numbers>

#include "monitor/gaussian/GaussianProcess.hpp"
#include "monitor/gaussian/Kernels.hpp"
#include "monitor/hyperopt/Error.hpp"

namespace monitor::gaussian::gp {

using hyperopt::Error;

namespace {

// Predicts mean and variance at a new point from the fitted state in aux_, and turns them into the
// negative expected improvement over the lowest response, with its gradient, for a minimiser to
// lower. predict_numeric leaves its solved vectors in aux_; neg_expected_information calls it and
// adds the variance, cdf and pdf; the gradient then reads both sets. A value call at a point
// therefore has to come before its gradient, with no prediction elsewhere in between. Both value
// functions need a fit result first. The rest sets the nugget and mode, solves least squares and
// prints the process.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSqrt2 = 1.4142135623730951;

// Below this share of the process variance the prediction is taken as
// certain: no improvement is expected.
constexpr double kNegligibleVariance = 1e-8;

// Gradient calls within this distance of the last value call reuse it.
constexpr double kSamePoint = 1e-5;

}  // namespace

// Failures come back as text in the Prediction, not as exceptions: the numbers are then NaN,
// except that a failed decomposition still returns the mean. The call also overwrites cov_vector_,
// t_new_ and beta_hat_ in aux_, which neg_expected_information_gradient reads afterwards.
Prediction GaussianProcess::predict_numeric(const std::vector<double>& _point) {
  if (!aux_.fit_result_) {
    return {kNaN, kNaN,
            "Please run \"Fit()\" before using the \"Predict()\" or "
            "\"PredictNumeric()\" method."};
  }
  const auto d = columns_.size();
  if (_point.size() != d) {
    return {kNaN, kNaN, kDimensionError};
  }
  const auto n = static_cast<Eigen::Index>(evaluations_.size());
  const auto kernel = kernels::kernel_by_name(params_.kernel_);
  const kernels::Values theta(aux_.fit_result_->data(), d);
  const kernels::Values point(_point);
  aux_.cov_vector_.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    // design_ is one flat array, row after row, so row i starts at i * d: with d = 3, row 2 covers
    // entries 6 to 8.
    aux_.cov_vector_[i] = kernel.covariance_(
        point,
        kernels::Values(design_.data() + static_cast<std::size_t>(i) * d, d),
        theta, aux_.sigma2_);
  }
  // One triangular solve replaces an inverse of the covariance matrix: the mean needs only the dot
  // product of the result with z_, and the variance only its squared length.
  aux_.t_new_ = aux_.t_.triangularView<Eigen::Lower>().solve(aux_.cov_vector_);
  const double mean_cov = aux_.t_new_.dot(aux_.z_);
  aux_.beta_hat_ = linear_regression(aux_.m_, aux_.x_);
  const auto trend = params_.trend_function_.func_(_point);
  // The trend function comes from the parameters, so its length is checked before the dot product
  // with beta_hat_, which needs equal sizes.
  if (static_cast<Eigen::Index>(trend.size()) != aux_.beta_hat_.size()) {
    return {kNaN, kNaN, kTrendCoefficientError};
  }
  const Eigen::Map<const Eigen::VectorXd> f(
      trend.data(), static_cast<Eigen::Index>(trend.size()));
  const double mean = f.dot(aux_.beta_hat_) + mean_cov;
  double v_loc = aux_.sigma2_;
  // Outside the noise-free mode the nugget counts as variance at the new point too, so the
  // prediction there stays wider.
  if (params_.mode_ != kNoiseFree) {
    v_loc += aux_.nugget_;
  }
  const double v_c = aux_.t_new_.squaredNorm();
  const Eigen::MatrixXd product = aux_.m_.transpose() * aux_.m_;
  // Mirrors the upper triangle, so that the decomposition gets an exactly symmetric matrix.
  const Eigen::MatrixXd s = product.selfadjointView<Eigen::Upper>();
  Eigen::LLT<Eigen::MatrixXd> llt(s);
  if (llt.info() != Eigen::Success) {
    return {mean, kNaN,
            "Unable to calculate Cholesky decomposition of new trend matrix."};
  }
  // g is the part of the trend at the point that the observations don't account for; the squared
  // length of h adds the uncertainty of the estimated trend coefficients to the variance.
  const Eigen::VectorXd g = f - aux_.m_.transpose() * aux_.t_new_;
  const Eigen::VectorXd h = llt.matrixL().solve(g);
  const double variance = v_loc - v_c + h.squaredNorm();
  // Rounding can push the difference slightly below zero, for example at an observed point;
  // clamping keeps the later square root real.
  return {mean, variance < 0.0 ? 0.0 : variance, ""};
}

double GaussianProcess::neg_expected_information(
    const std::vector<double>& _x) {
  if (!aux_.fit_result_) {
    throw Error(
        "In order to calculate the negative expected information the "
        "Gaussian process has to be Fit() first");
  }
  const auto pred = predict_numeric(_x);
  if (!pred.error_.empty()) {
    // Infinity makes a minimiser turn away from a point that can't be predicted, where an
    // exception would end its run.
    return kInf;
  }
  if (pred.variance_ / aux_.sigma2_ < kNegligibleVariance) {
    return 0.0;
  }
  double y_min = kInf;
  for (const double y : response_) {
    if (y < y_min) {
      y_min = y;
    }
  }
  const double s = std::sqrt(pred.variance_);
  // u is the predicted gain in standard deviations. With y_min = 1, mean = 1 and variance = 4, s =
  // 2 and u = 0, so cdf = 0.5, pdf is about 0.399 and the result is about -0.798.
  const double u = (y_min - pred.mean_) / s;
  // The normal distribution function written with erfc, which keeps its precision far in the lower
  // tail, where 1 + erf would cancel to zero.
  const double cdf = 0.5 * std::erfc(-u / kSqrt2);
  const double pdf = std::exp(-0.5 * u * u) / std::sqrt(2.0 * std::numbers::pi);
  aux_.prediction_variance_ = pred.variance_;
  aux_.point_cdf_ = cdf;
  aux_.point_pdf_ = pdf;
  aux_.last_call_ei_was_gradient_ = false;
  aux_.last_call_ei_point_ = _x;
  return -(y_min - pred.mean_) * cdf - s * pdf;
}

void GaussianProcess::neg_expected_information_gradient(
    std::vector<double>* _grad, const std::vector<double>& _x) {
  // The stored values serve one gradient call only. A second gradient in a row, another dimension
  // or a coordinate more than kSamePoint away computes the value again; the size test comes first
  // because the loop indexes both points.
  bool recompute = aux_.last_call_ei_was_gradient_ ||
                   _x.size() != aux_.last_call_ei_point_.size();
  for (std::size_t i = 0; !recompute && i < _x.size(); ++i) {
    recompute = std::abs(_x[i] - aux_.last_call_ei_point_[i]) > kSamePoint;
  }
  if (recompute) {
    neg_expected_information(_x);
  }
  const double s2 = aux_.prediction_variance_;
  const double cdf = aux_.point_cdf_;
  const double pdf = aux_.point_pdf_;
  // Set before the early returns below, so that a gradient that ends there also uses up the stored
  // values.
  aux_.last_call_ei_was_gradient_ = true;
  const auto d = columns_.size();
  auto& grad = *_grad;
  grad.assign(d, 0.0);
  // Matches the constant 0 that neg_expected_information returns in this range: a flat value has a
  // zero gradient.
  if (s2 / aux_.sigma2_ < kNegligibleVariance) {
    return;
  }
  if (!params_.trend_function_.grad_) {
    throw Error("The trend function has no gradient.");
  }
  const auto n = static_cast<Eigen::Index>(evaluations_.size());
  const auto dd = static_cast<Eigen::Index>(d);
  const auto kernel = kernels::kernel_by_name(params_.kernel_);
  const kernels::Values theta(aux_.fit_result_->data(), d);
  const kernels::Values point(_x);
  Eigen::MatrixXd dm(n, dd);
  for (Eigen::Index i = 0; i < n; ++i) {
    const kernels::Values row(design_.data() + static_cast<std::size_t>(i) * d,
                              d);
    for (std::size_t j = 0; j < d; ++j) {
      // Row i, column j holds the derivative of the covariance with design row i by coordinate j
      // of the point; the covariance already computed for that row is passed along.
      dm(i, static_cast<Eigen::Index>(j)) =
          kernel.derivative_x_(point, row, theta, aux_.cov_vector_[i], j);
    }
  }
  const Eigen::MatrixXd jac = params_.trend_function_.grad_(_x);
  const Eigen::MatrixXd w = aux_.t_.triangularView<Eigen::Lower>().solve(dm);
  // The gradient stays all zero when the solve isn't finite or the Jacobian isn't d rows by one
  // column per trend coefficient.
  if (!w.allFinite() || jac.rows() != dd ||
      jac.cols() != aux_.beta_hat_.size()) {
    return;
  }
  const double s = std::sqrt(s2);
  // The mean's share: the expected improvement falls at the rate cdf as the mean rises.
  const Eigen::VectorXd g_mu =
      -cdf * (jac * aux_.beta_hat_ + w.transpose() * aux_.z_);
  const auto trend = params_.trend_function_.func_(_x);
  const Eigen::Map<const Eigen::VectorXd> f(
      trend.data(), static_cast<Eigen::Index>(trend.size()));
  const Eigen::MatrixXd sm = aux_.m_.transpose() * aux_.m_;
  const Eigen::VectorXd spread =
      sm.llt().solve(f - aux_.m_.transpose() * aux_.t_new_);
  // The share of the standard deviation, whose derivative is that of the variance divided by 2s.
  // Each term of the variance is quadratic and brings a factor 2, so the twos cancel and pdf / s
  // remains.
  const Eigen::VectorXd g_s =
      (pdf / s) * (-(w.transpose() * aux_.t_new_) +
                   (jac - w.transpose() * aux_.m_) * spread);
  for (Eigen::Index j = 0; j < dd; ++j) {
    // The two shares add up to the gradient of the improvement; the sign flips because the
    // minimised value is its negative.
    grad[static_cast<std::size_t>(j)] = -(g_mu[j] + g_s[j]);
  }
}

void GaussianProcess::set_nugget(double _nugget) {
  if (_nugget < 0.0) {
    throw Error("Unable to set nugget: value must not be negative");
  }
  if (params_.mode_ == kNuggetEstimation) {
    throw Error(
        "The nugget can not be set while g.Params.Mode is "
        "`NuggetEstimation`. If you want to provide a known nugget, please "
        "assign the mode `Noisy`.");
  }
  // set_mode clears aux_.nugget_ but not the member nugget_, so the value given here survives the
  // switch to the noisy mode.
  nugget_ = _nugget;
  set_mode(kNoisy);
}

void GaussianProcess::set_mode(const std::string& _mode) {
  params_.mode_ = _mode;
  last_call_was_gradient_ = false;
  aux_params_.reset();
  aux_.alpha_ = 0.0;
  aux_.nugget_ = 0.0;
  aux_.total_variance_ = 0.0;
  aux_.total_cov_matrix_.resize(0, 0);
}

// Least squares by QR, then back substitution from the last coefficient. With R = [[2, 1], [0, 4]]
// and b = (4, 8), beta[1] = 8 / 4 = 2 and beta[0] = (4 - 1 * 2) / 2 = 1. Fewer rows than columns
// have no unique solution and give NaN throughout.
Eigen::VectorXd GaussianProcess::linear_regression(const Eigen::MatrixXd& _x,
                                                   const Eigen::VectorXd& _y) {
  const auto k = _x.cols();
  Eigen::VectorXd beta(k);
  if (_x.rows() < k) {
    beta.setConstant(kNaN);
    return beta;
  }
  Eigen::HouseholderQR<Eigen::MatrixXd> qr(_x);
  const Eigen::VectorXd b = qr.householderQ().transpose() * _y;
  // matrixQR packs R into the upper triangle and the Householder vectors below it, so the loops
  // may read only entries with j >= i.
  const Eigen::MatrixXd& r = qr.matrixQR();
  for (Eigen::Index i = k - 1; i >= 0; --i) {
    double sum = b[i];
    for (Eigen::Index j = i + 1; j < k; ++j) {
      sum -= r(i, j) * beta[j];
    }
    beta[i] = sum / r(i, i);
  }
  return beta;
}

std::string GaussianProcess::to_string() const {
  std::string text = "GaussianProcess:";
  text += evaluations_.empty() ? "\n\tNo evaluations" : "\n\tevaluations:";
  for (const auto& e : evaluations_) {
    auto body = e.to_string();
    // Has to match the opening of Evaluation::to_string, or the heading is repeated for every
    // evaluation.
    const std::string head = "Evaluation:\n\t";
    for (auto pos = body.find(head); pos != std::string::npos;
         pos = body.find(head, pos)) {
      body.erase(pos, head.size());
    }
    for (const char c : "\n\t" + body) {
      text += c;
      // A tab after each newline moves the whole nested text one level to the right.
      if (c == '\n') {
        text += '\t';
      }
    }
  }
  text += "\n\tmeasurementNoise:\n\t\t[";
  for (std::size_t i = 0; i < measurement_noise_.size(); ++i) {
    text += (i == 0 ? "" : " ") + space::format_number(measurement_noise_[i]);
  }
  text += "]\n\tnugget:" + space::format_number(nugget_);
  text += "\n\tParameters:\n\t\tKernel: " + params_.kernel_;
  text += "\n\t\tOptimizationAlgorithm: " + params_.optimization_algorithm_;
  text += "\n\t\tOptimizationBurnIns: " +
          std::to_string(params_.optimization_burn_ins_);
  text += "\n\t\tMode: " + params_.mode_;
  text += "\n\t\tNumberTrendCoefficients: " +
          std::to_string(params_.number_trend_coefficients_);
  text += "\n\t\tSeed: " + std::to_string(params_.seed_);
  text += "\n\t\tTrendFunction: ";
  text += params_.trend_function_.func_ ? "values set" : "values missing";
  text +=
      params_.trend_function_.grad_ ? ", gradient set" : ", gradient missing";
  return text;
}

void GaussianProcess::print() const { std::cout << to_string() << std::endl; }

}  // namespace monitor::gaussian::gp
