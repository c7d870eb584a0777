// The settings of one Vesko learner, as the user gives them in JSON.

#include "vesko/Hyperparameters.hpp"

namespace vesko {

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : TreeHyperparameters(_obj, "Vesko"),
      VeskoRecord(VeskoRecord::read(_obj)) {}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  TreeHyperparameters::write(obj.get());
  VeskoRecord::write(obj.get());
  return obj;
}

}  // namespace vesko
