#include "jsonutils/JSON.hpp"

namespace jsonutils {

Poco::JSON::Array::Ptr JSON::get_array(const Poco::JSON::Object& _obj,
                                       const std::string& _key) {
  return engine::JSON::get_array(_obj, _key);
}

Poco::JSON::Object::Ptr JSON::get_object(const Poco::JSON::Object& _obj,
                                         const std::string& _key) {
  return engine::JSON::get_object(_obj, _key);
}

Poco::JSON::Array::Ptr JSON::get_object_array(const Poco::JSON::Object& _obj,
                                              const std::string& _key) {
  auto arr = get_array(_obj, _key);
  for (size_t i = 0; i < arr->size(); ++i) {
    if (!arr->getObject(static_cast<unsigned int>(i))) {
      throw std::runtime_error("Element " + std::to_string(i) + " in array '" +
                               _key + "' is not a proper JSON object.");
    }
  }
  return arr;
}

}  // namespace jsonutils
