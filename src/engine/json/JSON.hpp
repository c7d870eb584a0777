#ifndef ENGINE_JSON_JSON_HPP_
#define ENGINE_JSON_JSON_HPP_

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace engine {

/// Typed access to POCO JSON objects. Every getter fails with a message that
/// names the missing key, so that a client learns which part of its command
/// is wrong.
class JSON {
 public:
  /// The array stored under the key; fails when it is missing or no array.
  static Poco::JSON::Array::Ptr get_array(const Poco::JSON::Object& _obj,
                                          const std::string& _key);

  /// The object stored under the key; fails when it is missing or no object.
  static Poco::JSON::Object::Ptr get_object(const Poco::JSON::Object& _obj,
                                            const std::string& _key);

  /// The objects of an array, in order.
  static std::vector<Poco::JSON::Object::Ptr> array_to_obj_vector(
      const Poco::JSON::Array::Ptr _arr);

  /// Compact JSON text (no white space), keys in the object's own order.
  static std::string stringify(const Poco::JSON::Object& _obj);

  /// Compact JSON text of an array.
  static std::string stringify(const Poco::JSON::Array& _arr);

  /// The value under the key, converted to T by the JSON library's rules.
  /// Instances: bool, int, unsigned int, unsigned long, double, std::string.
  template <class T>
  static T get_value(const Poco::JSON::Object& _obj, const std::string& _key) {
    if (!_obj.has(_key)) {
      throw std::runtime_error("Value named '" + _key + "' not found!");
    }
    return _obj.get(_key).convert<T>();
  }

  /// The elements of an array, each converted to T.
  template <class T>
  static std::vector<T> array_to_vector(const Poco::JSON::Array::Ptr _arr) {
    if (!_arr) {
      throw std::runtime_error(
          "Error in JSON: Array does not exist or is not an array!");
    }
    std::vector<T> vec;
    vec.reserve(_arr->size());
    for (std::size_t i = 0; i < _arr->size(); ++i) {
      vec.emplace_back(_arr->get(static_cast<unsigned int>(i)).convert<T>());
    }
    return vec;
  }

  /// A new array holding the elements of the vector, in order. Shared
  /// pointers to JSON objects are appended as they are (not copied).
  template <class T>
  static Poco::SharedPtr<Poco::JSON::Array> vector_to_array_ptr(
      const std::vector<T>& _vec) {
    auto arr = Poco::SharedPtr<Poco::JSON::Array>(new Poco::JSON::Array());
    for (const auto& elem : _vec) {
      arr->add(elem);
    }
    return arr;
  }

  /// The same as vector_to_array_ptr, returning the array by value.
  template <class T>
  static Poco::JSON::Array vector_to_array(const std::vector<T>& _vec) {
    return *vector_to_array_ptr(_vec);
  }
};

}  // namespace engine

#endif  // ENGINE_JSON_JSON_HPP_
