#ifndef JSONUTILS_JSON_HPP_
#define JSONUTILS_JSON_HPP_

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/json/JSON.hpp"

namespace jsonutils {

/// Typed reading of named members of JSON objects with the system's standard
/// failure messages, and conversions between vectors and JSON arrays.
class JSON {
 public:
  /// The member converted to T; a missing key fails with
  /// "Value named '<key>' not found!". Conversion failures are the JSON
  /// library's own.
  template <class T>
  static T get_value(const Poco::JSON::Object& _obj, const std::string& _key) {
    return engine::JSON::get_value<T>(_obj, _key);
  }

  static Poco::JSON::Array::Ptr get_array(const Poco::JSON::Object& _obj,
                                          const std::string& _key);

  static Poco::JSON::Object::Ptr get_object(const Poco::JSON::Object& _obj,
                                            const std::string& _key);

  static Poco::JSON::Array::Ptr get_object_array(const Poco::JSON::Object& _obj,
                                                 const std::string& _key);

  /// Every element converted to T, in order.
  template <class T>
  static std::vector<T> array_to_vector(const Poco::JSON::Array::Ptr _arr) {
    return engine::JSON::array_to_vector<T>(_arr);
  }

  /// A new array holding one JSON value per element. Doubles that are not
  /// finite are written as 0, because JSON has no text for them.
  template <class T>
  static Poco::JSON::Array::Ptr vector_to_array_ptr(
      const std::vector<T>& _vec) {
    Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
    for (const auto& v : _vec) {
      if constexpr (std::is_floating_point_v<T>) {
        arr->add(std::isfinite(v) ? static_cast<double>(v) : 0.0);
      } else if constexpr (std::is_same_v<T, bool>) {
        arr->add(static_cast<bool>(v));
      } else {
        arr->add(v);
      }
    }
    return arr;
  }

  /// The same as vector_to_array_ptr, returned by value.
  template <class T>
  static Poco::JSON::Array vector_to_array(const std::vector<T>& _vec) {
    return *vector_to_array_ptr(_vec);
  }

  /// A new array holding the object that each element's to_json_obj()
  /// returns (shared, not copied).
  template <class T>
  static Poco::JSON::Array::Ptr vector_to_object_array_ptr(
      const std::vector<T>& _vec) {
    Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
    for (const auto& v : _vec) {
      arr->add(v.to_json_obj());
    }
    return arr;
  }
};

}  // namespace jsonutils

#endif  // JSONUTILS_JSON_HPP_
