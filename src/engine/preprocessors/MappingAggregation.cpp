// The aggregations of the targets that the mapping offers, numbered in
// alphabetical order of their names.

#include "engine/preprocessors/MappingAggregation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "debug/Assert.hpp"

namespace engine {
namespace preprocessors {
namespace {

// Turns a list of target values into one number for a chosen aggregation, with NaN standing for
// null on the way in and for "no result" on the way out. The entry point apply first builds the
// shared Moments, then either returns one of its fields or calls a helper that scans the values
// again. Helpers that sort or count drop the nulls first, because NaN would break the ordering of
// sort and map. No state is kept between calls. Names and enumerators are converted by position,
// so the two lists must stay in the same order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// What several aggregations share, computed once per call.
struct Moments {
  // For {1, 3, NaN}: m = 3, n = 2, sum = 4, mean = 2 and var = (1 + 1) / 2 = 1. The variance
  // divides by n, not n - 1. Without any non-null value, mean and var stay NaN while sum stays 0.
  explicit Moments(const std::vector<double>& _values) {
    m = _values.size();
    for (const double v : _values) {
      if (!std::isnan(v)) {
        sum += v;
        n += 1.0;
      }
    }
    mean = n > 0.0 ? sum / n : kNaN;
    if (n > 0.0) {
      double ss = 0.0;
      for (const double v : _values) {
        if (!std::isnan(v)) {
          ss += (v - mean) * (v - mean);
        }
      }
      var = ss / n;
    }
    // Equal values have no variance, whatever the rounding of their mean.
    double first = kNaN;
    // Compares each non-null value with the one before it, which is enough to show that all are
    // equal.
    bool equal = true;
    for (const double v : _values) {
      if (!std::isnan(v)) {
        equal = equal && (std::isnan(first) || v == first);
        first = v;
      }
    }
    if (n > 0.0 && equal) {
      var = 0.0;
    }
    // Unlike the check above, this one sees nulls. Lists of at most one value count as all equal,
    // even a single null.
    all_equal = true;
    for (const double v : _values) {
      // NaN compares unequal to everything, so a null makes it false.
      if (m > 1 && !(v == _values.front())) {
        all_equal = false;
        break;
      }
    }
  }

