#include "dravik/Hyperparameters.hpp"

#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/HyperparameterReading.hpp"

namespace dravik {

using learners::hyperparameters::non_negative;
using learners::hyperparameters::optional_object;
using learners::hyperparameters::optional_value;
using learners::hyperparameters::read_loss_function;

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : allow_null_weights_(
          optional_value<bool>(_obj, "allow_null_weights_", true)),
      delta_t_(jsonutils::JSON::get_value<double>(_obj, "delta_t_")),
      gamma_(jsonutils::JSON::get_value<double>(_obj, "gamma_")),
      include_categorical_(
          optional_value<bool>(_obj, "include_categorical_", true)),
      loss_function_(read_loss_function(_obj)),
      max_depth_(jsonutils::JSON::get_value<std::int32_t>(_obj, "max_depth_")),
      min_df_(optional_value<size_t>(_obj, "min_df_", 30)),
      min_num_samples_(
          jsonutils::JSON::get_value<std::int32_t>(_obj, "min_num_samples_")),
      num_features_(non_negative(_obj, "num_features_", "Dravik")),
      num_subfeatures_(non_negative(_obj, "num_subfeatures_", "Dravik")),
      num_threads_(
          jsonutils::JSON::get_value<std::int32_t>(_obj, "num_threads_")),
      propositionalization_(optional_object<kitespan::Hyperparameters>(
          _obj, "propositionalization_")),
      reg_lambda_(jsonutils::JSON::get_value<double>(_obj, "reg_lambda_")),
      sampling_factor_(
          jsonutils::JSON::get_value<double>(_obj, "sampling_factor_")),
      seed_(static_cast<std::uint32_t>(
          jsonutils::JSON::get_value<std::uint64_t>(_obj, "seed_"))),
      share_selected_features_(
          optional_value<double>(_obj, "share_selected_features_", 1.0)),
      shrinkage_(jsonutils::JSON::get_value<double>(_obj, "shrinkage_")),
      silent_(jsonutils::JSON::get_value<bool>(_obj, "silent_")),
      vocab_size_(optional_value<size_t>(_obj, "vocab_size_", 500)) {}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("allow_null_weights_", allow_null_weights_);
  obj->set("delta_t_", delta_t_);
  obj->set("gamma_", gamma_);
  obj->set("include_categorical_", include_categorical_);
  obj->set("loss_function_", loss_function_);
  obj->set("max_depth_", max_depth_);
  obj->set("min_df_", min_df_);
  obj->set("min_num_samples_", min_num_samples_);
  obj->set("num_features_", num_features_);
  obj->set("num_subfeatures_", num_subfeatures_);
  obj->set("num_threads_", num_threads_);
  if (propositionalization_) {
    obj->set("propositionalization_", propositionalization_->to_json_obj());
  }
  obj->set("reg_lambda_", reg_lambda_);
  obj->set("sampling_factor_", sampling_factor_);
  obj->set("seed_", static_cast<std::uint64_t>(seed_));
  obj->set("share_selected_features_", share_selected_features_);
  obj->set("shrinkage_", shrinkage_);
  obj->set("silent_", silent_);
  obj->set("vocab_size_", vocab_size_);
  return obj;
}

size_t Hyperparameters::num_selected_features() const {
  const auto n = static_cast<size_t>(num_features_);
  const auto s = share_selected_features_;
  if (!(s > 0.0) || s >= 1.0) {
    return n;
  }
  const auto k = static_cast<size_t>(s * static_cast<double>(n));
  return k == 0 ? 1 : k;
}

}  // namespace dravik
