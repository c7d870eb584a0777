#ifndef JSONUTILS_JSON_HPP_
#define JSONUTILS_JSON_HPP_

// Typed access to the values of JSON objects; vectors as JSON arrays.

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace jsonutils {

/// Typed access to POCO JSON objects and conversions between vectors and
/// JSON arrays. Every getter fails with a message that names the missing key,
/// so that a client learns which part of its command is wrong.
class JSON {
 public:
  /// The member converted to T by the JSON library's rules; a missing key
  /// fails with "Value named '<key>' not found!". A string must be a JSON
  /// string (a number or an array never becomes a file name); a boolean is
  /// read as to_bool() reads it. A value that does not convert fails with a
  /// message naming the key, what was expected and what was found.
  template <class T>
  static T get_value(const Poco::JSON::Object& _obj, const std::string& _key) {
    if (!_obj.has(_key)) {
      throw std::runtime_error("Value named '" + _key + "' not found!");
    }
    const auto value = _obj.get(_key);
    if constexpr (std::is_same_v<T, std::string>) {
      if (!value.isString()) {
        throw std::runtime_error(conversion_error(_key, expected<T>(), value));
      }
      return value.extract<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (const auto b = to_bool(value)) {
        return *b;
      }
      throw std::runtime_error(conversion_error(_key, expected<T>(), value));
    } else {
      try {
        return value.convert<T>();
      } catch (const Poco::Exception&) {
        throw std::runtime_error(conversion_error(_key, expected<T>(), value));
      }
    }
  }

  /// A JSON value read as a boolean: true and false as they are, a number
  /// by the JSON library's rule (0 is false, any other number true), and the
  /// texts "true", "false", "1" and "0" in any case. Anything else, and so
  /// every other text (the library would read "no" as true), is no boolean:
  /// std::nullopt.
  static std::optional<bool> to_bool(const Poco::Dynamic::Var& _value);

  /// "'<key>' must be <expected>, got <value>." with the value as short JSON.
  static std::string conversion_error(const std::string& _key,
                                      const std::string& _expected,
                                      const Poco::Dynamic::Var& _value);

  /// What T is called in messages: "an integer from 0 to 255", "a string".
  template <class T>
  static std::string expected() {
    if constexpr (std::is_same_v<T, bool>) {
      return "a boolean";
    } else if constexpr (std::is_same_v<T, std::string>) {
      return "a string";
    } else if constexpr (std::is_integral_v<T>) {
      return "an integer from " +
             std::to_string(std::numeric_limits<T>::min()) + " to " +
             std::to_string(std::numeric_limits<T>::max());
    } else if constexpr (std::is_floating_point_v<T>) {
      return "a number";
    } else {
      return "a value of another type";
    }
  }

  /// The array stored under the key; fails when it is missing or no array.
  static Poco::JSON::Array::Ptr get_array(const Poco::JSON::Object& _obj,
                                          const std::string& _key);

  /// The object stored under the key; fails when it is missing or no object.
  static Poco::JSON::Object::Ptr get_object(const Poco::JSON::Object& _obj,
                                            const std::string& _key);

  /// The array stored under the key (itself, not a copy) after checking that
  /// every element is an object; the error names the key and the element.
  static Poco::JSON::Array::Ptr get_object_array(const Poco::JSON::Object& _obj,
                                                 const std::string& _key);

  /// The objects of an array, in order; fails on a null array and on an
  /// element that is no object.
  static std::vector<Poco::JSON::Object::Ptr> array_to_obj_vector(
      const Poco::JSON::Array::Ptr _arr);

  /// Every element converted to T, in order.
  template <class T>
  static std::vector<T> array_to_vector(const Poco::JSON::Array::Ptr _arr) {
    if (!_arr) {
      throw std::runtime_error(
          "Error in JSON: Array does not exist or is not an array!");
    }
    std::vector<T> vec;
    vec.reserve(_arr->size());
    for (std::size_t i = 0; i < _arr->size(); ++i) {
      const auto value = _arr->get(static_cast<unsigned int>(i));
      try {
        vec.emplace_back(value.convert<T>());
      } catch (const Poco::Exception&) {
        throw std::runtime_error(
            conversion_error("element " + std::to_string(i) + " of the array",
                             expected<T>(), value));
      }
    }
    return vec;
  }

  /// A new array holding one JSON value per element. Doubles that are not
  /// finite are written as 0, because JSON has no text for them: use this
  /// for anything that is sent or stored as JSON text.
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

  /// A new array holding the elements exactly as they are: NaN and infinite
  /// doubles stay what they are, shared pointers to JSON objects are appended
  /// as they are (not copied).
  template <class T>
  static Poco::JSON::Array::Ptr vector_to_array_ptr_as_is(
      const std::vector<T>& _vec) {
    Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
    for (const auto& elem : _vec) {
      arr->add(elem);
    }
    return arr;
  }

  /// The same as vector_to_array_ptr_as_is, returned by value.
  template <class T>
  static Poco::JSON::Array vector_to_array_as_is(const std::vector<T>& _vec) {
    return *vector_to_array_ptr_as_is(_vec);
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

  /// The value of a JSON text. A text that is not JSON fails with the JSON
  /// library's own exception and message. With _preserve_order, objects keep
  /// their keys in the order of the text.
  static Poco::Dynamic::Var parse(const std::string& _text,
                                  bool _preserve_order = false);

  /// The object of a JSON text, or nullptr when the text is JSON but not an
  /// object (so that each caller can say what it expected). A text that is
  /// not JSON fails as in parse().
  static Poco::JSON::Object::Ptr parse_object(const std::string& _text,
                                              bool _preserve_order = false);

  /// Compact JSON text (no white space), keys in the object's own order.
  static std::string stringify(const Poco::JSON::Object& _obj);

  /// Compact JSON text of an array.
  static std::string stringify(const Poco::JSON::Array& _arr);
};

}  // namespace jsonutils

#endif  // JSONUTILS_JSON_HPP_
