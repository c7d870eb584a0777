#ifndef MONITOR_API_PREDICTORS_HPP_
#define MONITOR_API_PREDICTORS_HPP_

// The predictor records (also used as feature selectors) and their parser.

#include <cstdint>
#include <memory>
#include <string>

#include "monitor/api/RecordDefaults.hpp"
#include "monitor/api/commands/JSON.hpp"

/// The predictor records (also used as feature selectors) and their parser.
namespace monitor::api::predictors {

using commands::json::ObjectPtr;
using commands::json::Var;

class Predictor {
 public:
  virtual ~Predictor() = default;
  virtual bool is_predictor() const { return true; }
  virtual ObjectPtr to_json() const = 0;
};

/// LinearRegression and LogisticRegression.
struct LinearModel : Predictor {
  double learning_rate_ = defaults::linear_regression::learning_rate;
  double reg_lambda_ = defaults::linear_regression::reg_lambda;
  std::string type_;

  explicit LinearModel(std::string _type = "") : type_(std::move(_type)) {}
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj);
};

/// XGBoostClassifier, XGBoostRegressor and XGBoostPredictor. A default
/// record is all zeros; the constructors below set the defaults.
struct XGBoost : Predictor {
  std::string booster_;
  double colsample_bylevel_ = 0.0;
  double colsample_bytree_ = 0.0;
  std::int32_t early_stopping_rounds_ = 0;
  bool external_memory_ = false;
  double gamma_ = 0.0;
  double learning_rate_ = 0.0;
  double max_delta_step_ = 0.0;
  std::int32_t max_depth_ = 0;
  double min_child_weights_ = 0.0;
  std::int32_t n_estimators_ = 0;
  std::int32_t n_jobs_ = 0;
  std::string normalize_type_;
  std::int32_t num_parallel_tree_ = 0;
  std::string objective_;
  bool one_drop_ = false;
  double rate_drop_ = 0.0;
  double reg_alpha_ = 0.0;
  double reg_lambda_ = 0.0;
  std::string sample_type_;
  bool silent_ = false;
  double skip_drop_ = 0.0;
  double subsample_ = 0.0;
  std::string type_;

  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj);
};

LinearModel new_linear_regression();
LinearModel new_logistic_regression();
XGBoost new_xgboost_classifier();
XGBoost new_xgboost_regressor();

/// The record named by the value's `type_`.
std::shared_ptr<Predictor> parse(const Var& _value);

}  // namespace monitor::api::predictors

#endif  // MONITOR_API_PREDICTORS_HPP_
