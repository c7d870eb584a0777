// The script of "Pipeline.to_sql" in the "postgres" and "mysql" dialects,
// asked for over TCP and run on the PostgreSQL and MariaDB servers that
// scripts/test-services/databases.sh starts, gives the features of
// "Pipeline.transform". Every case skips without the servers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/handlers/ServerSQLFixture.hpp"

namespace {

using namespace kelto::test::serversql;  // NOLINT
using namespace kelto::test;
using namespace kelto::test::servers;  // NOLINT
using kelto::test::arrow::names;
using kelto::test::arrow::Roles;
using kelto::test::arrow::set_roles;
using transpilation::SQLGenerator;

// Every case runs once per dialect listed at the end of the file. The parameter is the dialect's
// name, which SetUp passes to start(); a case asks pg() only where the two servers need different
// names or schemas.
class PipelineServerSQL : public ServerSQLTest,
                          public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { start(GetParam()); }
};

TEST_P(PipelineServerSQL, ScriptGivesTheTransformsFeatures) {
  check("", "pop_tcp", "per_tcp");
}

TEST_P(PipelineServerSQL, ScriptInASchemaWithOddNames) {
  // Both branches use names with a space, a bracket, a double quote and a backtick. PostgreSQL
  // quotes identifiers with double quotes and MariaDB with backticks, so on either server one
  // character of the name is the quote character itself and the script has to double it inside the
  // quoted identifier.
  if (!pg()) {
    // MariaDB's schemas are databases, and the test user owns only one.
    check("", "pop `odd\" ]", "per `odd\" ]");
    return;
  }
  // Only PostgreSQL gets a schema here, so names qualified by a schema are covered by this branch
  // alone.
  check("sales", "pop \"odd` ]", "per \"odd` ]");
}

TEST_P(PipelineServerSQL, RandomDataWithKeysLagsMappingTrimmingAndText) {
  check_random("", "pop_random", "per_random");
}

// The texts become a table of words, which KiteSpan aggregates.
TEST_P(PipelineServerSQL, RandomTextsSplitIntoWordTables) {
  check_random("", "pop_words", "per_words", true);
}

TEST_P(PipelineServerSQL, RandomDataInASchemaWithOddNames) {
  if (!pg()) {
    check_random("", "pop `random\" ]", "per `random\" ]");
    return;
  }
  // As in the case with fixed data, the first argument is the schema, and only PostgreSQL is given
  // one.
  check_random("sales", "pop \"random` ]", "per \"random` ]");
}

