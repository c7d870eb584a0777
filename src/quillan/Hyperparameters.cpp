// The settings that every tree and node reads while it searches.

#include "quillan/Hyperparameters.hpp"

#include <cmath>
#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace quillan {
namespace descriptors {
namespace {

using jsonutils::JSON;

/// A size read as a signed integer; negative values are refused by name.
size_t non_negative(const Poco::JSON::Object& _obj, const std::string& _key) {
  const auto value = JSON::get_value<int>(_obj, _key);
  if (value < 0) {
    throw std::runtime_error("'" + _key + "' must not be negative.");
  }
  return static_cast<size_t>(value);
}

double finite(const Poco::JSON::Object& _obj, const std::string& _key) {
  const auto value = JSON::get_value<double>(_obj, _key);
  if (!std::isfinite(value)) {
    throw std::runtime_error("'" + _key + "' must be a finite number.");
  }
  return value;
}

}  // namespace

TreeHyperparameters::TreeHyperparameters(const Poco::JSON::Object& _obj)
    : allow_sets_(JSON::get_value<bool>(_obj, "allow_sets_")),
      delta_t_(finite(_obj, "delta_t_")),
      grid_factor_(finite(_obj, "grid_factor_")),
      max_length_(non_negative(_obj, "max_length_")),
      min_num_samples_(non_negative(_obj, "min_num_samples_")),
      regularization_(JSON::get_value<double>(_obj, "regularization_")),
      share_conditions_(JSON::get_value<double>(_obj, "share_conditions_")) {
  if (grid_factor_ < 0.0) {
    throw std::runtime_error("'grid_factor_' must not be negative.");
  }
}

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : aggregation_(JSON::array_to_vector<std::string>(
          JSON::get_array(_obj, "aggregation_"))),
      include_categorical_(
          _obj.has("include_categorical_")
              ? JSON::get_value<bool>(_obj, "include_categorical_")
              : true),
      loss_function_(JSON::get_value<std::string>(_obj, "loss_function_")),
      min_df_(_obj.has("min_df_") ? JSON::get_value<size_t>(_obj, "min_df_")
                                  : 30),
      num_features_(JSON::get_value<size_t>(_obj, "num_features_")),
      num_subfeatures_(JSON::get_value<size_t>(_obj, "num_subfeatures_")),
      num_threads_(JSON::get_value<size_t>(_obj, "num_threads_")),
      propositionalization_(
          _obj.has("propositionalization_")
              ? std::make_shared<const kitespan::Hyperparameters>(
                    *JSON::get_object(_obj, "propositionalization_"))
              : nullptr),
      round_robin_(JSON::get_value<bool>(_obj, "round_robin_")),
      sampling_factor_(JSON::get_value<double>(_obj, "sampling_factor_")),
      seed_(JSON::get_value<unsigned int>(_obj, "seed_")),
      share_aggregations_(JSON::get_value<double>(_obj, "share_aggregations_")),
      share_selected_features_(
          _obj.has("share_selected_features_")
              ? JSON::get_value<double>(_obj, "share_selected_features_")
              : 1.0),
      shrinkage_(JSON::get_value<double>(_obj, "shrinkage_")),
      silent_(_obj.has("silent_") ? JSON::get_value<bool>(_obj, "silent_")
                                  : false),
      tree_hyperparameters_(std::make_shared<const TreeHyperparameters>(_obj)),
      vocab_size_(_obj.has("vocab_size_")
                      ? JSON::get_value<size_t>(_obj, "vocab_size_")
                      : 500) {}

size_t Hyperparameters::num_selected_features() const {
  const auto s = share_selected_features_;
  if (s <= 0.0 || s >= 1.0) {
    return num_features_;
  }
  const auto n = static_cast<size_t>(s * static_cast<double>(num_features_));
  return n == 0 ? 1 : n;
}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  const auto& t = *tree_hyperparameters_;
  obj->set("aggregation_", JSON::vector_to_array_ptr(aggregation_));
  obj->set("allow_sets_", t.allow_sets_);
  obj->set("delta_t_", t.delta_t_);
  obj->set("grid_factor_", t.grid_factor_);
  obj->set("include_categorical_", include_categorical_);
  obj->set("loss_function_", loss_function_);
  obj->set("max_length_", static_cast<Poco::UInt64>(t.max_length_));
  obj->set("min_df_", static_cast<Poco::UInt64>(min_df_));
  obj->set("min_num_samples_", static_cast<Poco::UInt64>(t.min_num_samples_));
  obj->set("num_features_", static_cast<Poco::UInt64>(num_features_));
  obj->set("num_subfeatures_", static_cast<Poco::UInt64>(num_subfeatures_));
  obj->set("num_threads_", static_cast<Poco::UInt64>(num_threads_));
  if (propositionalization_) {
    obj->set("propositionalization_", propositionalization_->to_json_obj());
  }
  obj->set("regularization_", t.regularization_);
  obj->set("round_robin_", round_robin_);
  obj->set("sampling_factor_", sampling_factor_);
  obj->set("seed_", static_cast<Poco::UInt32>(seed_));
  obj->set("share_aggregations_", share_aggregations_);
  obj->set("share_conditions_", t.share_conditions_);
  obj->set("share_selected_features_", share_selected_features_);
  obj->set("shrinkage_", shrinkage_);
  obj->set("silent_", silent_);
  obj->set("vocab_size_", static_cast<Poco::UInt64>(vocab_size_));
  return obj;
}

}  // namespace descriptors
}  // namespace quillan
