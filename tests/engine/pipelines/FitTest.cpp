// Tests of src/engine/pipelines/Fit.hpp: hand worked pipeline; refit reuses
// every part; what changes is refitted.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/Score.hpp"
#include "engine/pipelines/Transform.hpp"
#include "engine/pipelines/PipelineFixture.hpp"

namespace {

using pipelines_test::kitespan;
using pipelines_test::linear;
using pipelines_test::parse;
using pipelines_test::pipeline_json;
using pipelines_test::PipelineFixture;
using pipelines_test::values;

// The size check is an ASSERT, which returns from this helper alone: on a mismatch the loop never
// indexes past the shorter vector, but the calling test goes on to its next line.
void expect_near(const std::vector<double>& _actual,
                 const std::vector<double>& _expected) {
  ASSERT_EQ(_actual.size(), _expected.size());
  for (size_t i = 0; i < _actual.size(); ++i) {
    EXPECT_NEAR(_actual[i], _expected[i], 1e-9) << "at " << i;
  }
}

// GoogleTest builds a new object for each TEST_F, so every test starts with empty trackers, an
// empty log and the fixture's two small tables. Reuse of fitted parts can therefore show up only
// between fits made within one test.
class FitTest : public ::testing::Test, public PipelineFixture {};

// One KiteSpan COUNT feature and a linear regression, worked out by hand.
TEST_F(FitTest, HandWorkedPipeline) {
  const auto pipeline = fit(pipeline_json());
  const auto& scores = *pipeline.scores();
  // The ids 1, 2 and 3 have 2, 1 and 2 peripheral rows, so the count is 2, 1, 2 against the
  // targets 10, 0, 5. The least squares line gives 7.5 for a count of 2 and 0 for a count of 1.
  // The errors are 2.5, 0 and 2.5: their mean is 5/3, and the root of 12.5/3 is 2.0412.
  expect_near(scores.mae(), {5.0 / 3.0});
  expect_near(scores.rmse(), {2.041241452319315});
  // The squared errors sum to 12.5 and the squared distances of the targets from their mean 5 sum
  // to 50, so 1 - 12.5/50 = 0.75.
  expect_near(scores.rsquared(), {0.75});
  EXPECT_EQ(scores.set_used(), "population");
  EXPECT_EQ(scores.history().size(), 1u);
  EXPECT_EQ(scores.feature_names(), std::vector<std::string>{"feature_1_1"});
  EXPECT_EQ(scores.feature_importances(),
            (std::vector<std::vector<double>>{{1.0}}));
  EXPECT_EQ(scores.column_importances().size(),
            scores.column_descriptions().size());

  // With neither flag set, the transform returns the feature matrix itself, here the one COUNT
  // column.
  const auto features = engine::pipelines::Transform::transform(
      transform_params(), pipeline, *pipeline.fitted());
  ASSERT_EQ(features.numerical_.size(), 1u);
  expect_near(values(features.numerical_[0]), {2, 1, 2});

  // Asking for scores alone is enough to get predictions: numerical_ now holds one column per
  // target instead of the features, and scores_ is filled.
  const auto predicted = engine::pipelines::Transform::transform(
      transform_params(/*_predict=*/false, /*_score=*/true), pipeline,
      *pipeline.fitted());
  ASSERT_EQ(predicted.numerical_.size(), 1u);
  expect_near(values(predicted.numerical_[0]), {7.5, 0, 7.5});
  ASSERT_TRUE(predicted.scores_);

  // Scoring starts from the scores set on the pipeline and adds an entry to their history, so the
  // single entry left by the fit becomes two. The predictions are handed in, not computed again.
  const auto [rescored, metrics] = engine::pipelines::Score::score(
      pipeline.with_scores(
          fct::Ref<const metrics::Scores>::make(*predicted.scores_)),
      *pipeline.fitted(), population_, "population", predicted.numerical_);
  EXPECT_EQ(rescored->history().size(), 2u);
  EXPECT_TRUE(metrics.has("mae_"));
  EXPECT_FALSE(rescored->feature_correlations().empty());

  const auto summary = pipeline.to_monitor("p");
  EXPECT_EQ(summary.getValue<std::size_t>("num_features_"), 1u);
  EXPECT_EQ(jsonutils::JSON::stringify(*summary.getArray("targets_")),
            R"(["y"])");
  EXPECT_EQ(jsonutils::JSON::stringify(*summary.getArray("feature_names_")),
            R"(["feature_1_1"])");
}

// An unchanged refit trains nothing and gives the same metrics.
TEST_F(FitTest, RefitReusesEveryPart) {
  const auto first = fit(pipeline_json());
  // The first fit has logged its own training lines; without this the check below that nothing was
  // trained would find them.
  logger_->clear();
  const auto second = fit(pipeline_json());
  EXPECT_TRUE(logger_->has(
      "Retrieving features (because a similar feature learner has already "
      "been fitted)..."));
  EXPECT_TRUE(logger_->has("Progress: 100%."));
  EXPECT_FALSE(logger_->has_containing("Training as"));
  EXPECT_EQ(second.scores()->mae(), first.scores()->mae());
  EXPECT_EQ(second.scores()->rsquared(), first.scores()->rsquared());
  // A size still at one after two fits shows that the second fit stored no part under a new
  // fingerprint.
  EXPECT_EQ(fe_tracker_->size(), 1u);
  EXPECT_EQ(pred_tracker_->size(), 1u);
}

TEST_F(FitTest, WhatChangesIsRefitted) {
  fit(pipeline_json());

  // Another regularisation retrains the predictor only.
  logger_->clear();
  // The learner does not depend on the regularisation, so its features are retrieved, while the
  // predictor's own settings no longer match the stored one.
  fit(pipeline_json("[" + kitespan() + "]", "[" + linear(1.0) + "]"));
  EXPECT_TRUE(logger_->has_containing("Retrieving features"));
  EXPECT_TRUE(logger_->has("LinearRegression: Training as predictor..."));

  // An added predictor: the linear one is retrieved.
  logger_->clear();
  fit(pipeline_json("[" + kitespan() + "]",
                    "[" + linear(1.0) + "," + linear(2.0) + "]"));
  EXPECT_TRUE(logger_->has("Retrieving predictor..."));
  // The three stored predictors are those with a regularisation of 0, 1 and 2. The fit just made
  // added only the last of them.
  EXPECT_EQ(pred_tracker_->size(), 3u);

  // Another KiteSpan setting refits the learner.
  logger_->clear();
  // The predictor here is the default one with a regularisation of 0, which the first fit already
  // trained. It is trained again all the same, because the learner that feeds it has changed.
  fit(pipeline_json("[" + kitespan(R"(["SUM"])") + "]"));
  EXPECT_FALSE(logger_->has_containing("Retrieving features"));
  EXPECT_TRUE(logger_->has("LinearRegression: Training as predictor..."));
  EXPECT_EQ(fe_tracker_->size(), 2u);

  // One more peripheral row refits all.
  logger_->clear();
  // Only the member is replaced; frames_ keeps the table from the constructor. The refit is thus
  // set off by the frame that fit_params() passes on, which now gives id 3 three rows instead of
  // two.
  peripheral_ = fx_.load("peripheral", "id,x\n1,5\n1,7\n2,1\n3,4\n3,9\n3,1\n",
                         kelto::test::schema({}, {"id"}, {"x"}, {}, {}, {}));
  fit(pipeline_json());
  EXPECT_FALSE(logger_->has_containing("Retrieving"));
  EXPECT_EQ(fe_tracker_->size(), 3u);
}

TEST_F(FitTest, ARetrievedCopyLeavesTheStoredPartAlone) {
  const auto pipeline = fit(pipeline_json());
  // This is a reference into the fitted pipeline, so pipeline has to stay alive for as long as
  // learner is used.
  const auto& learner = pipeline.fitted()->feature_learners_.at(0);
  const auto copy = fe_tracker_->retrieve(learner->fingerprint());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), learner.get());
  // The text is taken before the copy is fitted, since it has to record the stored part as it was.
  // It is compared below with what the tracker hands out afterwards.
  const auto before = jsonutils::JSON::stringify(learner->to_json_obj(false));
  copy->fit(engine::featurelearners::FitParams{.logger = nullptr,
                                               .peripheral_dfs = {peripheral_},
                                               .population_df = population_,
                                               .prefix = "1_",
                                               .temp_dir = std::nullopt});
  const auto again = fe_tracker_->retrieve(learner->fingerprint());
  EXPECT_EQ(jsonutils::JSON::stringify(again->to_json_obj(false)), before);
}

