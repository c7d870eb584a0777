#ifndef DRAVIK_HYPERPARAMETERS_HPP_
#define DRAVIK_HYPERPARAMETERS_HPP_

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kitespan/Hyperparameters.hpp"

namespace dravik {

/// The settings of the Dravik learner, read from its JSON command and never
/// changed afterwards (ensemble, trees, nodes and losses share them through
/// a pointer to const).
struct Hyperparameters {
  /// Reads the settings. Required keys fail with "Value named '<key>' not
  /// found!"; negative "num_features_" or "num_subfeatures_" are refused.
  explicit Hyperparameters(const Poco::JSON::Object& _obj);

  ~Hyperparameters() = default;

  /// All keys, "propositionalization_" only when set.
  Poco::JSON::Object::Ptr to_json_obj() const;

  /// The number of features that the selection keeps.
  size_t num_selected_features() const;

  /// AVG trees also try candidates in which one side's matches drop out.
  const bool allow_null_weights_;

  /// Width of the time windows of time-window splits.
  const double delta_t_;

  /// A node keeps its best split only when it reduces the loss by this much.
  const double gamma_;

  /// Whether categorical columns take part.
  const bool include_categorical_;

  /// "SquareLoss" or "CrossEntropyLoss".
  const std::string loss_function_;

  /// Maximum depth of a tree; below 1 sets no limit.
  const std::int32_t max_depth_;

  /// Minimum document frequency of the text vocabularies.
  const size_t min_df_;

  /// Minimum number of matches on each side of a split.
  const std::int32_t min_num_samples_;

  /// Number of trees (features).
  const std::int32_t num_features_;

  /// Number of features of each sub-ensemble.
  const std::int32_t num_subfeatures_;

  /// Worker threads; 0 or less lets the learner choose.
  const std::int32_t num_threads_;

  /// Settings of the KiteSpan learner of the joins marked for
  /// propositionalization; null when absent.
  const std::shared_ptr<const kitespan::Hyperparameters> propositionalization_;

  /// L2 regularisation on every leaf weight and the intercept.
  const double reg_lambda_;

  /// Row-sampling factor; 0 switches sampling off.
  const double sampling_factor_;

  /// Seed of the row sampler.
  const std::uint32_t seed_;

  /// Share of the trained features kept by the selection.
  const double share_selected_features_;

  /// Learning rate of the boosting.
  const double shrinkage_;

  /// No progress messages when set.
  const bool silent_;

  /// Size limit of the text vocabularies.
  const size_t vocab_size_;
};

}  // namespace dravik

#endif  // DRAVIK_HYPERPARAMETERS_HPP_
