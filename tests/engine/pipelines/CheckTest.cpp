#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/pipelines/Check.hpp"
#include "engine/pipelines/PipelineFixture.hpp"
#include "engine/pipelines/Transform.hpp"

namespace {

using pipelines_test::kitespan;
using pipelines_test::linear;
using pipelines_test::parse;
using pipelines_test::pipeline_json;
using pipelines_test::PipelineFixture;

class CheckTest : public ::testing::Test, public PipelineFixture {
 protected:
  engine::pipelines::CheckParams check_params() const {
    return engine::pipelines::CheckParams{
        .categories_ = categories_,
        .logger_ = logger_,
        .peripheral_dfs_ = {peripheral_},
        .population_df_ = population_,
        .preprocessor_tracker_ = preprocessor_tracker_,
        .warning_tracker_ = warning_tracker_};
  }

  fct::Ref<engine::pipelines::WarningTracker> warning_tracker_ =
      fct::Ref<engine::pipelines::WarningTracker>::make();
};

TEST_F(CheckTest, AnUnchangedCheckAnswersFromTheCache) {
  const engine::pipelines::Pipeline pipeline(parse(pipeline_json()));
  const auto first = engine::pipelines::Check::check(pipeline, check_params());
  EXPECT_TRUE(logger_->has("Checking..."));
  EXPECT_EQ(warning_tracker_->size(), 1u);

  logger_->clear();
  const auto second = engine::pipelines::Check::check(pipeline, check_params());
  EXPECT_FALSE(logger_->has("Checking..."));
  EXPECT_EQ(*second->warnings(), *first->warnings());

  // A changed frame runs the checker again.
  peripheral_.update_last_change();
  logger_->clear();
  engine::pipelines::Check::check(pipeline, check_params());
  EXPECT_TRUE(logger_->has("Checking..."));
  EXPECT_EQ(warning_tracker_->size(), 2u);
}

// The check names each population column that the predictors will leave
// out for its NULL values, also when its other warnings come from the cache,
// and only for pipelines that have predictors.
TEST_F(CheckTest, ColumnsThePredictorsLeaveOutAreNamed) {
  population_ =
      fx_.load("population", "id,y,z,w\n1,10,1,1\n2,0,,2\n3,5,3,\n",
               kelto::test::schema({}, {"id"}, {"z", "w"}, {"y"}, {}, {}));
  const auto warning = [](const std::string& _col) {
    return "Column '" + _col +
           "' of the population table holds NULL values, so the feature "
           "selectors and predictors leave it out. To use it, fill its NULL "
           "values with the preprocessor Imputation; to leave it out without "
           "this warning, give it the subrole \"exclude predictors\".";
  };
  const auto has = [](const std::vector<std::string>& _all,
                      const std::string& _text) {
    return std::find(_all.begin(), _all.end(), _text) != _all.end();
  };
  const engine::pipelines::Pipeline pipeline(parse(pipeline_json()));
  for (int round = 0; round < 2; ++round) {
    const auto found =
        *engine::pipelines::Check::check(pipeline, check_params())->warnings();
    EXPECT_TRUE(has(found, warning("z"))) << round;
    EXPECT_TRUE(has(found, warning("w"))) << round;
  }
  EXPECT_EQ(warning_tracker_->size(), 1u);

  const engine::pipelines::Pipeline without(
      parse(pipeline_json("[" + kitespan() + "]", "[]")));
  const auto found =
      *engine::pipelines::Check::check(without, check_params())->warnings();
  EXPECT_FALSE(has(found, warning("z")));
}

class PreprocessingTest : public ::testing::Test, public PipelineFixture {};

// A preprocessor is fitted once and taken from its tracker on a refit; the
// transform applies the fitted one.
TEST_F(PreprocessingTest, PreprocessorsAreReusedAndApplied) {
  auto json = parse(pipeline_json());
  json.set("preprocessors_",
           parse(R"({"a": [{"type_": "Imputation", "add_dummies_": false}]})")
               .getArray("a"));
  const auto text = jsonutils::JSON::stringify(json);
  const auto first = fit(text);
  EXPECT_TRUE(logger_->has("Preprocessing..."));
  EXPECT_EQ(preprocessor_tracker_->size(), 1u);
  EXPECT_EQ(first.fitted()->preprocessors_.size(), 1u);
  logger_->clear();
  const auto second = fit(text);
  EXPECT_TRUE(logger_->has_containing("Retrieving features"));
  EXPECT_EQ(preprocessor_tracker_->size(), 1u);
  EXPECT_EQ(second.scores()->mae(), first.scores()->mae());
  EXPECT_FALSE(logger_->has_containing("Training as"));
  const auto result = engine::pipelines::Transform::transform(
      transform_params(/*_predict=*/true), second, *second.fitted());
  ASSERT_EQ(result.numerical_.size(), 1u);
  EXPECT_EQ(result.numerical_[0].size(), 3u);
}

}  // namespace