// Bad pipelines are refused with an exception whose whole text is compared, so a change in the
// wording or punctuation of a message has to be made here too.
TEST_F(FitTest, Messages) {
  struct Case {
    std::string json;
    std::string message;
  };
  // The first case pairs a square loss learner with a classifier. The second claims at most one
  // match per row, although the ids 1 and 3 occur twice in the peripheral table. The third names a
  // relationship that does not exist.
  const std::vector<Case> cases = {
      {pipeline_json("[" + kitespan() + "]",
                     R"([{"type_": "LogisticRegression", "learning_rate_": 0.9,
                         "reg_lambda_": 0}])"),
       "You are mixing classification and regression algorithms. Please "
       "make sure that all of your feature learners, feature selectors and "
       "predictors are either all regression algorithms or all "
       "classifications algorithms."},
      {pipeline_json("[" + kitespan() + "]", "[" + linear() + "]", "[]", 0.0,
                     "many-to-one"),
       "The join of 'population' and 'peripheral' was marked many-to-one or "
       "one-to-one, but there is more than one match in 'peripheral'."},
      {pipeline_json("[" + kitespan() + "]", "[" + linear() + "]", "[]", 0.0,
                     "many-to-few"),
       "Unknown relationship: 'many-to-few'. Known relationships are "
       "'many-to-many', 'many-to-one', 'one-to-many', 'one-to-one' and "
       "'propositionalization'."}};
  for (const auto& c : cases) {
    try {
      fit(c.json);
      // This is reached only if the fit did not throw. It records the failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "expected: " << c.message;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(FitTest, NoTargetsNoFit) {
  // Here y stands in the third list of the schema, which holds numerical columns, and not in the
  // fourth, which holds the targets. The frame has the same data as the fixture's but no target.
  population_ = fx_.load("population", "id,y\n1,10\n2,0\n3,5\n",
                         kelto::test::schema({}, {"id"}, {"y"}, {}, {}, {}));
  try {
    fit(pipeline_json());
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "You must provide at least one target.");
  }
}

