// Written by kelto-records from the engine's record tables
// (src/records/Records.cpp, src/records/PageRows.cpp); do not edit.
// The monitor's records of the pipeline's parts: their JSON and their
// page rows.
#include "monitor/api/Records.generated.hpp"

// clang-format off
namespace monitor::api::records {

namespace json = commands::json;

namespace {

/// A list present with null becomes empty.
template <class T>
void get_list(const Poco::JSON::Object& _obj, const std::string& _key, std::vector<T>* _out) {
  const auto* v = json::find(_obj, _key);
  if (v == nullptr) return;
  if (v->isEmpty()) {
    _out->clear();
    return;
  }
  json::read(*v, _key, _out);
}

/// A nested record is read over its defaults; null unsets it.
template <class T>
void get_record(const Poco::JSON::Object& _obj, const std::string& _key, std::optional<T>* _out) {
  const auto* v = json::find(_obj, _key);
  if (v == nullptr) return;
  if (v->isEmpty()) {
    _out->reset();
    return;
  }
  T record;
  record.read(*json::as_object(*v, _key));
  *_out = std::move(record);
}

}  // namespace

KiteSpan KiteSpan::of(std::string_view _type) {
  KiteSpan r{std::string(_type)};
  return r;
}

KiteSpan KiteSpan::blank(std::string _type) {
  KiteSpan r{std::move(_type)};
  r.aggregation_ = std::vector<std::string>();
  r.delta_t_ = 0.0;
  r.loss_function_ = std::string();
  r.max_lag_ = 0;
  r.min_df_ = 0;
  r.n_most_frequent_ = 0;
  r.num_features_ = 0;
  r.num_threads_ = 0;
  r.sampling_factor_ = 0.0;
  r.silent_ = false;
  r.vocab_size_ = 0;
  return r;
}

ObjectPtr KiteSpan::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "aggregation_", aggregation_);
  json::put(*obj, "delta_t_", delta_t_);
  json::put(*obj, "loss_function_", loss_function_);
  json::put(*obj, "max_lag_", max_lag_);
  json::put(*obj, "min_df_", min_df_);
  json::put(*obj, "n_most_frequent_", n_most_frequent_);
  json::put(*obj, "num_features_", num_features_);
  json::put(*obj, "num_threads_", num_threads_);
  json::put(*obj, "sampling_factor_", sampling_factor_);
  json::put(*obj, "silent_", silent_);
  json::put(*obj, "type_", type_);
  json::put(*obj, "vocab_size_", vocab_size_);
  return obj;
}

void KiteSpan::read(const Poco::JSON::Object& _obj) {
  get_list(_obj, "aggregation_", &aggregation_);
  json::get(_obj, "delta_t_", &delta_t_);
  json::get(_obj, "loss_function_", &loss_function_);
  json::get(_obj, "max_lag_", &max_lag_);
  json::get(_obj, "min_df_", &min_df_);
  json::get(_obj, "n_most_frequent_", &n_most_frequent_);
  json::get(_obj, "num_features_", &num_features_);
  json::get(_obj, "num_threads_", &num_threads_);
  json::get(_obj, "sampling_factor_", &sampling_factor_);
  json::get(_obj, "silent_", &silent_);
  json::get(_obj, "type_", &type_);
  json::get(_obj, "vocab_size_", &vocab_size_);
}

std::vector<PageRow> KiteSpan::page_rows() const {
  return {
      {"aggregation", "List of aggregations for KiteSpan to consider.", aggregation_},
      {"delta_t", "Frequency with which lag variables will be explored in a time series setting. When set to 0.0, there will be no lag variables.", delta_t_},
      {"loss_function", "Loss function to be used to optimize your features. We recommend SquareLoss for regression problems and CrossEntropyLoss for classification problems.", loss_function_},
      {"max_lag", "Maximum number of steps taken into the past to form lag variables. The step size is determined by delta_t.", max_lag_},
      {"n_most_frequent", "KiteSpan can find the N most frequent categories in a categorical column and derive features from them. The parameter determines how many categories should be used.", n_most_frequent_},
      {"num_features", "The number of features to be trained.", num_features_},
      {"num_threads", "Number of threads used by the Kelto engine. If set to zero or a negative value, the number of threads will be determined automatically by the Kelto engine.", num_threads_},
      {"sampling_factor", "KiteSpan uses a sampling procedure (sampling without replacement) to train each of the features. The sampling_factor is proportional to the share of the samples randomly drawn from the population table every time KiteSpan generates a new feature. A lower sampling_factor (but still greater than 0.0), will lead to less danger of overfitting, less complex statements and faster training. When set to 1.0 (the default value), all samples are drawn from the population table.", sampling_factor_},
      {"vocab_size", "Determines the maximum number of words that are extracted in total from text columns. This can be interpreted as the maximum size of the bag of words.", vocab_size_},
  };
}

Quillan Quillan::of(std::string_view _type) {
  Quillan r{std::string(_type)};
  return r;
}

