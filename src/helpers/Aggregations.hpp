#ifndef HELPERS_AGGREGATIONS_HPP_
#define HELPERS_AGGREGATIONS_HPP_

// The kernels of the aggregations: a range of values reduced to one number.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace helpers {

/// Kernels that reduce a range [first, last) to one number. Values are
/// doubles (NaN is a missing value), category codes are ints (negative is a
/// missing category), pairs are (t, v).
struct Aggregations {
  static constexpr double nan() {
    return std::numeric_limits<double>::quiet_NaN();
  }

  template <class IteratorType>
  static double avg(IteratorType _begin, IteratorType _end) {
    double sum = 0.0;
    double n = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      const double v = *it;
      if (!std::isnan(v)) {
        sum += v;
        n += 1.0;
      }
    }
    return n > 0.0 ? sum / n : nan();
  }

  template <class IteratorType>
  static double count(IteratorType _begin, IteratorType _end) {
    double n = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      if (!std::isnan(static_cast<double>(*it))) {
        n += 1.0;
      }
    }
    return n;
  }

  template <class IteratorType>
  static double count_distinct(IteratorType _begin, IteratorType _end) {
    using Value = std::remove_cv_t<
        std::remove_reference_t<decltype(*std::declval<IteratorType>())>>;
    if constexpr (std::is_integral_v<Value>) {
      std::unordered_set<Value> set;
      for (auto it = _begin; it != _end; ++it) {
        if (*it >= 0) {
          set.insert(*it);
        }
      }
      return static_cast<double>(set.size());
    } else {
      std::unordered_set<double> set;
      for (auto it = _begin; it != _end; ++it) {
        const double v = *it;
        if (!std::isnan(v)) {
          // 0.0 and -0.0 hash alike and compare equal.
          set.insert(v == 0.0 ? 0.0 : v);
        }
      }
      return static_cast<double>(set.size());
    }
  }

  template <class IteratorType>
  static double maximum(IteratorType _begin, IteratorType _end) {
    double result = nan();
    for (auto it = _begin; it != _end; ++it) {
      const double v = *it;
      if (!std::isnan(v) && (std::isnan(result) || v > result)) {
        result = v;
      }
    }
    return result;
  }

  template <class IteratorType>
  static double minimum(IteratorType _begin, IteratorType _end) {
    double result = nan();
    for (auto it = _begin; it != _end; ++it) {
      const double v = *it;
      if (!std::isnan(v) && (std::isnan(result) || v < result)) {
        result = v;
      }
    }
    return result;
  }

  template <class IteratorType>
  static double sum(IteratorType _begin, IteratorType _end) {
    double result = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      const double v = *it;
      if (!std::isnan(v)) {
        result += v;
      }
    }
    return result;
  }

  /// Population variance: each squared deviation is divided by n before it
  /// is added.
  template <class IteratorType>
  static double var(IteratorType _begin, IteratorType _end) {
    const double n = count(_begin, _end);
    if (n == 0.0) {
      return nan();
    }
    // Equal values have no variance, whatever the rounding of their mean.
    bool equal = true;
    double first = nan();
    for (auto it = _begin; it != _end && equal; ++it) {
      const double v = *it;
      if (!std::isnan(v)) {
        equal = std::isnan(first) || v == first;
        first = v;
      }
    }
    if (equal) {
      return 0.0;
    }
    const double m = sum(_begin, _end) / n;
    double result = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      const double v = *it;
      if (!std::isnan(v)) {
        result += (v - m) * (v - m) / n;
      }
    }
    return result;
  }

  template <class IteratorType>
  static double skew(IteratorType _begin, IteratorType _end) {
    const double n = count(_begin, _end);
    if (n == 0.0) {
      return nan();
    }
    if (std::distance(_begin, _end) == 1) {
      return 0.0;
    }
    // All-equal counts the missing values too (NaN equals nothing).
    const double first = *_begin;
    const bool all_equal = std::all_of(
        _begin, _end, [first](const double v) { return v == first; });
    if (all_equal) {
      return 0.0;
    }
    const double m = sum(_begin, _end) / n;
    const double s = std::sqrt(var(_begin, _end));
    if (s == 0.0) {
      // The valid values are equal but missing values lie among them: the
      // moment divides zero by a zero deviation, which has no value.
      return nan();
    }
    double result = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      const double v = *it;
      if (!std::isnan(v)) {
        const double z = (v - m) / s;
        result += z * z * z / n;
      }
    }
    return result;
  }

  template <class IteratorType>
  static double median(IteratorType _begin, IteratorType _end) {
    auto values = sorted_copy(_begin, _end);
    const auto n = values.size();
    if (n == 0) {
      return nan();
    }
    const auto k = n / 2;
    if (n % 2 == 1) {
      return values[k];
    }
    return (values[k] + values[k - 1]) * 0.5;
  }

  template <class IteratorType>
  static double quantile(const double _q, IteratorType _begin,
                         IteratorType _end) {
    auto values = sorted_copy(_begin, _end);
    const auto n = values.size();
    if (n == 0) {
      return nan();
    }
    const double p = static_cast<double>(n - 1) * _q;
    // Stay inside the range whatever the level.
    const double clamped = std::clamp(p, 0.0, static_cast<double>(n - 1));
    const auto i = static_cast<size_t>(clamped);
    if (i >= n - 1) {
      return values[n - 1];
    }
    const double f = clamped - static_cast<double>(i);
    return (1.0 - f) * values[i] + f * values[i + 1];
  }

  /// The most frequent valid value; the smallest among equally frequent ones.
  template <class IteratorType>
  static double mode(IteratorType _begin, IteratorType _end) {
    std::map<double, size_t> counts;
    for (auto it = _begin; it != _end; ++it) {
      const double v = *it;
      if (!std::isnan(v)) {
        ++counts[v];
      }
    }
    if (counts.empty()) {
      return nan();
    }
    double best = counts.begin()->first;
    size_t best_count = 0;
    for (const auto& [v, c] : counts) {
      if (c > best_count) {
        best = v;
        best_count = c;
      }
    }
    return best;
  }

  /// Exponentially weighted mean of v over (t, v) pairs; the weight halves
  /// every _half_life of t. A weight whose exponent lies below
  /// kLeastExponent is zero (as in the exported SQL). Where the newest
  /// pair's weight is not a normal double (over a thousand half-lives old),
  /// every weight is taken relative to it, so that the sums keep their
  /// precision: subnormal weights carry few bits, and the mean of a single
  /// value 1,074 half-lives old came out 2e-4 away from the value.
  template <class IteratorType>
  static double ewma(const double _half_life, IteratorType _begin,
                     IteratorType _end) {
    double newest = -std::numeric_limits<double>::infinity();
    for (auto it = _begin; it != _end; ++it) {
      if (!std::isnan(it->second)) {
        newest = std::max(newest, exponent(_half_life, it->first));
      }
    }
    const double shift =
        newest >= kLeastExponent &&
                std::exp(newest) < std::numeric_limits<double>::min()
            ? newest
            : 0.0;
    double w_sum = 0.0;
    double s = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      const double t = it->first;
      const double v = it->second;
      if (std::isnan(v)) {
        continue;
      }
      const double e = exponent(_half_life, t);
      if (e < kLeastExponent) {
        continue;
      }
      const double w = std::exp(e - shift);
      w_sum += w;
      s += w * v;
    }
    if (_begin == _end || w_sum == 0.0) {
      return nan();
    }
    return s / w_sum;
  }

  /// Below this exponent a weight is zero: e^-745.13 is about the half of
  /// the smallest subnormal double, where exp() rounds to zero.
  static constexpr double kLeastExponent = -745.13;

  /// The least-squares line through the (t, v) pairs, read at t = 0.
  template <class IteratorType>
  static double trend(IteratorType _begin, IteratorType _end) {
    double n_v = 0.0;
    double sum_v = 0.0;
    double n_t = 0.0;
    double sum_t = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      if (std::isnan(it->second)) {
        continue;
      }
      n_v += 1.0;
      sum_v += it->second;
      if (!std::isnan(it->first)) {
        n_t += 1.0;
        sum_t += it->first;
      }
    }
    if (n_v == 0.0) {
      return nan();
    }
    const double t_mean = n_t > 0.0 ? sum_t / n_t : nan();
    const double y_mean = sum_v / n_v;
    double stt = 0.0;
    double sty = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      if (std::isnan(it->second)) {
        continue;
      }
      const double dt = it->first - t_mean;
      stt += dt * dt;
      sty += (it->second - y_mean) * dt;
    }
    if (stt == 0.0) {
      return y_mean;
    }
    return y_mean - (sty / stt) * t_mean;
  }

  /// The weighted least-squares line through the (t, v) pairs, read at
  /// t = 0, with the weights of ewma.
  template <class IteratorType>
  static double ewma_trend(const double _half_life, IteratorType _begin,
                           IteratorType _end) {
    double w_sum = 0.0;
    bool any_valid = false;
    for (auto it = _begin; it != _end; ++it) {
      if (std::isnan(it->second)) {
        continue;
      }
      any_valid = true;
      const double w = weight(_half_life, it->first);
      if (!std::isnan(w)) {
        w_sum += w;
      }
    }
    if (!any_valid || w_sum == 0.0) {
      return nan();
    }
    double t_mean = 0.0;
    double y_mean = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      if (std::isnan(it->second)) {
        continue;
      }
      const double w = weight(_half_life, it->first);
      const double wt = w * it->first;
      const double wy = w * it->second;
      if (!std::isnan(wt)) {
        t_mean += wt;
      }
      if (!std::isnan(wy)) {
        y_mean += wy;
      }
    }
    t_mean /= w_sum;
    y_mean /= w_sum;
    double stt = 0.0;
    double sty = 0.0;
    for (auto it = _begin; it != _end; ++it) {
      if (std::isnan(it->second)) {
        continue;
      }
      const double w = weight(_half_life, it->first);
      const double dt = it->first - t_mean;
      const double a = w * dt * dt;
      const double b = w * (it->second - y_mean) * dt;
      if (!std::isnan(a)) {
        stt += a;
      }
      if (!std::isnan(b)) {
        sty += b;
      }
    }
    if (stt == 0.0) {
      return y_mean;
    }
    return y_mean - (sty / stt) * t_mean;
  }

  template <class IteratorType>
  static double assert_equal(IteratorType _begin, IteratorType _end) {
    if (_begin == _end) {
      return nan();
    }
    const double first = *_begin;
    for (auto it = _begin; it != _end; ++it) {
      const double v = *it;
      if (!(v == first)) {
        throw std::runtime_error("Values not equal: " + format(first) +
                                 " vs. " + format(v) + ".");
      }
    }
    return first;
  }

 private:
  static double weight(const double _half_life, const double _t) {
    return std::exp(exponent(_half_life, _t));
  }

  /// The natural logarithm of weight().
  static double exponent(const double _half_life, const double _t) {
    return _t * (-std::log(2.0)) / _half_life;
  }

  static std::string format(const double _v) {
    char buf[512];
    std::snprintf(buf, sizeof(buf), "%f", _v);
    return buf;
  }

  /// A sorted copy; NaN is ordered explicitly (last), so that the sort
  /// always sees a strict weak order.
  template <class IteratorType>
  static std::vector<double> sorted_copy(IteratorType _begin,
                                         IteratorType _end) {
    std::vector<double> values;
    for (auto it = _begin; it != _end; ++it) {
      values.push_back(static_cast<double>(*it));
    }
    std::sort(values.begin(), values.end(), [](const double a, const double b) {
      if (std::isnan(a)) {
        return false;
      }
      if (std::isnan(b)) {
        return true;
      }
      return a < b;
    });
    return values;
  }
};

}  // namespace helpers

#endif  // HELPERS_AGGREGATIONS_HPP_
