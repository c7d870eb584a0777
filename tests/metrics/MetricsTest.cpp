// Tests of metrics: names are exact; hand worked curve; edge cases.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "metrics/AUC.hpp"
#include "metrics/MetricParser.hpp"
#include "metrics/Scorer.hpp"
#include "metrics/MetricsTestSupport.hpp"

namespace {

using metrics_test::columns;
using metrics_test::inner;
using metrics_test::numbers;

// Outer vectors are targets, inner ones are rows. Each call parses the name into a metric of its
// own, so no state passes between cases.
Poco::JSON::Object score(const std::string& _name,
                         const std::vector<std::vector<double>>& _yhat,
                         const std::vector<std::vector<double>>& _y) {
  return metrics::MetricParser::parse(_name)->score(columns(_yhat),
                                                    columns(_y));
}

void expect_near(const std::vector<double>& _actual,
                 const std::vector<double>& _expected) {
  // The assertion leaves this helper on a size mismatch, which keeps the loop from reading past
  // the shorter vector.
  ASSERT_EQ(_actual.size(), _expected.size());
  for (size_t i = 0; i < _actual.size(); ++i) {
    EXPECT_NEAR(_actual[i], _expected[i], 1e-12) << "at " << i;
  }
}

void expect_error(const std::function<void()>& _f,
                  const std::string& _message) {
  try {
    _f();
    // FAIL records the failure and returns instead of throwing, so the handler below does not see
    // it.
    FAIL() << "expected: " << _message;
  } catch (const std::exception& e) {
    // Comparing with a std::string compares the text, and the whole message has to match, not just
    // a part.
    EXPECT_EQ(e.what(), _message);
  }
}

TEST(MetricParser, NamesAreExact) {
  EXPECT_NO_THROW(metrics::MetricParser::parse("auc_"));
  // Neither a change of case nor a missing underscore is forgiven, and the empty name gets the
  // same message with nothing between the quotes.
  for (const std::string name : {"AUC_", "auc", ""}) {
    expect_error([&] { metrics::MetricParser::parse(name); },
                 "Metric of type '" + name + "' not known!");
  }
}

// The hand-worked classification case: five rows.
TEST(Accuracy, HandWorkedCurve) {
  const auto obj =
      score("accuracy_", {{0.2, 0.6, 0.4, 0.9, 0.1}}, {{0, 1, 0, 1, 1}});
  // The reported accuracy is the best point of the curve below, 4 of 5 rows right.
  expect_near(numbers(obj, "accuracy_"), {0.8});
  expect_near(numbers(obj, "prediction_min_"), {0.1});
  // 200 points span the predictions from 0.1 to 0.9 in 199 steps: 0.8 / 199 = 0.0040201.
  expect_near(numbers(obj, "prediction_step_size_"), {0.004020100502512563});
  const auto curve = inner(obj, "accuracy_curves_", 0);
  ASSERT_EQ(curve.size(), 200u);
  for (size_t k = 0; k < 200; ++k) {
    // A row counts as negative from point floor((prediction - 0.1) / step) on: 0.1 from 0, 0.2
    // from 24, 0.4 from 74, 0.6 from 124 and 0.9 from 199. Turning the two zeros at 0.2 and 0.4
    // negative gains a row each, from 0.4 to 0.8. Turning the ones at 0.6 and 0.9 negative loses a
    // row each, back to 0.4.
    const double expected = k <= 23    ? 0.4
                            : k <= 73  ? 0.6
                            : k <= 123 ? 0.8
                            : k <= 198 ? 0.6
                                       : 0.4;
    EXPECT_NEAR(curve[k], expected, 1e-12) << "point " << k;
  }
}

TEST(Accuracy, EdgeCases) {
  struct Case {
    std::vector<double> yhat, y;
    double accuracy, first, last;
  };
  const std::vector<Case> cases = {
      {{0.1, 0.9}, {0, 1}, 1.0, 1.0, 0.5},
      {{0.1, 0.9}, {1, 0}, 0.5, 0.0, 0.5},
      {{0.3, 0.3, 0.3}, {0, 0, 1}, 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0}};
  // At the first point the smallest prediction already counts as negative, and at the last one
  // every row does. So the reversed pair starts with both rows wrong, 0.0, and ends at 0.5. With
  // equal predictions the step is 0 and the curve stays flat at the share of zeros, 2/3.
  for (const auto& c : cases) {
    const auto obj = score("accuracy_", {c.yhat}, {c.y});
    expect_near(numbers(obj, "accuracy_"), {c.accuracy});
    const auto curve = inner(obj, "accuracy_curves_", 0);
    EXPECT_NEAR(curve.front(), c.first, 1e-12);
    EXPECT_NEAR(curve.back(), c.last, 1e-12);
  }
  const auto two =
      score("accuracy_", {{0.1, 0.9}, {0.2, 0.3}}, {{0, 1}, {1, 0}});
  // Each target adds one accuracy and one curve, in the order of the columns.
  EXPECT_EQ(numbers(two, "accuracy_").size(), 2u);
  EXPECT_EQ(two.getArray("accuracy_curves_")->size(), 2u);
}

TEST(Accuracy, RefusesBadTargetsAndEmptyRows) {
  expect_error(
      [] {
        score("accuracy_", {{0.1, 0.2}}, {{0, 0.5}});
      },
      "For the accuracy metric, the target values can only be zero "
      "or one! Found value: 0.500000");
  // One target with no rows, which is not the same as no target at all.
  expect_error([] { score("accuracy_", {{}}, {{}}); },
               "There needs to be at least one row for the accuracy score to "
               "work!");
}

TEST(AUC, HandWorkedCurves) {
  const auto obj =
      score("auc_", {{0.2, 0.6, 0.4, 0.9, 0.1}}, {{0, 1, 0, 1, 1}});
  // Of the six pairs of a one and a zero, four rank the one higher (0.6 and 0.9 against 0.2 and
  // 0.4), so the area is 4/6.
  expect_near(numbers(obj, "auc_"), {2.0 / 3.0});
  // The points follow a rising threshold: all rows positive first, then one prediction dropped at
  // a time from 0.1 to 0.9. Dropping 0.1 loses one of three ones, 2/3; the next two drops are
  // zeros and move the false positive rate instead. The end point appears twice.
  expect_near(inner(obj, "tpr_", 0),
              {1, 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 1.0 / 3.0, 0, 0});
  expect_near(inner(obj, "fpr_", 0), {1, 1, 0.5, 0, 0, 0, 0});
  // Precision is 3/5 with all rows, 2/4 without 0.1, then 2/3. Where no row is left as positive it
  // is written as 1, not as a division by zero. Lift is precision over the share of ones, 0.6, so
  // 0.5 becomes 5/6.
  expect_near(inner(obj, "precision_", 0), {0.6, 0.5, 2.0 / 3.0, 1, 1, 1, 1});
  expect_near(inner(obj, "lift_", 0), {1, 5.0 / 6.0, 10.0 / 9.0, 5.0 / 3.0,
                                       5.0 / 3.0, 5.0 / 3.0, 5.0 / 3.0});
  expect_near(inner(obj, "proportion_", 0), {1, 0.8, 0.6, 0.4, 0.2, 0, 0});
}

TEST(AUC, EdgeCases) {
  struct Case {
    std::vector<double> yhat, y;
    double auc;
    std::vector<double> tpr;
  };
  // Equal predictions leave the positives together, as one step: four equal values give just {1,
  // 0} and an area of 0.5. In the last case the one at 0.2 ties with the zero and counts half, the
  // one at 0.7 wins, so the area is 1.5 / 2 = 0.75.
  const std::vector<Case> cases = {
      {{0.1, 0.35, 0.4, 0.8}, {0, 0, 1, 1}, 1.0, {1, 1, 1, 0.5, 0, 0}},
      {{0.1, 0.35, 0.4, 0.8}, {1, 1, 0, 0}, 0.0, {1, 0.5, 0, 0, 0, 0}},
      {{0.3, 0.3, 0.3, 0.3}, {0, 1, 1, 0}, 0.5, {1, 0}},
      {{0.2, 0.2, 0.7}, {1, 0, 1}, 0.75, {1, 0.5, 0, 0}}};
  for (const auto& c : cases) {
    const auto obj = score("auc_", {c.yhat}, {c.y});
    expect_near(numbers(obj, "auc_"), {c.auc});
    expect_near(inner(obj, "tpr_", 0), c.tpr);
  }
  // Without positives the lift is undefined: empty curves, area written 0.
  const auto zeros = score("auc_", {{0.1, 0.2, 0.3}}, {{0, 0, 0}});
  EXPECT_TRUE(inner(zeros, "lift_", 0).empty());
  EXPECT_TRUE(inner(zeros, "proportion_", 0).empty());
  expect_near(numbers(zeros, "auc_"), {0.0});
  expect_error([] { score("auc_", {{}}, {{}}); },
               "There needs to be at least one row for the AUC score to "
               "work!");
  // No targets at all is an error here too, whereas the error metrics answer it with empty arrays.
  expect_error([] { score("auc_", {}, {}); },
               "There needs to be at least one row for the AUC score to "
               "work!");
}

TEST(AUC, DownsamplingKeepsAboutAHundredPoints) {
  // The sizes fit a stride of len / 100, at least 1, plus one closing point: 50 values give 50 +
  // 1, 200 at stride 2 give 100 + 1, and 12345 at stride 123 give 101 + 1. An empty curve stays
  // empty.
  for (const auto& [len, kept] : std::vector<std::pair<size_t, size_t>>{
           {0, 0}, {50, 51}, {200, 101}, {12345, 102}}) {
    EXPECT_EQ(metrics::AUC::downsample(std::vector<double>(len)).size(), kept)
        << len;
  }
}

TEST(ErrorMetrics, HandWorkedValues) {
  // The mean of -log(p) for ones and -log(1 - p) for zeros: (0.223 + 0.511 + 0.511 + 0.105 +
  // 2.303) / 5. The confident miss at 0.1 makes up most of it.
  expect_near(numbers(score("cross_entropy_", {{0.2, 0.6, 0.4, 0.9, 0.1}},
                            {{0, 1, 0, 1, 1}}),
                      "cross_entropy_"),
              {0.7305480814996126});
  expect_near(numbers(score("cross_entropy_", {{0.5, 0.5}}, {{1, 0}}),
                      "cross_entropy_"),
              {std::log(2.0)});
  const std::vector<std::vector<double>> yhat = {{1.1, 2.2, 3.3, 4.4}};
  const std::vector<std::vector<double>> y = {{1, 3, 2, 5}};
  // The errors are 0.1, 0.8, 1.3 and 0.6, with mean 2.8 / 4 = 0.7. Their squares sum to 2.7, and
  // the root of 2.7 / 4 is 0.82158.
  expect_near(numbers(score("mae_", yhat, y), "mae_"), {0.7});
  expect_near(numbers(score("rmse_", yhat, y), "rmse_"), {0.8215838362577491});
  // The squared correlation of prediction and target: 5.5² / (5 * 8.75), with the predictions
  // taken as 1 to 4 because the scale cancels out.
  expect_near(numbers(score("rsquared_", yhat, y), "rsquared_"),
              {121.0 / 175.0});
  expect_near(numbers(score("rmse_", {{1, 1, 1}}, {{1, 2, 3}}), "rmse_"),
              {1.2909944487358056});
}

TEST(ErrorMetrics, EdgeCases) {
  // Perfect linear relations either way; constant predictions give -1.
  for (const auto& [yhat, expected] :
       std::vector<std::pair<std::vector<double>, double>>{
           {{3, 5, 7}, 1.0}, {{-1, -2, -3}, 1.0}, {{2, 2, 2}, -1.0}}) {
    // The predictions {3, 5, 7} are far from {1, 2, 3} and still score 1, since shift, scale and
    // sign do not matter to a squared correlation.
    expect_near(numbers(score("rsquared_", {yhat}, {{1, 2, 3}}), "rsquared_"),
                {expected});
  }
  // A positive row predicted as exactly 0: -1 for that target only.
  expect_near(numbers(score("cross_entropy_", {{0.0, 0.5}, {0.5, 0.5}},
                            {{1, 0}, {1, 0}}),
                      "cross_entropy_"),
              {-1.0, std::log(2.0)});
  // NaN equals neither 0 nor 1, so it has to be refused like any other bad target.
  for (const double bad : {2.0, std::numeric_limits<double>::quiet_NaN()}) {
    expect_error([&] { score("cross_entropy_", {{0.5}}, {{bad}}); },
                 "Target must either be 0 or 1 for cross entropy score to "
                 "work!");
  }
  // No rows: -1 where the table says so, NaN (written 0) otherwise.
  expect_near(numbers(score("cross_entropy_", {{}}, {{}}), "cross_entropy_"),
              {-1.0});
  expect_near(numbers(score("rsquared_", {{}}, {{}}), "rsquared_"), {-1.0});
  expect_near(numbers(score("mae_", {{}}, {{}}), "mae_"), {0.0});
  // No targets: empty arrays.
  for (const std::string name :
       {"cross_entropy_", "mae_", "rmse_", "rsquared_"}) {
    // The arrays hold one number per target, so with no targets the key is still there but holds
    // nothing.
    EXPECT_TRUE(numbers(score(name, {}, {}), name).empty()) << name;
  }
  // Two targets are independent.
  expect_near(
      numbers(score("mae_", {{1, 1, 1}, {0, 0, 0}}, {{1, 2, 3}, {0, 0, 2}}),
              "mae_"),
      {1.0, 2.0 / 3.0});
}

TEST(ErrorMetrics, ASecondCallForgetsTheFirst) {
  const auto metric = metrics::MetricParser::parse("mae_");
  metric->score(columns({{5, 5}}), columns({{0, 0}}));
  // The same object is used twice. The second rows have errors 0 and 1, mean 0.5; sums kept from
  // the first call would give 11 / 4 = 2.75.
  const auto obj = metric->score(columns({{1, 2}}), columns({{1, 1}}));
  expect_near(numbers(obj, "mae_"), {0.5});
}

TEST(Scorer, MembersByTask) {
  const auto cls = metrics::Scorer::score(
      true, columns({{0.2, 0.6, 0.4, 0.9, 0.1}}), columns({{0, 1, 0, 1, 1}}));
  std::vector<std::string> names;
  // Poco keeps the keys of an object sorted unless told otherwise, so the expected lists are
  // alphabetical and not in the order of scoring.
  cls.getNames(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "accuracy_", "accuracy_curves_", "auc_", "cross_entropy_",
                "fpr_", "lift_", "precision_", "prediction_min_",
                "prediction_step_size_", "proportion_", "tpr_"}));
  const auto reg = metrics::Scorer::score(false, columns({{1.1, 2.2, 3.3}}),
                                          columns({{1, 3, 2}}));
  names.clear();
  reg.getNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"mae_", "rmse_", "rsquared_"}));

  // Curves and the prediction range are left behind; what stays are the scores with one number per
  // target.
  const auto picked = metrics::Scorer::get_metrics(cls);
  names.clear();
  picked.getNames(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"accuracy_", "auc_", "cross_entropy_"}));
}

TEST(Scorer, GetMetricsRefusesANumber) {
  Poco::JSON::Object obj;
  obj.set("auc_", 0.5);
  expect_error([&] { metrics::Scorer::get_metrics(obj); },
               "Array named 'auc_' not found!");
  Poco::JSON::Object empty;
  // A metric with an empty array is left out of the result without an error, unlike the bare
  // number above.
  empty.set("mae_", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
  EXPECT_EQ(metrics::Scorer::get_metrics(empty).size(), 0u);
}

}  // namespace