// Tests below search this text for "silent_": true and "one_drop_": false to replace them, so the
// spelling and the single blank after the colon have to stay as they are.
std::string xgboost() {
  return R"({"type_": "XGBoostRegressor", "booster_": "gbtree",
    "colsample_bylevel_": 1.0, "colsample_bytree_": 1.0,
    "early_stopping_rounds_": 10, "gamma_": 0.0, "learning_rate_": 0.3,
    "max_delta_step_": 0.0, "max_depth_": 3, "min_child_weights_": 0.0,
    "n_estimators_": 3, "n_jobs_": 1, "normalize_type_": "tree",
    "num_parallel_tree_": 1, "objective_": "reg:squarederror",
    "one_drop_": false, "rate_drop_": 0.0, "reg_alpha_": 0.0,
    "reg_lambda_": 0.0, "sample_type_": "uniform", "silent_": true,
    "skip_drop_": 0.0, "subsample_": 1.0})";
}

// A population column with NULL or infinite values is left out of the
// feature selectors and predictors, whichever they are, so that the
// feature matrix stays what it was; the fit's log names the column and says
// how to use it. A complete column is used, and a pipeline without
// predictors warns of nothing.
TEST_F(FitTest,
       APopulationColumnWithNullsIsLeftOutOfThePredictorsWithAWarning) {
  // An empty field is read as NULL and inf as an infinite number. The three texts differ only in z
  // of the second row, so z alone decides between warning and use.
  const std::string nulls = "id,y,z\n1,10,1\n2,0,\n3,5,3\n";
  const std::string infinite = "id,y,z\n1,10,1\n2,0,inf\n3,5,3\n";
  const std::string complete = "id,y,z\n1,10,1\n2,0,2\n3,5,3\n";
  const std::string null_warning =
      "WARNING: Column 'z' of the population table holds NULL values, so "
      "the feature selectors and predictors leave it out. To use it, fill "
      "its NULL values with the preprocessor Imputation; to leave it out "
      "without this warning, give it the subrole \"exclude predictors\".";
  const std::string infinite_warning =
      "WARNING: Column 'z' of the population table holds infinite values, so "
      "the feature selectors and predictors leave it out. To use it, replace "
      "its infinite values by NULL and fill them with the preprocessor "
      "Imputation; to leave it out without this warning, give it the subrole "
      "\"exclude predictors\".";
  struct Case {
    std::string csv;
    std::string selectors;
    std::string predictors;
    std::string warning;  // empty: z is used, nothing is said
  };
  // Both kinds of predictor appear, and each also as a selector, because selectors and predictors
  // have to leave out the same columns. The default share of 0 selects all features, so the
  // selectors do not change the number of columns expected below.
  const std::vector<Case> cases = {
      {nulls, "[]", "[" + xgboost() + "]", null_warning},
      {nulls, "[" + xgboost() + "]", "[" + xgboost() + "]", null_warning},
      {nulls, "[]", "[" + linear() + "]", null_warning},
      {nulls, "[" + linear() + "]", "[" + xgboost() + "]", null_warning},
      {infinite, "[]", "[" + xgboost() + "]", infinite_warning},
      {infinite, "[]", "[" + linear() + "]", infinite_warning},
      {complete, "[]", "[" + linear() + "]", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv + c.selectors + c.predictors);
    population_ =
        fx_.load("population", c.csv,
                 kelto::test::schema({}, {"id"}, {"z"}, {"y"}, {}, {}));
    // Cases share one logger, so a warning from the case before would otherwise count for this
    // one. The trackers are not emptied: the second case loads the same table as the first and has
    // to warn again even where parts are retrieved.
    logger_->clear();
    const auto pipeline =
        fit(pipeline_json("[" + kitespan() + "]", c.predictors, c.selectors));
    const auto& impl = *pipeline.fitted()->predictors_.impl_;
    EXPECT_EQ(impl.numerical_colnames_, c.warning.empty()
                                            ? std::vector<std::string>{"z"}
                                            : std::vector<std::string>{});
    // This checks both directions: a complete column must not be mentioned in a warning at all.
    // The exact wording is compared only where a warning is expected.
    EXPECT_EQ(logger_->has_containing("WARNING: Column 'z'"),
              !c.warning.empty());
    if (!c.warning.empty()) {
      EXPECT_TRUE(logger_->has(c.warning));
    }
    const auto features = engine::pipelines::Transform::transform(
        transform_params(), pipeline, *pipeline.fitted());
    // The matrix has the one KiteSpan feature, and z as a second column only if it was complete.
    EXPECT_EQ(features.numerical_.size(), c.warning.empty() ? 2u : 1u);
    const auto predicted = engine::pipelines::Transform::transform(
        transform_params(/*_predict=*/true), pipeline, *pipeline.fitted());
    ASSERT_EQ(predicted.numerical_.size(), 1u);
    // A NULL or infinite value of z that got into a linear model would turn up here as a
    // prediction that is not finite.
    for (const double v : values(predicted.numerical_[0])) {
      EXPECT_TRUE(std::isfinite(v));
    }
  }

  population_ = fx_.load("population", nulls,
                         kelto::test::schema({}, {"id"}, {"z"}, {"y"}, {}, {}));
  logger_->clear();
  // With the default empty list of selectors and no predictors, nothing would have used z, so the
  // same table that was warned about above passes silently.
  fit(pipeline_json("[" + kitespan() + "]", "[]"));
  EXPECT_FALSE(logger_->has_containing("WARNING"));
}

