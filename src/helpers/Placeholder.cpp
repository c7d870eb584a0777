// One node of the relational tree of a data model: a table, the tables joined
// to it and, per join, the keys, time stamps and flags used.

#include "helpers/Placeholder.hpp"

#include <Poco/Exception.h>

#include <algorithm>
#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace helpers {

// The fields are initialised in their order of declaration, which is the
// order in which the keys are read: a fault in a joined table is therefore
// reported before a missing name of its parent.
Placeholder::Placeholder(const Poco::JSON::Object& _obj)
    : allow_lagged_targets_(parse_columns<bool>(_obj, "allow_lagged_targets_")),
      categorical_(parse_columns<std::string>(_obj, "categorical_")),
      discrete_(parse_columns<std::string>(_obj, "discrete_")),
      joined_tables_(parse_joined_tables(_obj.getArray("joined_tables_"))),
      join_keys_(parse_columns<std::string>(_obj, "join_keys_")),
      join_keys_used_(parse_columns<std::string>(_obj, "join_keys_used_")),
      name_(jsonutils::JSON::get_value<std::string>(_obj, "name_")),
      numerical_(parse_columns<std::string>(_obj, "numerical_")),
      other_join_keys_used_(
          parse_columns<std::string>(_obj, "other_join_keys_used_")),
      other_time_stamps_used_(
          parse_columns<std::string>(_obj, "other_time_stamps_used_")),
      propositionalization_(parse_columns<bool>(_obj, "propositionalization_")),
      targets_(parse_columns<std::string>(_obj, "targets_")),
      text_(parse_columns<std::string>(_obj, "text_")),
      time_stamps_(parse_columns<std::string>(_obj, "time_stamps_")),
      time_stamps_used_(parse_columns<std::string>(_obj, "time_stamps_used_")),
      upper_time_stamps_used_(
          parse_columns<std::string>(_obj, "upper_time_stamps_used_")) {
  // Runs once the fields are set. A mismatch throws out of the constructor, so a node with joins
  // whose JSON omits "time_stamps_used_" is rejected here: the absent key gave an empty list, and
  // 0 differs from the number of joins.
  check_vector_length();
}

// Builds a node from its name and per-join lists alone. The column lists by role (categorical_,
// discrete_, join_keys_, numerical_, targets_, text_, time_stamps_) stay empty, and since the
// fields are constant they cannot be filled in later.
Placeholder::Placeholder(
    const std::vector<bool>& _allow_lagged_targets,
    const std::vector<Placeholder>& _joined_tables,
    const std::vector<std::string>& _join_keys_used, const std::string& _name,
    const std::vector<std::string>& _other_join_keys_used,
    const std::vector<std::string>& _other_time_stamps_used,
    const std::vector<bool>& _propositionalization,
    const std::vector<std::string>& _time_stamps_used,
    const std::vector<std::string>& _upper_time_stamps_used)
    : allow_lagged_targets_(_allow_lagged_targets),
      joined_tables_(_joined_tables),
      join_keys_used_(_join_keys_used),
      name_(_name),
      other_join_keys_used_(_other_join_keys_used),
      other_time_stamps_used_(_other_time_stamps_used),
      propositionalization_(_propositionalization),
      time_stamps_used_(_time_stamps_used),
      upper_time_stamps_used_(_upper_time_stamps_used) {
  check_vector_length();
}

// Reads a list stored under a key, treating an absent key as an empty list. The constructor
// therefore accepts JSON without, say, "text_", and a missing per-join list surfaces only in
// check_vector_length().
template <class T>
std::vector<T> Placeholder::parse_columns(const Poco::JSON::Object& _obj,
                                          const std::string& _key) {
  if (!_obj.has(_key)) {
    return {};
  }
  return jsonutils::JSON::array_to_vector<T>(
      jsonutils::JSON::get_array(_obj, _key));
}

// The template is defined in this source file, so other source files can link only against the
// element types instantiated here. Calling it from elsewhere with a further type needs another
// line like these two.
template std::vector<bool> Placeholder::parse_columns<bool>(
    const Poco::JSON::Object&, const std::string&);
template std::vector<std::string> Placeholder::parse_columns<std::string>(
    const Poco::JSON::Object&, const std::string&);

// Builds the child nodes in array order, which is the order the per-join lists are matched
// against. Each child is made by the JSON constructor, which calls back into this function, so the
// recursion follows the nesting of the JSON and ends at nodes without joined tables.
std::vector<Placeholder> Placeholder::parse_joined_tables(
    const Poco::JSON::Array::Ptr _arr) {
  std::vector<Placeholder> result;
  // Poco's getArray() returns a null pointer when the key is absent or holds something other than
  // an array; either way the node is read as a leaf.
  if (!_arr) {
    return result;
  }
  for (size_t i = 0; i < _arr->size(); ++i) {
    const auto obj = _arr->getObject(static_cast<unsigned int>(i));
    // getObject() yields null for an element that is not an object, such as a number, and the
    // dereference below needs a real one.
    if (!obj) {
      throw Poco::NullPointerException();
    }
    result.emplace_back(*obj);
  }
  return result;
}

