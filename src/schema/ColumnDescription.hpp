#ifndef SCHEMA_COLUMNDESCRIPTION_HPP_
#define SCHEMA_COLUMNDESCRIPTION_HPP_

// Names one input column: population or peripheral, table and column.

#include <Poco/JSON/Object.h>

#include <string>

namespace schema {

/// Names one input column: population or peripheral, table and column.
struct ColumnDescription {
  static constexpr const char* POPULATION = "[POPULATION]";
  static constexpr const char* PERIPHERAL = "[PERIPHERAL]";

  ColumnDescription(const std::string& _marker, const std::string& _table,
                    const std::string& _name)
      : marker_(_marker), name_(_name), table_(_table) {}

  /// Reads "name_", "table_" and "marker_", in this order; each is required.
  explicit ColumnDescription(const Poco::JSON::Object& _obj);

  ~ColumnDescription() = default;

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// By marker, then table, then name, each byte by byte.
  bool operator<(const ColumnDescription& _other) const {
    if (marker_ != _other.marker_) {
      return marker_ < _other.marker_;
    }
    if (table_ != _other.table_) {
      return table_ < _other.table_;
    }
    return name_ < _other.name_;
  }

  bool operator==(const ColumnDescription& _other) const = default;

  std::string marker_;
  std::string name_;
  std::string table_;
};

}  // namespace schema

#endif  // SCHEMA_COLUMNDESCRIPTION_HPP_
