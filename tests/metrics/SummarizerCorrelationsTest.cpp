// Tests of summarizer correlations: hand worked column against target; no
// targets and non finite values.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "metrics/Summarizer.hpp"
#include "metrics/MetricsTestSupport.hpp"

namespace {

using metrics_test::columns;
using metrics_test::inner;

TEST(SummarizerCorrelations, HandWorkedColumnAgainstTarget) {
  const auto features = columns({{1, 2, 3, 4}, {2, 2, 2, 2}});
  const std::vector<double> target = {1, 3, 2, 5};
  const auto corr = metrics::Summarizer::calculate_feature_correlations(
      features, 4, 2, {target.data()});
  // The deviations from the means give 5.5 / sqrt(5 * 8.75) = 0.83152.
  EXPECT_NEAR(inner(corr, "feature_correlations_", 0).at(0), 0.8315218406202999,
              1e-12);
  // A constant column has no variance: its correlation is written as 0.
  EXPECT_EQ(inner(corr, "feature_correlations_", 1), std::vector<double>{0.0});

  // Written to text and parsed back because the plots hold their arrays by value, while Poco's
  // getArray finds arrays held by pointer, which is what the parser makes.
  const auto plots = *jsonutils::JSON::parse_object(
      jsonutils::JSON::stringify(metrics::Summarizer::calculate_feature_plots(
          features, 4, 2, 3, {target.data()})));
  const auto averages = plots.getArray("average_targets_");
  const auto first = jsonutils::JSON::array_to_vector<double>(
      averages->getArray(0)->getArray(0));
  EXPECT_EQ(first, (std::vector<double>{1, 3, 3.5}));
  // The constant column spans no range to divide into bins. It keeps its place with one array per
  // target, but that array is empty, as are its densities.
  EXPECT_EQ(averages->getArray(1)->size(), 1u);
  EXPECT_EQ(averages->getArray(1)->getArray(0)->size(), 0u);
  EXPECT_EQ(inner(plots, "feature_densities_", 1).size(), 0u);
}

TEST(SummarizerCorrelations, NoTargetsAndNonFiniteValues) {
  const auto features =
      columns({{1, 2, std::numeric_limits<double>::quiet_NaN()}});
  // Without targets each column still gets its array, with nothing in it.
  const auto none =
      metrics::Summarizer::calculate_feature_correlations(features, 3, 1, {});
  EXPECT_TRUE(inner(none, "feature_correlations_", 0).empty());
  const std::vector<double> target = {1, 2, 3};
  const auto nan = metrics::Summarizer::calculate_feature_correlations(
      features, 3, 1, {target.data()});
  // One NaN spoils the sums of the whole column. JSON has no NaN, so 0 is written, the same value
  // a constant column gets.
  EXPECT_EQ(inner(nan, "feature_correlations_", 0), std::vector<double>{0.0});
}

}  // namespace
