// One table as the feature learners see it: its name and the names of its
// columns, grouped by role.

#include "schema/Schema.hpp"

#include <Poco/Exception.h>

#include "jsonutils/JSON.hpp"

namespace schema {
namespace {

// Converts table schemas to and from JSON, with one key per column role. Reading collects the
// lists through required_list or optional_list and hands them to the constructor in one go, since
// the fields are constant; the array form does this for each element. What to_json_obj writes can
// be read back by from_json, so a key must be changed in both.
std::vector<std::string> required_list(const Poco::JSON::Object& _obj,
                                       const std::string& _key) {
  return jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(_obj, _key));
}

std::vector<std::string> optional_list(const Poco::JSON::Object& _obj,
                                       const std::string& _key) {
  // An absent key means an empty list, so objects without these keys can still be read.
  if (!_obj.has(_key)) {
    return {};
  }
  return required_list(_obj, _key);
}

}  // namespace

Schema Schema::from_json(const Poco::JSON::Object& _obj) {
  auto categorical = required_list(_obj, "categorical_");
  auto discrete = optional_list(_obj, "discrete_");
  auto join_keys = required_list(_obj, "join_keys_");
  auto name = _obj.has("name_")
                  ? jsonutils::JSON::get_value<std::string>(_obj, "name_")
                  : std::string();
  auto numerical = required_list(_obj, "numerical_");
  auto targets = required_list(_obj, "targets_");
  auto text = required_list(_obj, "text_");
  auto time_stamps = required_list(_obj, "time_stamps_");
  auto unused_floats = optional_list(_obj, "unused_floats_");
  auto unused_strings = optional_list(_obj, "unused_strings_");
  // Nine of the ten arguments have the same type, so two swapped lists would compile unnoticed.
  // The order must match the constructor.
  return Schema(categorical, discrete, join_keys, name, numerical, targets,
                text, time_stamps, unused_floats, unused_strings);
}

std::shared_ptr<const std::vector<Schema>> Schema::from_json(
    const Poco::JSON::Array& _arr) {
  auto vec = std::make_shared<std::vector<Schema>>();
  for (size_t i = 0; i < _arr.size(); ++i) {
    const auto obj = _arr.getObject(static_cast<unsigned int>(i));
    // getObject gives a null pointer for an element that is not an object. One such element fails
    // the whole array.
    if (!obj) {
      throw Poco::NullPointerException();
    }
    vec->push_back(from_json(*obj));
  }
  return vec;
}

Poco::JSON::Object::Ptr Schema::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  using jsonutils::JSON;
  obj->set("categorical_", JSON::vector_to_array_ptr(categorical_));
  // An empty list is left out, and from_json turns the missing key back into an empty list, so the
  // round trip keeps equality.
  if (!discrete_.empty()) {
    obj->set("discrete_", JSON::vector_to_array_ptr(discrete_));
  }
  obj->set("join_keys_", JSON::vector_to_array_ptr(join_keys_));
  obj->set("name_", name_);
  obj->set("numerical_", JSON::vector_to_array_ptr(numerical_));
  obj->set("targets_", JSON::vector_to_array_ptr(targets_));
  obj->set("text_", JSON::vector_to_array_ptr(text_));
  obj->set("time_stamps_", JSON::vector_to_array_ptr(time_stamps_));
  obj->set("unused_floats_", JSON::vector_to_array_ptr(unused_floats_));
  obj->set("unused_strings_", JSON::vector_to_array_ptr(unused_strings_));
  return obj;
}

}  // namespace schema