Quillan Quillan::blank(std::string _type) {
  Quillan r{std::move(_type)};
  r.aggregation_ = std::vector<std::string>();
  r.allow_sets_ = false;
  r.delta_t_ = 0.0;
  r.grid_factor_ = 0.0;
  r.include_categorical_ = false;
  r.loss_function_ = std::string();
  r.max_length_ = 0;
  r.min_df_ = 0;
  r.min_num_samples_ = 0;
  r.num_features_ = 0;
  r.num_subfeatures_ = 0;
  r.num_threads_ = 0;
  r.propositionalization_ = std::nullopt;
  r.regularization_ = 0.0;
  r.round_robin_ = false;
  r.sampling_factor_ = 0.0;
  r.seed_ = 0;
  r.share_aggregations_ = 0.0;
  r.share_conditions_ = 0.0;
  r.share_selected_features_ = 0.0;
  r.shrinkage_ = 0.0;
  r.silent_ = false;
  r.vocab_size_ = 0;
  return r;
}

ObjectPtr Quillan::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "aggregation_", aggregation_);
  json::put(*obj, "allow_sets_", allow_sets_);
  json::put(*obj, "delta_t_", delta_t_);
  json::put(*obj, "grid_factor_", grid_factor_);
  json::put(*obj, "include_categorical_", include_categorical_);
  json::put(*obj, "loss_function_", loss_function_);
  json::put(*obj, "max_length_", max_length_);
  json::put(*obj, "min_df_", min_df_);
  json::put(*obj, "min_num_samples_", min_num_samples_);
  json::put(*obj, "num_features_", num_features_);
  json::put(*obj, "num_subfeatures_", num_subfeatures_);
  json::put(*obj, "num_threads_", num_threads_);
  if (propositionalization_) json::put(*obj, "propositionalization_", *propositionalization_);
  json::put(*obj, "regularization_", regularization_);
  json::put(*obj, "round_robin_", round_robin_);
  json::put(*obj, "sampling_factor_", sampling_factor_);
  json::put(*obj, "seed_", seed_);
  json::put(*obj, "share_aggregations_", share_aggregations_);
  json::put(*obj, "share_conditions_", share_conditions_);
  json::put(*obj, "share_selected_features_", share_selected_features_);
  json::put(*obj, "shrinkage_", shrinkage_);
  json::put(*obj, "silent_", silent_);
  json::put(*obj, "type_", type_);
  json::put(*obj, "vocab_size_", vocab_size_);
  return obj;
}

void Quillan::read(const Poco::JSON::Object& _obj) {
  get_list(_obj, "aggregation_", &aggregation_);
  json::get(_obj, "allow_sets_", &allow_sets_);
  json::get(_obj, "delta_t_", &delta_t_);
  json::get(_obj, "grid_factor_", &grid_factor_);
  json::get(_obj, "include_categorical_", &include_categorical_);
  json::get(_obj, "loss_function_", &loss_function_);
  json::get(_obj, "max_length_", &max_length_);
  json::get(_obj, "min_df_", &min_df_);
  json::get(_obj, "min_num_samples_", &min_num_samples_);
  json::get(_obj, "num_features_", &num_features_);
  json::get(_obj, "num_subfeatures_", &num_subfeatures_);
  json::get(_obj, "num_threads_", &num_threads_);
  get_record(_obj, "propositionalization_", &propositionalization_);
  json::get(_obj, "regularization_", &regularization_);
  json::get(_obj, "round_robin_", &round_robin_);
  json::get(_obj, "sampling_factor_", &sampling_factor_);
  json::get(_obj, "seed_", &seed_);
  json::get(_obj, "share_aggregations_", &share_aggregations_);
  json::get(_obj, "share_conditions_", &share_conditions_);
  json::get(_obj, "share_selected_features_", &share_selected_features_);
  json::get(_obj, "shrinkage_", &shrinkage_);
  json::get(_obj, "silent_", &silent_);
  json::get(_obj, "type_", &type_);
  json::get(_obj, "vocab_size_", &vocab_size_);
}

