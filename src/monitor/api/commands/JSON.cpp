// Reading and writing of the monitor's JSON records.
#include "monitor/api/commands/JSON.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Stringifier.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <strings.h>

#include "jsonutils/JSON.hpp"

namespace monitor::api::commands::json {

namespace {

std::string kind_of(const Var& _v) {
  if (_v.isEmpty()) return "null";
  if (_v.type() == typeid(Poco::JSON::Object::Ptr) ||
      _v.type() == typeid(Poco::JSON::Object)) {
    return "object";
  }
  if (is_array(_v)) return "array";
  if (_v.isString()) return "string";
  if (_v.isBoolean()) return "bool";
  if (_v.isNumeric()) return "number";
  return "value";
}

[[noreturn]] void wrong_type(const Var& _v, const std::string& _key,
                             const std::string& _expected) {
  throw std::runtime_error("json: cannot unmarshal " + kind_of(_v) +
                           " into field '" + _key + "' of type " + _expected);
}

}  // namespace

ObjectPtr new_object() {
  return new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

Var parse(const std::string& _text) {
  try {
    return jsonutils::JSON::parse(_text, true);
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error(ex.displayText());
  }
}

ObjectPtr parse_object(const std::string& _text) {
  const auto v = parse(_text);
  if (v.type() != typeid(Poco::JSON::Object::Ptr)) {
    throw std::runtime_error("json: cannot unmarshal " + kind_of(v) +
                             " into a JSON object");
  }
  return v.extract<Poco::JSON::Object::Ptr>();
}

std::string stringify(const Var& _value) {
  std::ostringstream out;
  Poco::JSON::Stringifier::condense(_value, out);
  return out.str();
}

std::string stringify_indented(const Var& _value) {
  std::ostringstream out;
  Poco::JSON::Stringifier::stringify(_value, out, 4, -1,
                                     Poco::JSON_PRESERVE_KEY_ORDER);
  return out.str();
}

namespace {

/// The object or array held by a value, by pointer or by value; throws
/// naming `_key` and `_kind` when the value holds something else.
template <class T>
typename T::Ptr held(const Var& _v, const std::string& _key,
                     const char* _kind) {
  if (_v.type() == typeid(typename T::Ptr)) {
    auto ptr = _v.extract<typename T::Ptr>();
    if (!ptr.isNull()) return ptr;
  }
  if (_v.type() == typeid(T)) {
    return new T(_v.extract<T>());
  }
  wrong_type(_v, _key, _kind);
}

}  // namespace

ObjectPtr as_object(const Var& _value, const std::string& _what) {
  return held<Poco::JSON::Object>(_value, _what, "object");
}

bool is_array(const Var& _v) {
  return _v.type() == typeid(Poco::JSON::Array::Ptr) ||
         _v.type() == typeid(Poco::JSON::Array);
}

Poco::JSON::Array::Ptr as_array(const Var& _v, const std::string& _key) {
  return held<Poco::JSON::Array>(_v, _key, "array");
}

const Var* find(const Poco::JSON::Object& _obj, const std::string& _key) {
  for (auto it = _obj.begin(); it != _obj.end(); ++it) {
    if (it->first == _key) {
      return &it->second;
    }
  }
  for (auto jt = _obj.begin(); jt != _obj.end(); ++jt) {
    if (jt->first.size() == _key.size() &&
        strcasecmp(jt->first.c_str(), _key.c_str()) == 0) {
      return &jt->second;
    }
  }
  return nullptr;
}

void read(const Var& _v, const std::string& _key, std::string* _out) {
  if (!_v.isString()) wrong_type(_v, _key, "string");
  *_out = _v.extract<std::string>();
}

void read(const Var& _v, const std::string& _key, bool* _out) {
  if (!_v.isBoolean()) wrong_type(_v, _key, "bool");
  *_out = _v.extract<bool>();
}

void read(const Var& _v, const std::string& _key, double* _out) {
  if (_v.isString() || _v.isBoolean() || !_v.isNumeric()) {
    wrong_type(_v, _key, "float64");
  }
  *_out = _v.convert<double>();
}

namespace {

template <class Int>
Int read_integer(const Var& _v, const std::string& _key, const char* _name) {
  if (_v.isString() || _v.isBoolean() || !_v.isNumeric())
    wrong_type(_v, _key, _name);
  if (!_v.isInteger()) {
    const double d = _v.convert<double>();
    if (std::trunc(d) != d) wrong_type(_v, _key, _name);
  }
  try {
    if (_v.isSigned()) {
      const auto i = _v.convert<Poco::Int64>();
      if (i < static_cast<Poco::Int64>(std::numeric_limits<Int>::min()) ||
          (i > 0 &&
           static_cast<Poco::UInt64>(i) >
               static_cast<Poco::UInt64>(std::numeric_limits<Int>::max()))) {
        wrong_type(_v, _key, _name);
      }
      return static_cast<Int>(i);
    }
    const auto u = _v.convert<Poco::UInt64>();
    if (u > static_cast<Poco::UInt64>(std::numeric_limits<Int>::max())) {
      wrong_type(_v, _key, _name);
    }
    return static_cast<Int>(u);
  } catch (const Poco::Exception&) {
    wrong_type(_v, _key, _name);
  }
}

}  // namespace

void read(const Var& _v, const std::string& _key, std::int32_t* _out) {
  *_out = read_integer<std::int32_t>(_v, _key, "int32");
}

void read(const Var& _v, const std::string& _key, std::int64_t* _out) {
  *_out = read_integer<std::int64_t>(_v, _key, "int");
}

void read(const Var& _v, const std::string& _key, std::uint64_t* _out) {
  *_out = read_integer<std::uint64_t>(_v, _key, "uint64");
}

void read(const Var& _v, const std::string& /*_key*/, Var* _out) { *_out = _v; }

void read(const Var& _v, const std::string& _key, ObjectPtr* _out) {
  *_out = as_object(_v, _key);
}

Var to_var(const std::string& _v) { return Var(_v); }
Var to_var(const char* _v) { return Var(std::string(_v)); }
Var to_var(bool _v) { return Var(_v); }
Var to_var(double _v) { return Var(_v); }
Var to_var(std::int32_t _v) { return Var(_v); }
Var to_var(std::int64_t _v) { return Var(static_cast<Poco::Int64>(_v)); }
Var to_var(std::uint64_t _v) { return Var(static_cast<Poco::UInt64>(_v)); }
Var to_var(const Var& _v) { return _v; }
Var to_var(const ObjectPtr& _v) { return _v.isNull() ? Var() : Var(_v); }

bool is_empty(const Var& _v) {
  if (_v.isEmpty()) return true;
  if (_v.isString()) return _v.extract<std::string>().empty();
  if (is_array(_v)) return as_array(_v, "")->size() == 0;
  if (_v.type() == typeid(Poco::JSON::Object::Ptr)) {
    const auto p = _v.extract<Poco::JSON::Object::Ptr>();
    return p.isNull() || p->size() == 0;
  }
  if (_v.isBoolean()) return !_v.extract<bool>();
  if (_v.isNumeric()) return _v.convert<double>() == 0.0;
  return false;
}

}  // namespace monitor::api::commands::json
