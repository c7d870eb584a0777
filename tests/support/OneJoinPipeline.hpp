#ifndef TESTS_SUPPORT_ONEJOINPIPELINE_HPP_
#define TESTS_SUPPORT_ONEJOINPIPELINE_HPP_

// The smallest pipeline the engine's process tests fit: the frame
// "population" joined on "id" to the frame "peripheral", one KiteSpan
// learner and one predictor; and the same join in time, with any learner.

#include <string>

namespace kelto::test {

/// A linear regression without a penalty.
inline const std::string kLinearRegression =
    R"({"type_": "LinearRegression", "learning_rate_": 0.9, "reg_lambda_": 0.0})";

/// A KiteSpan record of _num_features features over the aggregations
/// _aggregations (a JSON list's items) on _threads threads.
inline std::string kitespan_record(
    const std::string& _aggregations = R"("COUNT")",
    const int _num_features = 1, const int _threads = 1,
    const std::string& _loss = "SquareLoss") {
  return R"({"type_": "KiteSpan", "aggregation_": [)" + _aggregations +
         R"(], "loss_function_": ")" + _loss +
         R"(", "min_df_": 1, "n_most_frequent_": 0, "num_features_": )" +
         std::to_string(_num_features) + R"(, "num_threads_": )" +
         std::to_string(_threads) + R"(, "silent_": true, "vocab_size_": 0})";
}

/// The "Pipeline" record _name of that data model with the learner
/// _learner and the predictor _predictor.
inline std::string one_join_pipeline(
    const std::string& _name, const std::string& _predictor = kLinearRegression,
    const std::string& _learner = kitespan_record()) {
  return R"({"type_": "Pipeline", "name_": ")" + _name +
         R"(", "include_categorical_": false,
    "data_model_": {"name_": "population", "join_keys_used_": ["id"],
      "other_join_keys_used_": ["id"], "time_stamps_used_": [""],
      "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [0], "memory_": [0],
      "joined_tables_": [{"name_": "peripheral", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": []}]},
    "peripheral_": [{"name_": "peripheral"}],
    "feature_learners_": [)" +
         _learner + R"(], "feature_selectors_": [], "predictors_": [)" +
         _predictor + R"(], "share_selected_features_": 0.0, "tags_": []})";
}

/// The "Pipeline" record _name over "population" joined on "id" to
/// "peripheral" with "ts" on both sides, a window of _memory seconds
/// (0: all the past) that ends _horizon seconds before the population's
/// time stamp, the learner _learner, the preprocessors _preprocessors (a
/// JSON list's items; no such key when empty) and a linear regression.
inline std::string timed_join_pipeline(const std::string& _name,
                                       const std::string& _learner,
                                       const std::string& _memory = "0.0",
                                       const std::string& _preprocessors = "",
                                       const std::string& _horizon = "0.0") {
  return R"({"type_": "Pipeline", "name_": ")" + _name +
         R"(", "include_categorical_": false,
    "data_model_": {"name_": "population", "join_keys_used_": ["id"],
      "other_join_keys_used_": ["id"], "time_stamps_used_": ["ts"],
      "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [)" +
         _horizon + R"(],
      "memory_": [)" +
         _memory + R"(],
      "joined_tables_": [{"name_": "peripheral", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": []}]},
    "peripheral_": [{"name_": "peripheral"}],)" +
         (_preprocessors.empty()
              ? std::string()
              : R"( "preprocessors_": [)" + _preprocessors + "],") +
         R"( "feature_learners_": [)" + _learner +
         R"(], "feature_selectors_": [], "predictors_": [)" +
         kLinearRegression +
         R"(], "share_selected_features_": 0.0, "tags_": []})";
}

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_ONEJOINPIPELINE_HPP_