std::vector<PageRow> Quillan::page_rows() const {
  return {
      {"aggregation", "List of aggregations for Quillan to consider.", aggregation_},
      {"allow_sets", "Quillan can summarize different categories into a sets for producing conditions. In the SQL statements, these sets might look like this: category IN ( 'value_1', 'value_2', ... ). This can be very powerful, but it can also produce features that are hard to read and might be prone to overfitting when the sampling_factor is too low.", allow_sets_},
      {"grid_factor", "Quillan will try a grid of critical values for your numerical features. A higher grid_factor will lead to more critical values being considered. This can increase the training time, but also lead to more accurate features.", grid_factor_},
      {"delta_t", "Frequency with which lag variables will be explored in a time series setting. When set to 0.0, there will be no lag variables.", delta_t_},
      {"loss_function", "Loss function to be used to optimize your features. We recommend SquareLoss for regression problems and CrossEntropyLoss for classification problems.", loss_function_},
      {"max_length", "The maximum length a subcondition can have. Quillan will create conditions in the form ( condition 1.1 AND condition 1.2 AND condition 1.3 ) OR ( condition 2.1 AND condition 2.2 AND condition 2.3 ) ... . max_length determines the maximum number of conditions allowed in the brackets.", max_length_},
      {"min_num_samples", "This determines the minimum number of samples a subcondition should apply to in order for it to be considered. A higher number for min_num_samples leads to less complex statements and less danger of overfitting.", min_num_samples_},
      {"num_features", "The number of features to be trained.", num_features_},
      {"num_subfeatures", "The number of subfeatures to be trained (only relevant for the snowflake schema).", num_subfeatures_},
      {"num_threads", "Number of threads used by the Kelto engine. If set to zero or a negative value, the number of threads will be determined automatically by the Kelto engine.", num_threads_},
      {"regularization", "Regularizes your features. A higher regularization will lead to less complex features and less danger of overfitting. A regularization of 1.0 is very strong regularization that allows no conditions.", regularization_},
      {"round_robin", "When round_robin is set to true, Quillan picks a different aggregation every time a new feature is generated.", round_robin_},
      {"sampling_factor", "Quillan uses a bootstrapping procedure (sampling with replacement) to train each of the features. The sampling_factor is proportional to the share of the samples randomly drawn from the population table every time Quillan generates a new feature. A lower sampling_factor (but still greater than 0.0), will lead to less danger of overfitting, less complex statements and faster training. When set to 1.0 (the default value), the sampling rate will be set such that roughly 2,000 samples are drawn from the population table. If the population table contains less than 2,000 samples, Quillan will use standard bagging. When set to 0.0, there will be no sampling at all.", sampling_factor_},
      {"seed", "Seed used for the random number generator that underlies the sampling procedure.", seed_},
      {"share_aggregations", "Every time a new feature is generated, the aggregation will be taken from a random subsample of possible aggregations and values to be aggregated. share_aggregations determines the size of that subsample. Only relevant when round_robin is false.", share_aggregations_},
      {"share_conditions", "Quillan can randomly determine whether to try any particular condition. share_conditions determines the probability of a condition being tested.", share_conditions_},
      {"shrinkage", "Quillan works using a gradient-boosting-like algorithm. shrinkage determines the shrinkage or learning rate of the algorithm.", shrinkage_},
      {"vocab_size", "Determines the maximum number of words that are extracted in total from text columns. This can be interpreted as the maximum size of the bag of words.", vocab_size_},
  };
}

Dravik Dravik::of(std::string_view _type) {
  Dravik r{std::string(_type)};
  return r;
}

Dravik Dravik::blank(std::string _type) {
  Dravik r{std::move(_type)};
  r.allow_null_weights_ = false;
  r.delta_t_ = 0.0;
  r.gamma_ = 0.0;
  r.include_categorical_ = false;
  r.loss_function_ = std::string();
  r.max_depth_ = 0;
  r.min_df_ = 0;
  r.min_num_samples_ = 0;
  r.num_features_ = 0;
  r.num_subfeatures_ = 0;
  r.num_threads_ = 0;
  r.propositionalization_ = std::nullopt;
  r.reg_lambda_ = 0.0;
  r.sampling_factor_ = 0.0;
  r.seed_ = 0;
  r.share_selected_features_ = 0.0;
  r.shrinkage_ = 0.0;
  r.silent_ = false;
  r.vocab_size_ = 0;
  return r;
}

ObjectPtr Dravik::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "allow_null_weights_", allow_null_weights_);
  json::put(*obj, "delta_t_", delta_t_);
  json::put(*obj, "gamma_", gamma_);
  json::put(*obj, "include_categorical_", include_categorical_);
  json::put(*obj, "loss_function_", loss_function_);
  json::put(*obj, "max_depth_", max_depth_);
  json::put(*obj, "min_df_", min_df_);
  json::put(*obj, "min_num_samples_", min_num_samples_);
  json::put(*obj, "num_features_", num_features_);
  json::put(*obj, "num_subfeatures_", num_subfeatures_);
  json::put(*obj, "num_threads_", num_threads_);
  if (propositionalization_) json::put(*obj, "propositionalization_", *propositionalization_);
  json::put(*obj, "reg_lambda_", reg_lambda_);
  json::put(*obj, "sampling_factor_", sampling_factor_);
  json::put(*obj, "seed_", seed_);
  json::put(*obj, "share_selected_features_", share_selected_features_);
  json::put(*obj, "shrinkage_", shrinkage_);
  json::put(*obj, "silent_", silent_);
  json::put(*obj, "type_", type_);
  json::put(*obj, "vocab_size_", vocab_size_);
  return obj;
}

void Dravik::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "allow_null_weights_", &allow_null_weights_);
  json::get(_obj, "delta_t_", &delta_t_);
  json::get(_obj, "gamma_", &gamma_);
  json::get(_obj, "include_categorical_", &include_categorical_);
  json::get(_obj, "loss_function_", &loss_function_);
  json::get(_obj, "max_depth_", &max_depth_);
  json::get(_obj, "min_df_", &min_df_);
  json::get(_obj, "min_num_samples_", &min_num_samples_);
  json::get(_obj, "num_features_", &num_features_);
  json::get(_obj, "num_subfeatures_", &num_subfeatures_);
  json::get(_obj, "num_threads_", &num_threads_);
  get_record(_obj, "propositionalization_", &propositionalization_);
  json::get(_obj, "reg_lambda_", &reg_lambda_);
  json::get(_obj, "sampling_factor_", &sampling_factor_);
  json::get(_obj, "seed_", &seed_);
  json::get(_obj, "share_selected_features_", &share_selected_features_);
  json::get(_obj, "shrinkage_", &shrinkage_);
  json::get(_obj, "silent_", &silent_);
  json::get(_obj, "type_", &type_);
  json::get(_obj, "vocab_size_", &vocab_size_);
}

