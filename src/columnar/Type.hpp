#ifndef COLUMNAR_TYPE_HPP_
#define COLUMNAR_TYPE_HPP_

// The Arrow data types, fields and schemas.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace columnar {

enum class TypeId {
  NA,
  BOOL,
  INT8,
  INT16,
  INT32,
  INT64,
  UINT8,
  UINT16,
  UINT32,
  UINT64,
  HALF_FLOAT,
  FLOAT,
  DOUBLE,
  STRING,
  LARGE_STRING,
  BINARY,
  LARGE_BINARY,
  FIXED_SIZE_BINARY,
  DATE32,
  DATE64,
  TIMESTAMP,
  TIME32,
  TIME64,
  DURATION,
  INTERVAL_MONTHS,
  INTERVAL_DAY_TIME,
  INTERVAL_MONTH_DAY_NANO,
  DECIMAL128,
  DECIMAL256,
  DICTIONARY,
  LIST,
  LARGE_LIST,
  FIXED_SIZE_LIST,
  STRUCT,
  MAP,
  SPARSE_UNION,
  DENSE_UNION,
  RUN_END_ENCODED
};

enum class TimeUnit { SECOND, MILLI, MICRO, NANO };

class Field;
class DataType;

using TypePtr = std::shared_ptr<const DataType>;
using FieldPtr = std::shared_ptr<const Field>;
using KeyValues = std::vector<std::pair<std::string, std::string>>;

/// A logical type of the Arrow columnar format.
class DataType {
 public:
  explicit DataType(TypeId _id) : id_(_id) {}

  TypeId id() const { return id_; }

  /// The type's short name ("double", "timestamp", "list", "dictionary", ...).
  std::string name() const;

  /// A full description ("timestamp[ns]", "dictionary<values=utf8,
  /// indices=int32>").
  std::string to_string() const;

  /// Equality of the whole type, time zone and parameters included.
  bool equals(const DataType& _other) const;

  /// Bytes per value of a fixed-width type, 0 for others (bit-packed booleans:
  /// 0).
  int32_t fixed_width() const;

  bool is_integer() const;
  bool is_signed_integer() const;

  // Parameters; which are meaningful depends on the id.
  TimeUnit unit_ = TimeUnit::SECOND;
  std::string timezone_;
  int32_t byte_width_ = 0;
  int32_t precision_ = 0;
  int32_t scale_ = 0;
  int32_t list_size_ = 0;
  bool ordered_ = false;
  bool keys_sorted_ = false;
  TypePtr index_type_;
  TypePtr value_type_;
  std::vector<FieldPtr> children_;
  std::vector<int32_t> type_codes_;
  /// The id of a dictionary type inside an IPC stream (not part of equality).
  int64_t dictionary_id_ = -1;

 private:
  TypeId id_;
};

/// A named, typed column slot of a schema.
class Field {
 public:
  Field(std::string _name, TypePtr _type, bool _nullable = true,
        KeyValues _metadata = {})
      : name_(std::move(_name)),
        type_(std::move(_type)),
        nullable_(_nullable),
        metadata_(std::move(_metadata)) {}

  const std::string& name() const { return name_; }
  const TypePtr& type() const { return type_; }
  bool nullable() const { return nullable_; }
  const KeyValues& metadata() const { return metadata_; }

 private:
  std::string name_;
  TypePtr type_;
  bool nullable_;
  KeyValues metadata_;
};

inline FieldPtr field(std::string _name, TypePtr _type, bool _nullable = true) {
  return std::make_shared<const Field>(std::move(_name), std::move(_type),
                                       _nullable);
}

/// The ordered fields of a table or stream, with optional metadata.
class Schema {
 public:
  explicit Schema(std::vector<FieldPtr> _fields, KeyValues _metadata = {})
      : fields_(std::move(_fields)), metadata_(std::move(_metadata)) {}

  const std::vector<FieldPtr>& fields() const { return fields_; }
  int num_fields() const { return static_cast<int>(fields_.size()); }
  const FieldPtr& field(int _i) const {
    return fields_.at(static_cast<size_t>(_i));
  }
  const KeyValues& metadata() const { return metadata_; }

  /// The index of the one field of that name; -1 when there is none or more
  /// than one.
  int get_field_index(const std::string& _name) const;

 private:
  std::vector<FieldPtr> fields_;
  KeyValues metadata_;
};

using SchemaPtr = std::shared_ptr<const Schema>;

// Type factories.
TypePtr null();
TypePtr boolean();
TypePtr int8();
TypePtr int16();
TypePtr int32();
TypePtr int64();
TypePtr uint8();
TypePtr uint16();
TypePtr uint32();
TypePtr uint64();
TypePtr float16();
TypePtr float32();
TypePtr float64();
TypePtr utf8();
TypePtr large_utf8();
TypePtr binary();
TypePtr large_binary();
TypePtr fixed_size_binary(int32_t _width);
TypePtr date32();
TypePtr date64();
TypePtr timestamp(TimeUnit _unit, std::string _timezone = "");
TypePtr time32(TimeUnit _unit);
TypePtr time64(TimeUnit _unit);
TypePtr duration(TimeUnit _unit);
TypePtr decimal(int32_t _precision, int32_t _scale, int32_t _bit_width = 128);
TypePtr dictionary(TypePtr _index_type, TypePtr _value_type,
                   bool _ordered = false);
TypePtr list(FieldPtr _value_field);
TypePtr large_list(FieldPtr _value_field);
TypePtr struct_(std::vector<FieldPtr> _fields);

/// "s", "ms", "us" or "ns".
std::string unit_suffix(TimeUnit _unit);

}  // namespace columnar

#endif  // COLUMNAR_TYPE_HPP_
