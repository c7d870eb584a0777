// Typed access to the values of JSON objects; vectors as JSON arrays.

#include "jsonutils/JSON.hpp"

#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <cctype>
#include <sstream>

namespace jsonutils {

// Poco's getArray() returns a null pointer both for a missing key and for a value of another type,
// so the two cases share one message.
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

// Returns the pointer it checked, so changes made through it show in _obj. An empty array passes.
Poco::JSON::Array::Ptr JSON::get_object_array(const Poco::JSON::Object& _obj,
                                              const std::string& _key) {
  auto arr = get_array(_obj, _key);
  for (std::size_t i = 0; i < arr->size(); ++i) {
    if (!arr->getObject(static_cast<unsigned int>(i))) {
      throw std::runtime_error("Element " + std::to_string(i) + " in array '" +
                               _key + "' is not a proper JSON object.");
    }
  }
  return arr;
}

// The vector shares the objects with the array; nothing is cloned.
std::vector<Poco::JSON::Object::Ptr> JSON::array_to_obj_vector(
    const Poco::JSON::Array::Ptr _arr) {
  if (!_arr) {
    throw std::runtime_error("_arr is a nullptr!");
  }
  std::vector<Poco::JSON::Object::Ptr> vec;
  vec.reserve(_arr->size());
  for (std::size_t i = 0; i < _arr->size(); ++i) {
    auto obj = _arr->getObject(static_cast<unsigned int>(i));
    if (!obj) {
      throw std::runtime_error("Element " + std::to_string(i) +
                               " in array is not a proper JSON object.");
    }
    vec.push_back(obj);
  }
  return vec;
}

// Never throws for text it does not know. The bool test precedes the numeric one so that a real
// boolean is returned without conversion. Text is lowered but not trimmed: "TRUE" is true, " true"
// is std::nullopt.
std::optional<bool> JSON::to_bool(const Poco::Dynamic::Var& _value) {
  if (_value.isEmpty()) {
    return std::nullopt;
  }
  if (_value.type() == typeid(bool)) {
    return _value.extract<bool>();
  }
  if (_value.isString()) {
    auto text = _value.extract<std::string>();
    for (auto& c : text) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (text == "true" || text == "1") {
      return true;
    }
    if (text == "false" || text == "0") {
      return false;
    }
    return std::nullopt;
  }
  if (_value.isNumeric()) {
    try {
      return _value.convert<bool>();
    } catch (const Poco::Exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string JSON::conversion_error(const std::string& _key,
                                   const std::string& _expected,
                                   const Poco::Dynamic::Var& _value) {
  std::string shown;
  if (_value.isEmpty()) {
    // An empty value, an array and an object get fixed words, which keeps large nested content out
    // of the message.
    shown = "null";
  } else if (_value.type() == typeid(Poco::JSON::Array::Ptr)) {
    shown = "an array";
  } else if (_value.type() == typeid(Poco::JSON::Object::Ptr)) {
    shown = "an object";
  } else {
    shown = _value.toString();
    constexpr std::size_t MAX_SHOWN = 40;
    if (shown.size() > MAX_SHOWN) {
      // Cut before a character, never inside one, so the text stays UTF-8.
      auto end = MAX_SHOWN;
      // Continuation bytes look like 10xxxxxx. If a two-byte character fills bytes 39 and 40, byte
      // 40 is a continuation, so end steps back to 39 and the character is dropped whole.
      while (end > 0 &&
             (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) {
        --end;
      }
      shown = shown.substr(0, end) + "...";
    }
    if (_value.isString()) {
      // Quotes are added after the cut, so a shortened string still has its closing one.
      shown = "\"" + shown + "\"";
    }
  }
  // array_to_vector() passes "element 3 of the array" as the key; that is a description, not a
  // name, and stays unquoted.
  const auto key = _key.rfind("element ", 0) == 0 ? _key : "'" + _key + "'";
  return key + " must be " + _expected + ", got " + shown + ".";
}

Poco::Dynamic::Var JSON::parse(const std::string& _text,
                               const bool _preserve_order) {
  // The parser holds the handler through a shared pointer and frees it, so the bare new does not
  // leak.
  Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(_preserve_order));
  return parser.parse(_text);
}

Poco::JSON::Object::Ptr JSON::parse_object(const std::string& _text,
                                           const bool _preserve_order) {
  const auto value = parse(_text, _preserve_order);
  // The type is tested first because extract() throws on a mismatch; a top-level array, number or
  // null yields nullptr instead.
  if (value.type() != typeid(Poco::JSON::Object::Ptr)) {
    return nullptr;
  }
  return value.extract<Poco::JSON::Object::Ptr>();
}

std::string JSON::stringify(const Poco::JSON::Object& _obj) {
  std::ostringstream stream;
  // Indent 0 selects the compact form, and step -1 tells Poco to use the indent as the step.
  Poco::JSON::Stringifier::stringify(_obj, stream, 0, -1);
  return stream.str();
}

std::string JSON::stringify(const Poco::JSON::Array& _arr) {
  std::ostringstream stream;
  Poco::JSON::Stringifier::stringify(_arr, stream, 0, -1);
  return stream.str();
}

}  // namespace jsonutils
