// The settings of the gradient-boosting predictor.
#ifndef PREDICTORS_XGBOOSTHYPERPARAMS_HPP_
#define PREDICTORS_XGBOOSTHYPERPARAMS_HPP_

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

namespace predictors {

/// The settings of the gradient-boosting predictor, read once from its JSON
/// command. All keys but "external_memory_" are required; every key is read
/// before any value is tested. The key names are shared with the monitor's
/// records of this predictor.
struct XGBoostHyperparams {
  explicit XGBoostHyperparams(const Poco::JSON::Object& _obj);

  /// Whether the objective makes the predictions probabilities of a
  /// two-class target.
  bool is_classification() const;

  /// Booster parameter "alpha".
  double reg_alpha_;

  /// "gbtree", "gblinear" or "dart".
  std::string booster_;

  double colsample_bylevel_;

  double colsample_bytree_;

  /// Iterations without improvement of the validation score after which
  /// training stops.
  uint64_t early_stopping_rounds_;

  /// Booster parameter "eta".
  double learning_rate_;

  /// Batched training matrices for memory-mapped data.
  bool external_memory_;

  double gamma_;

  /// Booster parameter "lambda".
  double reg_lambda_;

  double max_delta_step_;

  uint64_t max_depth_;

  /// Booster parameter "min_child_weight".
  double min_child_weights_;

  /// The number of boosting iterations.
  uint64_t n_estimators_;

  /// "tree" or "forest".
  std::string normalize_type_;

  uint64_t num_parallel_tree_;

  /// Requested number of threads (see PredictorImpl::get_num_threads).
  int32_t n_jobs_;

  std::string objective_;

  bool one_drop_;

  double rate_drop_;

  /// "uniform" or "weighted".
  std::string sample_type_;

  bool silent_;

  double skip_drop_;

  double subsample_;

  /// The library's tree construction ("auto", "exact", "approx" or "hist");
  /// empty (the key absent) leaves the library's own default, as records
  /// saved before the key existed expect.
  std::string tree_method_;
};

}  // namespace predictors

#endif  // PREDICTORS_XGBOOSTHYPERPARAMS_HPP_
