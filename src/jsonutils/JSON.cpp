#include "jsonutils/JSON.hpp"

namespace jsonutils {

Poco::JSON::Array::Ptr JSON::get_array(const Poco::JSON::Object& _obj,
                                       const std::string& _key) {
  auto arr = _obj.getArray(_key);
  if (!arr) {
    throw std::runtime_error("Array named '" + _key + "' not found!");
  }
  return arr;
}

Poco::JSON::Object::Ptr JSON::get_object(const Poco::JSON::Object& _obj,
                                         const std::string& _key) {
  auto obj = _obj.getObject(_key);
  if (!obj) {
    throw std::runtime_error("Object named '" + _key + "' not found!");
  }
  return obj;
}

Poco::JSON::Array::Ptr JSON::get_object_array(const Poco::JSON::Object& _obj,
                                              const std::string& _key) {
  auto arr = get_array(_obj, _key);
  for (size_t i = 0; i < arr->size(); ++i) {
    if (!arr->getObject(static_cast<unsigned int>(i))) {
      throw std::runtime_error("Element " + std::to_string(i) +
                               " in array '" + _key +
                               "' is not a proper JSON object.");
    }
  }
  return arr;
}

}  // namespace jsonutils
