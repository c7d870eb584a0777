// Written by kelto-records from the engine's record tables
// (src/records/Records.cpp); do not edit. The defaults of the
// learner and predictor records, which the monitor's records take,
// and the bounds of their numbers ("<key>_min", "<key>_max").
#ifndef MONITOR_API_RECORDDEFAULTS_HPP_
#define MONITOR_API_RECORDDEFAULTS_HPP_

#include <cstdint>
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

}  // namespace monitor::api::defaults
// clang-format on

#endif  // MONITOR_API_RECORDDEFAULTS_HPP_