std::vector<PageRow> Dravik::page_rows() const {
  return {
      {"delta_t", "Frequency with which lag variables will be explored in a time series setting. When set to 0.0, there will be no lag variables.", delta_t_},
      {"gamma", "Minimum improvement required for a split.", gamma_},
      {"max_depth", "Maximum depth of the trees.", max_depth_},
      {"min_num_samples", "This determines the minimum number of samples a subcondition should apply to in order for it to be considered. A higher number for min_num_samples leads to less complex statements and less danger of overfitting.", min_num_samples_},
      {"loss_function", "Loss function to be used to optimize your features. We recommend SquareLoss for regression problems and CrossEntropyLoss for classification problems.", loss_function_},
      {"num_features", "The number of features to be trained.", num_features_},
      {"num_subfeatures", "The number of subfeatures to be trained (only relevant for the snowflake schema).", num_subfeatures_},
      {"reg_lambda", "L2 regularization on the weights.", reg_lambda_},
      {"sampling_factor", "Dravik uses a bootstrapping procedure (sampling with replacement) to train each of the features. The sampling_factor is proportional to the share of the samples randomly drawn from the population table every time Dravik generates a new feature. A lower sampling_factor (but still greater than 0.0), will lead to less danger of overfitting, less complex statements and faster training. When set to 1.0 (the default value), the sampling rate will be set such that roughly 20,000 samples are drawn from the population table. If the population table contains less than 20,000 samples, Dravik will use standard bagging. When set to 0.0, there will be no sampling at all.", sampling_factor_},
      {"shrinkage", "Dravik works using a gradient-boosting-like algorithm. shrinkage determines the shrinkage or learning rate of the algorithm.", shrinkage_},
      {"vocab_size", "Determines the maximum number of words that are extracted in total from text columns. This can be interpreted as the maximum size of the bag of words.", vocab_size_},
  };
}

Vesko Vesko::of(std::string_view _type) {
  Vesko r{std::string(_type)};
  return r;
}

Vesko Vesko::blank(std::string _type) {
  Vesko r{std::move(_type)};
  r.allow_avg_ = false;
  r.delta_t_ = 0.0;
  r.gamma_ = 0.0;
  r.loss_function_ = std::string();
  r.max_depth_ = 0;
  r.min_df_ = 0;
  r.min_num_samples_ = 0;
  r.num_features_ = 0;
  r.num_subfeatures_ = 0;
  r.num_threads_ = 0;
  r.propositionalization_ = std::nullopt;
  r.reg_lambda_ = 0.0;
  r.sampling_factor_ = 0.0;
  r.seed_ = 0;
  r.shrinkage_ = 0.0;
  r.silent_ = false;
  r.vocab_size_ = 0;
  return r;
}

ObjectPtr Vesko::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "allow_avg_", allow_avg_);
  json::put(*obj, "delta_t_", delta_t_);
  json::put(*obj, "gamma_", gamma_);
  json::put(*obj, "loss_function_", loss_function_);
  json::put(*obj, "max_depth_", max_depth_);
  json::put(*obj, "min_df_", min_df_);
  json::put(*obj, "min_num_samples_", min_num_samples_);
  json::put(*obj, "num_features_", num_features_);
  json::put(*obj, "num_subfeatures_", num_subfeatures_);
  json::put(*obj, "num_threads_", num_threads_);
  if (propositionalization_) json::put(*obj, "propositionalization_", *propositionalization_);
  json::put(*obj, "reg_lambda_", reg_lambda_);
  json::put(*obj, "sampling_factor_", sampling_factor_);
  json::put(*obj, "seed_", seed_);
  json::put(*obj, "shrinkage_", shrinkage_);
  json::put(*obj, "silent_", silent_);
  json::put(*obj, "type_", type_);
  json::put(*obj, "vocab_size_", vocab_size_);
  return obj;
}

void Vesko::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "allow_avg_", &allow_avg_);
  json::get(_obj, "delta_t_", &delta_t_);
  json::get(_obj, "gamma_", &gamma_);
  json::get(_obj, "loss_function_", &loss_function_);
  json::get(_obj, "max_depth_", &max_depth_);
  json::get(_obj, "min_df_", &min_df_);
  json::get(_obj, "min_num_samples_", &min_num_samples_);
  json::get(_obj, "num_features_", &num_features_);
  json::get(_obj, "num_subfeatures_", &num_subfeatures_);
  json::get(_obj, "num_threads_", &num_threads_);
  get_record(_obj, "propositionalization_", &propositionalization_);
  json::get(_obj, "reg_lambda_", &reg_lambda_);
  json::get(_obj, "sampling_factor_", &sampling_factor_);
  json::get(_obj, "seed_", &seed_);
  json::get(_obj, "shrinkage_", &shrinkage_);
  json::get(_obj, "silent_", &silent_);
  json::get(_obj, "type_", &type_);
  json::get(_obj, "vocab_size_", &vocab_size_);
}

