// The settings of one Vesko learner, as the user gives them in JSON.

#include "vesko/Hyperparameters.hpp"

#include "jsonutils/JSON.hpp"

namespace vesko {

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : TreeHyperparameters(_obj, "Vesko"),
      allow_avg_(jsonutils::JSON::get_value<bool>(_obj, "allow_avg_")) {}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  write(obj.get());
  obj->set("allow_avg_", allow_avg_);
  return obj;
}

}  // namespace vesko
