#ifndef LEARNERS_TREEHYPERPARAMETERS_HPP_
#define LEARNERS_TREEHYPERPARAMETERS_HPP_

// The settings that the boosted relational tree learners (Dravik, Vesko) share,
// read from their JSON command and never changed afterwards.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "jsonutils/JSON.hpp"
#include "learners/HyperparameterReading.hpp"

namespace learners {

/// The settings that the boosted relational tree learners (Dravik, Vesko)
/// share, read from their JSON command and never changed afterwards.
/// Propositionalization is the type of the nested settings of the joins
/// that KiteSpan handles.
template <class Propositionalization>
struct TreeHyperparameters {
  /// Reads the settings: every key but "min_df_", "vocab_size_" and
  /// "propositionalization_" is required ("Value named '<key>' not
  /// found!"); negative numbers of features or subfeatures are refused,
  /// naming _learner.
  TreeHyperparameters(const Poco::JSON::Object& _obj,
                      const std::string& _learner)
      : delta_t_(jsonutils::JSON::get_value<double>(_obj, "delta_t_")),
        gamma_(jsonutils::JSON::get_value<double>(_obj, "gamma_")),
        loss_function_(hyperparameters::read_loss_function(_obj)),
        max_depth_(
            jsonutils::JSON::get_value<std::int32_t>(_obj, "max_depth_")),
        min_df_(hyperparameters::optional_value<size_t>(_obj, "min_df_", 30)),
        min_num_samples_(
            jsonutils::JSON::get_value<std::int32_t>(_obj, "min_num_samples_")),
        num_features_(
            hyperparameters::non_negative(_obj, "num_features_", _learner)),
        num_subfeatures_(
            hyperparameters::non_negative(_obj, "num_subfeatures_", _learner)),
        num_threads_(
            jsonutils::JSON::get_value<std::int32_t>(_obj, "num_threads_")),
        propositionalization_(
            hyperparameters::optional_object<Propositionalization>(
                _obj, "propositionalization_")),
        reg_lambda_(jsonutils::JSON::get_value<double>(_obj, "reg_lambda_")),
        sampling_factor_(
            jsonutils::JSON::get_value<double>(_obj, "sampling_factor_")),
        seed_(static_cast<std::uint32_t>(
            jsonutils::JSON::get_value<std::uint64_t>(_obj, "seed_"))),
        shrinkage_(jsonutils::JSON::get_value<double>(_obj, "shrinkage_")),
        silent_(jsonutils::JSON::get_value<bool>(_obj, "silent_")),
        vocab_size_(hyperparameters::optional_value<size_t>(_obj, "vocab_size_",
                                                            500)) {}

  /// Writes the shared keys, "propositionalization_" only when set.
  void write(Poco::JSON::Object* _obj) const {
    _obj->set("delta_t_", delta_t_);
    _obj->set("gamma_", gamma_);
    _obj->set("loss_function_", loss_function_);
    _obj->set("max_depth_", max_depth_);
    _obj->set("min_df_", min_df_);
    _obj->set("min_num_samples_", min_num_samples_);
    _obj->set("num_features_", num_features_);
    _obj->set("num_subfeatures_", num_subfeatures_);
    _obj->set("num_threads_", num_threads_);
    if (propositionalization_) {
      _obj->set("propositionalization_", propositionalization_->to_json_obj());
    }
    _obj->set("reg_lambda_", reg_lambda_);
    _obj->set("sampling_factor_", sampling_factor_);
    _obj->set("seed_", static_cast<std::uint64_t>(seed_));
    _obj->set("shrinkage_", shrinkage_);
    _obj->set("silent_", silent_);
    _obj->set("vocab_size_", vocab_size_);
  }

  /// The width of the time windows of the window splits.
  const double delta_t_;

  /// The least loss reduction a split must bring.
  const double gamma_;

  const std::string loss_function_;

  /// The greatest depth of a tree.
  const std::int32_t max_depth_;

  /// The least document frequency of the text vocabularies.
  const size_t min_df_;

  /// The fewest matches on each side of a split.
  const std::int32_t min_num_samples_;

  /// The number of features (trees).
  const std::int32_t num_features_;

  /// The number of features of each sub-ensemble.
  const std::int32_t num_subfeatures_;

  /// The worker threads; 0 or less: the learner chooses.
  const std::int32_t num_threads_;

  /// The KiteSpan settings of the joins it handles; may be null.
  const std::shared_ptr<const Propositionalization> propositionalization_;

  /// L2 regularisation of the leaf weights.
  const double reg_lambda_;

  /// The row-sampling factor; 0: every row, weight 1.
  const double sampling_factor_;

  /// The seed of the row sampler.
  const std::uint32_t seed_;

  /// The learning rate.
  const double shrinkage_;

  /// Whether progress is kept quiet.
  const bool silent_;

  /// The greatest size of the text vocabularies.
  const size_t vocab_size_;
};

}  // namespace learners

#endif  // LEARNERS_TREEHYPERPARAMETERS_HPP_
