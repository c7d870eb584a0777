// The settings of the Dravik learner, read from its JSON command and never
// changed afterwards (ensemble, trees, nodes and losses share them through a
// pointer to const).

#include "dravik/Hyperparameters.hpp"

#include "learners/HyperparameterReading.hpp"

namespace dravik {

using learners::hyperparameters::optional_value;

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : TreeHyperparameters(_obj, "Dravik"),
      allow_null_weights_(
          optional_value<bool>(_obj, "allow_null_weights_", true)),
      include_categorical_(
          optional_value<bool>(_obj, "include_categorical_", true)),
      share_selected_features_(
          optional_value<double>(_obj, "share_selected_features_", 1.0)) {}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  write(obj.get());
  obj->set("allow_null_weights_", allow_null_weights_);
  obj->set("include_categorical_", include_categorical_);
  obj->set("share_selected_features_", share_selected_features_);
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
