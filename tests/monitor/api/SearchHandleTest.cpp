// The search handle's own rules, which need no engine: the record of a new
// handle, the best evaluation and its score, and the parser of searches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"

namespace {

namespace api = monitor::api;
namespace json = monitor::api::commands::json;
using api::hyperopt::GaussianHyperparameterSearch;

// Returns the message of the std::exception that the callable throws, or "no error" when it
// returns normally. A check on the returned text thus fails both for a wrong message and for a
// throw that never came.
template <class F>
std::string error_of(const F& _f) {
  try {
    _f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "no error";
}

// Builds a handle that looks as if a search had already run: the metric and the evaluation records
// go straight into the command. The port of 1 only fills the constructor's argument, since these
// checks talk to no engine.
GaussianHyperparameterSearch with_evaluations(const std::string& _score,
                                              const std::string& _entries) {
  api::commands::Hyperopt cmd;
  cmd.score_ = _score;
  const auto arr = json::as_array(json::parse(_entries), "entries");
  for (std::size_t i = 0; i < arr->size(); ++i) {
    // Poco's getObject gives a null pointer for an element that is not an object, so each element
    // of the text passed in has to be a JSON object.
    cmd.evaluations_.push_back(arr->getObject(static_cast<unsigned>(i)));
  }
  return GaussianHyperparameterSearch(cmd, 1);
}

TEST(SearchHandle, ANewHandleCarriesTheDefaults) {
  api::hyperopt::Space space;
  space.add_feature_learner(
      api::hyperopt::DravikSubspace().num_features(10, 50));
  space.add_predictor(api::hyperopt::XGBoostSubspace()
                          .n_estimators(1000, 1000)
                          .gamma(0.0, 5.0));
  // One dimension from the feature learner and two from the predictor: 1 + 2 = 3. The range 1000
  // to 1000 counts too, although it allows a single value.
  EXPECT_EQ(space.num_dimensions(), 3u);
  const auto base =
      api::pipeline::new_pipeline(api::pipeline::Placeholder("POP"), {});
  const auto search =
      api::hyperopt::new_gaussian_hyperparameter_search(space, base, 20, "auc");
  // The defaults are read from the JSON of the command, so the key names, with their trailing
  // underscores, are checked along with the values.
  const auto obj = search.cmd().to_json();
  EXPECT_EQ(obj->getValue<std::string>("name_"), "NOT FITTED");
  EXPECT_EQ(obj->getValue<double>("gaussian_nugget_"), 50.0);
  EXPECT_EQ(obj->getValue<int>("gaussian_optimization_burn_ins_"), 500);
  EXPECT_EQ(obj->getValue<int>("optimization_burn_ins_"), 500);
  EXPECT_EQ(obj->getValue<double>("ratio_iter_"), 0.8);
  EXPECT_EQ(obj->getValue<std::uint64_t>("seed_"), 5483u);
  EXPECT_EQ(obj->getValue<std::string>("gaussian_kernel_"), "matern52");
  EXPECT_EQ(obj->getValue<std::string>("type_"),
            "GaussianHyperparameterSearch");
  // Before a fit the key is left out altogether; it is not written as an empty array.
  EXPECT_FALSE(obj->has("evaluations_"));
  // The comparison is on text, so it also fixes the order of the keys and the way numbers are
  // written: the bounds 0.0 and 5.0 appear as 0 and 5.
  EXPECT_EQ(json::stringify(obj->get("param_space_")),
            R"({"feature_learners_":[{"num_features_":[10,50]}],)"
            R"("predictors_":[{"n_estimators_":[1000,1000],"gamma_":[0,5]}]})");
  // Without evaluations there is nothing to answer.
  EXPECT_EQ(error_of([&] { search.best_score(); }),
            "Could not retrieve best score: The hyperopt has not been fitted");
  // The clean-up gives the bare cause, while best_score puts its own prefix in front of the same
  // words.
  EXPECT_EQ(error_of([&] { search.clean_up(); }),
            "The hyperopt has not been fitted");
}

TEST(SearchHandle, TheBestEvaluationHasTheLowestStoredScore) {
  const std::string entries =
      R"([{"evaluation":{"point":[],"score":-0.8},"pipeline_name":"a"},
          {"evaluation":{"point":[],"score":-0.9},"pipeline_name":"b"},
          {"evaluation":{"point":[],"score":-0.9},"pipeline_name":"c"}])";
  // Stored negated for "auc": the best AUC is 0.9, the first of the ties.
  EXPECT_EQ(with_evaluations("auc", entries).best_score(), 0.9);
  // For "rmse" the stored number is returned with its sign unchanged. The same minimum of -0.9
  // that gave 0.9 above therefore stays -0.9.
  EXPECT_EQ(with_evaluations("rmse", entries).best_score(), -0.9);
  // Metric names are case-sensitive. The entries are valid, so the upper-case name alone causes
  // the error.
  EXPECT_EQ(error_of([&] { with_evaluations("AUC", entries).best_score(); }),
            "Could not retrieve best score: Unknown scores.Metric: 'AUC'");

