// The score of a candidate: its squared correlation with each target over the
// sampled rows, averaged over the targets whose score is a number.

#include "kitespan/algorithm/RSquared.hpp"

#include <cmath>
#include <limits>

#include "multithreading/WorkerPool.hpp"

namespace kitespan {
namespace algorithm {

// Scores features by their squared correlation with the targets. calculate takes the means and
// variances of the targets once, then scores each feature against them through calc_for_feature
// and calc_for_target, serially or on the worker pool. The moments of targets and features alike
// come from mean_and_var, which leaves NaN out of its sum and count: the values 1, NaN and 3 give
// mean 2 and variance 1. A NaN score means that no number came out, and the average over the
// targets passes over it.
template <class Column>
std::pair<double, double> RSquared::mean_and_var(const Column& _col,
                                                 const Rows& _rows) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  double n = 0.0;
  for (const auto r : _rows) {
    const double v = _col[r];
    if (!std::isnan(v)) {
      sum += v;
      n += 1.0;
    }
  }
  if (n == 0.0) {
    return {nan, nan};
  }
  const double mean = sum / n;
  double var = 0.0;
  for (const auto r : _rows) {
    const double v = _col[r];
    if (!std::isnan(v)) {
      var += (v - mean) * (v - mean) / n;
    }
  }
  return {mean, var};
}

std::vector<double> RSquared::calculate(const Targets& _targets,
                                        const helpers::Features& _features,
                                        const Rows& _rows,
                                        const size_t _num_threads) {
  const auto means = calc_mean_targets(_targets, _rows);
  const auto vars = calc_var_targets(_targets, _rows);
  // The vector has its full size before scoring starts, so concurrent calls of score write to
  // separate elements and never move the storage.
  std::vector<double> result(_features.size());
  const auto score = [&](const size_t _i) {
    result[_i] = calc_for_feature(means, vars, _targets, _features[_i], _rows);
  };
  if (_num_threads <= 1 || _features.size() <= 1) {
    for (size_t i = 0; i < _features.size(); ++i) {
      score(i);
    }
    return result;
  }
  multithreading::WorkerPool::instance().run(_features.size(), score,
                                             _num_threads);
  return result;
}

std::vector<double> RSquared::calc_mean_targets(const Targets& _targets,
                                                const Rows& _rows) {
  std::vector<double> result;
  for (const auto& t : _targets) {
    result.push_back(mean_and_var(t, _rows).first);
  }
  return result;
}

std::vector<double> RSquared::calc_var_targets(const Targets& _targets,
                                               const Rows& _rows) {
  std::vector<double> result;
  for (const auto& t : _targets) {
    result.push_back(mean_and_var(t, _rows).second);
  }
  return result;
}

double RSquared::calc_for_feature(
    const std::vector<double>& _mean_targets,
    const std::vector<double>& _var_targets, const Targets& _targets,
    const helpers::Feature<double, false>& _feature, const Rows& _rows) {
  double sum = 0.0;
  double n = 0.0;
  for (size_t i = 0; i < _targets.size(); ++i) {
    const double r = calc_for_target(_mean_targets.at(i), _var_targets.at(i),
                                     _targets[i], _feature, _rows);
    // Scores of 0.5, NaN and 0.1 average to 0.3. A constant target scores 0.0, not NaN, so it
    // still counts and lowers the average.
    if (!std::isnan(r)) {
      sum += r;
      n += 1.0;
    }
  }
  return n > 0.0 ? sum / n : std::numeric_limits<double>::quiet_NaN();
}

double RSquared::calc_for_target(
    const double _mean_y, const double _var_y,
    const helpers::Column<double>& _target,
    const helpers::Feature<double, false>& _feature, const Rows& _rows) {
  // Zero variance has to be caught before the division at the end. A NaN variance compares unequal
  // to zero, so it passes this check and carries into the product.
  if (_var_y == 0.0) {
    return 0.0;
  }
  const auto [mean_x, var_x] = mean_and_var(_feature, _rows);
  if (var_x == 0.0) {
    return 0.0;
  }
  double cov = 0.0;
  for (const auto r : _rows) {
    // NaN is not skipped here: one missing value at a sampled row makes the covariance NaN, and
    // the score with it.
    cov += (_feature[r] - mean_x) * (_target[r] - _mean_y);
  }
  cov /= static_cast<double>(_rows.size());
  // For x = 1, 2, 3 and y = 2, 4, 6 the covariance is 4/3 and the variances are 2/3 and 8/3, so
  // the factors 2 and 0.5 give 1.
  return (cov / var_x) * (cov / _var_y);
}

}  // namespace algorithm
}  // namespace kitespan
