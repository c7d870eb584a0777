// VAR, STDDEV and SKEW: sums of powers of values shifted per row.
#ifndef QUILLAN_AGGREGATIONS_MOMENTS_HPP_
#define QUILLAN_AGGREGATIONS_MOMENTS_HPP_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "quillan/aggregations/Workspace.hpp"

namespace quillan {
namespace aggregations {

/// Below this share of the shifted values' mean square (or of the mean
/// square of all the row's shifted values, whichever is larger) a variance
/// is taken for the rounding noise of the running sums: it is 0.
inline constexpr double kRelativeVarianceFloor = 1e-12;

/// VAR, STDDEV or SKEW from the count and the sums of the first, second and
/// third powers of values shifted by a reference; 0 where no value counts,
/// the variance vanishes or the result is not finite.
template <int kMoment>
double from_moments(const double _count, const long double _s1,
                    const long double _s2, const long double _s3,
                    const double _scale) {
  if (_count < 0.5) {
    return 0.0;
  }
  const long double n = _count;
  const long double mean = _s1 / n;
  const long double mean_square = _s2 / n;
  const long double var = mean_square - mean * mean;
  if (!(var > 0.0L) || var < kRelativeVarianceFloor *
                                 std::max<long double>(mean_square, _scale)) {
    return 0.0;
  }
  long double result = var;
  if constexpr (kMoment == 1) {
    result = std::sqrt(var);
  } else if constexpr (kMoment == 3) {
    const long double m3 =
        _s3 / n - 3.0L * mean * mean_square + 2.0L * mean * mean * mean;
    result = m3 / (var * std::sqrt(var));
  }
  const auto r = static_cast<double>(result);
  return std::isfinite(r) ? r : 0.0;
}

/// VAR (kMoment 2), STDDEV (1) and SKEW (3).
template <int kMoment>
struct MomentTraits {
  static constexpr Shape shape_ = Shape::moments;
  static constexpr int moment_ = kMoment;
  static constexpr Kind kind_ =
      kMoment == 1 ? Kind::stddev : (kMoment == 2 ? Kind::var : Kind::skew);

  /// Each row's values are shifted by the row's smallest value (which does
  /// not depend on the order of the matches), so that the sums of powers do
  /// not cancel for values far from 0.
  static void init(Workspace& _ws, const Iter _first, const Iter _last) {
    for (auto it = _first; it != _last; ++it) {
      auto& ref = _ws.reference[(*it)->ix_population_row];
      if (std::isnan(ref) || (*it)->value < ref) {
        ref = (*it)->value;
      }
    }
    std::vector<double> n(_ws.scale.size(), 0.0);
    for (auto it = _first; it != _last; ++it) {
      const auto r = (*it)->ix_population_row;
      const double d = (*it)->value - _ws.reference[r];
      _ws.scale[r] += d * d;
      n[r] += 1.0;
    }
    for (size_t r = 0; r < n.size(); ++r) {
      _ws.scale[r] = n[r] > 0.0 ? _ws.scale[r] / n[r] : 0.0;
    }
  }

  template <bool kActivate>
  [[gnu::always_inline]] static void step(Workspace& _ws, const size_t _r,
                                          const Match* _m) {
    const double shifted = _m->value - _ws.reference[_r];
    const double count = _ws.sums[_r].count + (kActivate ? 1.0 : -1.0);
    if (count < 0.5) {
      // No value is left: the sums are 0 exactly, not their rounding.
      _ws.sums[_r].count = 0.0;
      _ws.sum_shifted[_r] = 0.0L;
      _ws.sum_squared[_r] = 0.0L;
      _ws.sum_cubed[_r] = 0.0L;
      _ws.values[_r].yhat = 0.0;
      return;
    }
    const long double v = kActivate ? shifted : -shifted;
    const long double v2 = v * shifted;
    _ws.sums[_r].count = count;
    _ws.sum_shifted[_r] += v;
    _ws.sum_squared[_r] += v2;
    if constexpr (kMoment == 3) {
      _ws.sum_cubed[_r] += v2 * shifted;
    }
    _ws.values[_r].yhat =
        from_moments<kMoment>(count, _ws.sum_shifted[_r], _ws.sum_squared[_r],
                              _ws.sum_cubed[_r], _ws.scale[_r]);
  }

  /// The population moment over the kept values from scratch, of the
  /// values shifted by the reference as in the fit (for values close to
  /// each other far from 0 the shifted values are exact, and their mean is
  /// precise).
  static double from_kept(const double _reference, const double _scale,
                          std::vector<Kept>* _kept) {
    const auto& k = *_kept;
    const auto finite = [](const double _x) {
      return std::isfinite(_x) ? _x : 0.0;
    };
    const double dn = static_cast<double>(k.size());
    bool all_equal = true;
    double sum = 0.0;
    for (const auto& x : k) {
      all_equal = all_equal && x.value == k[0].value;
      sum += x.value - _reference;
    }
    if (all_equal) {
      return 0.0;
    }
    const double mean = sum / dn;
    double var = 0.0;
    double mean_square = 0.0;
    for (const auto& x : k) {
      const double s = x.value - _reference;
      const double d = s - mean;
      var += d * d / dn;
      mean_square += s * s / dn;
    }
    if (!(var > 0.0) ||
        var < kRelativeVarianceFloor * std::max(mean_square, _scale)) {
      return 0.0;
    }
    if constexpr (kMoment == 2) {
      return finite(var);
    }
    const double sd = std::sqrt(var);
    if constexpr (kMoment == 1) {
      return finite(sd);
    }
    double skew = 0.0;
    for (const auto& x : k) {
      const double t = (x.value - _reference - mean) / sd;
      skew += t * (t * t) / dn;
    }
    return finite(skew);
  }
};

using VarTraits = MomentTraits<2>;
using StddevTraits = MomentTraits<1>;
using SkewTraits = MomentTraits<3>;

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_MOMENTS_HPP_
