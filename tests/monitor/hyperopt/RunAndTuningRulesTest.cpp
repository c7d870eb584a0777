// The rules of searches over pipelines and of tuning that need no engine:
// dimension names and kinds, score extraction, budget shares, score
// comparison and the progress logger.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <limits>
#include <string>
#include <vector>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/tuning/HyperOptRun.hpp"
#include "monitor/tuning/Tuning.hpp"

namespace {

namespace api = monitor::api;
namespace json = monitor::api::commands::json;
namespace helpers = monitor::tuning::helpers;
namespace run = monitor::tuning::hyperoptrun;

// Checks the calculations and refusals around pipeline searches and tuning with small literal
// inputs and exact expected results. Search spaces arrive as JSON text through space_of() and are
// turned into dimensions by convert_space(), while a Recorder collects what loggers pass on. Later
// tests look routines up by name and inspect the base pipelines they build from a command.
// Failures are compared as text through error_of(), so the wording of messages is part of what is
// fixed here.
template <class F>
std::string error_of(const F& _f) {
  try {
    _f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  // A text that no case expects, so a call that wrongly succeeds shows up readably in the failure
  // output.
  return "no error";
}

class Recorder : public api::communication::Logger {
 public:
  void log(const std::string& _msg) const override { lines.push_back(_msg); }
  // Mutable because log() is const in the interface.
  mutable std::vector<std::string> lines;
};

api::commands::Space space_of(const std::string& _text) {
  return api::commands::Space::from_json(*json::parse_object(_text));
}

TEST(SearchSpaces, DimensionsAreNamedAndKindedFromTheirKeys) {
  // Splits at underscores, capitalises each part and joins them. Empty parts vanish, so the
  // trailing underscore here and the double one in "p12__reg_lambda_" leave no trace.
  EXPECT_EQ(run::format_parameter_name("f0_num_features_"), "F0NumFeatures");
  EXPECT_EQ(run::format_parameter_name("gamma"), "Gamma");
  EXPECT_EQ(run::format_parameter_name("p12__reg_lambda_"), "P12RegLambda");

  // The text gives predictors before feature selectors, yet the result puts selectors first. The
  // number in a name is the position within its own list, hence F0 and F1 but S0 and P0.
  const auto space = run::convert_space(space_of(
      R"({"feature_learners_":[{"num_features_":[10,50]},{"shrinkage_":[0,0.3]}],
          "predictors_":[{"min_child_weights_":[1,6],"max_depth_":[1,15]}],
          "feature_selectors_":[{"share_selected_features_":[0.1,0.5]}]})"));
  ASSERT_EQ(space.size(), 5u);
  // Feature learners, then feature selectors, then predictors.
  EXPECT_EQ(space[0].name_, "F0NumFeatures");
  EXPECT_EQ(space[0].kind_, "discrete");
  EXPECT_EQ(space[0].min_, 10.0);
  EXPECT_EQ(space[0].max_, 50.0);
  EXPECT_EQ(space[1].name_, "F1Shrinkage");
  EXPECT_EQ(space[1].kind_, "numeric");
  EXPECT_EQ(space[2].name_, "S0ShareSelectedFeatures");
  EXPECT_EQ(space[2].kind_, "numeric");
  // Sorted because the order of keys within one JSON object is not something the test relies on.
  std::vector<std::string> predictor_dims = {space[3].name_, space[4].name_};
  std::sort(predictor_dims.begin(), predictor_dims.end());
  EXPECT_EQ(predictor_dims,
            (std::vector<std::string>{"P0MaxDepth", "P0MinChildWeights"}));
}

TEST(SearchSpaces, RefusedSubspaces) {
  // An unknown dimension is quoted by its formatted name, F0DeltaT, but a wrong number of values
  // by the raw key, f0_num_features_. A single number instead of an array gives the same message
  // as three values.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"feature_learners_":[{"delta_t_":[0,1]}]})",
       "Unable to convert subspace: Unknown dimension 'F0DeltaT'"},
      {R"({"feature_learners_":[{"num_features_":[1,2,3]}]})",
       "Unable to convert subspace: 'f0_num_features_' must have exactly two "
       "values !"},
      {R"({"predictors_":[{"gamma_":5}]})",
       "Unable to convert subspace: 'p0_gamma_' must have exactly two "
       "values !"},
      {R"({"predictors_":[{"gamma_":["a",1]}]})",
       "Unable to convert subspace: Could not transform first element to "
       "float64!"},
      {R"({"predictors_":[{"gamma_":[1,null]}]})",
       "Unable to convert subspace: Could not transform second element to "
       "float64!"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(error_of([&] { run::convert_space(space_of(text)); }), message)
        << text;
  }
}

TEST(SearchScores, TheScoreToMinimiseIsTheMeanInOneDirection) {
  const std::map<std::string, std::vector<double>> scores = {
      {"auc", {0.8, 0.6}}, {"rmse", {1.0, 2.0}}, {"accuracy", {}}};
  // The mean of 0.8 and 0.6 is 0.7, negated because a higher auc is better; the rmse mean of 1.5
  // keeps its sign. Lower is then better for both.
  EXPECT_DOUBLE_EQ(run::extract_score(scores, "auc"), -0.7);
  EXPECT_DOUBLE_EQ(run::extract_score(scores, "rmse"), 1.5);
  // The metric name is checked before the scores are searched, and case counts: "AUC" is no
  // metric, while "mae" is one that these scores lack.
  EXPECT_EQ(error_of([&] { run::extract_score(scores, "AUC"); }),
            "Unknown scores.Metric: 'AUC'");
  EXPECT_EQ(error_of([&] { run::extract_score(scores, "mae"); }),
            "scores contain no field named 'mae'");
  // An empty list has no mean, so it is refused instead of being divided by zero.
  EXPECT_EQ(error_of([&] { run::extract_score(scores, "accuracy"); }),
            "'accuracy' contains an empty array");
}

TEST(TuningBudget, StagesGetTheirSharesOfTheTotal) {
  struct Case {
    int d;
    int t0;
    int t;
    int share;
  };
  // The rows fit d * (t - 1) / (t0 - 1), cut to a whole number. For {20, 41, 10} that is 20 * 9 /
  // 40 = 4.5, so 4. For {20, 71, 4} it is 60 / 70, so 0, where 20 * 4 / 71 would have given 1.
  const std::vector<Case> cases = {
      {20, 91, 91, 20}, {20, 91, 46, 10}, {10, 91, 46, 5},  {20, 41, 10, 4},
      {20, 71, 4, 0},   {20, 111, 12, 2}, {30, 111, 12, 3}, {20, 71, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helpers::calc_n_iter(c.d, c.t0, c.t), c.share)
        << c.d << " " << c.t0 << " " << c.t;
  }
  // min(nIter, 8 dims) of the points are drawn at random.
  EXPECT_DOUBLE_EQ(helpers::calc_ratio_iter(1, 10), 0.8);
  // 8 * 2 = 16 of 20 points.
  EXPECT_DOUBLE_EQ(helpers::calc_ratio_iter(2, 20), 0.8);
  // Only 10 points exist and the limit is 16, so all are random and the ratio stops at 1.
  EXPECT_DOUBLE_EQ(helpers::calc_ratio_iter(2, 10), 1.0);
  EXPECT_DOUBLE_EQ(helpers::calc_ratio_iter(2, 50), 16.0 / 50.0);
}

TEST(TuningScores, EqualAndNaNScoresAreNotWorse) {
  const auto auc = helpers::Metric::from_string("auc");
  const auto rmse = helpers::Metric::from_string("rmse");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Judges the first score against the second in the metric's own direction: 0.78 is worse for auc
  // because it is lower, 1.6 is worse for rmse because it is higher.
  EXPECT_TRUE(helpers::is_worse(0.78, 0.80, auc));
  EXPECT_FALSE(helpers::is_worse(0.80, 0.80, auc));
  EXPECT_FALSE(helpers::is_worse(1.4, 1.5, rmse));
  EXPECT_TRUE(helpers::is_worse(1.6, 1.5, rmse));
  // A comparison with NaN is false, so NaN on either side counts as not worse. Turning the test
  // round into "not better" would change this.
  EXPECT_FALSE(helpers::is_worse(nan, 1.5, rmse));
  EXPECT_FALSE(helpers::is_worse(0.5, nan, auc));
  EXPECT_TRUE(
      helpers::Metric::from_string("cross_entropy").is_classification());
  EXPECT_FALSE(helpers::Metric::from_string("rsquared").is_classification());
  // Direction does not follow from the kind of problem: rsquared is a regression metric and still
  // maximised.
  EXPECT_TRUE(helpers::Metric::from_string("rsquared").is_maximised());
}

TEST(TuningProgress, OnlyProgressLinesCountAndTheyReachTheLogger) {
  EXPECT_EQ(error_of([] { helpers::Logger(nullptr, 3); }),
            "'logger' cannot be nil");
  Recorder rec;
  // The percentage is taken from this total and cut off: 1 of 91 is 1.1, shown as 1%, and 2 of 91
  // is 2.2, shown as 2%.
  const helpers::Logger progress(&rec, 91);
  progress.increment();
  progress.log("Burning in using latinHypercube search...");
  // Counts as one step even with text in front of "Progress". Its own 50% is dropped, and the
  // logger reports its overall figure instead.
  progress.log("log: Progress: 50%");
  EXPECT_EQ(rec.lines,
            (std::vector<std::string>{"Progress: 1%", "Progress: 2%"}));
  EXPECT_EQ(progress.num_remaining(), 89);
}

TEST(TuningLaunch, UnknownRoutinesAreRefusedBeforeAnything) {
  api::commands::Tune cmd;
  Recorder rec;
  // Names must match exactly: lower case, a trailing space and an empty name are all refused.
  for (const char* what : {"quillan", "Quillan ", "", "LinearTimeSeries"}) {
    cmd.what_ = what;
    EXPECT_EQ(error_of([&] { monitor::tuning::launch(cmd, 1, &rec); }),
              std::string("Unknown tuning routine: '") + what + "'");
  }
  // Checked after all refusals together, so none of them wrote a line first.
  EXPECT_TRUE(rec.lines.empty());
  EXPECT_NE(monitor::tuning::find_routine("DravikTimeSeries"), nullptr);
  EXPECT_EQ(monitor::tuning::find_routine("DravikTimeSeries")->default_total_,
            71);
  EXPECT_EQ(monitor::tuning::find_routine("XGBoost")->default_total_, 111);
  EXPECT_EQ(monitor::tuning::find_routine("Linear")->default_total_, 51);

  // A missing logger is refused before the first line.
  cmd.what_ = "Quillan";
  EXPECT_EQ(error_of([&] { monitor::tuning::launch(cmd, 1, nullptr); }),
            "'logger' cannot be nil");
}

TEST(TuningBases, BasesCarryOneComponentOfTheRoutinesKind) {
  api::commands::Tune cmd;
  // Expected again below as num_threads_ in a feature learner and as n_jobs_ in an XGBoost
  // predictor.
  cmd.num_threads_ = 3;
  // Two learners and two predictors, so it shows which list a routine replaces with a single
  // component and which it leaves alone.
  cmd.pipeline_.feature_learners_ = {json::parse(R"({"type_":"KiteSpan"})"),
                                     json::parse(R"({"type_":"Quillan"})")};
  cmd.pipeline_.predictors_ = {json::parse(R"({"type_":"LinearRegression"})"),
                               json::parse(R"({"type_":"XGBoostRegressor"})")};
  // The size check only records a failure, while at(0) throws on an empty list, so nothing is read
  // from a missing element.
  const auto first = [](const std::vector<json::Var>& _list) {
    EXPECT_EQ(_list.size(), 1u);
    return _list.at(0).extract<Poco::JSON::Object::Ptr>();
  };
  // The metric decides between classification and regression: accuracy leads to CrossEntropyLoss
  // and a classifier, rmse to SquareLoss and a regressor.
  const auto accuracy = helpers::Metric::from_string("accuracy");
  const auto rmse = helpers::Metric::from_string("rmse");

  // This routine yields two bases, which differ in the size of their aggregation set, 13 and then
  // 42.
  const auto kite =
      monitor::tuning::find_routine("KiteSpan")->make_bases_(cmd, accuracy);
  ASSERT_EQ(kite.size(), 2u);
  const auto k0 = first(kite[0].feature_learners_);
  EXPECT_EQ(k0->getValue<std::string>("loss_function_"), "CrossEntropyLoss");
  EXPECT_EQ(k0->getValue<int>("num_threads_"), 3);
  EXPECT_EQ(k0->getArray("aggregation_")->size(), 13u);
  EXPECT_EQ(first(kite[1].feature_learners_)->getArray("aggregation_")->size(),
            42u);
  // A routine that tunes feature learners keeps both predictors of the command.
  EXPECT_EQ(kite[0].predictors_.size(), 2u);

  const auto dravik =
      monitor::tuning::find_routine("Dravik")->make_bases_(cmd, rmse);
  ASSERT_EQ(dravik.size(), 1u);
  const auto d0 = first(dravik[0].feature_learners_);
  EXPECT_EQ(d0->getValue<std::string>("type_"), "Dravik");
  EXPECT_EQ(d0->getValue<std::string>("loss_function_"), "SquareLoss");
  EXPECT_FALSE(d0->has("aggregation_"));

  const auto xgb =
      monitor::tuning::find_routine("XGBoost")->make_bases_(cmd, accuracy);
  const auto x0 = first(xgb[0].predictors_);
  // The command holds an XGBoostRegressor, but the accuracy metric turns the tuned predictor into
  // a classifier.
  EXPECT_EQ(x0->getValue<std::string>("type_"), "XGBoostClassifier");
  EXPECT_EQ(x0->getValue<int>("n_jobs_"), 3);
  // The reverse of the learner routines: here the predictor is replaced and both feature learners
  // stay.
  EXPECT_EQ(xgb[0].feature_learners_.size(), 2u);
  const auto lin =
      monitor::tuning::find_routine("Linear")->make_bases_(cmd, rmse);
  EXPECT_EQ(first(lin[0].predictors_)->getValue<std::string>("type_"),
            "LinearRegression");

  // Every pipeline of XGBoost's base stages has 1000 estimators.
  const auto stage = monitor::tuning::find_routine("XGBoost")->chain1_.front();
  const auto space = run::convert_space(stage.space_().cmd());
  // Finds the dimension by name, since the order of predictor dimensions is not fixed. Equal
  // limits leave the search a single value.
  for (const auto& d : space) {
    if (d.name_ == "P0NEstimators") {
      EXPECT_EQ(d.min_, 1000.0);
      EXPECT_EQ(d.max_, 1000.0);
    }
  }
  EXPECT_TRUE(stage.early_stopping_);
}

}  // namespace