  std::size_t m = 0;
  double n = 0.0;
  double sum = 0.0;
  double mean = kNaN;
  double var = kNaN;
  bool all_equal = true;
};

// NaN has no place in the order that std::sort requires, so it must go before sorting.
std::vector<double> sorted_non_null(const std::vector<double>& _values) {
  std::vector<double> sorted;
  sorted.reserve(_values.size());
  for (const double v : _values) {
    if (!std::isnan(v)) {
      sorted.push_back(v);
    }
  }
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// Interpolates linearly between neighbours in the sorted values. For {10, 20, 30, 40} and 0.25, p
// = 3 * 0.25 = 0.75, so i = 0, f = 0.75 and the result is 0.25 * 10 + 0.75 * 20 = 17.5.
double quantile(const std::vector<double>& _values, const double _q) {
  const auto sorted = sorted_non_null(_values);
  const auto m = sorted.size();
  if (m == 0) {
    return kNaN;
  }
  const double p = static_cast<double>(m - 1) * _q;
  const auto i = static_cast<std::size_t>(p);
  // Keeps sorted[i + 1] within the list; a single value always ends here.
  if (i >= m - 1) {
    return sorted[m - 1];
  }
  const double f = p - static_cast<double>(i);
  return (1.0 - f) * sorted[i] + f * sorted[i + 1];
}

double median(const std::vector<double>& _values) {
  const auto sorted = sorted_non_null(_values);
  const auto m = sorted.size();
  if (m == 0) {
    return kNaN;
  }
  if (m % 2 == 1) {
    return sorted[m / 2];
  }
  // For four values these are indices 1 and 2, the middle pair.
  return (sorted[m / 2 - 1] + sorted[m / 2]) / 2.0;
}

double count_distinct(const std::vector<double>& _values) {
  std::unordered_set<double> set;
  for (const double v : _values) {
    if (!std::isnan(v)) {
      // Folds negative zero into zero so that both count as one value.
      set.insert(v == 0.0 ? 0.0 : v);
    }
  }
  return static_cast<double>(set.size());
}

double count_relative_to_mean(const std::vector<double>& _values,
                              const Moments& _mom, const bool _above) {
  // A rounded mean can differ from the values it comes from: three times 0.1 gives a mean slightly
  // above 0.1, and all three would count as below it.
  if (_mom.m == 0 || _mom.all_equal) {
    return 0.0;
  }
  double count = 0.0;
  for (const double v : _values) {
    // Comparisons with NaN are false, so nulls are not counted on either side.
    if (_above ? v > _mom.mean : v < _mom.mean) {
      count += 1.0;
    }
  }
  return count;
}

/// The standardised moment of the given order.
double moment(const std::vector<double>& _values, const Moments& _mom,
              const int _order) {
  if (_mom.n == 0.0) {
    return kNaN;
  }
  if (_mom.all_equal) {
    return 0.0;
  }
  // Uses the variance that divides by n. The fourth moment is returned without subtracting 3: {1,
  // 3} has z values -1 and 1, giving a skew of 0 and a kurtosis of 1.
  const double sd = std::sqrt(_mom.var);
  double result = 0.0;
  for (const double v : _values) {
    if (!std::isnan(v)) {
      const double z = (v - _mom.mean) / sd;
      result += _order == 3 ? z * z * z : z * z * z * z;
    }
  }
  return result / _mom.n;
}

// While the result is NaN, the first non-null value is taken whatever its size; without one, NaN
// is returned.
double extreme(const std::vector<double>& _values, const bool _max) {
  double result = kNaN;
  for (const double v : _values) {
    if (!std::isnan(v) &&
        (std::isnan(result) || (_max ? v > result : v < result))) {
      result = v;
    }
  }
  return result;
}

// Counts by exact equality, so {2, 5, 5, NaN} has two maxima. Without non-null values the count is
// 0, not NaN.
double num_extreme(const std::vector<double>& _values, const bool _max) {
  const double e = extreme(_values, _max);
  if (std::isnan(e)) {
    return 0.0;
  }
  return static_cast<double>(std::count(_values.begin(), _values.end(), e));
}

double mode(const std::vector<double>& _values) {
  std::map<double, std::size_t> counts;
  for (const double v : _values) {
    if (!std::isnan(v)) {
      ++counts[v];
    }
  }
  if (counts.empty()) {
    return kNaN;
  }
  double best = counts.begin()->first;
  std::size_t best_count = 0;
  for (const auto& [v, c] : counts) {
    // The map runs in ascending order and only a strictly higher count wins, so the smallest value
    // is returned on a tie: {3, 1, 3, 1} gives 1.
    if (c > best_count) {
      best = v;
      best_count = c;
    }
  }
  return best;
}

}  // namespace

MappingAggregation MappingAggregations::parse(const std::string& _name) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (_name == names_[i]) {
      return static_cast<MappingAggregation>(i);
    }
  }
  debug::Assert::throw_exception("Mapping: Unknown aggregation: '" + _name +
                                 "'");
}

std::string MappingAggregations::to_string(const MappingAggregation _agg) {
  // An enumerator outside the list makes at() throw std::out_of_range.
  return names_.at(static_cast<std::size_t>(_agg));
}

double MappingAggregations::apply(const MappingAggregation _agg,
                                  const std::vector<double>& _values) {
  const Moments mom(_values);

  switch (_agg) {
    case MappingAggregation::avg:
      return mom.mean;
    case MappingAggregation::count:
      return mom.n;
    case MappingAggregation::count_above_mean:
      return count_relative_to_mean(_values, mom, true);
    case MappingAggregation::count_below_mean:
      return count_relative_to_mean(_values, mom, false);
    case MappingAggregation::count_distinct:
      return count_distinct(_values);
    case MappingAggregation::count_distinct_over_count:
      // For {4, 4, 7} this is 2 / 3, and the case below gives 3 - 2 = 1.
      return mom.n == 0.0 ? kNaN : count_distinct(_values) / mom.n;
    case MappingAggregation::count_minus_count_distinct:
      return mom.n - count_distinct(_values);
    case MappingAggregation::kurtosis:
      return moment(_values, mom, 4);
    case MappingAggregation::max:
      return extreme(_values, true);
    case MappingAggregation::median:
      return median(_values);
    case MappingAggregation::min:
      return extreme(_values, false);
    case MappingAggregation::mode:
      return mode(_values);
    case MappingAggregation::num_max:
      return num_extreme(_values, true);
    case MappingAggregation::num_min:
      return num_extreme(_values, false);
    // The number is a percentage: q1 is the 1% quantile, and the first quartile is q25.
    case MappingAggregation::q1:
      return quantile(_values, 0.01);
    case MappingAggregation::q5:
      return quantile(_values, 0.05);
    case MappingAggregation::q10:
      return quantile(_values, 0.1);
    case MappingAggregation::q25:
      return quantile(_values, 0.25);
    case MappingAggregation::q75:
      return quantile(_values, 0.75);
    case MappingAggregation::q90:
      return quantile(_values, 0.9);
    case MappingAggregation::q95:
      return quantile(_values, 0.95);
    case MappingAggregation::q99:
      return quantile(_values, 0.99);
    case MappingAggregation::skew:
      return moment(_values, mom, 3);
    case MappingAggregation::stddev:
      return std::sqrt(mom.var);
    case MappingAggregation::sum:
      // With only nulls or no values this is 0, whereas the average is NaN.
      return mom.sum;
    case MappingAggregation::var:
      return mom.var;
    case MappingAggregation::variation_coefficient:
      // Divides the variance, not the standard deviation, by the mean; a zero mean gives NaN
      // instead of a division by zero.
      return (std::isnan(mom.mean) || mom.mean == 0.0) ? kNaN
                                                       : mom.var / mom.mean;
  }
  // Reached only by a value that is none of the enumerators.
  return kNaN;
}

}  // namespace preprocessors
}  // namespace engine
