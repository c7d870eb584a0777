#ifndef SCHEMA_SCHEMA_HPP_
#define SCHEMA_SCHEMA_HPP_

// One table as the feature learners see it: its name and the names of its
// columns, grouped by role.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

namespace schema {

/// One table as the feature learners see it: its name and the names of its
/// columns, grouped by role. Immutable: copied, never changed.
struct Schema {
  Schema(const std::vector<std::string>& _categorical,
         const std::vector<std::string>& _discrete,
         const std::vector<std::string>& _join_keys, const std::string& _name,
         const std::vector<std::string>& _numerical,
         const std::vector<std::string>& _targets,
         const std::vector<std::string>& _text,
         const std::vector<std::string>& _time_stamps,
         const std::vector<std::string>& _unused_floats,
         const std::vector<std::string>& _unused_strings)
      : categorical_(_categorical),
        discrete_(_discrete),
        join_keys_(_join_keys),
        name_(_name),
        numerical_(_numerical),
        targets_(_targets),
        text_(_text),
        time_stamps_(_time_stamps),
        unused_floats_(_unused_floats),
        unused_strings_(_unused_strings) {}

  Schema(const Schema&) = default;

  /// Moving copies: the fields are constant.
  Schema(Schema&& _other) noexcept(false)
      : Schema(static_cast<const Schema&>(_other)) {}

  ~Schema() = default;

  static Schema from_json(const Poco::JSON::Object& _obj);

  static std::shared_ptr<const std::vector<Schema>> from_json(
      const Poco::JSON::Array& _arr);

  Poco::JSON::Object::Ptr to_json_obj() const;

  bool operator==(const Schema& _other) const = default;

  const std::vector<std::string> categorical_;
  const std::vector<std::string> discrete_;
  const std::vector<std::string> join_keys_;
  const std::string name_;
  const std::vector<std::string> numerical_;
  const std::vector<std::string> targets_;
  const std::vector<std::string> text_;
  const std::vector<std::string> time_stamps_;
  const std::vector<std::string> unused_floats_;
  const std::vector<std::string> unused_strings_;
};

}  // namespace schema

#endif  // SCHEMA_SCHEMA_HPP_
