// The error metrics: cross entropy, mean absolute error, root mean squared
// error, R squared.
#include "metrics/ErrorMetrics.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "jsonutils/JSON.hpp"

namespace metrics {

namespace {

/// Sums a term over every row and target and divides by the row count; the
/// result is finished by _finish and put under _key.
template <class Term, class Finish>
Poco::JSON::Object mean_of(const MetricImpl& _impl, const std::string& _key,
                           const Term& _term, const Finish& _finish) {
  const auto nrows = _impl.nrows();
  const auto ntargets = _impl.ntargets();
  std::vector<double> sums(ntargets);
  // Column by column, each read through its data pointer once.
  for (std::size_t j = 0; j < ntargets; ++j) {
    const double* y = _impl.y_data(j);
    const double* yhat = _impl.yhat_data(j);
    double sum = 0.0;
    for (std::size_t r = 0; r < nrows; ++r) {
      sum += _term(y[r], yhat[r]);
    }
    sums[j] = sum;
  }
  // Without rows the division below is 0 / 0, and it is left to _finish what becomes of the NaN.
  const double count = static_cast<double>(nrows);
  for (auto& s : sums) {
    // Finishing comes after the division because a root has to be taken of the mean, not of the
    // sum: errors 3 and 4 give sqrt(25 / 2), about 3.54.
    s = _finish(s / count);
  }
  Poco::JSON::Object obj;
  obj.set(_key, jsonutils::JSON::vector_to_array_ptr(sums));
  return obj;
}

// Replaces NaN and both infinities by a marker that a cross entropy of predictions within [0, 1]
// cannot reach, as it is never negative.
double minus_one_unless_finite(const double _x) {
  return std::isfinite(_x) ? _x : -1.0;
}

}  // namespace

// A target 1 predicted as 0.8 adds 0.223, a target 0 predicted as 0.5 adds 0.693; their mean is
// 0.458. A single fully wrong prediction, such as 1 for target 0, adds infinity and so turns the
// result of its whole target column into -1.
Poco::JSON::Object CrossEntropy::score(Features _yhat, Features _y) {
  impl_.set(std::move(_yhat), std::move(_y));
  return mean_of(
      impl_, "cross_entropy_",
      [](const double _t, const double _p) {
        if (_t == 0.0) {
          return -std::log(1.0 - _p);
        }
        if (_t == 1.0) {
          return -std::log(_p);
        }
        // Also reached by a NaN target, which equals neither value. The exception leaves mean_of,
        // so no target gets a score.
        throw std::runtime_error(
            "Target must either be 0 or 1 for cross entropy score to work!");
      },
      minus_one_unless_finite);
}

Poco::JSON::Object MAE::score(Features _yhat, Features _y) {
  impl_.set(std::move(_yhat), std::move(_y));
  return mean_of(
      impl_, "mae_",
      [](const double _t, const double _p) { return std::abs(_t - _p); },
      [](const double _x) { return _x; });
}

Poco::JSON::Object RMSE::score(Features _yhat, Features _y) {
  impl_.set(std::move(_yhat), std::move(_y));
  return mean_of(
      impl_, "rmse_",
      [](const double _t, const double _p) { return (_t - _p) * (_t - _p); },
      [](const double _x) { return std::sqrt(_x); });
}

// One pass per target collects five sums, from which means, variances and covariance follow
// without reading the rows again.
Poco::JSON::Object RSquared::score(Features _yhat, Features _y) {
  impl_.set(std::move(_yhat), std::move(_y));

  const auto nrows = impl_.nrows();
  const auto t = impl_.ntargets();

  // Clears the sums of an earlier call. The sixth block of places holds the row count in its first
  // entry.
  sums_.assign(6 * t, 0.0);
  std::vector<double> values(t);

  for (std::size_t j = 0; j < t; ++j) {
    const double* yhat = impl_.yhat_data(j);
    const double* y = impl_.y_data(j);
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    for (std::size_t r = 0; r < nrows; ++r) {
      s0 += yhat[r];
      s1 += yhat[r] * yhat[r];
      s2 += y[r];
      s3 += y[r] * y[r];
      s4 += yhat[r] * y[r];
    }
    sums_[j] = s0;
    sums_[t + j] = s1;
    sums_[2 * t + j] = s2;
    sums_[3 * t + j] = s3;
    sums_[4 * t + j] = s4;
  }

  // Without targets sums_ is empty and has no place for the row count.
  if (t > 0) {
    sums_[5 * t] = static_cast<double>(nrows);
    const double m = sums_[5 * t];
    for (std::size_t j = 0; j < t; ++j) {
      const double a = sums_[j] / m;
      const double b = sums_[2 * t + j] / m;
      const double c = sums_[4 * t + j] / m;
      // Covariance as the mean of the products minus the product of the means. Predictions 1, 2, 3
      // with targets 2, 4, 6 give 28/3 - 2 * 4 = 4/3, and variances 2/3 and 8/3.
      const double cov = c - a * b;
      const double var_yhat = sums_[t + j] / m - a * a;
      const double var_y = sums_[3 * t + j] / m - b * b;
      // The example gives (16/9) / (16/9) = 1 although each prediction is half its target: the
      // score measures linear relation, not closeness. A variance of 0, or no rows, makes the
      // quotient non-finite and gives -1.
      values[j] = minus_one_unless_finite(cov * cov / (var_y * var_yhat));
    }
  }

  Poco::JSON::Object obj;
  obj.set("rsquared_", jsonutils::JSON::vector_to_array_ptr(values));
  return obj;
}

}  // namespace metrics