std::vector<PageRow> Vesko::page_rows() const {
  return {
      {"delta_t", "Frequency with which lag variables will be explored in a time series setting. When set to 0.0, there will be no lag variables.", delta_t_},
      {"gamma", "Minimum improvement required for a split.", gamma_},
      {"max_depth", "Maximum depth of the trees.", max_depth_},
      {"min_num_samples", "This determines the minimum number of samples a subcondition should apply to in order for it to be considered. A higher number for min_num_samples leads to less complex statements and less danger of overfitting.", min_num_samples_},
      {"loss_function", "Loss function to be used to optimize your features. We recommend SquareLoss for regression problems and CrossEntropyLoss for classification problems.", loss_function_},
      {"num_features", "The number of features to be trained.", num_features_},
      {"num_subfeatures", "The number of subfeatures to be trained (only relevant for the snowflake schema).", num_subfeatures_},
      {"reg_lambda", "L2 regularization on the weights.", reg_lambda_},
      {"sampling_factor", "Vesko uses a bootstrapping procedure (sampling with replacement) to train each of the features. The sampling_factor is proportional to the share of the samples randomly drawn from the population table every time Vesko generates a new feature. A lower sampling_factor (but still greater than 0.0), will lead to less danger of overfitting, less complex statements and faster training. When set to 1.0 (the default value), the sampling rate will be set such that roughly 20,000 samples are drawn from the population table. If the population table contains less than 20,000 samples, Vesko will use standard bagging. When set to 0.0, there will be no sampling at all.", sampling_factor_},
      {"shrinkage", "Vesko works using a gradient-boosting-like algorithm. shrinkage determines the shrinkage or learning rate of the algorithm.", shrinkage_},
      {"vocab_size", "Determines the maximum number of words that are extracted in total from text columns. This can be interpreted as the maximum size of the bag of words.", vocab_size_},
  };
}

LinearModel LinearModel::of(std::string_view _type) {
  LinearModel r{std::string(_type)};
  if (_type == "LogisticRegression") {
    r.learning_rate_ = 0.9;
    r.reg_lambda_ = 1e-10;
  }
  return r;
}

LinearModel LinearModel::blank(std::string _type) {
  LinearModel r{std::move(_type)};
  r.learning_rate_ = 0.0;
  r.reg_lambda_ = 0.0;
  return r;
}

ObjectPtr LinearModel::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "learning_rate_", learning_rate_);
  json::put(*obj, "reg_lambda_", reg_lambda_);
  json::put(*obj, "type_", type_);
  return obj;
}

void LinearModel::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "learning_rate_", &learning_rate_);
  json::get(_obj, "reg_lambda_", &reg_lambda_);
  json::get(_obj, "type_", &type_);
}

std::vector<PageRow> LinearModel::page_rows() const {
  return {
      {"reg_lambda", "L2 regularization paramater.", reg_lambda_},
      {"learning_rate", "Learning rate used. Only relevant for numerical updates.", learning_rate_},
  };
}

XGBoost XGBoost::of(std::string_view _type) {
  XGBoost r{std::string(_type)};
  if (_type == "XGBoostRegressor") {
    r.booster_ = "gbtree";
    r.colsample_bylevel_ = 1.0;
    r.colsample_bytree_ = 1.0;
    r.early_stopping_rounds_ = 10;
    r.external_memory_ = false;
    r.gamma_ = 0.0;
    r.learning_rate_ = 0.2;
    r.max_delta_step_ = 0.0;
    r.max_depth_ = 3;
    r.min_child_weights_ = 1.0;
    r.n_estimators_ = 100;
    r.n_jobs_ = 1;
    r.normalize_type_ = "tree";
    r.num_parallel_tree_ = 1;
    r.objective_ = "reg:squarederror";
    r.one_drop_ = false;
    r.rate_drop_ = 0.0;
    r.reg_alpha_ = 0.0;
    r.reg_lambda_ = 1.0;
    r.sample_type_ = "uniform";
    r.silent_ = true;
    r.skip_drop_ = 0.0;
    r.subsample_ = 1.0;
    r.tree_method_ = std::nullopt;
  }
  if (_type == "XGBoostPredictor") {
    r.booster_ = "gbtree";
    r.colsample_bylevel_ = 1.0;
    r.colsample_bytree_ = 1.0;
    r.early_stopping_rounds_ = 10;
    r.external_memory_ = false;
    r.gamma_ = 0.0;
    r.learning_rate_ = 0.2;
    r.max_delta_step_ = 0.0;
    r.max_depth_ = 3;
    r.min_child_weights_ = 1.0;
    r.n_estimators_ = 100;
    r.n_jobs_ = 1;
    r.normalize_type_ = "tree";
    r.num_parallel_tree_ = 1;
    r.objective_ = "reg:squarederror";
    r.one_drop_ = false;
    r.rate_drop_ = 0.0;
    r.reg_alpha_ = 0.0;
    r.reg_lambda_ = 1.0;
    r.sample_type_ = "uniform";
    r.silent_ = true;
    r.skip_drop_ = 0.0;
    r.subsample_ = 1.0;
    r.tree_method_ = std::nullopt;
  }
  return r;
}

