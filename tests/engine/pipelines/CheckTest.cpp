// Tests of src/engine/pipelines/Check.hpp: an unchanged check answers from the
// cache; columns the predictors leave out are named; own rows one row per key
// are warned of for every relationship.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/pipelines/Check.hpp"
#include "engine/pipelines/PipelineFixture.hpp"
#include "engine/pipelines/Transform.hpp"
#include "schema/Schema.hpp"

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

/// A population joined on id to another table by a join of that
/// relationship and horizon, on the time stamps "date" of both (on none
/// where _time_stamps is false); the learners as JSON.
std::string own_rows_pipeline(const std::string& _relationship,
                              const double _horizon,
                              const std::string& _learners,
                              const bool _time_stamps) {
  const std::string ts = _time_stamps ? "date" : "";
  return R"({"type_": "Pipeline", "name_": "p", "include_categorical_": false,
    "data_model_": {"name_": "population", "join_keys_used_": ["id"],
      "other_join_keys_used_": ["id"], "time_stamps_used_": [")" +
         ts + R"("], "other_time_stamps_used_": [")" + ts +
         R"("], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [)" +
         std::to_string(_horizon) + R"(], "memory_": [0],
      "relationship_": [")" +
         _relationship + R"("],
      "joined_tables_": [{"name_": "peripheral", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": []}]},
    "peripheral_": [{"name_": "peripheral"}],
    "feature_learners_": )" +
         _learners + R"(, "feature_selectors_": [], "predictors_": [)" +
         linear() + R"(], "share_selected_features_": 0.0, "tags_": []})";
}

// A table that holds the population's own rows with one row per key: the
// join is also one-to-one, and a join marked many-to-one or one-to-one
// merges the row's own values (its target's copy among them) into its
// columns, which the predictors then read, whatever its horizon (a merged
// join takes none). The check and the fit's log give the own-rows warning
// for every relationship, with the share of all rows where the table holds
// only some of them. A horizon on an aggregated join draws none, nor does
// an ordinary lookup table: other rows on the same keys, a row per key of a
// population whose keys repeat, a table without time stamps that repeats a
// value of the row, or rows of the same key and time with values of their
// own. The rows are compared on the columns of the same name (the
// population's tmax has no copy). Time stamps in seconds (some with
// minutes, one from 1931).
TEST_F(CheckTest, OwnRowsOneRowPerKeyAreWarnedOfForEveryRelationship) {
  const auto days_schema =
      kelto::test::schema({}, {"id"}, {"rain", "tmax"}, {"y"}, {}, {"date"});
  const auto series_schema =
      kelto::test::schema({}, {"id"}, {"rain", "y"}, {}, {}, {"date"});
  const auto days = fx_.load("population",
                             "id,date,rain,tmax,y\n"
                             "a,1609744500,0.5,11.5,12\n"
                             "b,1609830900,,12,9\n"
                             "c,1609918200,0,8.5,15\n"
                             "d,-1228089600,2.5,3,4\n"
                             "e,1610091900,0,14.5,7\n",
                             days_schema);
  // Three days of each key, the same table's rows as a lookup of each
  // key's first day below.
  const auto repeating = fx_.load("population",
                                  "id,date,rain,tmax,y\n"
                                  "a,1609744500,0.5,11.5,12\n"
                                  "a,1609830900,NA,12,9\n"
                                  "a,1609918200,0,8.5,15\n"
                                  "b,-1228089600,2.5,3,4\n"
                                  "b,1610091900,0,14.5,7\n"
                                  "b,1610176500,1,10,11\n"
                                  "c,1609831800,,12,9\n"
                                  "c,1609918260,0,9,10\n"
                                  "c,1610005500,3.5,8.5,15\n",
                                  days_schema);
  const auto own = fx_.load("peripheral",
                            "id,date,rain,y\n"
                            "a,1609744500,0.5,12\n"
                            "b,1609830900,,9\n"
                            "c,1609918200,0,15\n"
                            "d,-1228089600,2.5,4\n"
                            "e,1610091900,0,7\n"
                            "f,1610176500,1,11\n",
                            series_schema);
  const auto some_own = fx_.load("peripheral",
                                 "id,date,rain,y\n"
                                 "a,1609744500,0.5,12\n"
                                 "c,1609918200,0,15\n"
                                 "e,1610091900,0,7\n"
                                 "f,1610176500,1,11\n",
                                 series_schema);
  const auto earlier = fx_.load("peripheral",
                                "id,date,rain,y\n"
                                "a,1609658100,0,10\n"
                                "b,1609744500,1.5,12\n"
                                "c,1609831800,,9\n"
                                "d,-1228176000,0,3\n"
                                "e,1610005500,0,15\n",
                                series_schema);
  const auto first_days = fx_.load("peripheral",
                                   "id,date,rain,y\n"
                                   "a,1609744500,0.5,12\n"
                                   "b,-1228089600,2.5,4\n"
                                   "c,1609831800,,9\n",
                                   series_schema);
  const auto without_time = fx_.load(
      "peripheral",
      "id,rain,altitude\n"
      "a,0.5,120\n"
      "b,,35\n"
      "c,0,410\n"
      "d,2.5,8\n"
      "e,0,1205\n"
      "f,1,77\n",
      kelto::test::schema({}, {"id"}, {"rain", "altitude"}, {}, {}, {}));
  const auto same_time = fx_.load("peripheral",
                                  "id,date,rain,y\n"
                                  "a,1609744500,1.5,14\n"
                                  "b,1609830900,0,8\n"
                                  "c,1609918200,NA,13\n"
                                  "d,-1228089600,0,5\n"
                                  "e,1610091900,4,6\n",
                                  series_schema);
  // The same table on both sides, its value x unused in the population
  // (whose target is y) and used as a number in the peripheral: the rows
  // are compared on x as well.
  const std::string one_table =
      "id,date,x,y\n"
      "a,1609744500,0.5,12\n"
      "b,1609830900,,9\n"
      "c,1609918200,0,15\n"
      "d,-1228089600,2.5,4\n"
      "e,1610091900,1,7\n";
  const auto unused_in_population = fx_.load(
      "population", one_table,
      schema::Schema({}, {}, {"id"}, "", {}, {"y"}, {}, {"date"}, {"x"}, {}));
  const auto used_in_peripheral = fx_.load(
      "peripheral", one_table,
      schema::Schema({}, {}, {"id"}, "", {"x"}, {}, {}, {"date"}, {}, {"y"}));
  const auto found = [](const std::string& _percent) {
    return "WARNING [DATA MODEL CAN BE IMPROVED]: When joining 'population' "
           "and 'peripheral' over 'id' and 'id', " +
           _percent +
           "% of the rows of 'population' are among their own matches (the "
           "same key, time stamp and values): the joined table holds the "
           "rows themselves, and ";
  };
  const std::string warning =
      found("100.000000") +
      "a row is not later than itself, so its own values, its targets' among "
      "them, go into its features. You should set a horizon above 0 in the "
      ".join(...) method of the placeholder (for example the time between "
      "two rows), so that a row's features see only earlier rows.";
  const auto merged = [&](const std::string& _relationship,
                          const std::string& _percent = "100.000000") {
    return found(_percent) + "the join, marked " + _relationship +
           ", adds each row's own values to its columns, where the predictors "
           "read them. A horizon does not apply to a join marked " +
           _relationship +
           ". You should mark the relationship as many-to-many and set a "
           "horizon above 0 in the .join(...) method of the placeholder (for "
           "example the time between two rows), so that a row's features see "
           "only earlier rows.";
  };
  const auto own_rows = [](const std::vector<std::string>& _lines) {
    std::vector<std::string> found;
    for (const auto& line : _lines) {
      if (line.find("own matches") != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  };
  struct Case {
    const char* what;
    std::string relationship;
    double horizon;
    std::string learners;
    const engine::containers::DataFrame* population;
    const engine::containers::DataFrame* peripheral;
    std::vector<std::string> expected;
    bool time_stamps = true;
  };
  const auto with_kitespan = "[" + kitespan() + "]";
  const std::vector<Case> cases = {
      {"aggregated, horizon 0",
       "many-to-many",
       0.0,
       with_kitespan,
       &days,
       &own,
       {warning}},
      {"aggregated, horizon 0, a value unused in the population",
       "many-to-many",
       0.0,
       with_kitespan,
       &unused_in_population,
       &used_in_peripheral,
       {warning}},
      {"aggregated, a horizon of a day",
       "many-to-many",
       86400.0,
       with_kitespan,
       &days,
       &own,
       {}},
      {"marked many-to-one, horizon 0",
       "many-to-one",
       0.0,
       "[]",
       &days,
       &own,
       {merged("many-to-one")}},
      {"marked one-to-one, horizon 0",
       "one-to-one",
       0.0,
       "[]",
       &days,
       &own,
       {merged("one-to-one")}},
      {"marked many-to-one, a horizon of a day (which it does not apply)",
       "many-to-one",
       86400.0,
       "[]",
       &days,
       &own,
       {merged("many-to-one")}},
      {"marked many-to-one, the own rows of three of the five keys",
       "many-to-one",
       0.0,
       "[]",
       &days,
       &some_own,
       {merged("many-to-one", "60.000000")}},
      {"marked many-to-one, other rows on the same keys",
       "many-to-one",
       0.0,
       "[]",
       &days,
       &earlier,
       {}},
      {"aggregated, other rows on the same keys",
       "many-to-many",
       0.0,
       with_kitespan,
       &days,
       &earlier,
       {}},
      {"marked many-to-one, keys that repeat in the population",
       "many-to-one",
       0.0,
       "[]",
       &repeating,
       &first_days,
       {}},
      {"marked many-to-one, no time stamps, a value of the row repeated",
       "many-to-one",
       0.0,
       "[]",
       &days,
       &without_time,
       {},
       false},
      {"marked many-to-one, the same key and time, values of its own",
       "many-to-one",
       0.0,
       "[]",
       &days,
       &same_time,
       {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    population_ = *c.population;
    peripheral_ = *c.peripheral;
    (*frames_)["population"] = population_;
    (*frames_)["peripheral"] = peripheral_;
    const auto json =
        own_rows_pipeline(c.relationship, c.horizon, c.learners, c.time_stamps);
    const engine::pipelines::Pipeline pipeline(parse(json));
    EXPECT_EQ(
        own_rows(*engine::pipelines::Check::check(pipeline, check_params())
                      ->warnings()),
        c.expected);
    logger_->clear();
    fit(json);
    EXPECT_EQ(own_rows(logger_->lines()), c.expected);
  }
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
