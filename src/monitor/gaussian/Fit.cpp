// The fit of the Gaussian process: kernel parameters by maximum likelihood.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>

#include "monitor/gaussian/GaussianProcess.hpp"
#include "monitor/hyperopt/Error.hpp"
#include "monitor/hyperopt/Minimize.hpp"
#include "monitor/hyperopt/Sampler.hpp"

namespace monitor::gaussian::gp {

using hyperopt::Error;

namespace {

constexpr double kMinRange = 1e-10;

// The scan of the starting draws runs on a few threads once n * n * d
// reaches this size, each thread taking this many rows of a batch.
constexpr double kParallelScanSize = 20000.0;
constexpr unsigned kScanThreads = 4;
constexpr std::size_t kRowsPerThread = 8;

// Sample variance with divisor n - 1.
double sample_variance(const Eigen::VectorXd& _v) {
  const auto n = static_cast<double>(_v.size());
  const double mean = _v.mean();
  return (_v.array() - mean).square().sum() / (n - 1.0);
}

// The element at position ceil(p E), counted from 1 and at least the first.
double quantile(const std::vector<double>& _sorted, double _p) {
  const auto e = static_cast<double>(_sorted.size());
  auto pos = static_cast<std::size_t>(std::ceil(_p * e));
  pos = std::clamp<std::size_t>(pos, 1, _sorted.size());
  return _sorted[pos - 1];
}

// The box of the length scales: from kMinRange to twice the range of each
// dimension of the design.
hyperopt::sampling::Box length_scale_box(const std::vector<double>& _design,
                                         std::size_t _n, std::size_t _d) {
  hyperopt::sampling::Box box;
  for (std::size_t j = 0; j < _d; ++j) {
    double lo = _design[j];
    double hi = _design[j];
    for (std::size_t i = 1; i < _n; ++i) {
      const double v = _design[i * _d + j];
      if (v < lo) {
        lo = v;
      } else if (v > hi) {
        hi = v;
      }
    }
    if (hi - lo < kMinRange) {
      hi = lo + kMinRange;
    }
    box.emplace_back(kMinRange, 2.0 * (hi - lo));
  }
  return box;
}

// The distances between the evaluations and between their scores, for
// every pair, with what the variance estimates read from them.
struct PairSpread {
  std::vector<double> dx_;
  std::vector<double> dy_;
  std::vector<double> sorted_;
  double h_ = 0.0;
  double q1_ = 0.0;
  double v_tot_ = 0.0;
};

PairSpread pair_spread(const std::vector<double>& _design,
                       const std::vector<double>& _response, std::size_t _n,
                       std::size_t _d) {
  PairSpread p;
  // Every pair of evaluations, in the order (0,1), (0,2), ..., (n-2,n-1).
  for (std::size_t a = 0; a + 1 < _n; ++a) {
    for (std::size_t b = a + 1; b < _n; ++b) {
      double sq = 0.0;
      for (std::size_t j = 0; j < _d; ++j) {
        const double diff = _design[a * _d + j] - _design[b * _d + j];
        sq += diff * diff;
      }
      p.dx_.push_back(std::sqrt(sq));
      p.dy_.push_back(std::abs(_response[a] - _response[b]));
    }
  }
  p.sorted_ = p.dx_;
  std::sort(p.sorted_.begin(), p.sorted_.end());
  p.h_ = static_cast<double>(_n) * static_cast<double>(_n - 1);
  p.q1_ = quantile(p.sorted_, std::max(std::min(0.5, 100.0 / p.h_), 0.1));
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t l = 0; l < p.dx_.size(); ++l) {
    if (p.dx_[l] >= p.q1_) {
      sum += p.dy_[l] * p.dy_[l];
      ++count;
    }
  }
  p.v_tot_ = 0.5 * sum / static_cast<double>(count);
  return p;
}

// The process variance in "Noisy" mode: the residual variance `_v` and the
// pairs' variance, each less the mean noise `_noise` puts on them.
double noisy_process_variance(double _v, const PairSpread& _p,
                              const std::vector<double>& _noise) {
  const auto n = _noise.size();
  const auto& a = _noise;
  double mu_a = 0.0;
  for (const double ai : a) {
    mu_a += ai;
  }
  mu_a /= static_cast<double>(n);
  const double v1 = _v - mu_a <= 1e-10 ? _v / 2.0 : _v - mu_a;
  // The pair indicators are reused cyclically over the entries of the
  // averaged noise matrix, walked row by row.
  const auto e = _p.dx_.size();
  double retained = 0.0;
  std::size_t kept = 0;
  for (std::size_t j = 0; j < n * n; ++j) {
    if (_p.dx_[j % e] > _p.q1_) {
      retained += (a[j / n] + a[j % n]) / 2.0;
      ++kept;
    }
  }
  const double mu_c = retained / static_cast<double>(kept);
  const double v2 =
      _p.v_tot_ - mu_c <= 1e-10 ? _p.v_tot_ / 2.0 : _p.v_tot_ - mu_c;
  return (v1 + v2) / 2.0;
}

// The starting shares of the process in the total variance `_v_f` for the
// nugget estimation, one per row: drawn as angles around the split that a
// line through the nearest pairs suggests.
std::vector<double> nugget_shares(const PairSpread& _p, double _v_f,
                                  const std::string& _algorithm,
                                  std::uint64_t _seed, Eigen::Index _rows) {
  const auto& dx = _p.dx_;
  const auto& dy = _p.dy_;
  const double v_f = _v_f;
  const double q2 =
      quantile(_p.sorted_, std::max(std::min(0.5, 20.0 / _p.h_), 0.01));
  std::vector<Eigen::Index> near;
  for (std::size_t l = 0; l < dx.size(); ++l) {
    if (dx[l] <= q2) {
      near.push_back(static_cast<Eigen::Index>(l));
    }
  }
  double s0 = 0.0;
  double nu0 = 0.0;
  if (near.size() < 2) {
    // One pair cannot carry a line: split the variance evenly.
    s0 = 0.5 * v_f;
    nu0 = 0.5 * v_f;
  } else {
    Eigen::MatrixXd x(static_cast<Eigen::Index>(near.size()), 2);
    Eigen::VectorXd yy(static_cast<Eigen::Index>(near.size()));
    for (std::size_t i = 0; i < near.size(); ++i) {
      const auto l = static_cast<std::size_t>(near[i]);
      x(static_cast<Eigen::Index>(i), 0) = 1.0;
      x(static_cast<Eigen::Index>(i), 1) = dx[l] * dx[l];
      yy[static_cast<Eigen::Index>(i)] = dy[l] * dy[l];
    }
    const double u = GaussianProcess::linear_regression(x, yy)[0];
    if (u < 0.0) {
      s0 = 0.9 * v_f;
      nu0 = 0.1 * v_f;
    } else if (u >= v_f) {
      s0 = 0.1 * v_f;
      nu0 = 0.9 * v_f;
    } else {
      s0 = std::sqrt(v_f * v_f - u * u);
      nu0 = u;
    }
  }
  const double phi = std::atan(std::sqrt(s0 / nu0));
  const double sv = std::sqrt(v_f);
  hyperopt::sampling::Sampler angles(
      {{0.5 * phi, std::max(1.5 * phi, std::numbers::pi / 2.0)},
       {0.125 * sv * sv, 1.125 * sv * sv}},
      _algorithm, _seed, kBurnInAlgorithmChoiceError);
  Eigen::MatrixXd pairs(_rows, 2);
  angles.sample(&pairs);
  std::vector<double> alpha0(static_cast<std::size_t>(_rows));
  for (Eigen::Index i = 0; i < _rows; ++i) {
    const double rho = std::sqrt(2.0 * pairs(i, 1));
    const double sn = rho * std::sin(pairs(i, 0));
    const double cs = rho * std::cos(pairs(i, 0));
    alpha0[static_cast<std::size_t>(i)] = sn * sn / (cs * cs + sn * sn);
  }
  return alpha0;
}

// The likelihood of one row of parameters in a workspace of the caller's.
using ScanValue =
    std::function<double(const std::vector<double>&, Aux* _workspace)>;

// The start of the minimisation and how many rows had a finite likelihood.
struct ScanResult {
  std::vector<double> start_;
  std::int64_t valid_ = 0;
};

// The rows are scanned in order until `_b` of them have a finite
// likelihood. Large problems compute the values of a batch of rows on a
// few threads, each in a workspace of its own; the rule that picks the
// start is applied to the batch in row order, so the result is that of
// the plain scan.
ScanResult scan_for_start(const Eigen::MatrixXd& _draws, std::size_t _n,
                          std::size_t _d, std::size_t _m, std::int64_t _b,
                          const ScanValue& _scan_value) {
  const auto& draws = _draws;
  const auto m = _m;
  const auto b = _b;
  const auto dd = static_cast<double>(_d);
  const auto nn = static_cast<double>(_n);
  const std::size_t threads =
      nn * nn * dd >= kParallelScanSize
          ? std::max(
                1u, std::min(kScanThreads, std::thread::hardware_concurrency()))
          : 1;
  const Eigen::Index batch =
      static_cast<Eigen::Index>(threads * kRowsPerThread);
  std::vector<Aux> workspaces(threads);
  std::vector<double> values(static_cast<std::size_t>(batch));
  const auto row_of = [&](Eigen::Index _i) {
    std::vector<double> row(m);
    for (std::size_t j = 0; j < m; ++j) {
      row[j] = draws(_i, static_cast<Eigen::Index>(j));
    }
    return row;
  };

  double best = std::numeric_limits<double>::max();
  ScanResult r;
  r.start_.assign(m, 0.0);
  auto& valid = r.valid_;
  for (Eigen::Index first = 0; first < draws.rows() && valid < b;
       first += batch) {
    const auto count = std::min(batch, draws.rows() - first);
    const auto work = [&](std::size_t _t) {
      for (Eigen::Index i = static_cast<Eigen::Index>(_t); i < count;
           i += static_cast<Eigen::Index>(threads)) {
        values[static_cast<std::size_t>(i)] =
            _scan_value(row_of(first + i), &workspaces[_t]);
      }
    };
    if (threads == 1) {
      work(0);
    } else {
      std::vector<std::thread> workers;
      for (std::size_t t = 1; t < threads; ++t) {
        workers.emplace_back(work, t);
      }
      work(0);
      for (auto& w : workers) {
        w.join();
      }
    }
    for (Eigen::Index i = 0; i < count && valid < b; ++i) {
      const double value = values[static_cast<std::size_t>(i)];
      if (value > std::numeric_limits<double>::max()) {
        continue;
      }
      if (value < best) {
        best = value;
        r.start_ = row_of(first + i);
      }
      ++valid;
    }
  }
  return r;
}

// The state that prediction reads, brought to the scale of the parameters
// `_fitted` of a process in mode `_mode`.
void rescale_to_fit(const std::string& _mode,
                    const std::vector<double>& _fitted, Aux* _aux) {
  auto& aux = *_aux;
  const auto& mode = _mode;
  if (mode == kNoiseFree || mode == kNuggetEstimation) {
    const double s =
        std::sqrt(mode == kNoiseFree ? aux.sigma2_ : aux.total_variance_);
    aux.t_ *= s;
    aux.z_ /= s;
    aux.x_ /= s;
    aux.m_ /= s;
    if (mode == kNuggetEstimation) {
      aux.alpha_ = _fitted.back();
      aux.sigma2_ = aux.total_variance_ * aux.alpha_;
      aux.nugget_ = (1.0 - aux.alpha_) * aux.total_variance_;
    }
  } else {
    aux.sigma2_ = _fitted.back();
  }
}

}  // namespace