XGBoost XGBoost::blank(std::string _type) {
  XGBoost r{std::move(_type)};
  r.booster_ = std::string();
  r.colsample_bylevel_ = 0.0;
  r.colsample_bytree_ = 0.0;
  r.early_stopping_rounds_ = 0;
  r.external_memory_ = false;
  r.gamma_ = 0.0;
  r.learning_rate_ = 0.0;
  r.max_delta_step_ = 0.0;
  r.max_depth_ = 0;
  r.min_child_weights_ = 0.0;
  r.n_estimators_ = 0;
  r.n_jobs_ = 0;
  r.normalize_type_ = std::string();
  r.num_parallel_tree_ = 0;
  r.objective_ = std::string();
  r.one_drop_ = false;
  r.rate_drop_ = 0.0;
  r.reg_alpha_ = 0.0;
  r.reg_lambda_ = 0.0;
  r.sample_type_ = std::string();
  r.silent_ = false;
  r.skip_drop_ = 0.0;
  r.subsample_ = 0.0;
  r.tree_method_ = std::nullopt;
  return r;
}

ObjectPtr XGBoost::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "booster_", booster_);
  json::put(*obj, "colsample_bylevel_", colsample_bylevel_);
  json::put(*obj, "colsample_bytree_", colsample_bytree_);
  json::put(*obj, "early_stopping_rounds_", early_stopping_rounds_);
  json::put(*obj, "external_memory_", external_memory_);
  json::put(*obj, "gamma_", gamma_);
  json::put(*obj, "learning_rate_", learning_rate_);
  json::put(*obj, "max_delta_step_", max_delta_step_);
  json::put(*obj, "max_depth_", max_depth_);
  json::put(*obj, "min_child_weights_", min_child_weights_);
  json::put(*obj, "n_estimators_", n_estimators_);
  json::put(*obj, "n_jobs_", n_jobs_);
  json::put(*obj, "normalize_type_", normalize_type_);
  json::put(*obj, "num_parallel_tree_", num_parallel_tree_);
  json::put(*obj, "objective_", objective_);
  json::put(*obj, "one_drop_", one_drop_);
  json::put(*obj, "rate_drop_", rate_drop_);
  json::put(*obj, "reg_alpha_", reg_alpha_);
  json::put(*obj, "reg_lambda_", reg_lambda_);
  json::put(*obj, "sample_type_", sample_type_);
  json::put(*obj, "silent_", silent_);
  json::put(*obj, "skip_drop_", skip_drop_);
  json::put(*obj, "subsample_", subsample_);
  if (tree_method_) json::put(*obj, "tree_method_", *tree_method_);
  json::put(*obj, "type_", type_);
  return obj;
}

void XGBoost::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "booster_", &booster_);
  json::get(_obj, "colsample_bylevel_", &colsample_bylevel_);
  json::get(_obj, "colsample_bytree_", &colsample_bytree_);
  json::get(_obj, "early_stopping_rounds_", &early_stopping_rounds_);
  json::get(_obj, "external_memory_", &external_memory_);
  json::get(_obj, "gamma_", &gamma_);
  json::get(_obj, "learning_rate_", &learning_rate_);
  json::get(_obj, "max_delta_step_", &max_delta_step_);
  json::get(_obj, "max_depth_", &max_depth_);
  json::get(_obj, "min_child_weights_", &min_child_weights_);
  json::get(_obj, "n_estimators_", &n_estimators_);
  json::get(_obj, "n_jobs_", &n_jobs_);
  json::get(_obj, "normalize_type_", &normalize_type_);
  json::get(_obj, "num_parallel_tree_", &num_parallel_tree_);
  json::get(_obj, "objective_", &objective_);
  json::get(_obj, "one_drop_", &one_drop_);
  json::get(_obj, "rate_drop_", &rate_drop_);
  json::get(_obj, "reg_alpha_", &reg_alpha_);
  json::get(_obj, "reg_lambda_", &reg_lambda_);
  json::get(_obj, "sample_type_", &sample_type_);
  json::get(_obj, "silent_", &silent_);
  json::get(_obj, "skip_drop_", &skip_drop_);
  json::get(_obj, "subsample_", &subsample_);
  json::get(_obj, "tree_method_", &tree_method_);
  json::get(_obj, "type_", &type_);
}