  // Each text breaks one step of the way to the score: the evaluation object is missing or no
  // object, then its score is missing or no number.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {R"([{"pipeline_name":"a"}])", "Attribute 'evaluation' not found"},
      {R"([{"evaluation":3}])", "Attribute 'evaluation' is not an object"},
      {R"([{"evaluation":{}}])", "Attribute 'score' not found"},
      {R"([{"evaluation":{"score":"low"}}])",
       "Attribute 'score' is not float64"},
  };
  for (const auto& [text, message] : broken) {
    EXPECT_EQ(error_of([&] { with_evaluations("rmse", text).best_score(); }),
              "Could not retrieve best score: " + message)
        << text;
  }
  // The entry has a valid score, so choosing the best one succeeds and only the lookup of its name
  // fails.
  EXPECT_EQ(error_of([&] {
              with_evaluations("rmse", R"([{"evaluation":{"score":1}}])")
                  .best_pipeline();
            }),
            "Could not retrieve best pipeline: 'pipeline_name' not found");
  // A name of the wrong type is reported differently from a missing one, and clean_up adds no
  // prefix here either.
  EXPECT_EQ(error_of([&] {
              with_evaluations(
                  "rmse", R"([{"evaluation":{"score":1},"pipeline_name":7}])")
                  .clean_up();
            }),
            "'pipeline_name' is not a string");
}

TEST(SearchHandle, TheParserKnowsOneKindOfSearch) {
  // A single port is passed here, so the complaint can only concern the type.
  EXPECT_EQ(error_of([] {
              api::hyperopt::parse(json::parse(R"({"type_":"RandomSearch"})"),
                                   {1});
            }),
            "Hyperparameter optimization algorithm of type 'RandomSearch' not "
            "known!");
  EXPECT_EQ(error_of([] { api::hyperopt::parse(json::parse("{}"), {1}); }),
            "Field named 'type_' does not exists in hyperparameter "
            "optimization algorithm!");
  EXPECT_EQ(error_of([] {
              api::hyperopt::parse(json::parse(R"({"type_":4})"), {1});
            }),
            "'type_' must be a string!");
  // The type is valid this time, which leaves the two ports as the reason for the refusal.
  EXPECT_EQ(error_of([] {
              api::hyperopt::parse(
                  json::parse(R"({"type_":"GaussianHyperparameterSearch"})"),
                  {1, 2});
            }),
            "You cannot pass more than one port.");
  const auto search = api::hyperopt::parse(
      json::parse(R"({"type_":"GaussianHyperparameterSearch","name_":"s",
                      "score_":"rmse"})"),
      {4321});
  // The parser returns a pointer to a more general type; the cast yields null if the object behind
  // it is of another kind.
  const auto* gaussian =
      dynamic_cast<const GaussianHyperparameterSearch*>(search.get());
  // The fatal form stops the test here, before the lines below would dereference a null pointer.
  ASSERT_NE(gaussian, nullptr);
  EXPECT_EQ(gaussian->port(), 4321);
  EXPECT_EQ(gaussian->name(), "s");
}

}  // namespace
