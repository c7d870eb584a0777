// The separable covariance functions of the Gaussian-process surrogate, each
// with its derivative by one length scale and by one coordinate of its first
// point.

#include "monitor/gaussian/Kernels.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace monitor::gaussian::kernels {

namespace {

// Each kernel family is computed along three routes: from two points and length scales, from
// absolute differences and reciprocal length scales, and for a whole batch of pairs at once. The
// batch route accumulates sums and products for the pairs, then hands any pair outside its numeric
// range to the single-pair function of the same family. The derivative functions take a covariance
// the caller already has and multiply it by a factor from one dimension, so they never loop over
// the dimensions. kernel_by_name bundles a family's five functions into one table. Nothing is
// shared between calls except constants.
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kSqrt5 = 2.23606797749979;
constexpr double kThird = 1.0 / 3.0;

// +1 when a > b, -1 otherwise (also for equal coordinates).
double sign(double _a, double _b) { return _a > _b ? 1.0 : -1.0; }

// Every family is the variance times the exponential of minus a sum of
// per-dimension terms, added in dimension order.
template <class Term>
double covariance(Values _p1, Values _p2, Values _par, double _vari,
                  Term _term) {
  double sum = 0.0;
  for (std::size_t i = 0; i < _p1.size(); ++i) {
    // The loop length comes from `_p1` alone, so `_p2` and `_par` must have at least as many
    // elements. Each term sees the distance in units of its own length scale, which must not be
    // zero.
    sum += _term(std::abs(_p1[i] - _p2[i]) / _par[i]);
  }
  return _vari * std::exp(-sum);
}

// The Matern families as the variance times exp(-sum s_i) times the product
// of their polynomial factors; the product is folded into a logarithm
// whenever it grows large, so that it never overflows.
template <class Factor>
double polynomial_covariance(Values _diffs, Values _inv_par, double _vari,
                             double _root, Factor _factor) {
  // Folding at 1e280 leaves room for one more factor of about 1e28 before doubles end near
  // 1.8e308.
  constexpr double kFold = 1e280;
  double sum = 0.0;
  double product = 1.0;
  double log_product = 0.0;
  for (std::size_t i = 0; i < _diffs.size(); ++i) {
    const double s = _root * _diffs[i] * _inv_par[i];
    sum += s;
    product *= _factor(s);
    if (product > kFold) {
      log_product += std::log(product);
      product = 1.0;
    }
  }
  // The logarithms are subtracted from the sum before the exponential, so a huge product never
  // meets an exponential that has already become zero. With one Matern 3/2 dimension and s = 1,
  // the product is 2 and the result is variance * exp(-(1 - 0.693)), about 0.736 * variance, which
  // equals 2 * exp(-1) * variance.
  return _vari * std::exp(-(sum - (log_product + std::log(product))));
}

// Beyond these the product of the Matern factors or the exponential leaves
// the range of doubles: such pairs take the pair function, which folds.
constexpr double kBatchFold = 1e280;
// exp(-700) is about 1e-304, still a normal double; a little further on the exponential loses
// precision and then becomes zero, even where a large product would bring the covariance back into
// range.
constexpr double kBatchMaxSum = 700.0;

// The sums (into `_work`) and, for the Matern families, the products of the
// polynomial factors (into `_out`) of every pair, dimension by dimension;
// then variance times exp(-sum) times product.
template <class Step>
void batch_covariances(const double* _diffs, std::size_t _count,
                       std::size_t _stride, std::size_t _dims,
                       const double* _inv_par, double _vari, double* _out,
                       double* _work, Step _step,
                       double (*_pair)(Values, Values, double)) {
  double* sum = _work;
  // The products build up in the output buffer itself and are replaced by covariances at the end,
  // so `_out`, `_work` and `_diffs` must not overlap.
  double* product = _out;
  std::fill(sum, sum + _count, 0.0);
  std::fill(product, product + _count, 1.0);
  for (std::size_t j = 0; j < _dims; ++j) {
    const double inv = _inv_par[j];
    // Differences of one dimension lie side by side, `_stride` apart from the next dimension's, so
    // `_stride` may exceed `_count` when only part of the pairs is wanted.
    const double* dj = _diffs + j * _stride;
    for (std::size_t p = 0; p < _count; ++p) {
      _step(dj[p] * inv, &sum[p], &product[p]);
    }
  }
  // Stays empty unless some pair needs the fallback, and is then reused for later ones.
  std::vector<double> gathered;
  for (std::size_t p = 0; p < _count; ++p) {
    // Both tests are false for NaN, and an overflowed product fails the second, so such pairs are
    // recomputed from their differences too. Families without a polynomial factor keep a product
    // of 1 and are decided by the sum alone.
    if (sum[p] < kBatchMaxSum && product[p] < kBatchFold) {
      product[p] = _vari * std::exp(-sum[p]) * product[p];
      continue;
    }
    gathered.resize(_dims);
    for (std::size_t j = 0; j < _dims; ++j) {
      // Collects one pair's differences from across the dimensions, since the pair function
      // expects them contiguous.
      gathered[j] = _diffs[j * _stride + p];
    }
    product[p] = _pair(gathered, Values(_inv_par, _dims), _vari);
  }
}

}  // namespace

