// Reads and checks the gradient-boosting predictor's settings from its JSON
// command.
#include "predictors/XGBoostHyperparams.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace predictors {
namespace {

using jsonutils::JSON;

std::string get_string(const Poco::JSON::Object& _obj,
                       const std::string& _key) {
  if (!_obj.has(_key)) {
    throw std::runtime_error("Value named '" + _key + "' not found!");
  }
  return _obj.get(_key).convert<std::string>();
}

template <size_t N>
bool one_of(const std::string& _value,
            const std::array<const char*, N>& _allowed) {
  return std::find(_allowed.begin(), _allowed.end(), _value) != _allowed.end();
}

}  // namespace

XGBoostHyperparams::XGBoostHyperparams(const Poco::JSON::Object& _obj)
    : reg_alpha_(JSON::get_value<double>(_obj, "reg_alpha_")),
      booster_(get_string(_obj, "booster_")),
      colsample_bylevel_(JSON::get_value<double>(_obj, "colsample_bylevel_")),
      colsample_bytree_(JSON::get_value<double>(_obj, "colsample_bytree_")),
      early_stopping_rounds_(
          JSON::get_value<uint64_t>(_obj, "early_stopping_rounds_")),
      learning_rate_(JSON::get_value<double>(_obj, "learning_rate_")),
      external_memory_(_obj.has("external_memory_")
                           ? JSON::get_value<bool>(_obj, "external_memory_")
                           : false),
      gamma_(JSON::get_value<double>(_obj, "gamma_")),
      reg_lambda_(JSON::get_value<double>(_obj, "reg_lambda_")),
      max_delta_step_(JSON::get_value<double>(_obj, "max_delta_step_")),
      max_depth_(JSON::get_value<uint64_t>(_obj, "max_depth_")),
      min_child_weights_(JSON::get_value<double>(_obj, "min_child_weights_")),
      n_estimators_(JSON::get_value<uint64_t>(_obj, "n_estimators_")),
      normalize_type_(get_string(_obj, "normalize_type_")),
      num_parallel_tree_(JSON::get_value<uint64_t>(_obj, "num_parallel_tree_")),
      n_jobs_(JSON::get_value<int32_t>(_obj, "n_jobs_")),
      objective_(get_string(_obj, "objective_")),
      one_drop_(JSON::get_value<bool>(_obj, "one_drop_")),
      rate_drop_(JSON::get_value<double>(_obj, "rate_drop_")),
      sample_type_(get_string(_obj, "sample_type_")),
      silent_(JSON::get_value<bool>(_obj, "silent_")),
      skip_drop_(JSON::get_value<double>(_obj, "skip_drop_")),
      subsample_(JSON::get_value<double>(_obj, "subsample_")),
      tree_method_(_obj.has("tree_method_") ? get_string(_obj, "tree_method_")
                                            : std::string()) {
  if (!one_of(booster_, std::array{"gbtree", "gblinear", "dart"})) {
    throw std::runtime_error("Booster of type '" + booster_ +
                             "' not known! Please use 'gbtree', 'gblinear' or "
                             "'dart'!");
  }
  if (!one_of(objective_, std::array{"reg:linear", "reg:squarederror",
                                     "reg:logistic", "binary:logistic",
                                     "binary:logitraw", "reg:tweedie"})) {
    throw std::runtime_error(
        "Objective of type '" + objective_ +
        "' not known! Please use 'reg:squarederror', 'reg:linear', "
        "'reg:logistic', 'binary:logistic', 'binary:logitraw' or "
        "'reg:tweedie'!");
  }
  if (!one_of(normalize_type_, std::array{"tree", "forest"})) {
    throw std::runtime_error("Normalize_type of type '" + normalize_type_ +
                             "' not known! Please use 'tree' or 'forest'!");
  }
  if (!tree_method_.empty() &&
      !one_of(tree_method_, std::array{"auto", "exact", "approx", "hist"})) {
    throw std::runtime_error("Tree_method of type '" + tree_method_ +
                             "' not known! Please use 'auto', 'exact', "
                             "'approx' or 'hist'!");
  }
  if (!one_of(sample_type_, std::array{"uniform", "weighted"})) {
    throw std::runtime_error("Sample_type of type '" + sample_type_ +
                             "' not known! Please use 'uniform' or "
                             "'weighted'!");
  }
}

bool XGBoostHyperparams::is_classification() const {
  return objective_ == "reg:logistic" || objective_ == "binary:logistic" ||
         objective_ == "binary:logitraw";
}

}  // namespace predictors