// Imputation fills the NULL values, after which the predictors use the
// column: what the warning tells the user to do.
TEST_F(FitTest, AnImputedPopulationColumnReachesThePredictors) {
  population_ = fx_.load("population", "id,y,z\n1,10,1\n2,0,\n3,5,3\n",
                         kelto::test::schema({}, {"id"}, {"z"}, {"y"}, {}, {}));
  auto json = parse(pipeline_json());
  // The parser helper reads objects, not bare arrays, so the list is wrapped under the key a and
  // taken out again.
  json.set("preprocessors_",
           parse(R"({"a": [{"type_": "Imputation", "add_dummies_": false}]})")
               .getArray("a"));
  const auto pipeline = fit(jsonutils::JSON::stringify(json));
  EXPECT_FALSE(logger_->has_containing("WARNING"));
  const auto& names = pipeline.fitted()->predictors_.impl_->numerical_colnames_;
  // Without dummies, imputation leaves a single column. With them there would be two, as the
  // validation test below expects.
  ASSERT_EQ(names.size(), 1u);
  // The imputed column need not be called exactly z, so the test only asks that its name contains
  // the letter.
  EXPECT_NE(names[0].find('z'), std::string::npos);
}

// Records that say true as 1 or "true" (and false as 0 or "false") fit as
// they did: the learners' and the predictors' booleans are read alike.
TEST_F(FitTest, BooleansGivenAsNumbersOrTextsFit) {
  auto learner = kitespan();
  // The 15 is the length of the text searched for, and the 18 further down that of "one_drop_":
  // false. If a text is no longer found, replace gets npos as its position and throws
  // std::out_of_range, so the test cannot pass without having changed anything.
  learner.replace(learner.find(R"("silent_": true)"), 15, R"("silent_": 1)");
  auto predictor = xgboost();
  predictor.replace(predictor.find(R"("silent_": true)"), 15,
                    R"("silent_": "true")");
  predictor.replace(predictor.find(R"("one_drop_": false)"), 18,
                    R"("one_drop_": 0)");
  const auto pipeline =
      fit(pipeline_json("[" + learner + "]", "[" + predictor + "]"));
  const auto predicted = engine::pipelines::Transform::transform(
      transform_params(/*_predict=*/true), pipeline, *pipeline.fitted());
  ASSERT_EQ(predicted.numerical_.size(), 1u);
  EXPECT_EQ(predicted.numerical_[0].size(), 3u);
}