void GaussianProcess::draw_initial_parameters(std::uint64_t _seed,
                                              Eigen::MatrixXd* _matrix) {
  const auto n = evaluations_.size();
  if (n == 0) {
    throw Error(kEmptyEvaluationsError);
  }
  const auto d = columns_.size();
  const auto rows = _matrix->rows();
  const bool noisy = params_.mode_ == kNoisy;
  const bool nugget = params_.mode_ == kNuggetEstimation;

  auto box = length_scale_box(design_, n, d);

  std::vector<double> alpha0;
  if (noisy || nugget) {
    const auto f = trend_matrix();
    const Eigen::Map<const Eigen::VectorXd> y(response_.data(),
                                              static_cast<Eigen::Index>(n));
    const Eigen::VectorXd beta = linear_regression(f, y);
    const double v = sample_variance(y - f * beta);

    const auto pairs = pair_spread(design_, response_, n, d);

    double v_f = 0.0;
    if (nugget) {
      v_f = std::max(pairs.v_tot_, v);
    } else {
      std::vector<double> a(n);
      for (std::size_t i = 0; i < n; ++i) {
        a[i] = noise_of(i);
      }
      v_f = noisy_process_variance(v, pairs, a);
    }
    // With few evaluations (two in "Noisy") or constant scores the interval
    // is not finite or empty: the spread of the scores replaces it.
    if (!std::isfinite(v_f) || !(v_f > 0.0)) {
      const double spread = sample_variance(y);
      v_f = std::isfinite(spread) && spread > 0.0 ? spread : 1.0;
    }
    box.emplace_back(0.5 * v_f, 1.5 * v_f);

    if (nugget) {
      alpha0 = nugget_shares(
          pairs, v_f, params_.optimization_burn_in_algorithm_, _seed, rows);
    }
  }

  hyperopt::sampling::Sampler sampler(std::move(box),
                                      params_.optimization_burn_in_algorithm_,
                                      _seed, kBurnInAlgorithmChoiceError);
  sampler.sample(_matrix);
  if (nugget) {
    for (Eigen::Index i = 0; i < rows; ++i) {
      (*_matrix)(i, _matrix->cols() - 1) = alpha0[static_cast<std::size_t>(i)];
    }
  }
}

