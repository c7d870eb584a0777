// Reading and writing of the monitor's JSON records.
#ifndef MONITOR_API_COMMANDS_JSON_HPP_
#define MONITOR_API_COMMANDS_JSON_HPP_

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

/// Reading and writing of the monitor's JSON records. Records list their
/// keys in the order of their fields; on reading, keys are matched exactly
/// first and then without regard to letter case, missing keys and nulls
/// leave the field at its zero value, and a value of the wrong kind is an
/// error naming the key.
namespace monitor::api::commands::json {

using Var = Poco::Dynamic::Var;
using ObjectPtr = Poco::JSON::Object::Ptr;

/// An empty object that keeps its keys in insertion order.
ObjectPtr new_object();

/// Parses a JSON text; throws with the parser's message.
Var parse(const std::string& _text);

/// Parses a JSON text that must hold an object.
ObjectPtr parse_object(const std::string& _text);

/// Compact JSON text of any value (an empty value is "null").
std::string stringify(const Var& _value);

/// Pretty JSON text, each level indented by four blanks.
std::string stringify_indented(const Var& _value);

/// The object held by a value, or throws naming `_what`.
ObjectPtr as_object(const Var& _value, const std::string& _what);

/// The value stored under `_key` (case-insensitive fallback), or nullptr.
const Var* find(const Poco::JSON::Object& _obj, const std::string& _key);

// ---- reading single values ----

void read(const Var& _v, const std::string& _key, std::string* _out);
void read(const Var& _v, const std::string& _key, bool* _out);
void read(const Var& _v, const std::string& _key, double* _out);
void read(const Var& _v, const std::string& _key, std::int32_t* _out);
void read(const Var& _v, const std::string& _key, std::int64_t* _out);
void read(const Var& _v, const std::string& _key, std::uint64_t* _out);
void read(const Var& _v, const std::string& _key, Var* _out);
void read(const Var& _v, const std::string& _key, ObjectPtr* _out);

template <class T>
auto read(const Var& _v, const std::string& _key, T* _out)
    -> decltype(T::from_json(std::declval<const Poco::JSON::Object&>()),
                void()) {
  *_out = T::from_json(*as_object(_v, _key));
}

template <class T>
void read(const Var& _v, const std::string& _key, std::vector<T>* _out);

template <class T>
void read(const Var& _v, const std::string& _key, std::optional<T>* _out) {
  T value{};
  read(_v, _key, &value);
  *_out = std::move(value);
}

/// Is the value a JSON array?
bool is_array(const Var& _v);

/// The array held by a value, or throws naming `_key`.
Poco::JSON::Array::Ptr as_array(const Var& _v, const std::string& _key);

template <class T>
void read(const Var& _v, const std::string& _key, std::vector<T>* _out) {
  const auto arr = as_array(_v, _key);
  _out->clear();
  _out->reserve(arr->size());
  for (std::size_t i = 0; i < arr->size(); ++i) {
    const auto elem = arr->get(static_cast<unsigned int>(i));
    T value{};
    if (!elem.isEmpty()) {
      read(elem, _key, &value);
    }
    _out->push_back(std::move(value));
  }
}

/// Reads the field under `_key` when it is present and not null.
template <class T>
void get(const Poco::JSON::Object& _obj, const std::string& _key, T* _out) {
  const Var* v = find(_obj, _key);
  if (v == nullptr || v->isEmpty()) {
    return;
  }
  read(*v, _key, _out);
}

// ---- writing ----

Var to_var(const std::string& _v);
Var to_var(const char* _v);
Var to_var(bool _v);
Var to_var(double _v);
Var to_var(std::int32_t _v);
Var to_var(std::int64_t _v);
Var to_var(std::uint64_t _v);
Var to_var(const Var& _v);
Var to_var(const ObjectPtr& _v);

template <class T>
auto to_var(const T& _v) -> decltype(_v.to_json(), Var()) {
  return Var(_v.to_json());
}

template <class T>
Var to_var(const std::vector<T>& _v) {
  Poco::JSON::Array::Ptr arr = new Poco::JSON::Array();
  for (const auto& elem : _v) {
    arr->add(to_var(elem));
  }
  return Var(arr);
}

template <class T>
Var to_var(const std::optional<T>& _v) {
  return _v ? to_var(*_v) : Var();
}

template <class T>
void put(Poco::JSON::Object& _obj, const std::string& _key, const T& _v) {
  _obj.set(_key, to_var(_v));
}

/// Is the value "empty" in the sense of a key that is left out when empty?
bool is_empty(const Var& _v);

template <class T>
bool is_empty(const std::vector<T>& _v) {
  return _v.empty();
}

template <class T>
bool is_empty(const std::optional<T>& _v) {
  return !_v;
}

inline bool is_empty(const std::string& _v) { return _v.empty(); }

/// Writes the field unless it is empty.
template <class T>
void put_omit_empty(Poco::JSON::Object& _obj, const std::string& _key,
                    const T& _v) {
  if (!is_empty(_v)) {
    put(_obj, _key, _v);
  }
}

}  // namespace monitor::api::commands::json

#endif  // MONITOR_API_COMMANDS_JSON_HPP_