// The validation frame goes through the fitted preprocessors as the
// training frame did, so that the columns they add (imputed numbers,
// seasonal categories) are there for the predictors' validation features.
TEST_F(FitTest, AValidationFrameGoesThroughThePreprocessors) {
  // Rows are numbered n = i + _offset. For n = 1 the line is 2,1,,86400: z is left empty whenever
  // n % 4 is 1. For n = 100 it is 2,0,2,8640000. The ids stay within 1 to 3, so every row finds a
  // match in the peripheral table.
  const auto csv = [](const std::size_t _rows, const std::size_t _offset) {
    std::string text = "id,y,z,ts\n";
    for (std::size_t i = 0; i < _rows; ++i) {
      const auto n = i + _offset;
      text += std::to_string(1 + n % 3) + "," + std::to_string(n % 5) + "," +
              (n % 4 == 1 ? std::string() : std::to_string(n % 7)) + "," +
              std::to_string(86400 * n) + "\n";
    }
    return text;
  };
  const auto roles = kelto::test::schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"});
  struct Case {
    const char* preprocessor;
    bool include_categorical;
  };
  // Seasonal adds categories, which pipeline_json() keeps from the predictors by default, hence
  // the flag that turns them on for that case.
  for (const auto& c : std::vector<Case>{
           {R"({"type_": "Imputation", "add_dummies_": true})", false},
           {R"({"type_": "Seasonal"})", true}}) {
    SCOPED_TRACE(c.preprocessor);
    population_ = fx_.load("population", csv(42, 0), roles);
    // The validation rows have n from 100 to 120 and five empty values of z, at 101, 105 and so on
    // to 117. They therefore need imputing just like the training rows.
    const auto validation = fx_.load("validation", csv(21, 100), roles);
    auto json =
        parse(pipeline_json("[" + kitespan() + "]", "[" + xgboost() + "]"));
    json.set("include_categorical_", c.include_categorical);
    json.set(
        "preprocessors_",
        parse(std::string(R"({"a": [)") + c.preprocessor + "]}").getArray("a"));
    // The fixture's fit() passes no validation frame, so the pipeline is built and fitted by hand
    // here.
    const engine::pipelines::Pipeline pipeline(json);
    auto params = fit_params();
    params.validation_df_ = validation;
    const auto [fitted, scores] = engine::pipelines::Fit::fit(pipeline, params);
    const auto& impl = *fitted->predictors_.impl_;
    if (c.include_categorical) {
      EXPECT_FALSE(impl.categorical_colnames_.empty());
    } else {
      // The imputed column and its dummy.
      EXPECT_EQ(impl.numerical_colnames_.size(), 2u);
    }
    const auto predicted = engine::pipelines::Transform::transform(
        transform_params(/*_predict=*/true),
        pipeline.with_fitted(fitted, scores), *fitted);
    ASSERT_EQ(predicted.numerical_.size(), 1u);
    // The transform runs on population_, the training table with 42 rows, and not on the 21
    // validation rows.
    EXPECT_EQ(predicted.numerical_[0].size(), 42u);
  }
}

