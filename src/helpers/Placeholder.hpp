#ifndef HELPERS_PLACEHOLDER_HPP_
#define HELPERS_PLACEHOLDER_HPP_

// One node of the relational tree of a data model: a table, the tables joined
// to it and, per join, the keys, time stamps and flags used.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

namespace helpers {

/// One node of the relational tree of a data model: a table, the tables
/// joined to it and, per join, the keys, time stamps and flags used.
/// Immutable once made; copies are deep.
class Placeholder {
 public:
  explicit Placeholder(const Poco::JSON::Object& _obj);

  Placeholder(const std::vector<bool>& _allow_lagged_targets,
              const std::vector<Placeholder>& _joined_tables,
              const std::vector<std::string>& _join_keys_used,
              const std::string& _name,
              const std::vector<std::string>& _other_join_keys_used,
              const std::vector<std::string>& _other_time_stamps_used,
              const std::vector<bool>& _propositionalization,
              const std::vector<std::string>& _time_stamps_used,
              const std::vector<std::string>& _upper_time_stamps_used);

  Placeholder(const Placeholder&) = default;

  /// Moving copies: the fields are constant.
  Placeholder(Placeholder&& _other) noexcept(false)
      : Placeholder(static_cast<const Placeholder&>(_other)) {}

  ~Placeholder() = default;

  void check_data_model(const std::vector<std::string>& _peripheral_names,
                        const bool _is_population) const;

  std::vector<bool> infer_needs_targets(
      const std::vector<std::string>& _peripheral_names) const;

  static Poco::JSON::Array::Ptr joined_tables_to_array(
      const std::vector<Placeholder>& _joined_tables);

  Poco::JSON::Object::Ptr to_json_obj() const;

  bool operator==(const Placeholder& _other) const = default;

  template <class T>
  static std::vector<T> parse_columns(const Poco::JSON::Object& _obj,
                                      const std::string& _key);

  static std::vector<Placeholder> parse_joined_tables(
      const Poco::JSON::Array::Ptr _arr);

  /// Fails unless every per-join list is as long as joined_tables_.
  void check_vector_length() const;

 public:
  const std::vector<bool> allow_lagged_targets_;
  const std::vector<std::string> categorical_;
  const std::vector<std::string> discrete_;
  const std::vector<Placeholder> joined_tables_;
  const std::vector<std::string> join_keys_;
  const std::vector<std::string> join_keys_used_;
  const std::string name_;
  const std::vector<std::string> numerical_;
  const std::vector<std::string> other_join_keys_used_;
  const std::vector<std::string> other_time_stamps_used_;
  const std::vector<bool> propositionalization_;
  const std::vector<std::string> targets_;
  const std::vector<std::string> text_;
  const std::vector<std::string> time_stamps_;
  const std::vector<std::string> time_stamps_used_;
  const std::vector<std::string> upper_time_stamps_used_;
};

}  // namespace helpers

#endif  // HELPERS_PLACEHOLDER_HPP_
