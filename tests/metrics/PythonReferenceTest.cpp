// Tests of Python reference: classification on random rows; regression on
// random rows.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "metrics/Scorer.hpp"
#include "metrics/MetricsTestSupport.hpp"

namespace {

using metrics_test::feature;
using metrics_test::inner;
using metrics_test::numbers;

/// What python/reference.py computes for the rows.
Poco::JSON::Object reference(const std::vector<double>& _yhat,
                             const std::vector<double>& _y,
                             const std::string& _task) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // rows.
  const auto path = std::filesystem::temp_directory_path() /
                    ("kelto-metrics-" + std::to_string(::getpid()) + ".csv");
  {
    // The inner scope closes the file, so all rows are on disk before the script opens it.
    std::ofstream out(path);
    // 17 significant digits bring a double back exactly; the default of six would cause
    // differences far above the 1e-12 allowed.
    out.precision(17);
    for (size_t i = 0; i < _y.size(); ++i) {
      out << _yhat[i] << "," << _y[i] << "\n";
    }
  }
  // Error output is merged into the pipe so that a failing script's message ends up in the
  // exception. On success the script must therefore print nothing but the JSON.
  const std::string command = "/usr/bin/python3 " KELTO_SOURCE_DIR
                              "/tests/metrics/python/reference.py " +
                              path.string() + " " + _task + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("Could not start python3.");
  }
  std::array<char, 65536> buffer{};
  // A line longer than the buffer arrives in pieces, which are simply joined again.
  while (fgets(buffer.data(), buffer.size(), pipe)) {
    output += buffer.data();
  }
  // Waits for the script to end and yields its status. The rows are removed before the status is
  // looked at, so a failed run leaves no file behind.
  const int status = pclose(pipe);
  std::filesystem::remove(path);
  if (status != 0) {
    throw std::runtime_error("reference.py failed: " + output);
  }
  return *jsonutils::JSON::parse_object(output);
}

void expect_close(const std::vector<double>& _actual,
                  const std::vector<double>& _expected,
                  const std::string& _what) {
  ASSERT_EQ(_actual.size(), _expected.size()) << _what;
  for (size_t i = 0; i < _actual.size(); ++i) {
    EXPECT_NEAR(_actual[i], _expected[i], 1e-12) << _what << " at " << i;
  }
}

TEST(PythonReference, ClassificationOnRandomRows) {
  // A fixed seed repeats the same rows on each run. The script reads these very rows, so the
  // comparison does not depend on which numbers the library draws.
  std::mt19937_64 rng(42);
  // Staying clear of 0 and 1 keeps the logarithms of the cross entropy finite.
  std::uniform_real_distribution<double> unit(0.01, 0.99);
  // 1,003 rows, some predictions repeated so that ties form steps.
  std::vector<double> yhat, y;
  for (size_t i = 0; i < 1003; ++i) {
    // Every seventh row repeats the prediction before it; row 0 has none before it and is
    // excluded.
    const double p = i % 7 == 0 && i > 0 ? yhat[i - 1] : unit(rng);
    yhat.push_back(p);
    // A row is a one with probability p, so the predictions carry real information and the curves
    // lie between perfect and random.
    y.push_back(unit(rng) < p ? 1.0 : 0.0);
  }
  const auto ref = reference(yhat, y, "classification");
  const auto obj = metrics::Scorer::score(true, {feature(yhat)}, {feature(y)});
  for (const std::string key : {"accuracy_", "auc_", "cross_entropy_",
                                "prediction_min_", "prediction_step_size_"}) {
    // The script gives one plain number per key, while the Scorer gives an array with one entry
    // per target.
    expect_close(numbers(obj, key), {ref.getValue<double>(key)}, key);
  }
  // Lengths are compared first, so the script has to return as many curve points as the Scorer,
  // not just similar values.
  expect_close(inner(obj, "accuracy_curves_", 0),
               numbers(ref, "accuracy_curve_"), "accuracy curve");
  expect_close(inner(obj, "fpr_", 0), numbers(ref, "fpr_"), "fpr_");
  expect_close(inner(obj, "tpr_", 0), numbers(ref, "tpr_"), "tpr_");
}

TEST(PythonReference, RegressionOnRandomRows) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(3.0, 2.0);
  std::vector<double> yhat, y;
  for (size_t i = 0; i < 1000; ++i) {
    y.push_back(normal(rng));
    // The prediction follows the target with noise of the same spread, so the squared correlation
    // is neither near 0 nor near 1: about 1.96 / 5.96 = 0.33.
    yhat.push_back(0.7 * y.back() + normal(rng));
  }
  const auto ref = reference(yhat, y, "regression");
  const auto obj = metrics::Scorer::score(false, {feature(yhat)}, {feature(y)});
  for (const std::string key : {"mae_", "rmse_", "rsquared_"}) {
    expect_close(numbers(obj, key), {ref.getValue<double>(key)}, key);
  }
}

}  // namespace
