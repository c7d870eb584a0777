// Summaries of columns for the charts of the web pages: histograms and category
// frequencies.
#include "metrics/Summarizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "jsonutils/JSON.hpp"

namespace metrics {

namespace {

/// Calls _bar(first, size) for each of the _num_bins bars that _n ranked
/// entries fall into, in order: consecutive entries, and the first
/// _n % _num_bins bars hold one entry more than the others.
template <class Bar>
void for_each_bar(const std::size_t _n, const std::size_t _num_bins,
                  const Bar& _bar) {
  // _num_bins must not be 0 here, which both make_object methods check first. With 7 entries and 3
  // bars, q is 2 and r is 1, so the bars hold 3, 2 and 2 entries and start at 0, 3 and 5.
  const auto q = _n / _num_bins;
  const auto r = _n % _num_bins;
  std::size_t first = 0;
  for (std::size_t b = 0; b < _num_bins; ++b) {
    const auto size = b < r ? q + 1 : q;
    _bar(first, size);
    first += size;
  }
}

}  // namespace

// ----------------------------------------------------------------------------

void Summarizer::check_num_bins(const std::size_t _num_bins) {
  // Exactly 100000 is still accepted. The callers check this before they allocate or count
  // anything.
  if (_num_bins > 100000) {
    throw std::runtime_error("Number of bins cannot be greater than 100000!");
  }
}

// ----------------------------------------------------------------------------

double Summarizer::finite_or_zero(const double _x) {
  return std::isfinite(_x) ? _x : 0.0;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object Summarizer::calculate_feature_correlations(
    const std::vector<FeatureType>& _features, const std::size_t _nrows,
    const std::size_t _ncols, const std::vector<const double*>& _targets) {
  const auto ntargets = _targets.size();
  const double n = static_cast<double>(_nrows);

  // The sums of the targets don't depend on the column, so they are taken once here rather than
  // again for every column. Each target pointer must give at least _nrows values.
  std::vector<double> target_sums(ntargets);
  std::vector<double> target_squares(ntargets);
  for (std::size_t t = 0; t < ntargets; ++t) {
    for (std::size_t i = 0; i < _nrows; ++i) {
      const double y = _targets[t][i];
      target_sums[t] += y;
      target_squares[t] += y * y;
    }
  }

  Poco::JSON::Array::Ptr correlations(new Poco::JSON::Array());
  for (std::size_t j = 0; j < _ncols; ++j) {
    // at() throws if _ncols is larger than the number of columns; the row loop below has no such
    // check, so each column needs _nrows values.
    const double* data = _features.at(j).data();
    double sum = 0.0;
    double squares = 0.0;
    for (std::size_t i = 0; i < _nrows; ++i) {
      sum += data[i];
      squares += data[i] * data[i];
    }
    std::vector<double> column(ntargets);
    for (std::size_t t = 0; t < ntargets; ++t) {
      double products = 0.0;
      for (std::size_t i = 0; i < _nrows; ++i) {
        products += data[i] * _targets[t][i];
      }
      // Worked example: for the column 1, 2, 3 and the target 2, 4, 6, mx is 2 and my is 4. The
      // covariance is 28/3 - 8 = 1.333 and v is 2.667 * 0.667 = 1.778, whose root is 1.333, so the
      // correlation is 1.
      const double mx = sum / n;
      const double my = target_sums[t] / n;
      const double cov = products / n - mx * my;
      const double v =
          (target_squares[t] / n - my * my) * (squares / n - mx * mx);
      // A constant column or target has no variance, and rounding can even push v slightly below
      // zero. The division or the root then gives a value that is not finite, which becomes 0. The
      // same happens with no rows, or with a NaN in the column or the target.
      column[t] = finite_or_zero(cov / std::sqrt(v));
    }
    correlations->add(jsonutils::JSON::vector_to_array_ptr(column));
  }

  Poco::JSON::Object obj;
  obj.set("feature_correlations_", correlations);
  return obj;
}

// ----------------------------------------------------------------------------

void Summarizer::find_min_and_max(const std::vector<FeatureType>& _features,
                                  const std::size_t _nrows,
                                  const std::size_t _ncols,
                                  std::vector<double>* _minima,
                                  std::vector<double>* _maxima) {
  // The start values are the wrong way round on purpose: any ordinary value replaces them, and a
  // column without rows or with only NaN keeps minimum > maximum, which the step size calculation
  // recognises as having no range.
  const double largest = std::numeric_limits<double>::max();
  _minima->assign(_ncols, largest);
  _maxima->assign(_ncols, -largest);
  for (std::size_t j = 0; j < _ncols; ++j) {
    const double* data = _features.at(j).data();
    for (std::size_t i = 0; i < _nrows; ++i) {
      const double v = data[i];
      // Comparisons with NaN are false, so NaN changes neither bound. The two tests are
      // independent because the first value usually has to set both.
      if (v < (*_minima)[j]) {
        (*_minima)[j] = v;
      }
      if (v > (*_maxima)[j]) {
        (*_maxima)[j] = v;
      }
    }
  }
}

// ----------------------------------------------------------------------------

void Summarizer::calculate_step_sizes_and_num_bins(
    const std::vector<double>& _minima, const std::vector<double>& _maxima,
    const double _num_bins, std::vector<double>* _step_sizes,
    std::vector<std::size_t>* _actual_num_bins) {
  // Zero bins is the result for every column skipped below; calculate_feature_plots then gives it
  // empty arrays, so the positions of the other columns don't shift.
  _step_sizes->assign(_minima.size(), 0.0);
  _actual_num_bins->assign(_minima.size(), 0);
  for (std::size_t j = 0; j < _minima.size(); ++j) {
    const double lo = _minima[j];
    const double hi = _maxima[j];
    // Written as a negated comparison so that NaN bounds are skipped too. A constant column also
    // ends here, having no width to divide.
    if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) {
      continue;
    }
    const double step = (hi - lo) / _num_bins;
    // Catches a range too wide for a double, a request for 0 bins, which divides to infinity, and
    // a range so small that the step rounds to 0.
    if (!std::isfinite(step) || step <= 0.0) {
      continue;
    }
    (*_step_sizes)[j] = step;
    (*_actual_num_bins)[j] = static_cast<std::size_t>((hi - lo) / step);
  }
}

// ----------------------------------------------------------------------------

std::size_t Summarizer::identify_bin(const std::size_t _num_bins,
                                     const double _step_size, const double _val,
                                     const double _min) {
  // _num_bins must be at least 1, or the subtraction in the return would wrap around. With minimum
  // 0, step 2 and 5 bins, the value 3 gives q = 1.5 and bin 1, while the maximum 10 gives q = 5
  // and is moved back to bin 4.
  const double q = (_val - _min) / _step_size;
  // The quotient is capped before the cast, since converting a double too large for the integer
  // type is undefined. A negative or NaN quotient fails the comparison and goes to bin 0.
  const auto k = q > 0.0 ? static_cast<std::size_t>(
                               std::min(q, static_cast<double>(_num_bins)))
                         : std::size_t(0);
  return k >= _num_bins ? _num_bins - 1 : k;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object Summarizer::calculate_feature_plots(
    const std::vector<FeatureType>& _features, const std::size_t _nrows,
    const std::size_t _ncols, const std::size_t _num_bins,
    const std::vector<const double*>& _targets) {
  check_num_bins(_num_bins);

  std::vector<double> minima;
  std::vector<double> maxima;
  find_min_and_max(_features, _nrows, _ncols, &minima, &maxima);

  std::vector<double> step_sizes;
  std::vector<std::size_t> num_bins;
  calculate_step_sizes_and_num_bins(
      minima, maxima, static_cast<double>(_num_bins), &step_sizes, &num_bins);

  Poco::JSON::Array densities;
  Poco::JSON::Array labels;
  Poco::JSON::Array average_targets;

  for (std::size_t j = 0; j < _ncols; ++j) {
    // The number of bins of this column, which can differ from _num_bins: it is 0 for a column
    // without a usable range. Bins must be sized and addressed with this number.
    const auto nb = num_bins[j];
    const double* data = _features.at(j).data();

    std::vector<std::int32_t> counts(nb, 0);
    std::vector<double> sums(nb, 0.0);
    std::vector<std::vector<double>> target_sums(_targets.size(),
                                                 std::vector<double>(nb, 0.0));
    // Counted apart from the densities: a row whose target is not finite still belongs to the
    // histogram, but must not enter the divisor of that target's average.
    std::vector<std::vector<double>> target_counts(
        _targets.size(), std::vector<double>(nb, 0.0));

    if (nb > 0) {
      for (std::size_t i = 0; i < _nrows; ++i) {
        const double v = data[i];
        // Skipped before identify_bin, which would otherwise put NaN into bin 0.
        if (!std::isfinite(v)) {
          continue;
        }
        const auto b = identify_bin(nb, step_sizes[j], v, minima[j]);
        ++counts[b];
        sums[b] += v;
        for (std::size_t t = 0; t < _targets.size(); ++t) {
          const double y = _targets[t][i];
          if (std::isfinite(y)) {
            target_sums[t][b] += y;
            target_counts[t][b] += 1.0;
          }
        }
      }
    }

    Poco::JSON::Array col_densities;
    Poco::JSON::Array col_labels;
    for (std::size_t b = 0; b < nb; ++b) {
      col_densities.add(counts[b]);
      // The label is the mean of the values in the bin, not its centre. Only an empty bin falls
      // back on the centre: with minimum 0 and step 2, an empty bin 1 is labelled 0 + 1.5 * 2 = 3.
      const double label =
          counts[b] > 0
              ? sums[b] / static_cast<double>(counts[b])
              : minima[j] + (static_cast<double>(b) + 0.5) * step_sizes[j];
      col_labels.add(finite_or_zero(label));
    }
    densities.add(col_densities);
    labels.add(col_labels);

    if (!_targets.empty()) {
      Poco::JSON::Array col_targets;
      for (std::size_t t = 0; t < _targets.size(); ++t) {
        Poco::JSON::Array per_bin;
        for (std::size_t b = 0; b < nb; ++b) {
          // A bin without any finite target is written as 0, so each target has exactly nb
          // averages, matching the labels.
          const double avg = target_counts[t][b] > 0.0
                                 ? target_sums[t][b] / target_counts[t][b]
                                 : 0.0;
          per_bin.add(finite_or_zero(avg));
        }
        col_targets.add(per_bin);
      }
      average_targets.add(col_targets);
    }
  }

  Poco::JSON::Object obj;
  obj.set("average_targets_", average_targets);
  obj.set("feature_densities_", densities);
  obj.set("labels_", labels);
  return obj;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object Summarizer::calc_categorical_column_plot(
    const std::size_t _num_bins, const std::vector<strings::String>& _values) {
  check_num_bins(_num_bins);

  // The vector keeps the categories in order of first appearance and the map only stores each
  // one's position in it. Iterating over the map instead would give an unspecified order.
  std::vector<std::pair<strings::String, std::int32_t>> ranked;
  std::unordered_map<strings::String, std::size_t, strings::StringHasher>
      positions;

  for (const auto& v : _values) {
    const auto it = positions.find(v);
    if (it == positions.end()) {
      positions.emplace(v, ranked.size());
      ranked.emplace_back(v, 1);
    } else {
      ++ranked[it->second].second;
    }
  }

  // A stable sort leaves equally frequent categories in order of first appearance, so the same
  // input always gives the same chart.
  std::stable_sort(
      ranked.begin(), ranked.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });

  return make_object(_num_bins, ranked);
}

// ----------------------------------------------------------------------------

Poco::JSON::Object Summarizer::calc_categorical_column_plot(
    const std::size_t _num_bins, const std::vector<strings::String>& _values,
    const std::vector<double>& _targets) {
  check_num_bins(_num_bins);

  std::vector<std::pair<double, double>> counts_and_sums;
  std::unordered_map<strings::String, std::size_t, strings::StringHasher>
      positions;

  // Rows beyond the shorter of the two vectors are ignored.
  const auto n = std::min(_values.size(), _targets.size());

  for (std::size_t i = 0; i < n; ++i) {
    const double y = _targets[i];
    // A category whose targets are all NaN or infinite is never entered, so each stored count is
    // at least 1 and the division below is defined.
    if (!std::isfinite(y)) {
      continue;
    }
    const auto it = positions.find(_values[i]);
    if (it == positions.end()) {
      positions.emplace(_values[i], counts_and_sums.size());
      counts_and_sums.emplace_back(1.0, y);
    } else {
      counts_and_sums[it->second].first += 1.0;
      counts_and_sums[it->second].second += y;
    }
  }

  std::vector<std::pair<double, double>> ranked;
  for (const auto& [count, sum] : counts_and_sums) {
    // The count is kept next to the average because make_object needs it as the weight when it
    // merges categories into bars.
    ranked.emplace_back(count, sum / count);
  }

  std::stable_sort(
      ranked.begin(), ranked.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });

  return make_object(_num_bins, ranked);
}

// ----------------------------------------------------------------------------

Poco::JSON::Object Summarizer::make_object(
    const std::size_t _num_bins,
    const std::vector<std::pair<strings::String, std::int32_t>>& _ranked) {
  if (_num_bins == 0) {
    throw std::runtime_error("Number of bins cannot be 0!");
  }

  Poco::JSON::Array labels;
  Poco::JSON::Array data;

  const auto n = _ranked.size();

  // With fewer categories than bins, each gets a bar of its own. From n equal to _num_bins on, the
  // other branch runs, where each bar holds at least one entry and the division by _size is
  // defined.
  if (n < _num_bins) {
    for (const auto& [category, count] : _ranked) {
      labels.add(category.is_null() ? std::string("NULL") : category.str());
      data.add(count);
    }
  } else {
    for_each_bar(n, _num_bins,
                 [&](const std::size_t _first, const std::size_t _size) {
                   double sum = 0.0;
                   for (auto k = _first; k < _first + _size; ++k) {
                     sum += static_cast<double>(_ranked[k].second);
                   }
                   // One label per bar keeps "labels_" and "data_" equally long. The value is the
                   // mean count per category, not the sum: counts 5, 3, 2, 2 in two bars give 4
                   // and 2.
                   labels.add(std::string());
                   data.add(sum / static_cast<double>(_size));
                 });
  }

  Poco::JSON::Object obj;
  obj.set("data_", data);
  obj.set("labels_", labels);
  return obj;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object Summarizer::make_object(
    const std::size_t _num_bins,
    const std::vector<std::pair<double, double>>& _ranked) {
  if (_num_bins == 0) {
    throw std::runtime_error("Number of bins cannot be 0!");
  }

  Poco::JSON::Array accumulated;
  Poco::JSON::Array data;

  const auto n = _ranked.size();

  // Runs on across the bars, so "accumulated_frequencies_" gives the rows covered up to and
  // including each bar, and its last element is the number of rows counted.
  double total = 0.0;

  if (n < _num_bins) {
    for (const auto& [count, avg] : _ranked) {
      total += count;
      accumulated.add(static_cast<std::int64_t>(total));
      data.add(finite_or_zero(avg));
    }
  } else {
    for_each_bar(
        n, _num_bins, [&](const std::size_t _first, const std::size_t _size) {
          double bar_count = 0.0;
          double bar_sum = 0.0;
          for (auto k = _first; k < _first + _size; ++k) {
            bar_count += _ranked[k].first;
            // Count times average restores the category's target sum, so larger categories weigh
            // more. Merging (3, 10) and (1, 2) gives (30 + 2) / 4 = 8, where a plain mean of the
            // averages would give 6.
            bar_sum += _ranked[k].first * _ranked[k].second;
          }
          total += bar_count;
          accumulated.add(static_cast<std::int64_t>(total));
          data.add(finite_or_zero(bar_count > 0.0 ? bar_sum / bar_count : 0.0));
        });
  }

  Poco::JSON::Object obj;
  obj.set("accumulated_frequencies_", accumulated);
  obj.set("data_", data);
  return obj;
}

// ----------------------------------------------------------------------------

}  // namespace metrics
