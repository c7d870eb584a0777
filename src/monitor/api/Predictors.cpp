// The predictors' records by type.

#include "monitor/api/Predictors.hpp"

#include <string>

#include "monitor/api/FeatureLearning.hpp"

namespace monitor::api::predictors {

LinearModel new_linear_regression() {
  return LinearModel::of("LinearRegression");
}

LinearModel new_logistic_regression() {
  return LinearModel::of("LogisticRegression");
}

XGBoost new_xgboost_classifier() { return XGBoost::of("XGBoostClassifier"); }

XGBoost new_xgboost_regressor() { return XGBoost::of("XGBoostRegressor"); }

std::shared_ptr<Predictor> parse(const Var& _value) {
  std::string type;
  const auto obj = featurelearning::object_with_type(
      _value,
      "Field named 'type_' does not exists in feature learning algorithm!",
      "'type_' must be a string!", &type);
  // The engine stores XGBoost records with every key: the monitor shows
  // what a record holds, and zero for what it lacks.
  const bool blank = type.rfind("XGBoost", 0) == 0;
  if (auto r = records::new_predictor(type, blank)) {
    r->read(*obj);
    return r;
  }
  throw std::runtime_error("Feature learning algorithm of type '" + type +
                           "' not known!");
}

}  // namespace monitor::api::predictors
