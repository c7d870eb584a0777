// The kernels that compute one feature for one population row from its matches:
// each extracts one number (or one (time stamp, value) pair) per taken match
// and reduces the list.

#include "kitespan/algorithm/Aggregator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "helpers/Aggregations.hpp"
#include "schema/enums/AggregationTable.hpp"

namespace kitespan {
namespace algorithm {
namespace {

using enums::DataUsed;
using schema::enums::Aggregation;
using schema::enums::aggregation_info;
using schema::enums::AggregationInput;

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

/// The share of the largest magnitudes (|min| + |max|) by which a value
/// must lie above or below the mean to count as such.
constexpr double kMeanMargin = 1e-10;

double mean_of(const double* _begin, const double* _end) {
  return helpers::Aggregations::avg(_begin, _end);
}

bool all_equal(const double* _begin, const double* _end) {
  for (auto it = _begin; it != _end; ++it) {
    if (*it != *_begin) {
      return false;
    }
  }
  return true;
}

/// Sum of z^_power / n with z the standardised value; 0 for one value or
/// equal values, NaN for none.
double standardized_moment(const double* _begin, const double* _end,
                           const int _power) {
  const auto n = static_cast<double>(_end - _begin);
  if (_begin == _end) {
    return nan_;
  }
  if (n == 1.0 || all_equal(_begin, _end)) {
    return 0.0;
  }
  const double m = mean_of(_begin, _end);
  const double sd = std::sqrt(helpers::Aggregations::var(_begin, _end));
  double result = 0.0;
  for (auto it = _begin; it != _end; ++it) {
    const double z = (*it - m) / sd;
    result += std::pow(z, _power) / n;
  }
  return result;
}

double count_relative_to_mean(const double* _begin, const double* _end,
                              const bool _above) {
  const auto n = _end - _begin;
  if (n < 2 || all_equal(_begin, _end)) {
    return 0.0;
  }
  // A value counts where it is farther from the mean than the rounding of
  // a sum can take it: the exported SQL sums in another order, and a value
  // equal to the mean must fall on the same side there.
  const double m = mean_of(_begin, _end);
  const auto [lo, hi] = std::minmax_element(_begin, _end);
  const double margin = kMeanMargin * (std::abs(*lo) + std::abs(*hi));
  double count = 0.0;
  for (auto it = _begin; it != _end; ++it) {
    if ((_above ? *it - m : m - *it) > margin) {
      count += 1.0;
    }
  }
  return count;
}

double quantile_level(const Aggregation _aggregation) {
  return aggregation_info(_aggregation).quantile;
}

/// The pair that wins by value (largest when _max), ties going to the
/// largest position when _prefer_large_position, else the smallest; the
/// first such pair in list order among exact ties.
const Aggregator::Pair* find_extreme(const Aggregator::Pair* _begin,
                                     const Aggregator::Pair* _end,
                                     const bool _max,
                                     const bool _prefer_large_position) {
  const Aggregator::Pair* best = _begin;
  for (auto it = _begin + 1; it < _end; ++it) {
    const bool better_value =
        _max ? it->second > best->second : it->second < best->second;
    const bool same_value = it->second == best->second;
    const bool better_position = _prefer_large_position
                                     ? it->first > best->first
                                     : it->first < best->first;
    if (better_value || (same_value && better_position)) {
      best = it;
    }
  }
  return best;
}

/// The aggregations that read the values in sorted order.
bool reads_sorted(const Aggregation _aggregation) {
  return aggregation_info(_aggregation).input ==
         AggregationInput::sorted_values;
}

/// The distinct valid values of a sorted list (NaN last); 0.0 and -0.0 are
/// one value.
double count_distinct_sorted(const std::vector<double>& _sorted) {
  double count = 0.0;
  for (size_t i = 0; i < _sorted.size() && !std::isnan(_sorted[i]); ++i) {
    if (i == 0 || _sorted[i] != _sorted[i - 1]) {
      count += 1.0;
    }
  }
  return count;
}

/// The aggregations of reads_sorted over the sorted copy of _values. They
/// give what helpers::Aggregations gives over _values, bit for bit: the same
/// sort of the same list, the same arithmetic; the mode of a list whose most
/// frequent value is zero is the zero (0.0 or -0.0) that comes first, as the
/// first one inserted is the key of an ordered map.
double aggregate_sorted(const std::vector<double>& _sorted,
                        const std::vector<double>& _values,
                        const Aggregation _aggregation) {
  const auto n = _sorted.size();
  switch (_aggregation) {
    case Aggregation::count_distinct:
      return count_distinct_sorted(_sorted);

    case Aggregation::count_distinct_over_count:
      return n == 0 ? nan_
                    : count_distinct_sorted(_sorted) / static_cast<double>(n);

    case Aggregation::count_minus_count_distinct:
      return static_cast<double>(n) - count_distinct_sorted(_sorted);

    case Aggregation::median: {
      if (n == 0) {
        return nan_;
      }
      const auto k = n / 2;
      if (n % 2 == 1) {
        return _sorted[k];
      }
      return (_sorted[k] + _sorted[k - 1]) * 0.5;
    }

    case Aggregation::mode: {
      double best = nan_;
      size_t best_count = 0;
      for (size_t i = 0; i < n && !std::isnan(_sorted[i]);) {
        size_t j = i + 1;
        while (j < n && _sorted[j] == _sorted[i]) {
          ++j;
        }
        if (j - i > best_count) {
          best = _sorted[i];
          best_count = j - i;
        }
        i = j;
      }
      if (best == 0.0) {
        for (const auto v : _values) {
          if (v == 0.0) {
            return v;
          }
        }
      }
      return best;
    }

    case Aggregation::q1:
    case Aggregation::q5:
    case Aggregation::q10:
    case Aggregation::q25:
    case Aggregation::q75:
    case Aggregation::q90:
    case Aggregation::q95:
    case Aggregation::q99: {
      if (n == 0) {
        return nan_;
      }
      const double p =
          static_cast<double>(n - 1) * quantile_level(_aggregation);
      const double clamped = std::clamp(p, 0.0, static_cast<double>(n - 1));
      const auto i = static_cast<size_t>(clamped);
      if (i >= n - 1) {
        return _sorted[n - 1];
      }
      const double f = clamped - static_cast<double>(i);
      return (1.0 - f) * _sorted[i] + f * _sorted[i + 1];
    }

    // The kinds that read the values as they come (reads_sorted answers
    // false): aggregate_values does not send them here.
    case Aggregation::avg:
    case Aggregation::avg_time_between:
    case Aggregation::count:
    case Aggregation::count_above_mean:
    case Aggregation::count_below_mean:
    case Aggregation::ewma_1s:
    case Aggregation::ewma_1m:
    case Aggregation::ewma_1h:
    case Aggregation::ewma_1d:
    case Aggregation::ewma_7d:
    case Aggregation::ewma_30d:
    case Aggregation::ewma_90d:
    case Aggregation::ewma_365d:
    case Aggregation::ewma_trend_1s:
    case Aggregation::ewma_trend_1m:
    case Aggregation::ewma_trend_1h:
    case Aggregation::ewma_trend_1d:
    case Aggregation::ewma_trend_7d:
    case Aggregation::ewma_trend_30d:
    case Aggregation::ewma_trend_90d:
    case Aggregation::ewma_trend_365d:
    case Aggregation::first:
    case Aggregation::kurtosis:
    case Aggregation::last:
    case Aggregation::max:
    case Aggregation::min:
    case Aggregation::num_max:
    case Aggregation::num_min:
    case Aggregation::skew:
    case Aggregation::stddev:
    case Aggregation::sum:
    case Aggregation::time_since_first_maximum:
    case Aggregation::time_since_first_minimum:
    case Aggregation::time_since_last_maximum:
    case Aggregation::time_since_last_minimum:
    case Aggregation::trend:
    case Aggregation::var:
    case Aggregation::variation_coefficient:
      break;
  }
  return Aggregator::aggregate_numerical_range(
      _values.data(), _values.data() + _values.size(), _aggregation);
}

}  // namespace

bool Aggregator::is_time_based(const Aggregation _aggregation) {
  return aggregation_info(_aggregation).input == AggregationInput::time_stamped;
}

double Aggregator::half_life(const Aggregation _aggregation) {
  return aggregation_info(_aggregation).half_life;
}

// One sorted copy per extraction serves every aggregation that reads the
// values in order (without it each would sort, count or hash its own copy,
// allocating on every row).
double Aggregator::aggregate_values(Memoization* _cache,
                                    const Aggregation _aggregation) {
  auto& values = _cache->values_;
  if (!reads_sorted(_aggregation)) {
    return Aggregator::aggregate_numerical_range(
        values.data(), values.data() + values.size(), _aggregation);
  }
  auto& sorted = _cache->sorted_;
  if (!_cache->sorted_valid_) {
    sorted.assign(values.begin(), values.end());
    // Without NaN the plain order decides every comparison as the NaN-aware
    // one does, so the sort makes the same moves, only faster.
    if (std::none_of(sorted.begin(), sorted.end(),
                     [](const double x) { return std::isnan(x); })) {
      std::sort(sorted.begin(), sorted.end());
    } else {
      std::sort(sorted.begin(), sorted.end(),
                [](const double a, const double b) {
                  if (std::isnan(a)) {
                    return false;
                  }
                  if (std::isnan(b)) {
                    return true;
                  }
                  return a < b;
                });
    }
    _cache->sorted_valid_ = true;
  }
  return aggregate_sorted(sorted, values, _aggregation);
}

double Aggregator::aggregate_numerical_range(const double* _begin,
                                             const double* _end,
                                             const Aggregation _aggregation) {
  const auto n = static_cast<double>(_end - _begin);
  const bool empty = _begin == _end;

  switch (_aggregation) {
    case Aggregation::avg:
      return mean_of(_begin, _end);

    case Aggregation::avg_time_between: {
      if (n <= 1.0) {
        return 0.0;
      }
      const auto [lo, hi] = std::minmax_element(_begin, _end);
      return (*hi - *lo) / (n - 1.0);
    }

    case Aggregation::count:
      return n;

    case Aggregation::count_above_mean:
      return count_relative_to_mean(_begin, _end, true);

    case Aggregation::count_below_mean:
      return count_relative_to_mean(_begin, _end, false);

    case Aggregation::count_distinct:
      return helpers::Aggregations::count_distinct(_begin, _end);

    case Aggregation::count_distinct_over_count:
      return empty ? nan_
                   : helpers::Aggregations::count_distinct(_begin, _end) / n;

    case Aggregation::count_minus_count_distinct:
      return n - helpers::Aggregations::count_distinct(_begin, _end);

    case Aggregation::kurtosis:
      return standardized_moment(_begin, _end, 4);

    case Aggregation::max:
      return empty ? nan_ : *std::max_element(_begin, _end);

    case Aggregation::median:
      return helpers::Aggregations::median(_begin, _end);

    case Aggregation::min:
      return empty ? nan_ : *std::min_element(_begin, _end);

    case Aggregation::mode:
      return helpers::Aggregations::mode(_begin, _end);

    case Aggregation::num_max: {
      if (empty) {
        return 0.0;
      }
      const double m = *std::max_element(_begin, _end);
      return static_cast<double>(std::count(_begin, _end, m));
    }

    case Aggregation::num_min: {
      if (empty) {
        return 0.0;
      }
      const double m = *std::min_element(_begin, _end);
      return static_cast<double>(std::count(_begin, _end, m));
    }

    case Aggregation::q1:
    case Aggregation::q5:
    case Aggregation::q10:
    case Aggregation::q25:
    case Aggregation::q75:
    case Aggregation::q90:
    case Aggregation::q95:
    case Aggregation::q99:
      return helpers::Aggregations::quantile(quantile_level(_aggregation),
                                             _begin, _end);

    case Aggregation::skew:
      return standardized_moment(_begin, _end, 3);

    case Aggregation::stddev:
      return empty ? nan_ : std::sqrt(helpers::Aggregations::var(_begin, _end));

    case Aggregation::sum: {
      double s = 0.0;
      for (auto it = _begin; it != _end; ++it) {
        s += *it;
      }
      return s;
    }

    case Aggregation::var:
      return empty ? nan_ : helpers::Aggregations::var(_begin, _end);

    case Aggregation::variation_coefficient: {
      if (empty) {
        return nan_;
      }
      const double m = mean_of(_begin, _end);
      if (m == 0.0 || std::isnan(m)) {
        return nan_;
      }
      return helpers::Aggregations::var(_begin, _end) / m;
    }

    // The kinds of (time stamp, value) pairs (aggregate_first_last).
    case Aggregation::ewma_1s:
    case Aggregation::ewma_1m:
    case Aggregation::ewma_1h:
    case Aggregation::ewma_1d:
    case Aggregation::ewma_7d:
    case Aggregation::ewma_30d:
    case Aggregation::ewma_90d:
    case Aggregation::ewma_365d:
    case Aggregation::ewma_trend_1s:
    case Aggregation::ewma_trend_1m:
    case Aggregation::ewma_trend_1h:
    case Aggregation::ewma_trend_1d:
    case Aggregation::ewma_trend_7d:
    case Aggregation::ewma_trend_30d:
    case Aggregation::ewma_trend_90d:
    case Aggregation::ewma_trend_365d:
    case Aggregation::first:
    case Aggregation::last:
    case Aggregation::time_since_first_maximum:
    case Aggregation::time_since_first_minimum:
    case Aggregation::time_since_last_maximum:
    case Aggregation::time_since_last_minimum:
    case Aggregation::trend:
      break;
  }
  return 0.0;
}

double Aggregator::aggregate_first_last(const Pair* _begin, const Pair* _end,
                                        const Aggregation _aggregation) {
  if (_begin == _end) {
    return 0.0;
  }

  switch (_aggregation) {
    case Aggregation::first: {
      const Pair* best = _begin;
      for (auto it = _begin + 1; it < _end; ++it) {
        if (it->first < best->first) {
          best = it;
        }
      }
      return best->second;
    }

    case Aggregation::last: {
      // The matches stand in the peripheral table's row order: among equal
      // time stamps LAST takes the last row, as FIRST takes the first (the
      // order the exported SQL sorts by, and Quillan's).
      const Pair* best = _begin;
      for (auto it = _begin + 1; it < _end; ++it) {
        if (it->first >= best->first) {
          best = it;
        }
      }
      return best->second;
    }

    case Aggregation::ewma_1s:
    case Aggregation::ewma_1m:
    case Aggregation::ewma_1h:
    case Aggregation::ewma_1d:
    case Aggregation::ewma_7d:
    case Aggregation::ewma_30d:
    case Aggregation::ewma_90d:
    case Aggregation::ewma_365d:
      return helpers::Aggregations::ewma(half_life(_aggregation), _begin, _end);

    case Aggregation::time_since_first_maximum:
      return find_extreme(_begin, _end, true, true)->first;

    case Aggregation::time_since_first_minimum:
      return find_extreme(_begin, _end, false, true)->first;

    case Aggregation::time_since_last_maximum:
      return find_extreme(_begin, _end, true, false)->first;

    case Aggregation::time_since_last_minimum:
      return find_extreme(_begin, _end, false, false)->first;

    case Aggregation::trend:
      return helpers::Aggregations::trend(_begin, _end);

    // The other kinds: plain values (aggregate_numerical_range) and the
    // trends, which have no name.
    case Aggregation::avg:
    case Aggregation::avg_time_between:
    case Aggregation::count:
    case Aggregation::count_above_mean:
    case Aggregation::count_below_mean:
    case Aggregation::count_distinct:
    case Aggregation::count_distinct_over_count:
    case Aggregation::count_minus_count_distinct:
    case Aggregation::ewma_trend_1s:
    case Aggregation::ewma_trend_1m:
    case Aggregation::ewma_trend_1h:
    case Aggregation::ewma_trend_1d:
    case Aggregation::ewma_trend_7d:
    case Aggregation::ewma_trend_30d:
    case Aggregation::ewma_trend_90d:
    case Aggregation::ewma_trend_365d:
    case Aggregation::kurtosis:
    case Aggregation::max:
    case Aggregation::median:
    case Aggregation::min:
    case Aggregation::mode:
    case Aggregation::num_max:
    case Aggregation::num_min:
    case Aggregation::q1:
    case Aggregation::q5:
    case Aggregation::q10:
    case Aggregation::q25:
    case Aggregation::q75:
    case Aggregation::q90:
    case Aggregation::q95:
    case Aggregation::q99:
    case Aggregation::skew:
    case Aggregation::stddev:
    case Aggregation::sum:
    case Aggregation::var:
    case Aggregation::variation_coefficient:
      break;
  }
  return 0.0;
}

template <class ValueFn>
double Aggregator::apply_kernel(const helpers::DataFrame& _population,
                                const helpers::DataFrame& _peripheral,
                                const Matches& _matches,
                                const Condition& _condition,
                                const containers::AbstractFeature& _feature,
                                const fct::Ref<Memoization>& _cache,
                                const ValueFn& _value, const bool _filter) {
  const bool has_conditions = !_feature.conditions_.empty();
  auto& cache = *_cache;
  using Kind = Memoization::Extraction;

  if (!is_time_based(_feature.aggregation_)) {
    if (!Memoization::matches(cache.values_key_, Kind::values,
                              cache.values_kind_, _feature)) {
      cache.values_.clear();
      for (const auto& m : _matches) {
        if (has_conditions && !_condition(m)) {
          continue;
        }
        const double v = _value(m);
        if (_filter && !is_not_nan_or_inf(v)) {
          continue;
        }
        cache.values_.push_back(v);
      }
      cache.values_key_ = _feature;
      cache.values_kind_ = Kind::values;
      cache.sorted_valid_ = false;
    }
    return aggregate_values(&cache, _feature.aggregation_);
  }

  if (!cache.pairs_key_ || !cache.pairs_key_->same_input(_feature)) {
    cache.pairs_.clear();
    const auto& ts = _peripheral.time_stamps.at(0);
    for (const auto& m : _matches) {
      if (has_conditions && !_condition(m)) {
        continue;
      }
      const double v = _value(m);
      if (_filter && !is_not_nan_or_inf(v)) {
        continue;
      }
      cache.pairs_.emplace_back(ts[m.ix_input], v);
    }
    cache.pairs_key_ = _feature;
  }

  const auto* begin = cache.pairs_.data();
  const auto* end = begin + cache.pairs_.size();

  if (_feature.aggregation_ == schema::enums::Aggregation::first ||
      _feature.aggregation_ == schema::enums::Aggregation::last) {
    return aggregate_first_last(begin, end, _feature.aggregation_);
  }

  if (begin == end) {
    return 0.0;
  }

  const double t = _population.time_stamps.at(0)[_matches.front().ix_output];
  cache.ages_.clear();
  for (auto it = begin; it != end; ++it) {
    cache.ages_.emplace_back(t - it->first, it->second);
  }
  return aggregate_first_last(cache.ages_.data(),
                              cache.ages_.data() + cache.ages_.size(),
                              _feature.aggregation_);
}

double Aggregator::apply_categorical_column(
    const helpers::DataFrame& _peripheral, const Matches& _matches,
    const Condition& _condition, const containers::AbstractFeature& _feature) {
  const auto& col = _peripheral.categoricals.at(_feature.input_col_);
  const bool has_conditions = !_feature.conditions_.empty();
  std::unordered_set<std::int32_t> distinct;
  double n = 0.0;
  for (const auto& m : _matches) {
    if (has_conditions && !_condition(m)) {
      continue;
    }
    const auto code = col[m.ix_input];
    if (code < 0) {
      continue;
    }
    n += 1.0;
    distinct.insert(code);
  }
  const auto d = static_cast<double>(distinct.size());
  switch (_feature.aggregation_) {
    case schema::enums::Aggregation::count_distinct:
      return d;
    case schema::enums::Aggregation::count_minus_count_distinct:
      return n - d;
    // A categorical column is aggregated only by its distinct counts.
    case schema::enums::Aggregation::avg:
    case schema::enums::Aggregation::avg_time_between:
    case schema::enums::Aggregation::count:
    case schema::enums::Aggregation::count_above_mean:
    case schema::enums::Aggregation::count_below_mean:
    case schema::enums::Aggregation::count_distinct_over_count:
    case schema::enums::Aggregation::ewma_1s:
    case schema::enums::Aggregation::ewma_1m:
    case schema::enums::Aggregation::ewma_1h:
    case schema::enums::Aggregation::ewma_1d:
    case schema::enums::Aggregation::ewma_7d:
    case schema::enums::Aggregation::ewma_30d:
    case schema::enums::Aggregation::ewma_90d:
    case schema::enums::Aggregation::ewma_365d:
    case schema::enums::Aggregation::ewma_trend_1s:
    case schema::enums::Aggregation::ewma_trend_1m:
    case schema::enums::Aggregation::ewma_trend_1h:
    case schema::enums::Aggregation::ewma_trend_1d:
    case schema::enums::Aggregation::ewma_trend_7d:
    case schema::enums::Aggregation::ewma_trend_30d:
    case schema::enums::Aggregation::ewma_trend_90d:
    case schema::enums::Aggregation::ewma_trend_365d:
    case schema::enums::Aggregation::first:
    case schema::enums::Aggregation::kurtosis:
    case schema::enums::Aggregation::last:
    case schema::enums::Aggregation::max:
    case schema::enums::Aggregation::median:
    case schema::enums::Aggregation::min:
    case schema::enums::Aggregation::mode:
    case schema::enums::Aggregation::num_max:
    case schema::enums::Aggregation::num_min:
    case schema::enums::Aggregation::q1:
    case schema::enums::Aggregation::q5:
    case schema::enums::Aggregation::q10:
    case schema::enums::Aggregation::q25:
    case schema::enums::Aggregation::q75:
    case schema::enums::Aggregation::q90:
    case schema::enums::Aggregation::q95:
    case schema::enums::Aggregation::q99:
    case schema::enums::Aggregation::skew:
    case schema::enums::Aggregation::stddev:
    case schema::enums::Aggregation::sum:
    case schema::enums::Aggregation::time_since_first_maximum:
    case schema::enums::Aggregation::time_since_first_minimum:
    case schema::enums::Aggregation::time_since_last_maximum:
    case schema::enums::Aggregation::time_since_last_minimum:
    case schema::enums::Aggregation::trend:
    case schema::enums::Aggregation::var:
    case schema::enums::Aggregation::variation_coefficient:
      break;
  }
  return 0.0;
}

double Aggregator::apply_not_applicable(
    const helpers::DataFrame& _peripheral, const Matches& _matches,
    const Condition& _condition, const containers::AbstractFeature& _feature,
    const fct::Ref<Memoization>& _cache) {
  using Kind = Memoization::Extraction;
  const bool is_count =
      _feature.aggregation_ == schema::enums::Aggregation::count;
  const auto kind = is_count ? Kind::zeros : Kind::time_stamps;
  const bool has_conditions = !_feature.conditions_.empty();
  auto& cache = *_cache;

  if (!Memoization::matches(cache.values_key_, kind, cache.values_kind_,
                            _feature)) {
    cache.values_.clear();
    for (const auto& m : _matches) {
      if (has_conditions && !_condition(m)) {
        continue;
      }
      if (is_count) {
        cache.values_.push_back(0.0);
        continue;
      }
      const double t = _peripheral.time_stamps.at(0)[m.ix_input];
      if (is_not_nan_or_inf(t)) {
        cache.values_.push_back(t);
      }
    }
    cache.values_key_ = _feature;
    cache.values_kind_ = kind;
    cache.sorted_valid_ = false;
  }

  return aggregate_values(&cache, _feature.aggregation_);
}

double Aggregator::apply_aggregation(
    const helpers::DataFrame& _population,
    const helpers::DataFrame& _peripheral,
    const std::optional<helpers::Features>& _subfeatures,
    const Matches& _matches, const Condition& _condition,
    const containers::AbstractFeature& _feature,
    const fct::Ref<Memoization>& _cache) {
  const auto ix = _feature.input_col_;
  const auto ox = _feature.output_col_;

  // "AVG TIME BETWEEN" is the mean gap between the matched rows, whatever
  // data the feature names: the exported SQL measures it on the peripheral
  // time stamps of every row that the join and the conditions leave, value
  // or no value. Reducing the feature's values instead would give the
  // spread of the values (1 / (n - 1) for a category's indicators).
  if (_feature.aggregation_ == Aggregation::avg_time_between &&
      _feature.data_used_ != DataUsed::lag &&
      _feature.data_used_ <= DataUsed::text) {
    return apply_not_applicable(_peripheral, _matches, _condition, _feature,
                                _cache);
  }

  switch (_feature.data_used_) {
    case DataUsed::categorical: {
      if (_feature.categorical_value_ < 0) {
        return apply_categorical_column(_peripheral, _matches, _condition,
                                        _feature);
      }
      const auto& col = _peripheral.categoricals.at(ix);
      const auto c = _feature.categorical_value_;
      return apply_kernel(
          _population, _peripheral, _matches, _condition, _feature, _cache,
          [&col, c](const containers::Match& m) {
            return col[m.ix_input] == c ? 1.0 : 0.0;
          },
          false);
    }

    case DataUsed::discrete: {
      const auto& col = _peripheral.discretes.at(ix);
      return apply_kernel(
          _population, _peripheral, _matches, _condition, _feature, _cache,
          [&col](const containers::Match& m) { return col[m.ix_input]; }, true);
    }

    case DataUsed::numerical: {
      const auto& col = _peripheral.numericals.at(ix);
      return apply_kernel(
          _population, _peripheral, _matches, _condition, _feature, _cache,
          [&col](const containers::Match& m) { return col[m.ix_input]; }, true);
    }

    case DataUsed::na:
      return apply_not_applicable(_peripheral, _matches, _condition, _feature,
                                  _cache);

    case DataUsed::same_units_categorical: {
      // Two null categories are never equal, as in the exported SQL.
      const auto& out = _population.categoricals.at(ox);
      const auto& in = _peripheral.categoricals.at(ix);
      return apply_kernel(
          _population, _peripheral, _matches, _condition, _feature, _cache,
          [&out, &in](const containers::Match& m) {
            const auto p = out[m.ix_output];
            return (p >= 0 && p == in[m.ix_input]) ? 1.0 : 0.0;
          },
          false);
    }

    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts: {
      const auto& out = _population.discretes.at(ox);
      const auto& in = _peripheral.discretes.at(ix);
      return apply_kernel(
          _population, _peripheral, _matches, _condition, _feature, _cache,
          [&out, &in](const containers::Match& m) {
            return out[m.ix_output] - in[m.ix_input];
          },
          true);
    }

    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts: {
      const auto& out = _population.numericals.at(ox);
      const auto& in = _peripheral.numericals.at(ix);
      return apply_kernel(
          _population, _peripheral, _matches, _condition, _feature, _cache,
          [&out, &in](const containers::Match& m) {
            return out[m.ix_output] - in[m.ix_input];
          },
          true);
    }

    case DataUsed::subfeatures: {
      if (!_subfeatures || ix >= _subfeatures->size()) {
        throw std::out_of_range(
            "KiteSpan: subfeature " + std::to_string(ix) + " requested, but " +
            std::to_string(_subfeatures ? _subfeatures->size() : 0) +
            " subfeature columns exist.");
      }
      const auto& col = (*_subfeatures)[ix];
      return apply_kernel(
          _population, _peripheral, _matches, _condition, _feature, _cache,
          [&col](const containers::Match& m) { return col[m.ix_input]; }, true);
    }

    case DataUsed::text: {
      if (ix >= _peripheral.word_indices.size() ||
          !_peripheral.word_indices[ix]) {
        throw std::out_of_range(
            "KiteSpan: text column " + std::to_string(ix) + " requested, but " +
            std::to_string(_peripheral.word_indices.size()) +
            " word indices exist.");
      }
      const auto& index = _peripheral.word_indices[ix];
      const auto word = _feature.categorical_value_;
      return apply_kernel(
          _population, _peripheral, _matches, _condition, _feature, _cache,
          [&index, word](const containers::Match& m) {
            for (const auto w : index->range(m.ix_input)) {
              if (w == word) {
                return 1.0;
              }
              if (w > word) {
                break;
              }
            }
            return 0.0;
          },
          false);
    }

    default:
      return 0.0;
  }
}

}  // namespace algorithm
}  // namespace kitespan
