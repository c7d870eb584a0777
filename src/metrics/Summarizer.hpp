// Summaries of columns for the charts of the web pages: histograms and category
// frequencies.
#ifndef METRICS_SUMMARIZER_HPP_
#define METRICS_SUMMARIZER_HPP_

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "helpers/Feature.hpp"
#include "strings/String.hpp"

namespace metrics {

/// Summaries of columns for the charts of the user interface: histograms of
/// numerical columns with average targets per bin, and frequencies (or
/// average targets) of the categories of string columns.
class Summarizer {
 public:
  using FeatureType = helpers::Feature<double, true>;

  /// Pearson correlation of every column with every target (population
  /// moments): "feature_correlations_", one array per column with one value
  /// per target; a value that is not finite is written as 0.
  static Poco::JSON::Object calculate_feature_correlations(
      const std::vector<FeatureType>& _features, std::size_t _nrows,
      std::size_t _ncols, const std::vector<const double*>& _targets);

  /// Histograms of the columns: "feature_densities_", "labels_" and
  /// "average_targets_" (an empty array without targets).
  static Poco::JSON::Object calculate_feature_plots(
      const std::vector<FeatureType>& _features, std::size_t _nrows,
      std::size_t _ncols, std::size_t _num_bins,
      const std::vector<const double*>& _targets);

  /// Frequencies of the categories, most frequent first: "labels_" and
  /// "data_".
  static Poco::JSON::Object calc_categorical_column_plot(
      std::size_t _num_bins, const std::vector<strings::String>& _values);

  /// Average targets of the categories, highest first:
  /// "accumulated_frequencies_" and "data_".
  static Poco::JSON::Object calc_categorical_column_plot(
      std::size_t _num_bins, const std::vector<strings::String>& _values,
      const std::vector<double>& _targets);

  /// The counts object from the ranked (category, count) pairs.
  static Poco::JSON::Object make_object(
      std::size_t _num_bins,
      const std::vector<std::pair<strings::String, std::int32_t>>& _ranked);

  /// The targets object from the ranked (count, average target) pairs.
  static Poco::JSON::Object make_object(
      std::size_t _num_bins,
      const std::vector<std::pair<double, double>>& _ranked);

  /// Finite minimum and maximum of each column.
  static void find_min_and_max(const std::vector<FeatureType>& _features,
                               std::size_t _nrows, std::size_t _ncols,
                               std::vector<double>* _minima,
                               std::vector<double>* _maxima);

  /// Step size and number of bins of each column.
  static void calculate_step_sizes_and_num_bins(
      const std::vector<double>& _minima, const std::vector<double>& _maxima,
      double _num_bins, std::vector<double>* _step_sizes,
      std::vector<std::size_t>* _actual_num_bins);

  /// The bin into which the value falls; the maximum goes into the last.
  static std::size_t identify_bin(std::size_t _num_bins, double _step_size,
                                  double _val, double _min);

 private:
  /// Fails on more than 100000 bins.
  static void check_num_bins(std::size_t _num_bins);

  /// NaN and infinities are written as 0.
  static double finite_or_zero(double _x);
};

}  // namespace metrics

#endif  // METRICS_SUMMARIZER_HPP_
