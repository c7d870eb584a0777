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
Var parse(const std::string& text);

/// Parses a JSON text that must hold an object.
ObjectPtr parse_object(const std::string& text);

/// Compact JSON text of any value (an empty value is "null").
std::string stringify(const Var& value);

/// Pretty JSON text, each level indented by four blanks.
std::string stringify_indented(const Var& value);

/// The object held by a value, or throws naming `what`.
ObjectPtr as_object(const Var& value, const std::string& what);

/// The value stored under `key` (case-insensitive fallback), or nullptr.
const Var* find(const Poco::JSON::Object& obj, const std::string& key);

// ---- reading single values ----

void read(const Var& v, const std::string& key, std::string* out);
void read(const Var& v, const std::string& key, bool* out);
void read(const Var& v, const std::string& key, double* out);
void read(const Var& v, const std::string& key, std::int32_t* out);
void read(const Var& v, const std::string& key, std::int64_t* out);
void read(const Var& v, const std::string& key, std::uint64_t* out);
void read(const Var& v, const std::string& key, Var* out);
void read(const Var& v, const std::string& key, ObjectPtr* out);

template <class T>
auto read(const Var& v, const std::string& key, T* out)
    -> decltype(T::from_json(std::declval<const Poco::JSON::Object&>()),
                void()) {
  *out = T::from_json(*as_object(v, key));
}

template <class T>
void read(const Var& v, const std::string& key, std::vector<T>* out);

template <class T>
void read(const Var& v, const std::string& key, std::optional<T>* out) {
  T value{};
  read(v, key, &value);
  *out = std::move(value);
}

/// Is the value a JSON array?
bool is_array(const Var& v);

/// The array held by a value, or throws naming `key`.
Poco::JSON::Array::Ptr as_array(const Var& v, const std::string& key);

template <class T>
void read(const Var& v, const std::string& key, std::vector<T>* out) {
  const auto arr = as_array(v, key);
  out->clear();
  out->reserve(arr->size());
  for (std::size_t i = 0; i < arr->size(); ++i) {
    const auto elem = arr->get(static_cast<unsigned int>(i));
    T value{};
    if (!elem.isEmpty()) {
      read(elem, key, &value);
    }
    out->push_back(std::move(value));
  }
}

/// Reads the field under `key` when it is present and not null.
template <class T>
void get(const Poco::JSON::Object& obj, const std::string& key, T* out) {
  const Var* v = find(obj, key);
  if (v == nullptr || v->isEmpty()) {
    return;
  }
  read(*v, key, out);
}

// ---- writing ----

Var to_var(const std::string& v);
Var to_var(const char* v);
Var to_var(bool v);
Var to_var(double v);
Var to_var(std::int32_t v);
Var to_var(std::int64_t v);
Var to_var(std::uint64_t v);
Var to_var(const Var& v);
Var to_var(const ObjectPtr& v);

template <class T>
auto to_var(const T& v) -> decltype(v.to_json(), Var()) {
  return Var(v.to_json());
}

template <class T>
Var to_var(const std::vector<T>& v) {
  Poco::JSON::Array::Ptr arr = new Poco::JSON::Array();
  for (const auto& elem : v) {
    arr->add(to_var(elem));
  }
  return Var(arr);
}

template <class T>
Var to_var(const std::optional<T>& v) {
  return v ? to_var(*v) : Var();
}

template <class T>
void put(Poco::JSON::Object& obj, const std::string& key, const T& v) {
  obj.set(key, to_var(v));
}

/// Is the value "empty" in the sense of a key that is left out when empty?
bool is_empty(const Var& v);

template <class T>
bool is_empty(const std::vector<T>& v) {
  return v.empty();
}

template <class T>
bool is_empty(const std::optional<T>& v) {
  return !v;
}

inline bool is_empty(const std::string& v) { return v.empty(); }

/// Writes the field unless it is empty.
template <class T>
void put_omit_empty(Poco::JSON::Object& obj, const std::string& key,
                    const T& v) {
  if (!is_empty(v)) {
    put(obj, key, v);
  }
}

}  // namespace monitor::api::commands::json

#endif  // MONITOR_API_COMMANDS_JSON_HPP_