void exponential_covariances_of_diffs(const double* _diffs, std::size_t _count,
                                      std::size_t _stride, std::size_t _dims,
                                      const double* _inv_par, double _vari,
                                      double* _out, double* _work) {
  // The step ignores the product, which stays at its starting 1.
  batch_covariances(
      _diffs, _count, _stride, _dims, _inv_par, _vari, _out, _work,
      [](double r, double* s, double*) { *s += r; },
      exponential_covariance_of_diffs);
}

void gaussian_covariances_of_diffs(const double* _diffs, std::size_t _count,
                                   std::size_t _stride, std::size_t _dims,
                                   const double* _inv_par, double _vari,
                                   double* _out, double* _work) {
  batch_covariances(
      _diffs, _count, _stride, _dims, _inv_par, _vari, _out, _work,
      [](double r, double* s, double*) { *s += 0.5 * r * r; },
      gaussian_covariance_of_diffs);
}

void matern32_covariances_of_diffs(const double* _diffs, std::size_t _count,
                                   std::size_t _stride, std::size_t _dims,
                                   const double* _inv_par, double _vari,
                                   double* _out, double* _work) {
  batch_covariances(
      _diffs, _count, _stride, _dims, _inv_par, _vari, _out, _work,
      [](double r, double* s, double* prod) {
        const double t = kSqrt3 * r;
        *s += t;
        *prod *= 1.0 + t;
      },
      matern32_covariance_of_diffs);
}

void matern52_covariances_of_diffs(const double* _diffs, std::size_t _count,
                                   std::size_t _stride, std::size_t _dims,
                                   const double* _inv_par, double _vari,
                                   double* _out, double* _work) {
  batch_covariances(
      _diffs, _count, _stride, _dims, _inv_par, _vari, _out, _work,
      [](double r, double* s, double* prod) {
        // Here `r` is already the difference times the reciprocal length scale. Multiplying by
        // kThird instead of dividing by 3 can change the last bits compared with the pair
        // function.
        const double t = kSqrt5 * r;
        *s += t;
        *prod *= 1.0 + t + t * t * kThird;
      },
      matern52_covariance_of_diffs);
}

// `_inv_par` holds reciprocals: a difference of 1 at length scale 2 is passed as 1 and 0.5, giving
// variance * exp(-0.5), about 0.607 * variance. Passing the length scale itself would go unnoticed
// and give a wrong value.
double exponential_covariance_of_diffs(Values _diffs, Values _inv_par,
                                       double _vari) {
  double sum = 0.0;
  for (std::size_t i = 0; i < _diffs.size(); ++i) {
    sum += _diffs[i] * _inv_par[i];
  }
  return _vari * std::exp(-sum);
}

double gaussian_covariance_of_diffs(Values _diffs, Values _inv_par,
                                    double _vari) {
  double sum = 0.0;
  for (std::size_t i = 0; i < _diffs.size(); ++i) {
    const double r = _diffs[i] * _inv_par[i];
    sum += 0.5 * r * r;
  }
  return _vari * std::exp(-sum);
}

double matern32_covariance_of_diffs(Values _diffs, Values _inv_par,
                                    double _vari) {
  return polynomial_covariance(_diffs, _inv_par, _vari, kSqrt3,
                               [](double s) { return 1.0 + s; });
}

double matern52_covariance_of_diffs(Values _diffs, Values _inv_par,
                                    double _vari) {
  return polynomial_covariance(_diffs, _inv_par, _vari, kSqrt5,
                               [](double s) { return 1.0 + s + s * s / 3.0; });
}

double exponential_covariance(Values _p1, Values _p2, Values _par,
                              double _vari) {
  return covariance(_p1, _p2, _par, _vari, [](double r) { return r; });
}

// Differentiating exp(-d / t) by t gives d / t^2 times the covariance; the other dimensions'
// factors are already inside `_cov`. With d = 2 and t = 2 the multiplier is 0.5.
double exponential_covariance_derivative_theta(Values _p1, Values _p2,
                                               Values _par, double _cov,
                                               std::size_t _dim) {
  const double t = _par[_dim];
  return _cov * std::abs(_p1[_dim] - _p2[_dim]) / (t * t);
}

// The kernel has a kink where the coordinates meet. There `sign` yields -1, so the result is +_cov
// / t, the slope on the side where `_p1` is the smaller.
double exponential_covariance_derivative_x(Values _p1, Values _p2, Values _par,
                                           double _cov, std::size_t _dim) {
  return -_cov * sign(_p1[_dim], _p2[_dim]) / _par[_dim];
}