// Entry i of a per-join list describes the join with joined_tables_[i], so the lists compared here
// must match in length. With two joined tables each needs two entries, even where a join has no
// value to give.
void Placeholder::check_vector_length() const {
  const auto m = joined_tables_.size();
  const auto n = allow_lagged_targets_.size();
  if (n != m) {
    throw std::runtime_error(
        "Length of 'allow lagged targets' does not match length of joined "
        "tables (expected: " +
        std::to_string(m) + ", got: " + std::to_string(n) + ").");
  }
  // From here on n equals the number of joined tables, so comparing with n is comparing with m.
  if (join_keys_used_.size() != n) {
    throw std::runtime_error(
        "Error: Length of join keys used does not match length of joined "
        "tables!");
  }
  if (other_join_keys_used_.size() != n) {
    throw std::runtime_error(
        "Error: Length of other join keys used does not match length of "
        "joined tables!");
  }
  if (time_stamps_used_.size() != n) {
    throw std::runtime_error(
        "Error: Length of time stamps used does not match length of joined "
        "tables!");
  }
  if (other_time_stamps_used_.size() != n) {
    throw std::runtime_error(
        "Error: Length of other time stamps used does not match length of "
        "joined tables!");
  }
  if (upper_time_stamps_used_.size() != n) {
    throw std::runtime_error(
        "Error: Length of upper time stamps used does not match length of "
        "joined tables!");
  }
}

// Walks the tree depth first and throws at the first joined table whose name is not in the list.
// The node's own name is not looked up, so the population need not be listed.
void Placeholder::check_data_model(
    const std::vector<std::string>& _peripheral_names,
    const bool _is_population) const {
  // Only the root must have joins; the recursive call passes false because a joined table may be a
  // leaf.
  if (_is_population && joined_tables_.empty()) {
    throw std::runtime_error(
        "The population placeholder contains no joined tables!");
  }
  for (const auto& joined : joined_tables_) {
    if (std::find(_peripheral_names.begin(), _peripheral_names.end(),
                  joined.name_) == _peripheral_names.end()) {
      throw std::runtime_error(
          "Placeholder '" + joined.name_ +
          "' is contained in the relational tree, but not among the "
          "peripheral placeholders!");
    }
    joined.check_data_model(_peripheral_names, false);
  }
}

// Returns one flag per peripheral name, in the order of the names given: true if some join to that
// table, at any depth, allows lagged targets. For names {A, B}, where this node joins B with the
// flag set and B joins A without it, the result is {false, true}.
std::vector<bool> Placeholder::infer_needs_targets(
    const std::vector<std::string>& _peripheral_names) const {
  std::vector<bool> result(_peripheral_names.size(), false);
  for (size_t i = 0; i < joined_tables_.size(); ++i) {
    const auto& joined = joined_tables_[i];
    // Only flagged joins are looked up, so an unlisted name goes unnoticed here when its flag is
    // false.
    if (allow_lagged_targets_.at(i)) {
      const auto it = std::find(_peripheral_names.begin(),
                                _peripheral_names.end(), joined.name_);
      if (it == _peripheral_names.end()) {
        throw std::runtime_error("Peripheral placeholder named '" +
                                 joined.name_ + "' not found!");
      }
      result[static_cast<size_t>(it - _peripheral_names.begin())] = true;
    }
    const auto sub = joined.infer_needs_targets(_peripheral_names);
    // The recursive call got the same names, so both vectors have the same length and positions.
    // Merging with "or" keeps a flag set by one join when another join to the same table lacks it.
    for (size_t j = 0; j < result.size(); ++j) {
      result[j] = result[j] || sub[j];
    }
  }
  return result;
}

// Calls to_json_obj() for each child, which in turn calls this function for the child's own joins,
// so the whole subtree is written. Without joins the result is an empty array, not a null pointer.
Poco::JSON::Array::Ptr Placeholder::joined_tables_to_array(
    const std::vector<Placeholder>& _joined_tables) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& p : _joined_tables) {
    arr->add(p.to_json_obj());
  }
  return arr;
}

// The keys must stay the same as those the JSON constructor reads. A list renamed on one side only
// would be read back as empty by parse_columns(), without an error there.
Poco::JSON::Object::Ptr Placeholder::to_json_obj() const {
  using jsonutils::JSON;
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("allow_lagged_targets_",
           JSON::vector_to_array_ptr(allow_lagged_targets_));
  obj->set("categorical_", JSON::vector_to_array_ptr(categorical_));
  obj->set("discrete_", JSON::vector_to_array_ptr(discrete_));
  obj->set("joined_tables_", joined_tables_to_array(joined_tables_));
  obj->set("join_keys_", JSON::vector_to_array_ptr(join_keys_));
  obj->set("join_keys_used_", JSON::vector_to_array_ptr(join_keys_used_));
  obj->set("name_", name_);
  obj->set("numerical_", JSON::vector_to_array_ptr(numerical_));
  obj->set("other_join_keys_used_",
           JSON::vector_to_array_ptr(other_join_keys_used_));
  obj->set("other_time_stamps_used_",
           JSON::vector_to_array_ptr(other_time_stamps_used_));
  obj->set("propositionalization_",
           JSON::vector_to_array_ptr(propositionalization_));
  obj->set("targets_", JSON::vector_to_array_ptr(targets_));
  obj->set("text_", JSON::vector_to_array_ptr(text_));
  obj->set("time_stamps_", JSON::vector_to_array_ptr(time_stamps_));
  obj->set("time_stamps_used_", JSON::vector_to_array_ptr(time_stamps_used_));
  obj->set("upper_time_stamps_used_",
           JSON::vector_to_array_ptr(upper_time_stamps_used_));
  return obj;
}

}  // namespace helpers
