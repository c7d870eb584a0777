// The fit of the Gaussian process: kernel parameters by maximum likelihood.
#include <algorithm>
#include <cmath>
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

  hyperopt::sampling::Box box;
  for (std::size_t j = 0; j < d; ++j) {
    double lo = design_[j];
    double hi = design_[j];
    for (std::size_t i = 1; i < n; ++i) {
      const double v = design_[i * d + j];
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

  std::vector<double> alpha0;
  if (noisy || nugget) {
    const auto f = trend_matrix();
    const Eigen::Map<const Eigen::VectorXd> y(response_.data(),
                                              static_cast<Eigen::Index>(n));
    const Eigen::VectorXd beta = linear_regression(f, y);
    const double v = sample_variance(y - f * beta);

    // Every pair of evaluations, in the order (0,1), (0,2), ..., (n-2,n-1).
    std::vector<double> dx;
    std::vector<double> dy;
    for (std::size_t a = 0; a + 1 < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        double sq = 0.0;
        for (std::size_t j = 0; j < d; ++j) {
          const double diff = design_[a * d + j] - design_[b * d + j];
          sq += diff * diff;
        }
        dx.push_back(std::sqrt(sq));
        dy.push_back(std::abs(response_[a] - response_[b]));
      }
    }
    std::vector<double> sorted = dx;
    std::sort(sorted.begin(), sorted.end());
    const double h = static_cast<double>(n) * static_cast<double>(n - 1);
    const double q1 = quantile(sorted, std::max(std::min(0.5, 100.0 / h), 0.1));
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t l = 0; l < dx.size(); ++l) {
      if (dx[l] >= q1) {
        sum += dy[l] * dy[l];
        ++count;
      }
    }
    const double v_tot = 0.5 * sum / static_cast<double>(count);

    double v_f = 0.0;
    if (nugget) {
      v_f = std::max(v_tot, v);
    } else {
      std::vector<double> a(n);
      for (std::size_t i = 0; i < n; ++i) {
        a[i] = noise_of(i);
      }
      double mu_a = 0.0;
      for (const double ai : a) {
        mu_a += ai;
      }
      mu_a /= static_cast<double>(n);
      const double v1 = v - mu_a <= 1e-10 ? v / 2.0 : v - mu_a;
      // The pair indicators are reused cyclically over the entries of the
      // averaged noise matrix, walked row by row.
      const auto e = dx.size();
      double retained = 0.0;
      std::size_t kept = 0;
      for (std::size_t j = 0; j < n * n; ++j) {
        if (dx[j % e] > q1) {
          retained += (a[j / n] + a[j % n]) / 2.0;
          ++kept;
        }
      }
      const double mu_c = retained / static_cast<double>(kept);
      const double v2 = v_tot - mu_c <= 1e-10 ? v_tot / 2.0 : v_tot - mu_c;
      v_f = (v1 + v2) / 2.0;
    }
    // With few evaluations (two in "Noisy") or constant scores the interval
    // is not finite or empty: the spread of the scores replaces it.
    if (!std::isfinite(v_f) || !(v_f > 0.0)) {
      const double spread = sample_variance(y);
      v_f = std::isfinite(spread) && spread > 0.0 ? spread : 1.0;
    }
    box.emplace_back(0.5 * v_f, 1.5 * v_f);

    if (nugget) {
      const double q2 =
          quantile(sorted, std::max(std::min(0.5, 20.0 / h), 0.01));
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
        const double u = linear_regression(x, yy)[0];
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
          params_.optimization_burn_in_algorithm_, _seed,
          kBurnInAlgorithmChoiceError);
      Eigen::MatrixXd pairs(rows, 2);
      angles.sample(&pairs);
      alpha0.resize(static_cast<std::size_t>(rows));
      for (Eigen::Index i = 0; i < rows; ++i) {
        const double rho = std::sqrt(2.0 * pairs(i, 1));
        const double sn = rho * std::sin(pairs(i, 0));
        const double cs = rho * std::cos(pairs(i, 0));
        alpha0[static_cast<std::size_t>(i)] = sn * sn / (cs * cs + sn * sn);
      }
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

  // The rows are scanned in order until B of them have a finite
  // likelihood. Large problems compute the values of a batch of rows on a
  // few threads, each in a workspace of its own; the rule that picks the
  // start is applied to the batch in row order, so the result is that of
  // the plain scan.
  aux_.fit_result_.reset();
  const auto dd = static_cast<double>(d);
  const auto nn = static_cast<double>(n);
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
  std::vector<double> start(m, 0.0);
  std::int64_t valid = 0;
  for (Eigen::Index first = 0; first < draws.rows() && valid < b;
       first += batch) {
    const auto count = std::min(batch, draws.rows() - first);
    const auto work = [&](std::size_t _t) {
      for (Eigen::Index i = static_cast<Eigen::Index>(_t); i < count;
           i += static_cast<Eigen::Index>(threads)) {
        values[static_cast<std::size_t>(i)] =
            scan_value(row_of(first + i), &workspaces[_t]);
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
        start = row_of(first + i);
      }
      ++valid;
    }
  }
  if (valid < b) {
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
  if (mode == kNoiseFree || mode == kNuggetEstimation) {
    const double s =
        std::sqrt(mode == kNoiseFree ? aux_.sigma2_ : aux_.total_variance_);
    aux_.t_ *= s;
    aux_.z_ /= s;
    aux_.x_ /= s;
    aux_.m_ /= s;
    if (mode == kNuggetEstimation) {
      aux_.alpha_ = fitted.back();
      aux_.sigma2_ = aux_.total_variance_ * aux_.alpha_;
      aux_.nugget_ = (1.0 - aux_.alpha_) * aux_.total_variance_;
    }
  } else {
    aux_.sigma2_ = fitted.back();
  }
  // The rescaled state is no longer that of a likelihood evaluation.
  aux_params_.reset();
  aux_.fit_result_ = fitted;
  aux_.fit_value_ = value;
  aux_.fit_evaluations_ = result.func_evaluations_;
  aux_.fit_start_ = start;
  return fitted;
}

}  // namespace monitor::gaussian::gp