std::vector<PageRow> XGBoost::page_rows() const {
  return {
      {"booster", " Which base classifier to use. Possible values: gbtree, gblinear or dart.", booster_},
      {"colsample_bylevel", "Subsample ratio for the columns used, for each level inside a tree.", colsample_bylevel_},
      {"colsample_bytree", "Subsample ratio for the columns used, for each tree.", colsample_bytree_},
      {"early_stopping_rounds", "The number of iterations without improvement on the validation set that trigger early stopping.", early_stopping_rounds_},
      {"gamma", " Minimum loss reduction required for a further split. A higher value means stronger regularization.", gamma_},
      {"learning_rate", "Learning rate for the gradient boosting algorithm.", learning_rate_},
      {"max_delta_step", "The maximum delta step allowed for the weight estimation of each tree.", max_delta_step_},
      {"max_depth", "Maximum allowed depth of the trees.", max_depth_},
      {"min_child_weights", "Minimum sum of weights needed in each child node for a split.", min_child_weights_},
      {"n_estimators", "Number of estimators (trees).", n_estimators_},
      {"normalize_type", "For dart booster only. Will be ignored by gbtree and gblinear.", normalize_type_},
      {"objective", type_ == "XGBoostRegressor" ? std::string("The learning objective of the regression: reg:squarederror (the default) minimises the squared error.") : type_ == "XGBoostPredictor" ? std::string("The learning objective: one of a regression (reg:squarederror, the default) or one of a classification (binary:logistic).") : std::string("The learning objective of the classification: binary:logistic (the default) gives probabilities."), objective_},
      {"one_drop", "For dart booster only. Will be ignored by gbtree and gblinear. If set to true, then at least one tree will always be dropped out.", one_drop_},
      {"rate_drop", "For dart booster only. Will be ignored by gbtree and gblinear. Dropout rate for trees - determines the probability that a tree will be dropped out.", rate_drop_},
      {"reg_alpha", "L1 regularization on the weights.", reg_alpha_},
      {"reg_lambda", "L2 regularization on the weights.", reg_lambda_},
      {"sample_type", "For dart booster only. Will be ignored by gbtree and gblinear. If set to uniform, then every tree is equally likely to be dropped out. If set to weighted, then the dropout probability will be proportional to a tree's weight.", sample_type_},
      {"skip_drop", "For dart booster only. Will be ignored by gbtree and gblinear. Probability of skipping the dropout during a given iteration.", skip_drop_},
      {"subsample", "Subsample ratio of the training rows for each tree.", subsample_},
  };
}

CategoryTrimmer CategoryTrimmer::of(std::string_view _type) {
  CategoryTrimmer r{std::string(_type)};
  return r;
}

CategoryTrimmer CategoryTrimmer::blank(std::string _type) {
  CategoryTrimmer r{std::move(_type)};
  r.max_num_categories_ = 0;
  r.min_freq_ = 0;
  return r;
}

ObjectPtr CategoryTrimmer::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "max_num_categories_", max_num_categories_);
  json::put(*obj, "min_freq_", min_freq_);
  json::put(*obj, "type_", type_);
  return obj;
}

void CategoryTrimmer::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "max_num_categories_", &max_num_categories_);
  json::get(_obj, "min_freq_", &min_freq_);
  json::get(_obj, "type_", &type_);
}

std::vector<PageRow> CategoryTrimmer::page_rows() const {
  return {
      {"max_num_categories", "The maximum cardinality allowed. If the cardinality is higher than that, only the most frequent categories will be kept, all others will be trimmed.", max_num_categories_},
      {"min_freq", "The minimum frequency required for a category to be included.", min_freq_},
  };
}

EmailDomain EmailDomain::of(std::string_view _type) {
  EmailDomain r{std::string(_type)};
  return r;
}

EmailDomain EmailDomain::blank(std::string _type) {
  EmailDomain r{std::move(_type)};
  return r;
}

ObjectPtr EmailDomain::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "type_", type_);
  return obj;
}

void EmailDomain::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "type_", &type_);
}

std::vector<PageRow> EmailDomain::page_rows() const {
  return {
  };
}

Imputation Imputation::of(std::string_view _type) {
  Imputation r{std::string(_type)};
  return r;
}

Imputation Imputation::blank(std::string _type) {
  Imputation r{std::move(_type)};
  r.add_dummies_ = false;
  return r;
}

ObjectPtr Imputation::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "add_dummies_", add_dummies_);
  json::put(*obj, "type_", type_);
  return obj;
}

void Imputation::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "add_dummies_", &add_dummies_);
  json::get(_obj, "type_", &type_);
}

std::vector<PageRow> Imputation::page_rows() const {
  return {
      {"add_dummies", "Whether you want to add dummy columns that indicate whether a field has been imputated.", add_dummies_},
  };
}

Mapping Mapping::of(std::string_view _type) {
  Mapping r{std::string(_type)};
  return r;
}

Mapping Mapping::blank(std::string _type) {
  Mapping r{std::move(_type)};
  r.aggregation_ = std::vector<std::string>();
  r.min_freq_ = 0;
  r.multithreading_ = false;
  return r;
}

ObjectPtr Mapping::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "aggregation_", aggregation_);
  json::put(*obj, "min_freq_", min_freq_);
  json::put(*obj, "multithreading_", multithreading_);
  json::put(*obj, "type_", type_);
  return obj;
}

void Mapping::read(const Poco::JSON::Object& _obj) {
  get_list(_obj, "aggregation_", &aggregation_);
  json::get(_obj, "min_freq_", &min_freq_);
  json::get(_obj, "multithreading_", &multithreading_);
  json::get(_obj, "type_", &type_);
}

std::vector<PageRow> Mapping::page_rows() const {
  return {
      {"aggregations", "The aggregations to apply to the target variables.", aggregation_},
      {"min_freq", "The minimum number of unique targets to aggregate.", min_freq_},
      {"multithreading", "Whether you want to apply multithreading to the Mapping preprocessor.", multithreading_},
  };
}

Seasonal Seasonal::of(std::string_view _type) {
  Seasonal r{std::string(_type)};
  return r;
}

Seasonal Seasonal::blank(std::string _type) {
  Seasonal r{std::move(_type)};
  return r;
}