TEST_F(FitTest, ShareOfSelectedFeatures) {
  using engine::pipelines::Fit;
  struct Case {
    double share;
    size_t kept;
  };
  // Half of 7 is 3.5, cut down to 3. A share of 0.01 would give 0 and is raised to 1, so that
  // something is left. A share of 0, of 1 or above 1 keeps all 7.
  for (const auto& c :
       std::vector<Case>{{0.5, 3}, {0.01, 1}, {0.0, 7}, {1.5, 7}, {1.0, 7}}) {
    EXPECT_EQ(Fit::num_selected(7, c.share), c.kept) << c.share;
  }
  // The ending s_ is dropped and inner underscores become blanks. A text made up of that ending
  // alone leaves nothing.
  EXPECT_EQ(Fit::beautify_purpose("feature_selectors_"), "feature selector");
  EXPECT_EQ(Fit::beautify_purpose("predictors_"), "predictor");
  EXPECT_EQ(Fit::beautify_purpose("s_"), "");
}

}  // namespace

namespace {

class ScoreTest : public ::testing::Test, public PipelineFixture {};

TEST_F(ScoreTest, PredictionsMustMatchTheTargets) {
  const auto pipeline = fit(pipelines_test::pipeline_json());
  // The values are copied into a shared vector, so each feature owns its data and outlives the
  // braced list it was made from.
  const auto prediction = [](const std::vector<double>& _v) {
    return helpers::Feature<double, true>(
        std::make_shared<std::vector<double>>(_v));
  };
  struct Case {
    engine::pipelines::FloatFeatures predictions;
    std::string message;
  };
  // Each case breaks one rule only: two columns of the right length for one target, then one
  // column with four rows for three targets.
  const std::vector<Case> cases = {
      {{prediction({1, 2, 3}), prediction({1, 2, 3})},
       "Number of columns in predictions and targets do not match! Number of "
       "columns in predictions: 2. Number of columns in targets: 1."},
      {{prediction({1, 2, 3, 4})},
       "Number of rows in predictions and targets do not match! Number of "
       "rows in predictions: 4. Number of rows in targets: 3."}};
  for (const auto& c : cases) {
    try {
      engine::pipelines::Score::score(pipeline, *pipeline.fitted(), population_,
                                      "population", c.predictions);
      ADD_FAILURE() << c.message;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
