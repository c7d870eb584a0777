// Tests of tracker threads: additions from another thread during a fit.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/pipelines/PipelineFixture.hpp"
#include "predictors/PredictorParser.hpp"

namespace {

using pipelines_test::parse;
using pipelines_test::pipeline_json;
using pipelines_test::PipelineFixture;

class TrackerThreads : public ::testing::Test, public PipelineFixture {};

// A load may add parts to the trackers while a fit looks parts up and adds
// its own.
TEST_F(TrackerThreads, AdditionsFromAnotherThreadDuringAFit) {
  const auto impl = std::make_shared<const predictors::PredictorImpl>(
      std::vector<size_t>{1}, std::vector<std::string>{},
      std::vector<std::string>{});
  std::atomic<bool> done{false};
  std::thread loader([&] {
    // The first addition is made whatever the fits' pace, so that a loader
    // that a busy machine starts late still adds one.
    for (int i = 0; i < 200 && (i == 0 || !done); ++i) {
      const auto dep = parse(R"({"loaded_": )" + std::to_string(i) + "}");
      pred_tracker_->add(predictors::PredictorParser::parse(
          parse(R"({"type_": "LinearRegression", "learning_rate_": 0.9,
                    "reg_lambda_": 0})"),
          impl, {new Poco::JSON::Object(dep)}));
    }
  });
  for (int i = 0; i < 3; ++i) {
    fit(pipeline_json());
  }
  done = true;
  loader.join();
  EXPECT_GE(pred_tracker_->size(), 2u);
  EXPECT_TRUE(logger_->has("Retrieving predictor...") ||
              logger_->has_containing("Retrieving features"));
}

}  // namespace
