#include "monitor/api/commands/JSON.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <strings.h>

namespace monitor::api::commands::json {

namespace {

std::string kind_of(const Var& v) {
  if (v.isEmpty()) return "null";
  if (v.type() == typeid(Poco::JSON::Object::Ptr) ||
      v.type() == typeid(Poco::JSON::Object)) {
    return "object";
  }
  if (is_array(v)) return "array";
  if (v.isString()) return "string";
  if (v.isBoolean()) return "bool";
  if (v.isNumeric()) return "number";
  return "value";
}

[[noreturn]] void wrong_type(const Var& v, const std::string& key,
                             const std::string& expected) {
  throw std::runtime_error("json: cannot unmarshal " + kind_of(v) +
                           " into field '" + key + "' of type " + expected);
}

}  // namespace

ObjectPtr new_object() {
  return new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

Var parse(const std::string& text) {
  try {
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
    return parser.parse(text);
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error(ex.displayText());
  }
}

ObjectPtr parse_object(const std::string& text) {
  const auto v = parse(text);
  if (v.type() != typeid(Poco::JSON::Object::Ptr)) {
    throw std::runtime_error("json: cannot unmarshal " + kind_of(v) +
                             " into a JSON object");
  }
  return v.extract<Poco::JSON::Object::Ptr>();
}

std::string stringify(const Var& value) {
  std::ostringstream out;
  Poco::JSON::Stringifier::condense(value, out);
  return out.str();
}

std::string stringify_indented(const Var& value) {
  std::ostringstream out;
  Poco::JSON::Stringifier::stringify(value, out, 4, -1,
                                     Poco::JSON_PRESERVE_KEY_ORDER);
  return out.str();
}

namespace {

/// The object or array held by a value, by pointer or by value; throws
/// naming `key` and `kind` when the value holds something else.
template <class T>
typename T::Ptr held(const Var& v, const std::string& key, const char* kind) {
  if (v.type() == typeid(typename T::Ptr)) {
    auto ptr = v.extract<typename T::Ptr>();
    if (!ptr.isNull()) return ptr;
  }
  if (v.type() == typeid(T)) {
    return new T(v.extract<T>());
  }
  wrong_type(v, key, kind);
}

}  // namespace

ObjectPtr as_object(const Var& value, const std::string& what) {
  return held<Poco::JSON::Object>(value, what, "object");
}

bool is_array(const Var& v) {
  return v.type() == typeid(Poco::JSON::Array::Ptr) ||
         v.type() == typeid(Poco::JSON::Array);
}

Poco::JSON::Array::Ptr as_array(const Var& v, const std::string& key) {
  return held<Poco::JSON::Array>(v, key, "array");
}

const Var* find(const Poco::JSON::Object& obj, const std::string& key) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it->first == key) {
      return &it->second;
    }
  }
  for (auto jt = obj.begin(); jt != obj.end(); ++jt) {
    if (jt->first.size() == key.size() &&
        strcasecmp(jt->first.c_str(), key.c_str()) == 0) {
      return &jt->second;
    }
  }
  return nullptr;
}

void read(const Var& v, const std::string& key, std::string* out) {
  if (!v.isString()) wrong_type(v, key, "string");
  *out = v.extract<std::string>();
}

void read(const Var& v, const std::string& key, bool* out) {
  if (!v.isBoolean()) wrong_type(v, key, "bool");
  *out = v.extract<bool>();
}

void read(const Var& v, const std::string& key, double* out) {
  if (v.isString() || v.isBoolean() || !v.isNumeric()) {
    wrong_type(v, key, "float64");
  }
  *out = v.convert<double>();
}

namespace {

template <class Int>
Int read_integer(const Var& v, const std::string& key, const char* name) {
  if (v.isString() || v.isBoolean() || !v.isNumeric()) wrong_type(v, key, name);
  if (!v.isInteger()) {
    const double d = v.convert<double>();
    if (std::trunc(d) != d) wrong_type(v, key, name);
  }
  try {
    if (v.isSigned()) {
      const auto i = v.convert<Poco::Int64>();
      if (i < static_cast<Poco::Int64>(std::numeric_limits<Int>::min()) ||
          (i > 0 &&
           static_cast<Poco::UInt64>(i) >
               static_cast<Poco::UInt64>(std::numeric_limits<Int>::max()))) {
        wrong_type(v, key, name);
      }
      return static_cast<Int>(i);
    }
    const auto u = v.convert<Poco::UInt64>();
    if (u > static_cast<Poco::UInt64>(std::numeric_limits<Int>::max())) {
      wrong_type(v, key, name);
    }
    return static_cast<Int>(u);
  } catch (const Poco::Exception&) {
    wrong_type(v, key, name);
  }
}

}  // namespace

void read(const Var& v, const std::string& key, std::int32_t* out) {
  *out = read_integer<std::int32_t>(v, key, "int32");
}

void read(const Var& v, const std::string& key, std::int64_t* out) {
  *out = read_integer<std::int64_t>(v, key, "int");
}

void read(const Var& v, const std::string& key, std::uint64_t* out) {
  *out = read_integer<std::uint64_t>(v, key, "uint64");
}

void read(const Var& v, const std::string& key, Var* out) { *out = v; }

void read(const Var& v, const std::string& key, ObjectPtr* out) {
  *out = as_object(v, key);
}

Var to_var(const std::string& v) { return Var(v); }
Var to_var(const char* v) { return Var(std::string(v)); }
Var to_var(bool v) { return Var(v); }
Var to_var(double v) { return Var(v); }
Var to_var(std::int32_t v) { return Var(v); }
Var to_var(std::int64_t v) { return Var(static_cast<Poco::Int64>(v)); }
Var to_var(std::uint64_t v) { return Var(static_cast<Poco::UInt64>(v)); }
Var to_var(const Var& v) { return v; }
Var to_var(const ObjectPtr& v) { return v.isNull() ? Var() : Var(v); }

bool is_empty(const Var& v) {
  if (v.isEmpty()) return true;
  if (v.isString()) return v.extract<std::string>().empty();
  if (is_array(v)) return as_array(v, "")->size() == 0;
  if (v.type() == typeid(Poco::JSON::Object::Ptr)) {
    const auto p = v.extract<Poco::JSON::Object::Ptr>();
    return p.isNull() || p->size() == 0;
  }
  if (v.isBoolean()) return !v.extract<bool>();
  if (v.isNumeric()) return v.convert<double>() == 0.0;
  return false;
}

}  // namespace monitor::api::commands::json