// Awkward data: NULLs, ties in time with different values, rows exactly
// at the population's time stamp, equal values only (id 5), quotes and
// upper-case letters beyond ASCII in categories and texts, a population key
// without matches (6) and a peripheral key without population (9).
TEST_P(PipelineServerSQL, AwkwardDataGivesTheTransformsFeatures) {
  using K = RandomColumn::Kind;
  // Turns a null pointer into a missing value. An empty literal stays a text of length zero, so
  // t("") and std::nullopt are different inputs, and the txt column below holds one of each.
  const auto t = [](const char* _v) {
    return _v ? std::optional<std::string>(_v) : std::nullopt;
  };
  const std::vector<RandomColumn> population = {
      {"id", K::text, {t("1"), t("2"), t("3"), t("5"), t("6")}},
      {"ts",
       K::time_stamp,
       {t("2024-03-05 10:00:00"), t("2024-03-05 11:00:00"),
        t("2024-03-05 12:00:00"), t("2024-03-05 13:00:00"),
        t("2024-03-05 13:00:00")}},
      {"y", K::number, {t("10"), t("0"), t("5"), t("3"), t("1")}}};
  // The columns are parallel: entry i of each list belongs to row i, so all five need the same
  // fourteen entries. The fourth row, for instance, has key 1, time 09:30:00, no x, the category
  // "it's" and no text. Key 5 repeats 0.1, which has no exact double: adding it three times gives
  // 0.30000000000000004, not 0.3.
  const std::vector<RandomColumn> peripheral = {
      {"id",
       K::text,
       {t("1"), t("1"), t("1"), t("1"), t("2"), t("2"), t("2"), t("3"), t("3"),
        t("3"), t("5"), t("5"), t("5"), t("9")}},
      {"ts",
       K::time_stamp,
       {t("2024-03-05 10:00:00"), t("2024-03-05 09:59:59"),
        t("2024-03-05 09:00:00"), t("2024-03-05 09:30:00"),
        t("2024-03-05 10:30:00"), t("2024-03-05 10:30:01"),
        t("2024-03-05 10:30:02"), t("2024-03-05 11:00:00"),
        t("2024-03-05 11:30:00"), t("2024-03-05 11:30:01"),
        t("2024-03-05 12:00:00"), t("2024-03-05 12:10:00"),
        t("2024-03-05 12:20:00"), t("2024-03-05 10:00:00")}},
      {"x",
       K::number,
       {t("5"), t("8"), t("7"), std::nullopt, t("1"), t("2.5"), t("-4"), t("4"),
        t("-3"), std::nullopt, t("0.1"), t("0.1"), t("0.1"), t("6")}},
      {"cat",
       K::text,
       {t("\u00c9p\u00e9e"), t("\u00e9p\u00e9e"), t("back\\slash"), t("it's"),
        t("\"quoted\""), t("\u6f22\u5b57"), t("it's"), t("\u00c9p\u00e9e"),
        std::nullopt, t("plain"), t("plain"), t("plain"), t("\u6f22\u5b57"),
        t("plain")}},
      {"txt",
       K::text,
       {t("\u00c9p\u00e9e urgent"), t("\u00c9P\u00c9E"),
        t("\u00e9p\u00e9e call"), std::nullopt, t("URGENT call"), t("quiet"),
        t("\u00c9p\u00e9e"), t("call \u00c9p\u00e9e"), t("it's urgent"), t(""),
        t("quiet"), t("\u00c9P\u00c9E quiet"), t("urgent"),
        t("\u00c9p\u00e9e")}}};
  // Collects the SQL that compare() gets at the end. The SET line keeps PostgreSQL from reporting
  // notices; MariaDB does not know this setting, so its script starts empty.
  std::string tables = pg() ? "SET client_min_messages TO WARNING;\n" : "";
  tables += load_random(
      "pop_awkward", population,
      {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}}, "");
  tables += load_random("per_awkward", peripheral,
                        {.categorical = {"cat"},
                         .join_keys = {"id"},
                         .numerical = {"x"},
                         .text = {"txt"},
                         .time_stamps = {"ts"}},
                        "");
  // The raw string is cut in two so that AGGREGATIONS can be inserted as JSON. The lists of the
  // outer data model run parallel to joined_tables_ and have one entry for the single join; the
  // inner table joins nothing, so its lists are empty.
  const auto pipeline = std::string(R"({"type_": "Pipeline", "name_": "p3",
      "include_categorical_": false,
      "data_model_": {"name_": "pop_awkward", "join_keys_used_": ["id"],
        "other_join_keys_used_": ["id"], "time_stamps_used_": ["ts"],
        "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
        "allow_lagged_targets_": [false], "horizon_": [0.0], "memory_": [0.0],
        "joined_tables_": [{"name_": "per_awkward", "joined_tables_": [],
          "join_keys_used_": [], "other_join_keys_used_": [],
          "time_stamps_used_": [], "other_time_stamps_used_": [],
          "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
          "horizon_": [], "memory_": []}]},
      "peripheral_": [{"name_": "per_awkward"}],
      "feature_learners_": [{"type_": "KiteSpan", "aggregation_": )") +
                        AGGREGATIONS + R"(, "loss_function_": "SquareLoss",
        "min_df_": 1, "n_most_frequent_": 5, "num_features_": 100000,
        "num_threads_": 1, "silent_": true, "vocab_size_": 20}],
      "feature_selectors_": [], "predictors_": [{"type_": "LinearRegression",
        "learning_rate_": 0.9, "reg_lambda_": 0.0}],
      "share_selected_features_": 0.0, "tags_": []})";
  // The pipeline has to exist before the fit, which refers to it only by the name p3.
  ASSERT_EQ(request(engine_->port(), *parse_object(pipeline)), "Success!");
  const auto fitted = request_all(
      engine_->port(),
      *views(make_cmd("Pipeline.fit", "p3"), "pop_awkward", "per_awkward"));
  // Calling back() on an empty vector is undefined, so this check has to stop the case first.
  ASSERT_FALSE(fitted.empty());
  ASSERT_EQ(fitted.back(), "Trained pipeline.");
  const auto features = transform("pop_awkward", "per_awkward", "p3");
  // Five is the number of population rows; the row with key 6, which finds no peripheral rows, has
  // to be counted too.
  ASSERT_EQ(features.size(), 5u);
  compare(features, "p3", "", tables, "");
}

// The dialect's name becomes the suffix of the test's name. GoogleTest accepts only letters,
// digits and underscores there, and the names must be unique, so a new dialect has to keep to
// that.
INSTANTIATE_TEST_SUITE_P(Servers, PipelineServerSQL,
                         ::testing::Values("postgres", "mysql"),
                         [](const auto& _info) { return _info.param; });

}  // namespace
