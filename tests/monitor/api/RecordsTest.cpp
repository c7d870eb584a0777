// Tests of records: data frame summary without summary or saved; wrong kinds
// are errors naming the key; keys without their own name match any case.

#include <gtest/gtest.h>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/Structs.hpp"

namespace {

namespace json = monitor::api::commands::json;
using monitor::api::commands::Pipeline;

TEST(Records, DataFrameSummaryWithoutSummaryOrSaved) {
  // The body has neither a saved nor a summary key, so the last two checks read what from_json
  // leaves for absent keys: false and an empty list, with no exception.
  const auto df =
      monitor::api::structs::DataFrame::from_json(*json::parse_object(
          R"({"name_":"POP","num_rows_":12,"size_":0.5,"numerical_":["a","b"],
          "numerical_units_":["",""],"num_numerical_":2,"extra_":[1,2]})"));
  EXPECT_EQ(df.name_, "POP");
  EXPECT_EQ(df.num_rows_, 12);
  EXPECT_DOUBLE_EQ(df.size_, 0.5);
  EXPECT_EQ(df.numerical_, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(df.saved_);
  EXPECT_TRUE(df.summary_.numerical_.max_.empty());
}

TEST(Records, WrongKindsAreErrorsNamingTheKey) {
  // One key per body, so the error can only concern that key: a number for a string, a string for
  // an integer, a fraction for an integer, a bare string for a list, and 99999999999, which is
  // whole but above 2147483647, the 32-bit signed maximum.
  const std::vector<std::string> bodies = {
      R"({"name_": 3})", R"({"num_rows_": "12"})", R"({"num_rows_": 1.5})",
      R"({"numerical_": "a"})", R"({"num_rows_": 99999999999})"};
  for (const auto& body : bodies) {
    try {
      monitor::api::structs::DataFrame::from_json(*json::parse_object(body));
      // Reached only when from_json accepted the body. ADD_FAILURE does not throw, so the
      // remaining bodies still run.
      ADD_FAILURE() << body;
    } catch (const std::runtime_error& ex) {
      // The key names in these bodies end in an underscore, so an underscore followed by a quote
      // matches the end of a quoted key such as 'num_rows_'.
      EXPECT_NE(std::string(ex.what()).find("_'"), std::string::npos)
          << ex.what();
    }
  }
}

TEST(Records, KeysWithoutTheirOwnNameMatchAnyCase) {
  // "saved" lacks the trailing underscore of saved_, and "NAME_" differs from name_ in case; both
  // must still reach their fields.
  const auto df = monitor::api::structs::DataFrame::from_json(
      *json::parse_object(R"({"saved": true, "NAME_": "x"})"));
  EXPECT_TRUE(df.saved_);
  EXPECT_EQ(df.name_, "x");
}

TEST(Records, PipelineDeepCopyKeepsTheJSONText) {
  const auto source = Pipeline::from_json(*json::parse_object(R"({
    "data_model_": {"name_": "POP", "joined_tables_": [{"name_": "PERI",
      "allow_lagged_targets_": [true, false], "horizon_": [0.5]}]},
    "feature_learners_": [{"type_": "KiteSpan", "num_features_": 10,
                           "aggregation_": ["AVG", "COUNT"]}],
    "name_": "pipe", "share_selected_features_": 0.5, "tags_": ["t"],
    "type_": "Pipeline"})"));
  const auto copy = source.deep_copy();
  const auto a = json::stringify(json::Var(source.to_json()));
  // Comparing whole texts also covers key order and number format, which field-by-field checks
  // would miss.
  EXPECT_EQ(json::stringify(json::Var(copy.to_json())), a);
  EXPECT_NE(a.find("\"feature_learners_\":[{\"type_\":\"KiteSpan\""),
            std::string::npos)
      << a;
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(copy.data_model_.joined_tables_.at(0).allow_lagged_targets_,
            (std::vector<bool>{true, false}));
  // Unlike stringify, to_string() breaks lines and indents, so a nested key follows a newline and
  // spaces.
  EXPECT_NE(
      source.data_model_.to_string().find("\n    \"allow_lagged_targets_\""),
      std::string::npos);
}

TEST(Records, PostedPipelineAndSearch) {
  const auto p =
      monitor::api::structs::Pipeline::from_json(*json::parse_object(R"({
    "name_": "p", "allow_http_": true, "targets_": ["y"],
    "scores_": {"auc_": [0.75], "feature_densities_": [[1, 2]],
                "average_targets_": [[[0.5]]],
                "history_": [{"date_time_": "2024-01-01 00:00:00",
                              "auc_": [0.7]}],
                "column_descriptions_": [{"name_": "c", "table_": "T",
                                          "marker_": "[PERIPHERAL]"}]}})"));
  EXPECT_TRUE(p.allow_http_);
  EXPECT_EQ(p.scores_.auc_, std::vector<double>{0.75});
  // Going through at() at each level makes a lost nesting level throw instead of reading out of
  // bounds.
  EXPECT_EQ(p.scores_.feature_densities_.at(0).at(1), 2);
  EXPECT_EQ(p.scores_.average_targets_.at(0).at(0).at(0), 0.5);
  EXPECT_EQ(p.scores_.history_.at(0).date_time_, "2024-01-01 00:00:00");
  EXPECT_EQ(p.scores_.column_descriptions_.at(0).table_, "T");

  const auto h = monitor::api::structs::Hyperopt::from_json(*json::parse_object(
      R"({"cmd_": {"name_": "h", "type_": "GaussianHyperparameterSearch",
                   "n_iter_": 10, "seed_": 5, "evaluations_": [{"x": 1}]}})"));
  EXPECT_EQ(h.cmd_.name_, "h");
  EXPECT_EQ(h.cmd_.n_iter_, 10);
  EXPECT_EQ(h.cmd_.seed_, 5u);
  // ASSERT stops the test here if the list was dropped.
  ASSERT_EQ(h.cmd_.evaluations_.size(), 1u);
  // Empty evaluations and subspaces are left out.
  monitor::api::commands::Hyperopt empty;
  const auto text = json::stringify(json::Var(empty.to_json()));
  EXPECT_EQ(text.find("evaluations_"), std::string::npos);
  // The param_space_ key itself stays, as an empty object; only its contents are omitted.
  EXPECT_NE(text.find("\"param_space_\":{}"), std::string::npos) << text;
}

}  // namespace