double gaussian_covariance(Values _p1, Values _p2, Values _par, double _vari) {
  return covariance(_p1, _p2, _par, _vari,
                    [](double r) { return 0.5 * std::pow(r, 2.0); });
}

double gaussian_covariance_derivative_theta(Values _p1, Values _p2, Values _par,
                                            double _cov, std::size_t _dim) {
  const double diff = _p1[_dim] - _p2[_dim];
  const double t = _par[_dim];
  // From exp(-d^2 / (2 t^2)): d = 2 and t = 2 give a multiplier of 4 / 8 = 0.5.
  return _cov * diff * diff / (t * t * t);
}

double gaussian_covariance_derivative_x(Values _p1, Values _p2, Values _par,
                                        double _cov, std::size_t _dim) {
  const double t = _par[_dim];
  // Uses the signed difference, so it passes smoothly through zero at equal coordinates.
  return -_cov * (_p1[_dim] - _p2[_dim]) / (t * t);
}

double matern32_covariance(Values _p1, Values _p2, Values _par, double _vari) {
  return covariance(_p1, _p2, _par, _vari, [](double r) {
    const double s = r * kSqrt3;
    // Putting the factor (1 + s) into the exponent as -log(1 + s) lets the shared sum cover this
    // family: exp(-(s - log(1 + s))) is (1 + s) * exp(-s).
    return s - std::log(1.0 + s);
  });
}

double matern32_covariance_derivative_theta(Values _p1, Values _p2, Values _par,
                                            double _cov, std::size_t _dim) {
  const double t = _par[_dim];
  const double s = kSqrt3 * std::abs(_p1[_dim] - _p2[_dim]) / t;
  // The term s - log(1 + s) has slope s / (1 + s) in s, and s changes by -s / t per unit of t; the
  // two minus signs cancel, so a longer length scale never lowers the covariance.
  return s * s / (1.0 + s) / t * _cov;
}

double matern32_covariance_derivative_x(Values _p1, Values _p2, Values _par,
                                        double _cov, std::size_t _dim) {
  const double t = _par[_dim];
  const double s = kSqrt3 * std::abs(_p1[_dim] - _p2[_dim]) / t;
  // At equal coordinates s is 0, so the sign chosen for a tie has no effect, unlike in the
  // exponential family.
  return kSqrt3 * (-sign(_p1[_dim], _p2[_dim]) * s / (1.0 + s)) / t * _cov;
}

double matern52_covariance(Values _p1, Values _p2, Values _par, double _vari) {
  return covariance(_p1, _p2, _par, _vari, [](double r) {
    const double s = r * kSqrt5;
    return s - std::log(s * s / 3.0 + (1.0 + s));
  });
}

double matern52_covariance_derivative_theta(Values _p1, Values _p2, Values _par,
                                            double _cov, std::size_t _dim) {
  const double t = _par[_dim];
  const double s = kSqrt5 * std::abs(_p1[_dim] - _p2[_dim]) / t;
  const double s2 = s * s / 3.0;
  // Same chain rule as for Matern 3/2, with the slope s * (1 + s) / (3 * (1 + s + s^2 / 3)). For s
  // = 1 the multiplier is (2/3) / (7/3) / t, or 2 / (7 t).
  return _cov * ((1.0 + s) * s2 / (1.0 + s + s2) / t);
}

double matern52_covariance_derivative_x(Values _p1, Values _p2, Values _par,
                                        double _cov, std::size_t _dim) {
  const double t = _par[_dim];
  const double s = kSqrt5 * std::abs(_p1[_dim] - _p2[_dim]) / t;
  return kSqrt5 * (-(1.0 + s) * s * sign(_p1[_dim], _p2[_dim])) / 3.0 / t /
         (1.0 + s + s * s / 3.0) * _cov;
}

Kernel kernel_by_name(const std::string& _name) {
  if (_name == "exp") {
    // The initialisers must follow the field order of Kernel. The two derivatives share one
    // signature, so swapping them would still compile and yield wrong gradients.
    return {exponential_covariance, exponential_covariance_of_diffs,
            exponential_covariances_of_diffs,
            exponential_covariance_derivative_theta,
            exponential_covariance_derivative_x};
  }
  if (_name == "gauss") {
    return {gaussian_covariance, gaussian_covariance_of_diffs,
            gaussian_covariances_of_diffs, gaussian_covariance_derivative_theta,
            gaussian_covariance_derivative_x};
  }
  if (_name == "matern52") {
    return {matern52_covariance, matern52_covariance_of_diffs,
            matern52_covariances_of_diffs, matern52_covariance_derivative_theta,
            matern52_covariance_derivative_x};
  }
  return {matern32_covariance, matern32_covariance_of_diffs,
          matern32_covariances_of_diffs, matern32_covariance_derivative_theta,
          matern32_covariance_derivative_x};
}

}  // namespace monitor::gaussian::kernels