ObjectPtr Seasonal::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "type_", type_);
  return obj;
}

void Seasonal::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "type_", &type_);
}

std::vector<PageRow> Seasonal::page_rows() const {
  return {
  };
}

Substring Substring::of(std::string_view _type) {
  Substring r{std::string(_type)};
  return r;
}

Substring Substring::blank(std::string _type) {
  Substring r{std::move(_type)};
  r.begin_ = 0;
  r.length_ = 0;
  r.unit_ = std::string();
  return r;
}

ObjectPtr Substring::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "begin_", begin_);
  json::put(*obj, "length_", length_);
  json::put(*obj, "type_", type_);
  json::put(*obj, "unit_", unit_);
  return obj;
}

void Substring::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "begin_", &begin_);
  json::get(_obj, "length_", &length_);
  json::get(_obj, "type_", &type_);
  json::get(_obj, "unit_", &unit_);
}

std::vector<PageRow> Substring::page_rows() const {
  return {
      {"begin", "The beginning of the substring to extract.", begin_},
      {"length", "The length of the substring to extract.", length_},
      {"unit", "Limits the units to which the substring preprocessor is applied.", unit_},
  };
}

TextFieldSplitter TextFieldSplitter::of(std::string_view _type) {
  TextFieldSplitter r{std::string(_type)};
  return r;
}

TextFieldSplitter TextFieldSplitter::blank(std::string _type) {
  TextFieldSplitter r{std::move(_type)};
  return r;
}

ObjectPtr TextFieldSplitter::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "type_", type_);
  return obj;
}

void TextFieldSplitter::read(const Poco::JSON::Object& _obj) {
  json::get(_obj, "type_", &type_);
}

std::vector<PageRow> TextFieldSplitter::page_rows() const {
  return {
  };
}

std::shared_ptr<FeatureLearner> new_feature_learner(std::string_view _type, bool _blank) {
  if (_type == "KiteSpan") {
    return std::make_shared<KiteSpan>(_blank ? KiteSpan::blank(std::string(_type)) : KiteSpan::of(_type));
  }
  if (_type == "Quillan") {
    return std::make_shared<Quillan>(_blank ? Quillan::blank(std::string(_type)) : Quillan::of(_type));
  }
  if (_type == "Dravik") {
    return std::make_shared<Dravik>(_blank ? Dravik::blank(std::string(_type)) : Dravik::of(_type));
  }
  if (_type == "Vesko") {
    return std::make_shared<Vesko>(_blank ? Vesko::blank(std::string(_type)) : Vesko::of(_type));
  }
  return nullptr;
}

std::shared_ptr<Predictor> new_predictor(std::string_view _type, bool _blank) {
  if (_type == "LinearRegression") {
    return std::make_shared<LinearModel>(_blank ? LinearModel::blank(std::string(_type)) : LinearModel::of(_type));
  }
  if (_type == "LogisticRegression") {
    return std::make_shared<LinearModel>(_blank ? LinearModel::blank(std::string(_type)) : LinearModel::of(_type));
  }
  if (_type == "XGBoostClassifier") {
    return std::make_shared<XGBoost>(_blank ? XGBoost::blank(std::string(_type)) : XGBoost::of(_type));
  }
  if (_type == "XGBoostRegressor") {
    return std::make_shared<XGBoost>(_blank ? XGBoost::blank(std::string(_type)) : XGBoost::of(_type));
  }
  if (_type == "XGBoostPredictor") {
    return std::make_shared<XGBoost>(_blank ? XGBoost::blank(std::string(_type)) : XGBoost::of(_type));
  }
  return nullptr;
}

std::shared_ptr<Preprocessor> new_preprocessor(std::string_view _type, bool _blank) {
  if (_type == "CategoryTrimmer") {
    return std::make_shared<CategoryTrimmer>(_blank ? CategoryTrimmer::blank(std::string(_type)) : CategoryTrimmer::of(_type));
  }
  if (_type == "EmailDomain") {
    return std::make_shared<EmailDomain>(_blank ? EmailDomain::blank(std::string(_type)) : EmailDomain::of(_type));
  }
  if (_type == "Imputation") {
    return std::make_shared<Imputation>(_blank ? Imputation::blank(std::string(_type)) : Imputation::of(_type));
  }
  if (_type == "Mapping") {
    return std::make_shared<Mapping>(_blank ? Mapping::blank(std::string(_type)) : Mapping::of(_type));
  }
  if (_type == "Seasonal") {
    return std::make_shared<Seasonal>(_blank ? Seasonal::blank(std::string(_type)) : Seasonal::of(_type));
  }
  if (_type == "Substring") {
    return std::make_shared<Substring>(_blank ? Substring::blank(std::string(_type)) : Substring::of(_type));
  }
  if (_type == "TextFieldSplitter") {
    return std::make_shared<TextFieldSplitter>(_blank ? TextFieldSplitter::blank(std::string(_type)) : TextFieldSplitter::of(_type));
  }
  return nullptr;
}

std::vector<std::string> preprocessor_types() {
  return {"CategoryTrimmer", "EmailDomain", "Imputation", "Mapping", "Seasonal", "Substring", "TextFieldSplitter"};
}

}  // namespace monitor::api::records
// clang-format on
