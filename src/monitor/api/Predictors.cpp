// The predictor records (also used as feature selectors) and their parser.

#include "monitor/api/Predictors.hpp"

#include "monitor/api/FeatureLearning.hpp"

namespace monitor::api::predictors {

namespace json = commands::json;
using json::get;
using json::put;

ObjectPtr LinearModel::to_json() const {
  auto obj = json::new_object();
  put(*obj, "learning_rate_", learning_rate_);
  put(*obj, "reg_lambda_", reg_lambda_);
  put(*obj, "type_", type_);
  return obj;
}

void LinearModel::read(const Poco::JSON::Object& _obj) {
  get(_obj, "learning_rate_", &learning_rate_);
  get(_obj, "reg_lambda_", &reg_lambda_);
  get(_obj, "type_", &type_);
}

ObjectPtr XGBoost::to_json() const {
  auto obj = json::new_object();
  put(*obj, "booster_", booster_);
  put(*obj, "colsample_bylevel_", colsample_bylevel_);
  put(*obj, "colsample_bytree_", colsample_bytree_);
  put(*obj, "early_stopping_rounds_", early_stopping_rounds_);
  put(*obj, "external_memory_", external_memory_);
  put(*obj, "gamma_", gamma_);
  put(*obj, "learning_rate_", learning_rate_);
  put(*obj, "max_delta_step_", max_delta_step_);
  put(*obj, "max_depth_", max_depth_);
  put(*obj, "min_child_weights_", min_child_weights_);
  put(*obj, "n_estimators_", n_estimators_);
  put(*obj, "n_jobs_", n_jobs_);
  put(*obj, "normalize_type_", normalize_type_);
  put(*obj, "num_parallel_tree_", num_parallel_tree_);
  put(*obj, "objective_", objective_);
  put(*obj, "one_drop_", one_drop_);
  put(*obj, "rate_drop_", rate_drop_);
  put(*obj, "reg_alpha_", reg_alpha_);
  put(*obj, "reg_lambda_", reg_lambda_);
  put(*obj, "sample_type_", sample_type_);
  put(*obj, "silent_", silent_);
  put(*obj, "skip_drop_", skip_drop_);
  put(*obj, "subsample_", subsample_);
  put(*obj, "type_", type_);
  return obj;
}

void XGBoost::read(const Poco::JSON::Object& _obj) {
  get(_obj, "booster_", &booster_);
  get(_obj, "colsample_bylevel_", &colsample_bylevel_);
  get(_obj, "colsample_bytree_", &colsample_bytree_);
  get(_obj, "early_stopping_rounds_", &early_stopping_rounds_);
  get(_obj, "external_memory_", &external_memory_);
  get(_obj, "gamma_", &gamma_);
  get(_obj, "learning_rate_", &learning_rate_);
  get(_obj, "max_delta_step_", &max_delta_step_);
  get(_obj, "max_depth_", &max_depth_);
  get(_obj, "min_child_weights_", &min_child_weights_);
  get(_obj, "n_estimators_", &n_estimators_);
  get(_obj, "n_jobs_", &n_jobs_);
  get(_obj, "normalize_type_", &normalize_type_);
  get(_obj, "num_parallel_tree_", &num_parallel_tree_);
  get(_obj, "objective_", &objective_);
  get(_obj, "one_drop_", &one_drop_);
  get(_obj, "rate_drop_", &rate_drop_);
  get(_obj, "reg_alpha_", &reg_alpha_);
  get(_obj, "reg_lambda_", &reg_lambda_);
  get(_obj, "sample_type_", &sample_type_);
  get(_obj, "silent_", &silent_);
  get(_obj, "skip_drop_", &skip_drop_);
  get(_obj, "subsample_", &subsample_);
  get(_obj, "type_", &type_);
}

LinearModel new_linear_regression() { return LinearModel("LinearRegression"); }

LinearModel new_logistic_regression() {
  LinearModel r("LogisticRegression");
  r.learning_rate_ = defaults::logistic_regression::learning_rate;
  r.reg_lambda_ = defaults::logistic_regression::reg_lambda;
  return r;
}

namespace {

/// The two kinds share every default but the objective.
XGBoost xgboost_defaults(const std::string& _objective,
                         const std::string& _type) {
  namespace d = defaults::xgboost_regressor;
  XGBoost r;
  r.booster_ = d::booster;
  r.colsample_bylevel_ = d::colsample_bylevel;
  r.colsample_bytree_ = d::colsample_bytree;
  r.early_stopping_rounds_ = d::early_stopping_rounds;
  r.external_memory_ = d::external_memory;
  r.gamma_ = d::gamma;
  r.learning_rate_ = d::learning_rate;
  r.max_delta_step_ = d::max_delta_step;
  r.max_depth_ = d::max_depth;
  r.min_child_weights_ = d::min_child_weights;
  r.n_estimators_ = d::n_estimators;
  r.n_jobs_ = d::n_jobs;
  r.normalize_type_ = d::normalize_type;
  r.num_parallel_tree_ = d::num_parallel_tree;
  r.objective_ = _objective;
  r.one_drop_ = d::one_drop;
  r.rate_drop_ = d::rate_drop;
  r.reg_alpha_ = d::reg_alpha;
  r.reg_lambda_ = d::reg_lambda;
  r.sample_type_ = d::sample_type;
  r.silent_ = d::silent;
  r.skip_drop_ = d::skip_drop;
  r.subsample_ = d::subsample;
  r.type_ = _type;
  return r;
}

}  // namespace

XGBoost new_xgboost_classifier() {
  return xgboost_defaults(defaults::xgboost_classifier::objective,
                          "XGBoostClassifier");
}

XGBoost new_xgboost_regressor() {
  return xgboost_defaults(defaults::xgboost_regressor::objective,
                          "XGBoostRegressor");
}

std::shared_ptr<Predictor> parse(const Var& _value) {
  std::string type;
  const auto obj = featurelearning::object_with_type(
      _value,
      "Field named 'type_' does not exists in feature learning algorithm!",
      "'type_' must be a string!", &type);
  if (type == "LinearRegression" || type == "LogisticRegression") {
    auto r = std::make_shared<LinearModel>(type);
    r->read(*obj);
    return r;
  }
  if (type == "XGBoostClassifier" || type == "XGBoostRegressor" ||
      type == "XGBoostPredictor") {
    auto r = std::make_shared<XGBoost>();
    r->read(*obj);
    return r;
  }
  throw std::runtime_error("Feature learning algorithm of type '" + type +
                           "' not known!");
}

}  // namespace monitor::api::predictors
