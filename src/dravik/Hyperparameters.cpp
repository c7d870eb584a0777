// The settings of the Dravik learner, read from its JSON command and never
// changed afterwards (ensemble, trees, nodes and losses share them through a
// pointer to const).

#include "dravik/Hyperparameters.hpp"

namespace dravik {

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : TreeHyperparameters(_obj, "Dravik"),
      DravikRecord(DravikRecord::read(_obj)) {}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  TreeHyperparameters::write(obj.get());
  DravikRecord::write(obj.get());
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
