// A pipeline's definition is read once, when the pipeline is made: every
// copy and every phase shares what was read, and a key that is missing or
// malformed still fails where it is used, with the message it always had.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/featurelearners/FeatureLearnerParams.hpp"
#include "engine/pipelines/DataFrameModifier.hpp"
#include "engine/pipelines/PipelineFixture.hpp"
#include "engine/pipelines/Transform.hpp"
#include "predictors/PredictorImpl.hpp"
#include "schema/Schema.hpp"

namespace {

using engine::pipelines::Fit;
using engine::pipelines::Pipeline;
using pipelines_test::parse;
using pipelines_test::pipeline_json;
using pipelines_test::PipelineFixture;

// Joins the googletest fixture with the shared pipeline fixture, so test bodies reach population_,
// peripheral_, logger_ and fit_params() directly. Googletest builds a new instance for each
// TEST_F, so frames changed in one test do not reach the next.
class Definition : public ::testing::Test, public PipelineFixture {
 protected:
  // An empty result means that nothing was thrown, so comparing it with a non-empty message also
  // fails when the expected error does not come. Exceptions not derived from std::exception pass
  // through.
  std::string error_of(const std::function<void()>& _f) const {
    try {
      _f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Takes placeholder and peripheral names from the pipeline itself. A definition without a
  // readable data model therefore already throws here, before any learner is looked at. Being
  // static, it can be called from lambdas that do not capture this.
  static engine::featurelearners::FeatureLearnerParams learner_params(
      const Pipeline& _pipeline) {
    const auto& [placeholder, names] = _pipeline.make_placeholder();
    return engine::featurelearners::FeatureLearnerParams{
        .cmd_ = Poco::JSON::Object(),
        .dependencies_ = {},
        .peripheral_ = names,
        .peripheral_schema_ =
            std::make_shared<const std::vector<schema::Schema>>(),
        .placeholder_ = placeholder,
        .population_schema_ = std::make_shared<const schema::Schema>(
            std::vector<std::string>{}, std::vector<std::string>{},
            std::vector<std::string>{}, "population",
            std::vector<std::string>{}, std::vector<std::string>{},
            std::vector<std::string>{}, std::vector<std::string>{},
            std::vector<std::string>{}, std::vector<std::string>{}),
        .target_num_ = -1};
  }
};

// Compares addresses, not contents: two definitions read separately from the same JSON would be
// equal in content and hide a second reading.
TEST_F(Definition, ReadOnceAndSharedByEveryCopyAndPhase) {
  const Pipeline pipeline(parse(pipeline_json()));
  // Two chained with_ calls, so the shared definition has to survive more than one copying step.
  const auto copy =
      pipeline.with_allow_http(true).with_creation_time("2026-12-31 23:59:00");
  EXPECT_EQ(&pipeline.definition(), &copy.definition());
  // The temporary pairs live until the comparison is done. Two separately made placeholders would
  // thus exist side by side and could not have the same address.
  EXPECT_EQ(pipeline.make_placeholder().first.get(),
            copy.make_placeholder().first.get());
  EXPECT_EQ(pipeline.parse_population().get(), copy.parse_population().get());
  EXPECT_EQ(pipeline.parse_peripheral().get(), copy.parse_peripheral().get());

  // A fitted copy still has the definition it was fitted from.
  const auto [fitted, scores] = Fit::fit(pipeline, fit_params());
  const auto done = pipeline.with_fitted(fitted, scores);
  EXPECT_EQ(&done.definition(), &pipeline.definition());
  // The expected text is the parsed JSON written out again, not the raw string, so the layout of
  // the source string plays no part.
  EXPECT_EQ(done.definition().text(),
            jsonutils::JSON::stringify(parse(pipeline_json())));
  EXPECT_EQ(*done.parse_population(), "population");
  EXPECT_EQ(*done.make_placeholder().second,
            std::vector<std::string>{"peripheral"});
}

// Each case pairs a definition with one use of it. The same broken key can appear twice, because
// the phase that reads it and check_definition word the error differently.
TEST_F(Definition, MalformedKeysFailWhereTheyAreRead) {
  // Complete but empty data model, needed so that cases about other keys get past the placeholder.
  // It has no outer braces because it is spliced into the pipeline's object.
  const std::string model = R"("data_model_": {"name_": "population",
    "join_keys_used_": [], "other_join_keys_used_": [],
    "time_stamps_used_": [], "other_time_stamps_used_": [],
    "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
    "horizon_": [], "memory_": [], "joined_tables_": []})";
  const auto impl = std::make_shared<const predictors::PredictorImpl>(
      std::vector<size_t>{1}, std::vector<std::string>{},
      std::vector<std::string>{"x"});
  using Use = std::function<void(const Pipeline&)>;
  const Use placeholder = [](const Pipeline& _p) { _p.make_placeholder(); };
  // Works on the pipeline's JSON object, so it reports a bad definition without running a phase.
  const Use check = [](const Pipeline& _p) {
    Pipeline::check_definition(_p.obj());
  };
  // learner_params runs before init_feature_learners, which is why the cases using this carry the
  // full model.
  const Use learners = [](const Pipeline& _p) {
    Fit::init_feature_learners(_p, learner_params(_p), 1);
  };
  const Use preprocessors = [](const Pipeline& _p) {
    Fit::init_preprocessors(_p, {});
  };
  // Holds impl by reference, so impl must outlive the loop over the cases.
  const Use predictors = [&impl](const Pipeline& _p) {
    Fit::init_predictors(_p, "predictors_", impl, {}, 1);
  };
  const Use stage = [this](const Pipeline& _p) {
    engine::pipelines::Transform::stage_data_frames(_p, population_, {},
                                                    logger_);
  };
  // keys_ is JSON text to splice in, use_ the call expected to throw, error_ the exact message.
  const struct {
    std::string keys_;
    Use use_;
    std::string error_;
  } cases[] = {
      {"", placeholder, "Object named 'data_model_' not found!"},
      {"", check,
       "The pipeline has no data model: 'data_model_' must be an object "
       "whose 'name_' names the population table."},
      {"", stage, "Object named 'data_model_' not found!"},
      {R"("data_model_": {"name_": ""})", check,
       "The data model has no population: 'data_model_' needs a 'name_', "
       "the name of the population table."},
      {R"("data_model_": {"name_": "population"})", stage,
       "The placeholder has no array named 'joined_tables_'!"},
      {model + R"(, "peripheral_": {})", stage,
       "Array named 'peripheral_' not found!"},
      {model + R"(, "feature_learners_": 1)", learners,
       "Array named 'feature_learners_' not found!"},
      {model + R"(, "feature_learners_": 1)", check,
       "'feature_learners_' must be an array of objects."},
      {model + R"(, "feature_learners_": [1])", learners,
       "Element 0 in array is not a proper JSON object."},
      {model + R"(, "feature_learners_": [1])", check,
       "Element 0 in 'feature_learners_' is not a proper JSON object."},
      {model + R"(, "preprocessors_": [{}, 1])", preprocessors,
       "Element 1 in array 'preprocessors_' is not a proper JSON object."},
      {model, predictors, "Array named 'predictors_' not found!"},
      {model + R"(, "predictors_": [1])", predictors,
       "Element 0 in predictors_ is not a proper JSON object."},
  };
  for (const auto& c : cases) {
    // With empty keys_ the text is just the two fixed keys; otherwise a comma and keys_ follow.
    // include_categorical_ has to be present, since the constructor throws without it.
    const auto text = R"({"type_": "Pipeline", "include_categorical_": false)" +
                      (c.keys_.empty() ? "" : ", " + c.keys_) + "}";
    // All cases share the same two expectations, so the trace is what tells which definition
    // failed.
    SCOPED_TRACE(text);
    // Built outside error_of on purpose: a malformed key must not throw in the constructor, and if
    // it did, the test would fail here.
    const Pipeline pipeline(parse(text));
    EXPECT_EQ(error_of([&] { c.use_(pipeline); }), c.error_);
    // Asked again, the same error.
    EXPECT_EQ(error_of([&] { c.use_(pipeline); }), c.error_);
  }
}

// Uses the same relationship as the rowid case in DefinitionTest.cpp, but hands over the result of
// DataModel::parse instead of the JSON object. Both routes must give one rowid time stamp per
// frame.
TEST_F(Definition, StagingOfTheDataModelsJsonAndOfTheReadModelAgree) {
  const auto model = parse(R"({"name_": "population",
    "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
    "time_stamps_used_": ["rowid"], "other_time_stamps_used_": ["rowid"],
    "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
    "horizon_": [0], "memory_": [0], "joined_tables_": [{"name_":
    "peripheral", "joined_tables_": [], "join_keys_used_": [],
    "other_join_keys_used_": [], "time_stamps_used_": [],
    "other_time_stamps_used_": [], "upper_time_stamps_used_": [],
    "allow_lagged_targets_": [], "horizon_": [], "memory_": []}]})");
  // add_time_stamps changes the frames it is given through pointers, so it works on copies.
  auto population = population_;
  std::vector<engine::containers::DataFrame> peripheral = {peripheral_};
  engine::pipelines::DataFrameModifier::add_time_stamps(
      *engine::pipelines::DataModel::parse(model), {"peripheral"}, &population,
      &peripheral);
  // An assertion, because the next line indexes element 0 and must not run on an empty vector.
  ASSERT_EQ(peripheral[0].time_stamps().size(), 1u);
  EXPECT_EQ(peripheral[0].time_stamps()[0].name(), "rowid");
  EXPECT_EQ(population.time_stamps().size(), 1u);

  // The joined table is the number 2 instead of an object, while the other arrays still have one
  // entry each.
  const auto broken = parse(R"({"name_": "population",
    "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
    "time_stamps_used_": [""], "other_time_stamps_used_": [""],
    "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
    "horizon_": [0], "memory_": [0], "joined_tables_": [2]})");
  // Parsing must succeed despite the bad element. The error is kept for the calls below that need
  // the joined table.
  const auto read = engine::pipelines::DataModel::parse(broken);
  EXPECT_EQ(error_of([&] {
              engine::pipelines::DataFrameModifier::add_time_stamps(
                  *read, {"peripheral"}, &population, &peripheral);
            }),
            "Element 0 in 'joined_tables_' is not a proper JSON object!");
  // Time stamps say "in", join keys say "of". The messages are compared exactly, so the two
  // wordings must not be merged.
  EXPECT_EQ(error_of([&] {
              engine::pipelines::DataFrameModifier::add_join_keys(
                  *read, {"peripheral"}, &population, &peripheral, nullptr);
            }),
            "Element 0 of 'joined_tables_' is not a proper JSON object!");
}

}  // namespace
