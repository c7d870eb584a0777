#include <gtest/gtest.h>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/structs/Structs.hpp"

namespace {

namespace json = monitor::api::commands::json;
using monitor::api::commands::Pipeline;

TEST(Records, DataFrameSummaryWithoutSummaryOrSaved) {
  const auto df = monitor::structs::DataFrame::from_json(*json::parse_object(
      R"({"name_":"POP","num_rows_":12,"size_":0.5,"numerical_":["a","b"],
          "numerical_units_":["",""],"num_numerical_":2,"extra_":[1,2]})"));
  EXPECT_EQ(df.Name, "POP");
  EXPECT_EQ(df.NumRows, 12);
  EXPECT_DOUBLE_EQ(df.Size, 0.5);
  EXPECT_EQ(df.Numerical, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(df.Saved);
  EXPECT_TRUE(df.Summary.Numerical.Max.empty());
}

TEST(Records, WrongKindsAreErrorsNamingTheKey) {
  const std::vector<std::string> bodies = {
      R"({"name_": 3})", R"({"num_rows_": "12"})", R"({"num_rows_": 1.5})",
      R"({"numerical_": "a"})", R"({"num_rows_": 99999999999})"};
  for (const auto& body : bodies) {
    try {
      monitor::structs::DataFrame::from_json(*json::parse_object(body));
      ADD_FAILURE() << body;
    } catch (const std::runtime_error& ex) {
      EXPECT_NE(std::string(ex.what()).find("_'"), std::string::npos)
          << ex.what();
    }
  }
}

TEST(Records, KeysWithoutTheirOwnNameMatchAnyCase) {
  const auto df = monitor::structs::DataFrame::from_json(
      *json::parse_object(R"({"saved": true, "NAME_": "x"})"));
  EXPECT_TRUE(df.Saved);
  EXPECT_EQ(df.Name, "x");
}

TEST(Records, PipelineDeepCopyKeepsTheJSONText) {
  const auto source = Pipeline::from_json(*json::parse_object(R"({
    "data_model_": {"name_": "POP", "joined_tables_": [{"name_": "PERI",
      "allow_lagged_targets_": [true, false], "horizon_": [0.5]}]},
    "feature_learners_": [{"type_": "KiteSpan", "num_features_": 10,
                           "aggregation_": ["AVG", "COUNT"]}],
    "name_": "pipe", "share_selected_features_": 0.5, "tags_": ["t"],
    "type_": "Pipeline"})"));
  const auto copy = source.DeepCopy();
  const auto a = json::stringify(json::Var(source.to_json()));
  EXPECT_EQ(json::stringify(json::Var(copy.to_json())), a);
  EXPECT_NE(a.find("\"feature_learners_\":[{\"type_\":\"KiteSpan\""),
            std::string::npos)
      << a;
  EXPECT_EQ(copy.DataModel.JoinedTables.at(0).AllowLaggedTargets,
            (std::vector<bool>{true, false}));
  EXPECT_NE(source.DataModel.String().find("\n    \"allow_lagged_targets_\""),
            std::string::npos);
}

TEST(Records, PostedPipelineAndSearch) {
  const auto p = monitor::structs::Pipeline::from_json(*json::parse_object(R"({
    "name_": "p", "allow_http_": true, "targets_": ["y"],
    "scores_": {"auc_": [0.75], "feature_densities_": [[1, 2]],
                "average_targets_": [[[0.5]]],
                "history_": [{"date_time_": "2024-01-01 00:00:00",
                              "auc_": [0.7]}],
                "column_descriptions_": [{"name_": "c", "table_": "T",
                                          "marker_": "[PERIPHERAL]"}]}})"));
  EXPECT_TRUE(p.AllowHTTP);
  EXPECT_EQ(p.Scores.Auc, std::vector<double>{0.75});
  EXPECT_EQ(p.Scores.FeatureDensities.at(0).at(1), 2);
  EXPECT_EQ(p.Scores.AverageTargets.at(0).at(0).at(0), 0.5);
  EXPECT_EQ(p.Scores.History.at(0).DateTime, "2024-01-01 00:00:00");
  EXPECT_EQ(p.Scores.ColumnDescriptions.at(0).Table, "T");

  const auto h = monitor::structs::Hyperopt::from_json(*json::parse_object(
      R"({"cmd_": {"name_": "h", "type_": "GaussianHyperparameterSearch",
                   "n_iter_": 10, "seed_": 5, "evaluations_": [{"x": 1}]}})"));
  EXPECT_EQ(h.Cmd.Name, "h");
  EXPECT_EQ(h.Cmd.NIter, 10);
  EXPECT_EQ(h.Cmd.Seed, 5u);
  ASSERT_EQ(h.Cmd.Evaluations.size(), 1u);
  // Empty evaluations and subspaces are left out.
  monitor::api::commands::Hyperopt empty;
  const auto text = json::stringify(json::Var(empty.to_json()));
  EXPECT_EQ(text.find("evaluations_"), std::string::npos);
  EXPECT_NE(text.find("\"param_space_\":{}"), std::string::npos) << text;
}

}  // namespace
