#ifndef MONITOR_API_PREDICTORS_HPP_
#define MONITOR_API_PREDICTORS_HPP_

// The predictor records by type (also used as feature selectors), generated
// from the record table, and their parser.

#include <memory>

#include "monitor/api/Records.generated.hpp"
#include "monitor/api/commands/JSON.hpp"

/// The predictor records (also used as feature selectors; written from the
/// record table into Records.generated.hpp) and their parser.
namespace monitor::api::predictors {

using commands::json::ObjectPtr;
using commands::json::Var;

using Predictor = records::Predictor;
/// LinearRegression and LogisticRegression.
using LinearModel = records::LinearModel;
/// XGBoostClassifier, XGBoostRegressor and XGBoostPredictor.
using XGBoost = records::XGBoost;

LinearModel new_linear_regression();
LinearModel new_logistic_regression();
XGBoost new_xgboost_classifier();
XGBoost new_xgboost_regressor();

/// The record named by the value's `type_`: a linear model read over the
/// defaults of its table, an XGBoost record over empty values (a stored
/// one holds every key).
std::shared_ptr<Predictor> parse(const Var& _value);

}  // namespace monitor::api::predictors

#endif  // MONITOR_API_PREDICTORS_HPP_
