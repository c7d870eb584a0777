#ifndef MONITOR_API_PREPROCESSORS_HPP_
#define MONITOR_API_PREPROCESSORS_HPP_

// The preprocessor records and their parser.

#include <memory>
#include <string>
#include <vector>

#include "monitor/api/commands/JSON.hpp"

/// The preprocessor records and their parser. A record holds exactly what
/// its JSON held (absent keys are zero, false or empty); the keys of each
/// kind come from one table.
namespace monitor::api::preprocessors {

using commands::json::ObjectPtr;
using commands::json::Var;

/// What a key holds.
enum class Kind { UNSIGNED, BOOLEAN, TEXT, AGGREGATIONS };

struct Key {
  const char* name;
  Kind kind;
};

class Preprocessor {
 public:
  /// An empty record of a known kind ("Mapping", "Seasonal", ...).
  explicit Preprocessor(const std::string& _type);

  bool is_preprocessor() const { return true; }
  const std::string& type() const { return type_; }

  /// Every key of the kind, in order.
  ObjectPtr to_json() const;

  /// The value under a key (read as written).
  const Var& get(const std::string& _key) const;

  /// Reads the object over the record; a value of the wrong kind is an
  /// error naming the key.
  void read(const Poco::JSON::Object& _obj);

  /// A null aggregation list becomes an empty one.
  void replace_nils();

 private:
  std::string type_;
  const std::vector<Key>* keys_;
  std::vector<Var> values_;
};

/// The names of the known kinds.
std::vector<std::string> known_types();

/// The record named by the value's `type_`.
std::shared_ptr<Preprocessor> parse(const Var& _value);

}  // namespace monitor::api::preprocessors

#endif  // MONITOR_API_PREPROCESSORS_HPP_
