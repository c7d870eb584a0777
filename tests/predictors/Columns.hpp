/*
 * Converts plain vectors and JSON text into the columns and commands the predictors take, and
 * columns back into vectors that a test can compare with EXPECT_EQ. Both directions copy the
 * numbers, so changing a vector afterwards leaves the column made from it as it was. The two
 * overloads of values let a test read float and integer columns the same way.
 */
#ifndef TESTS_PREDICTORS_COLUMNS_HPP_
#define TESTS_PREDICTORS_COLUMNS_HPP_

// What the predictor tests share: feature columns made from numbers and the
// commands of the predictors.

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "predictors/Predictor.hpp"

namespace test_predictors {

inline predictors::FloatFeature floats(const std::vector<double>& _values) {
  return predictors::FloatFeature(
      std::make_shared<std::vector<double>>(_values));
}

inline predictors::IntFeature ints(const std::vector<int>& _values) {
  return predictors::IntFeature(std::make_shared<std::vector<int>>(_values));
}

inline std::vector<double> values(const predictors::FloatFeature& _f) {
  return std::vector<double>(_f.begin(), _f.end());
}

inline std::vector<int> values(const predictors::IntFeature& _f) {
  return std::vector<int>(_f.begin(), _f.end());
}

inline Poco::JSON::Object::Ptr object(const std::string& _json) {
  return jsonutils::JSON::parse_object(_json);
}

/// The command of a gradient-boosting predictor; _overrides replace keys.
inline Poco::JSON::Object::Ptr xgboost_cmd(const std::string& _overrides) {
  auto cmd = object(
      R"({"type_": "XGBoostPredictor", "reg_alpha_": 0.0, "booster_": "gbtree",
          "colsample_bylevel_": 1.0, "colsample_bytree_": 1.0,
          "early_stopping_rounds_": 10, "learning_rate_": 0.1, "gamma_": 0.0,
          "reg_lambda_": 1.0, "max_delta_step_": 0.0, "max_depth_": 3,
          "min_child_weights_": 1.0, "n_estimators_": 10,
          "normalize_type_": "tree", "num_parallel_tree_": 1, "n_jobs_": 1,
          "objective_": "reg:squarederror", "one_drop_": false,
          "rate_drop_": 0.0, "sample_type_": "uniform", "silent_": true,
          "skip_drop_": 0.0, "subsample_": 1.0})");
  // Each key replaces the whole default value or is added if it is new. {"max_depth_": 5} changes
  // the depth and leaves the other settings alone, and an empty object keeps all defaults.
  const auto extra = object(_overrides);
  for (const auto& [key, value] : *extra) {
    cmd->set(key, value);
  }
  return cmd;
}

}  // namespace test_predictors

#endif  // TESTS_PREDICTORS_COLUMNS_HPP_
