// Written by kelto-records from the engine's record tables
// (src/records/Records.cpp); do not edit. The defaults of the
// learner and predictor records, which the monitor's records take,
// and the bounds of their numbers ("<key>_min", "<key>_max").
#ifndef MONITOR_API_RECORDDEFAULTS_HPP_
#define MONITOR_API_RECORDDEFAULTS_HPP_

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// clang-format off
namespace monitor::api::defaults {

namespace kitespan {
inline const std::vector<std::string> aggregation = {"AVG", "COUNT", "MAX", "MIN", "SUM"};
inline constexpr double delta_t = 0.0;
inline constexpr const char* loss_function = "SquareLoss";
inline constexpr std::int64_t max_lag = 0;
inline constexpr double max_lag_min = 0.0;
inline constexpr std::int64_t min_df = 30;
inline constexpr double min_df_min = 0.0;
inline constexpr std::int64_t n_most_frequent = 0;
inline constexpr double n_most_frequent_min = 0.0;
inline constexpr std::int64_t num_features = 200;
inline constexpr double num_features_min = 0.0;
inline constexpr double num_features_max = 100000.0;
inline constexpr std::int64_t num_threads = 0;
inline constexpr double num_threads_min = -2147483648.0;
inline constexpr double num_threads_max = 2147483647.0;
inline constexpr double sampling_factor = 1.0;
inline constexpr bool silent = true;
inline constexpr std::int64_t vocab_size = 500;
inline constexpr double vocab_size_min = 0.0;
}  // namespace kitespan

namespace quillan {
inline const std::vector<std::string> aggregation = {"AVG", "COUNT", "MAX", "MIN", "SUM"};
inline constexpr bool allow_sets = true;
inline constexpr double delta_t = 0.0;
inline constexpr double grid_factor = 1.0;
inline constexpr double grid_factor_min = 0.0;
inline constexpr double grid_factor_max = 1000.0;
inline constexpr bool include_categorical = true;
inline constexpr const char* loss_function = "SquareLoss";
inline constexpr std::int64_t max_length = 4;
inline constexpr double max_length_min = 0.0;
inline constexpr double max_length_max = 2147483647.0;
inline constexpr std::int64_t min_df = 30;
inline constexpr double min_df_min = 0.0;
inline constexpr std::int64_t min_num_samples = 1;
inline constexpr double min_num_samples_min = 0.0;
inline constexpr double min_num_samples_max = 2147483647.0;
inline constexpr std::int64_t num_features = 100;
inline constexpr double num_features_min = 0.0;
inline constexpr double num_features_max = 100000.0;
inline constexpr std::int64_t num_subfeatures = 5;
inline constexpr double num_subfeatures_min = 0.0;
inline constexpr double num_subfeatures_max = 100000.0;
inline constexpr std::int64_t num_threads = 0;
inline constexpr double num_threads_min = 0.0;
inline constexpr double regularization = 0.01;
inline constexpr bool round_robin = false;
inline constexpr double sampling_factor = 1.0;
inline constexpr std::int64_t seed = 5489;
inline constexpr double seed_min = 0.0;
inline constexpr double seed_max = 4294967295.0;
inline constexpr double share_aggregations = 0.0;
inline constexpr double share_conditions = 1.0;
inline constexpr double share_selected_features = 1.0;
inline constexpr double shrinkage = 0.0;
inline constexpr bool silent = true;
inline constexpr std::int64_t vocab_size = 500;
inline constexpr double vocab_size_min = 0.0;
}  // namespace quillan

namespace dravik {
inline constexpr bool allow_null_weights = false;
inline constexpr double delta_t = 0.0;
inline constexpr double gamma = 0.0;
inline constexpr bool include_categorical = true;
inline constexpr const char* loss_function = "SquareLoss";
inline constexpr std::int64_t max_depth = 3;
inline constexpr double max_depth_min = -2147483648.0;
inline constexpr double max_depth_max = 2147483647.0;
inline constexpr std::int64_t min_df = 30;
inline constexpr double min_df_min = 0.0;
inline constexpr std::int64_t min_num_samples = 1;
inline constexpr double min_num_samples_min = -2147483648.0;
inline constexpr double min_num_samples_max = 2147483647.0;
inline constexpr std::int64_t num_features = 100;
inline constexpr double num_features_min = 0.0;
inline constexpr double num_features_max = 100000.0;
inline constexpr std::int64_t num_subfeatures = 100;
inline constexpr double num_subfeatures_min = 0.0;
inline constexpr double num_subfeatures_max = 100000.0;
inline constexpr std::int64_t num_threads = 0;
inline constexpr double num_threads_min = -2147483648.0;
inline constexpr double num_threads_max = 2147483647.0;
inline constexpr double reg_lambda = 0.0;
inline constexpr double sampling_factor = 1.0;
inline constexpr std::int64_t seed = 5489;
inline constexpr double seed_min = 0.0;
inline constexpr double share_selected_features = 1.0;
inline constexpr double shrinkage = 0.1;
inline constexpr bool silent = true;
inline constexpr std::int64_t vocab_size = 500;
inline constexpr double vocab_size_min = 0.0;
}  // namespace dravik

namespace vesko {
inline constexpr bool allow_avg = true;
inline constexpr double delta_t = 0.0;
inline constexpr double gamma = 0.0;
inline constexpr const char* loss_function = "SquareLoss";
inline constexpr std::int64_t max_depth = 3;
inline constexpr double max_depth_min = -2147483648.0;
inline constexpr double max_depth_max = 2147483647.0;
inline constexpr std::int64_t min_df = 30;
inline constexpr double min_df_min = 0.0;
inline constexpr std::int64_t min_num_samples = 1;
inline constexpr double min_num_samples_min = -2147483648.0;
inline constexpr double min_num_samples_max = 2147483647.0;
inline constexpr std::int64_t num_features = 30;
inline constexpr double num_features_min = 0.0;
inline constexpr double num_features_max = 100000.0;
inline constexpr std::int64_t num_subfeatures = 30;
inline constexpr double num_subfeatures_min = 0.0;
inline constexpr double num_subfeatures_max = 100000.0;
inline constexpr std::int64_t num_threads = 0;
inline constexpr double num_threads_min = -2147483648.0;
inline constexpr double num_threads_max = 2147483647.0;
inline constexpr double reg_lambda = 0.0;
inline constexpr double sampling_factor = 1.0;
inline constexpr std::int64_t seed = 5489;
inline constexpr double seed_min = 0.0;
inline constexpr double shrinkage = 0.1;
inline constexpr bool silent = true;
inline constexpr std::int64_t vocab_size = 500;
inline constexpr double vocab_size_min = 0.0;
}  // namespace vesko

namespace linear_regression {
inline constexpr double learning_rate = 0.9;
inline constexpr double reg_lambda = 1e-10;
}  // namespace linear_regression

namespace logistic_regression {
inline constexpr double learning_rate = 0.9;
inline constexpr double reg_lambda = 1e-10;
}  // namespace logistic_regression

namespace xgboost_classifier {
inline constexpr const char* booster = "gbtree";
inline constexpr double colsample_bylevel = 1.0;
inline constexpr double colsample_bytree = 1.0;
inline constexpr std::int64_t early_stopping_rounds = 10;
inline constexpr double early_stopping_rounds_min = 0.0;
inline constexpr bool external_memory = false;
inline constexpr double gamma = 0.0;
inline constexpr double learning_rate = 0.2;
inline constexpr double max_delta_step = 0.0;
inline constexpr std::int64_t max_depth = 3;
inline constexpr double max_depth_min = 0.0;
inline constexpr double min_child_weights = 1.0;
inline constexpr std::int64_t n_estimators = 100;
inline constexpr double n_estimators_min = 0.0;
inline constexpr double n_estimators_max = 100000.0;
inline constexpr std::int64_t n_jobs = 1;
inline constexpr double n_jobs_min = -2147483648.0;
inline constexpr double n_jobs_max = 2147483647.0;
inline constexpr const char* normalize_type = "tree";
inline constexpr std::int64_t num_parallel_tree = 1;
inline constexpr double num_parallel_tree_min = 0.0;
inline constexpr double num_parallel_tree_max = 1000.0;
inline constexpr const char* objective = "binary:logistic";
inline constexpr bool one_drop = false;
inline constexpr double rate_drop = 0.0;
inline constexpr double reg_alpha = 0.0;
inline constexpr double reg_lambda = 1.0;
inline constexpr const char* sample_type = "uniform";
inline constexpr bool silent = true;
inline constexpr double skip_drop = 0.0;
inline constexpr double subsample = 1.0;
}  // namespace xgboost_classifier

namespace xgboost_regressor {
inline constexpr const char* booster = "gbtree";
inline constexpr double colsample_bylevel = 1.0;
inline constexpr double colsample_bytree = 1.0;
inline constexpr std::int64_t early_stopping_rounds = 10;
inline constexpr double early_stopping_rounds_min = 0.0;
inline constexpr bool external_memory = false;
inline constexpr double gamma = 0.0;
inline constexpr double learning_rate = 0.2;
inline constexpr double max_delta_step = 0.0;
inline constexpr std::int64_t max_depth = 3;
inline constexpr double max_depth_min = 0.0;
inline constexpr double min_child_weights = 1.0;
inline constexpr std::int64_t n_estimators = 100;
inline constexpr double n_estimators_min = 0.0;
inline constexpr double n_estimators_max = 100000.0;
inline constexpr std::int64_t n_jobs = 1;
inline constexpr double n_jobs_min = -2147483648.0;
inline constexpr double n_jobs_max = 2147483647.0;
inline constexpr const char* normalize_type = "tree";
inline constexpr std::int64_t num_parallel_tree = 1;
inline constexpr double num_parallel_tree_min = 0.0;
inline constexpr double num_parallel_tree_max = 1000.0;
inline constexpr const char* objective = "reg:squarederror";
inline constexpr bool one_drop = false;
inline constexpr double rate_drop = 0.0;
inline constexpr double reg_alpha = 0.0;
inline constexpr double reg_lambda = 1.0;
inline constexpr const char* sample_type = "uniform";
inline constexpr bool silent = true;
inline constexpr double skip_drop = 0.0;
inline constexpr double subsample = 1.0;
}  // namespace xgboost_regressor

/// A numeric key of a learner or predictor record and its bounds.
struct NumericKey {
  const char* type_;
  const char* key_;
  bool integer_;
  double min_;
  double max_;
};

inline const std::vector<NumericKey> numeric_keys = {
    {"KiteSpan", "delta_t_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"KiteSpan", "max_lag_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"KiteSpan", "min_df_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"KiteSpan", "n_most_frequent_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"KiteSpan", "num_features_", true, 0.0, 100000.0},
    {"KiteSpan", "num_threads_", true, -2147483648.0, 2147483647.0},
    {"KiteSpan", "sampling_factor_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"KiteSpan", "vocab_size_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"Quillan", "delta_t_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Quillan", "grid_factor_", false, 0.0, 1000.0},
    {"Quillan", "max_length_", true, 0.0, 2147483647.0},
    {"Quillan", "min_df_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"Quillan", "min_num_samples_", true, 0.0, 2147483647.0},
    {"Quillan", "num_features_", true, 0.0, 100000.0},
    {"Quillan", "num_subfeatures_", true, 0.0, 100000.0},
    {"Quillan", "num_threads_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"Quillan", "regularization_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Quillan", "sampling_factor_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Quillan", "seed_", true, 0.0, 4294967295.0},
    {"Quillan", "share_aggregations_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Quillan", "share_conditions_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Quillan", "share_selected_features_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Quillan", "shrinkage_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Quillan", "vocab_size_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"Dravik", "delta_t_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Dravik", "gamma_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Dravik", "max_depth_", true, -2147483648.0, 2147483647.0},
    {"Dravik", "min_df_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"Dravik", "min_num_samples_", true, -2147483648.0, 2147483647.0},
    {"Dravik", "num_features_", true, 0.0, 100000.0},
    {"Dravik", "num_subfeatures_", true, 0.0, 100000.0},
    {"Dravik", "num_threads_", true, -2147483648.0, 2147483647.0},
    {"Dravik", "reg_lambda_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Dravik", "sampling_factor_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Dravik", "seed_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"Dravik", "share_selected_features_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Dravik", "shrinkage_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Dravik", "vocab_size_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"Vesko", "delta_t_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Vesko", "gamma_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Vesko", "max_depth_", true, -2147483648.0, 2147483647.0},
    {"Vesko", "min_df_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"Vesko", "min_num_samples_", true, -2147483648.0, 2147483647.0},
    {"Vesko", "num_features_", true, 0.0, 100000.0},
    {"Vesko", "num_subfeatures_", true, 0.0, 100000.0},
    {"Vesko", "num_threads_", true, -2147483648.0, 2147483647.0},
    {"Vesko", "reg_lambda_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Vesko", "sampling_factor_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Vesko", "seed_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"Vesko", "shrinkage_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"Vesko", "vocab_size_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"LinearRegression", "learning_rate_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"LinearRegression", "reg_lambda_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"LogisticRegression", "learning_rate_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"LogisticRegression", "reg_lambda_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "colsample_bylevel_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "colsample_bytree_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "early_stopping_rounds_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "gamma_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "learning_rate_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "max_delta_step_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "max_depth_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "min_child_weights_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "n_estimators_", true, 0.0, 100000.0},
    {"XGBoostClassifier", "n_jobs_", true, -2147483648.0, 2147483647.0},
    {"XGBoostClassifier", "num_parallel_tree_", true, 0.0, 1000.0},
    {"XGBoostClassifier", "rate_drop_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "reg_alpha_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "reg_lambda_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "skip_drop_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostClassifier", "subsample_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "colsample_bylevel_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "colsample_bytree_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "early_stopping_rounds_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "gamma_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "learning_rate_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "max_delta_step_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "max_depth_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "min_child_weights_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "n_estimators_", true, 0.0, 100000.0},
    {"XGBoostRegressor", "n_jobs_", true, -2147483648.0, 2147483647.0},
    {"XGBoostRegressor", "num_parallel_tree_", true, 0.0, 1000.0},
    {"XGBoostRegressor", "rate_drop_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "reg_alpha_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "reg_lambda_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "skip_drop_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostRegressor", "subsample_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "colsample_bylevel_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "colsample_bytree_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "early_stopping_rounds_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "gamma_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "learning_rate_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "max_delta_step_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "max_depth_", true, 0.0, std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "min_child_weights_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "n_estimators_", true, 0.0, 100000.0},
    {"XGBoostPredictor", "n_jobs_", true, -2147483648.0, 2147483647.0},
    {"XGBoostPredictor", "num_parallel_tree_", true, 0.0, 1000.0},
    {"XGBoostPredictor", "rate_drop_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "reg_alpha_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "reg_lambda_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "skip_drop_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"XGBoostPredictor", "subsample_", false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
};

}  // namespace monitor::api::defaults
// clang-format on

#endif  // MONITOR_API_RECORDDEFAULTS_HPP_
