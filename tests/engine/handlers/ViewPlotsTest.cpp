// Tests of view plots: histogram; categorical counts; categorical targets.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "metrics/Summarizer.hpp"

namespace {

using metrics::Summarizer;

// Runs the values through calculate_feature_plots as one feature column and returns compact JSON,
// so that a test compares bins, labels and target averages in a single string. The values are
// copied into a shared vector, but target is passed as a bare pointer without a length: it must
// outlive the call and hold one entry per value.
std::string plot(const std::vector<double>& values, std::size_t bins,
                 const std::vector<double>* target = nullptr) {
  auto vec = std::make_shared<std::vector<double>>(values);
  std::vector<Summarizer::FeatureType> features = {
      Summarizer::FeatureType(vec)};
  std::vector<const double*> targets;
  if (target) {
    targets.push_back(target->data());
  }
  return jsonutils::JSON::stringify(Summarizer::calculate_feature_plots(
      features, values.size(), 1, bins, targets));
}

// A null pointer becomes a default-constructed String, so a test can put a missing cell next to an
// empty text.
std::vector<strings::String> strs(const std::vector<const char*>& v) {
  std::vector<strings::String> out;
  for (const auto* s : v) {
    out.push_back(s ? strings::String(s) : strings::String());
  }
  return out;
}

TEST(ViewPlots, Histogram) {
  // The range 1 to 4 gives three bins of width 1. The maximum 4 joins 3 in the last bin, which
  // therefore counts 2 and is labelled with their mean, 3.5.
  EXPECT_EQ(
      plot({1, 2, 3, 4}, 3),
      R"({"average_targets_":[],"feature_densities_":[[1,1,2]],"labels_":[[1,2,3.5]]})");
  // The NaN belongs to value 3: it is left out of the last bin's average, which stays 1, while its
  // row still counts in the density.
  const std::vector<double> y = {1, 0, NAN, 1};
  EXPECT_EQ(
      plot({1, 2, 3, 4}, 3, &y),
      R"({"average_targets_":[[[1,0,1]]],"feature_densities_":[[1,1,2]],"labels_":[[1,2,3.5]]})");
  // Equal values span no range and give no bins; the feature and its target keep their places as
  // empty arrays.
  EXPECT_EQ(
      plot({2, 2, 2, 2}, 3, &y),
      R"({"average_targets_":[[[]]],"feature_densities_":[[]],"labels_":[[]]})");
  // One infinite value leaves the whole feature without bins.
  EXPECT_EQ(
      plot({1, INFINITY, 3}, 3),
      R"({"average_targets_":[],"feature_densities_":[[]],"labels_":[[]]})");
  // An empty middle bin gets its midpoint; NaN rows are not counted.
  EXPECT_EQ(
      plot({0, NAN, 3}, 3),
      R"({"average_targets_":[],"feature_densities_":[[1,0,1]],"labels_":[[0,1.5,3]]})");
  EXPECT_NO_THROW(plot({1, 2}, 100000));
  EXPECT_THROW(plot({1, 2}, 100001), std::runtime_error);
}

TEST(ViewPlots, CategoricalCounts) {
  // Counts 5, 4, 3, 2, 1 in two bars.
  std::vector<const char*> v;
  const std::vector<std::pair<const char*, int>> counts = {
      {"a", 5}, {"b", 4}, {"c", 3}, {"d", 2}, {"e", 1}};
  for (const auto& [s, n] : counts) {
    for (int i = 0; i < n; ++i) {
      v.push_back(s);
    }
  }
  // The bars take three and two categories: (5 + 4 + 3) / 3 = 4 and (2 + 1) / 2 = 1.5. Bars of
  // several categories have empty labels.
  EXPECT_EQ(jsonutils::JSON::stringify(
                Summarizer::calc_categorical_column_plot(2, strs(v))),
            R"({"data_":[4,1.5],"labels_":["",""]})");
  EXPECT_EQ(jsonutils::JSON::stringify(Summarizer::calc_categorical_column_plot(
                10, strs({"x", "y", "x", "z", "x", "y"}))),
            R"({"data_":[3,2,1],"labels_":["x","y","z"]})");
  // A missing cell and an empty text are counted together as NULL.
  EXPECT_EQ(jsonutils::JSON::stringify(Summarizer::calc_categorical_column_plot(
                10, strs({nullptr, ""}))),
            R"({"data_":[2],"labels_":["NULL"]})");
  EXPECT_THROW(Summarizer::calc_categorical_column_plot(0, strs({"x"})),
               std::runtime_error);
  try {
    Summarizer::calc_categorical_column_plot(100001, strs({"x"}));
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "Number of bins cannot be greater than 100000!");
  }
}

TEST(ViewPlots, CategoricalTargets) {
  const auto values = strs({"A", "B", "A", "B", "C", "C"});
  // The NaN drops the second C, so the accumulated frequencies end at 5 for six rows.
  const std::vector<double> targets = {1, 0, 1, 1, 0, NAN};
  EXPECT_EQ(jsonutils::JSON::stringify(
                Summarizer::calc_categorical_column_plot(10, values, targets)),
            R"({"accumulated_frequencies_":[2,4,5],"data_":[1,0.5,0]})");
  // Three categories in two bars: the first bar holds A and B.
  EXPECT_EQ(jsonutils::JSON::stringify(
                Summarizer::calc_categorical_column_plot(2, values, targets)),
            R"({"accumulated_frequencies_":[4,5],"data_":[0.75,0]})");
  EXPECT_EQ(jsonutils::JSON::stringify(Summarizer::calc_categorical_column_plot(
                10, std::vector<strings::String>(), std::vector<double>())),
            R"({"accumulated_frequencies_":[],"data_":[]})");
  try {
    Summarizer::calc_categorical_column_plot(0, values, targets);
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "Number of bins cannot be 0!");
  }
}

}  // namespace
