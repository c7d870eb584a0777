#ifndef VESKO_HYPERPARAMETERS_HPP_
#define VESKO_HYPERPARAMETERS_HPP_

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kitespan/Hyperparameters.hpp"

namespace vesko {

/// The settings of one Vesko learner, as the user gives them in JSON.
/// Shared read-only by the ensemble, its trees, nodes and losses.
struct Hyperparameters {
  /// The defaults.
  Hyperparameters();

  /// Reads the settings; every key but "min_df_", "vocab_size_" and
  /// "propositionalization_" is required. Negative numbers of features or
  /// subfeatures are refused.
  explicit Hyperparameters(const Poco::JSON::Object& _obj);

  /// All keys ("propositionalization_" only when set).
  Poco::JSON::Object::Ptr to_json_obj() const;

  /// Whether AVG candidates are built beside the SUM ones.
  const bool allow_avg_;

  /// The width of the time windows of the window splits.
  const double delta_t_;

  /// The least loss reduction a split must bring.
  const double gamma_;

  /// "SquareLoss" or "CrossEntropyLoss".
  const std::string loss_function_;

  /// The greatest depth of a tree; negative: no limit.
  const std::int32_t max_depth_;

  /// The least document frequency of the vocabulary.
  const size_t min_df_;

  /// A split whose side holds no more matches than this (over all workers)
  /// is not a candidate.
  const std::int32_t min_num_samples_;

  /// The number of features (trees).
  const std::int32_t num_features_;

  /// The number of features of each sub-ensemble.
  const std::int32_t num_subfeatures_;

  /// The worker threads; 0 or less: the learner chooses.
  const std::int32_t num_threads_;

  /// The KiteSpan settings of the joins it handles; may be null.
  const std::shared_ptr<const kitespan::Hyperparameters> propositionalization_;

  /// Added to the diagonal of the leaf models' normal equations.
  const double reg_lambda_;

  /// The row-sampling factor; 0: every row, weight 1.
  const double sampling_factor_;

  /// The seed of the row sampler.
  const std::uint32_t seed_;

  /// The learning rate.
  const double shrinkage_;

  /// Whether progress is kept quiet.
  const bool silent_;

  /// The greatest size of the vocabulary.
  const size_t vocab_size_;
};

}  // namespace vesko

#endif  // VESKO_HYPERPARAMETERS_HPP_