std::vector<double> GaussianProcess::fit() {
  const auto n = evaluations_.size();
  if (n < 2) {
    throw Error(
        "At least to evaluations are required to draw an initial parameter "
        "combination.");
  }
  const auto d = columns_.size();
  if (d == 0) {
    throw Error(kEmptyPointError);
  }
  const auto& mode = params_.mode_;
  if (mode != kNoiseFree && mode != kNoisy && mode != kNuggetEstimation) {
    throw Error(kModeChoiceError);
  }
  const auto m = num_params();
  if (design_.size() != n * d) {
    throw Error(kDesignMatrixError);
  }
  const auto b = params_.optimization_burn_ins_;
  if (b < 1) {
    throw Error(
        "Error while drawing burn-in combinations for GP: at least "
        "one burn-in is required.");
  }

  Eigen::MatrixXd draws(100 * b, static_cast<Eigen::Index>(m));
  try {
    draw_initial_parameters(params_.seed_, &draws);
  } catch (const std::exception& ex) {
    hyperopt::rethrow_with_prefix(
        "Error while drawing burn-in combinations for GP: ", ex);
  }

  aux_.fit_result_.reset();
  const auto scanned = scan_for_start(
      draws, n, d, m, b,
      [this](const std::vector<double>& _params, Aux* _workspace) {
        return scan_value(_params, _workspace);
      });
  const auto& start = scanned.start_;
  if (scanned.valid_ < b) {
    throw Error(
        "Negative log-likelihood not defined for most of the drawn starting "
        "point. Problem seems to be ill-posed.");
  }

  std::vector<double> buffer(m);
  hyperopt::optimize::Problem problem;
  problem.func_ = [&](const Eigen::VectorXd& _p) {
    buffer.assign(_p.data(), _p.data() + _p.size());
    return neg_log_likelihood(buffer);
  };
  std::vector<double> grad;
  problem.grad_ = [&](Eigen::VectorXd* _g, const Eigen::VectorXd& _p) {
    buffer.assign(_p.data(), _p.data() + _p.size());
    neg_log_likelihood_gradient(&grad, buffer);
    *_g = Eigen::Map<const Eigen::VectorXd>(grad.data(), _p.size());
  };
  hyperopt::optimize::Settings settings;
  settings.converge_absolute_ = 1e-10;
  settings.converge_iterations_ = 100;
  settings.gradient_threshold_ = 1e-12;
  const auto method = params_.optimization_algorithm_ == "bfgs"
                          ? hyperopt::optimize::Method::kBfgs
                          : hyperopt::optimize::Method::kNelderMead;
  const auto result = hyperopt::optimize::minimize(
      problem,
      Eigen::Map<const Eigen::VectorXd>(start.data(),
                                        static_cast<Eigen::Index>(m)),
      settings, method);

  std::vector<double> fitted(result.x_.data(),
                             result.x_.data() + result.x_.size());
  // The state that prediction reads must belong to the fitted parameters,
  // not to whatever point the minimiser tried last.
  const double value = neg_log_likelihood(fitted);
  if (!aux_ok_ || !aux_params_ || *aux_params_ != fitted) {
    throw Error(
        "Unable to factorize the covariance matrix using Cholesky "
        "decomposition");
  }
  rescale_to_fit(mode, fitted, &aux_);
  // The rescaled state is no longer that of a likelihood evaluation.
  aux_params_.reset();
  aux_.fit_result_ = fitted;
  aux_.fit_value_ = value;
  aux_.fit_evaluations_ = result.func_evaluations_;
  aux_.fit_start_ = start;
  return fitted;
}

}  // namespace monitor::gaussian::gp
