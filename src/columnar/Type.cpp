// The Arrow data types, fields and schemas.

#include "columnar/Type.hpp"

namespace columnar {

namespace {

// Makes a type that is fully described by its id; the other members keep their defaults.
TypePtr simple(TypeId _id) { return std::make_shared<const DataType>(_id); }

}  // namespace

// The short unit name that to_string puts in brackets. A value outside the four enumerators leaves
// the switch and gives "?".
std::string unit_suffix(TimeUnit _unit) {
  switch (_unit) {
    case TimeUnit::SECOND:
      return "s";
    case TimeUnit::MILLI:
      return "ms";
    case TimeUnit::MICRO:
      return "us";
    case TimeUnit::NANO:
      return "ns";
  }
  return "?";
}

// The bare name without parameters, which to_string extends. Some names differ from the
// enumerator: STRING gives "utf8" and HALF_FLOAT gives "halffloat". An id that no case covers
// gives "unknown".
std::string DataType::name() const {
  switch (id_) {
    case TypeId::NA:
      return "null";
    case TypeId::BOOL:
      return "bool";
    case TypeId::INT8:
      return "int8";
    case TypeId::INT16:
      return "int16";
    case TypeId::INT32:
      return "int32";
    case TypeId::INT64:
      return "int64";
    case TypeId::UINT8:
      return "uint8";
    case TypeId::UINT16:
      return "uint16";
    case TypeId::UINT32:
      return "uint32";
    case TypeId::UINT64:
      return "uint64";
    case TypeId::HALF_FLOAT:
      return "halffloat";
    case TypeId::FLOAT:
      return "float";
    case TypeId::DOUBLE:
      return "double";
    case TypeId::STRING:
      return "utf8";
    case TypeId::LARGE_STRING:
      return "large_utf8";
    case TypeId::BINARY:
      return "binary";
    case TypeId::LARGE_BINARY:
      return "large_binary";
    case TypeId::FIXED_SIZE_BINARY:
      return "fixed_size_binary";
    case TypeId::DATE32:
      return "date32";
    case TypeId::DATE64:
      return "date64";
    case TypeId::TIMESTAMP:
      return "timestamp";
    case TypeId::TIME32:
      return "time32";
    case TypeId::TIME64:
      return "time64";
    case TypeId::DURATION:
      return "duration";
    case TypeId::INTERVAL_MONTHS:
      return "month_interval";
    case TypeId::INTERVAL_DAY_TIME:
      return "day_time_interval";
    case TypeId::INTERVAL_MONTH_DAY_NANO:
      return "month_day_nano_interval";
    case TypeId::DECIMAL128:
      return "decimal128";
    case TypeId::DECIMAL256:
      return "decimal256";
    case TypeId::DICTIONARY:
      return "dictionary";
    case TypeId::LIST:
      return "list";
    case TypeId::LARGE_LIST:
      return "large_list";
    case TypeId::FIXED_SIZE_LIST:
      return "fixed_size_list";
    case TypeId::STRUCT:
      return "struct";
    case TypeId::MAP:
      return "map";
    case TypeId::SPARSE_UNION:
      return "sparse_union";
    case TypeId::DENSE_UNION:
      return "dense_union";
    case TypeId::RUN_END_ENCODED:
      return "run_end_encoded";
  }
  return "unknown";
}

// Builds the text recursively through the value, index and child types. It is meant for display
// and does not replace equals: list types whose child fields differ only in name print the same,
// and a fixed-size list does not show its size.
std::string DataType::to_string() const {
  switch (id_) {
    case TypeId::TIMESTAMP:
      // The time zone appears only when one is set: "timestamp[us]" or "timestamp[us, tz=UTC]".
      return "timestamp[" + unit_suffix(unit_) +
             (timezone_.empty() ? "" : ", tz=" + timezone_) + "]";
    case TypeId::TIME32:
    case TypeId::TIME64:
    case TypeId::DURATION:
      return name() + "[" + unit_suffix(unit_) + "]";
    case TypeId::FIXED_SIZE_BINARY:
      return name() + "[" + std::to_string(byte_width_) + "]";
    case TypeId::DECIMAL128:
    case TypeId::DECIMAL256:
      return name() + "(" + std::to_string(precision_) + ", " +
             std::to_string(scale_) + ")";
    case TypeId::DICTIONARY:
      // A missing value or index type prints as "?" instead of being dereferenced. Int32 indices
      // into strings give "dictionary<values=utf8, indices=int32, ordered=0>".
      return "dictionary<values=" +
             (value_type_ ? value_type_->to_string() : "?") +
             ", indices=" + (index_type_ ? index_type_->to_string() : "?") +
             ", ordered=" + (ordered_ ? "1" : "0") + ">";
    case TypeId::LIST:
    case TypeId::LARGE_LIST:
    case TypeId::FIXED_SIZE_LIST:
    case TypeId::MAP:
      // Shows the type of the first child only, without its name, as in "list<int64>"; a type
      // without children prints "?" inside the brackets.
      return name() + "<" +
             (children_.empty() ? std::string("?")
                                : children_[0]->type()->to_string()) +
             ">";
    case TypeId::STRUCT: {
      // Field names are part of the text here, in field order, as in "struct<a: int32, b: utf8>".
      // A struct without fields gives "struct<>".
      std::string s = "struct<";
      for (size_t i = 0; i < children_.size(); ++i) {
        if (i > 0) s += ", ";
        s += children_[i]->name() + ": " + children_[i]->type()->to_string();
      }
      return s + ">";
    }
    default:
      return name();
  }
}

// Deep comparison by content, needed because the factories with parameters make a new object on
// each call, so equal types can have different addresses.
bool DataType::equals(const DataType& _other) const {
  if (id_ != _other.id_) return false;
  // Compared for every id without asking which members matter to it; those that a type does not
  // use match as long as both sides keep the defaults.
  if (unit_ != _other.unit_ || timezone_ != _other.timezone_ ||
      byte_width_ != _other.byte_width_ || precision_ != _other.precision_ ||
      scale_ != _other.scale_ || list_size_ != _other.list_size_ ||
      ordered_ != _other.ordered_ || keys_sorted_ != _other.keys_sorted_ ||
      type_codes_ != _other.type_codes_) {
    return false;
  }
  // Either both types have an index type or neither has; this test first makes the dereference in
  // the next line valid. The value type is handled the same way.
  if ((index_type_ == nullptr) != (_other.index_type_ == nullptr)) return false;
  if (index_type_ && !index_type_->equals(*_other.index_type_)) return false;
  if ((value_type_ == nullptr) != (_other.value_type_ == nullptr)) return false;
  if (value_type_ && !value_type_->equals(*_other.value_type_)) return false;
  if (children_.size() != _other.children_.size()) return false;
  for (size_t i = 0; i < children_.size(); ++i) {
    // Children are compared by position, with name and type, so the same struct fields in another
    // order make a different type.
    if (children_[i]->name() != _other.children_[i]->name() ||
        !children_[i]->type()->equals(*_other.children_[i]->type())) {
      return false;
    }
  }
  return true;
}

// Width of one value in bytes, or 0 for types without a whole-byte width, such as strings, nested
// types, dictionaries and booleans, which are packed as bits. Callers have to handle 0 before they
// divide or multiply by the result.
int32_t DataType::fixed_width() const {
  switch (id_) {
    case TypeId::INT8:
    case TypeId::UINT8:
      return 1;
    case TypeId::INT16:
    case TypeId::UINT16:
    case TypeId::HALF_FLOAT:
      return 2;
    case TypeId::INT32:
    case TypeId::UINT32:
    case TypeId::FLOAT:
    case TypeId::DATE32:
    case TypeId::TIME32:
    case TypeId::INTERVAL_MONTHS:
      return 4;
    case TypeId::INT64:
    case TypeId::UINT64:
    case TypeId::DOUBLE:
    case TypeId::DATE64:
    case TypeId::TIMESTAMP:
    case TypeId::TIME64:
    case TypeId::DURATION:
    case TypeId::INTERVAL_DAY_TIME:
      return 8;
    case TypeId::INTERVAL_MONTH_DAY_NANO:
    case TypeId::DECIMAL128:
      return 16;
    case TypeId::DECIMAL256:
      return 32;
    case TypeId::FIXED_SIZE_BINARY:
      // The one width that comes from the type's parameter and not from its id.
      return byte_width_;
    default:
      return 0;
  }
}

// Goes by the logical type: dates, times and timestamps are stored as integers but give false, and
// so does a dictionary type whatever its index type.
bool DataType::is_integer() const {
  switch (id_) {
    case TypeId::INT8:
    case TypeId::INT16:
    case TypeId::INT32:
    case TypeId::INT64:
    case TypeId::UINT8:
    case TypeId::UINT16:
    case TypeId::UINT32:
    case TypeId::UINT64:
      return true;
    default:
      return false;
  }
}

// False covers unsigned integers and all non-integer types alike, so it means "unsigned" only
// after is_integer has returned true.
bool DataType::is_signed_integer() const {
  switch (id_) {
    case TypeId::INT8:
    case TypeId::INT16:
    case TypeId::INT32:
    case TypeId::INT64:
      return true;
    default:
      return false;
  }
}

int Schema::get_field_index(const std::string& _name) const {
  int found = -1;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->name() == _name) {
      // A second match makes the name ambiguous and ends the search. With the fields a, b, a, the
      // name "b" gives 1, while "a" gives -1, the same result as for an absent name.
      if (found >= 0) return -1;
      found = static_cast<int>(i);
    }
  }
  return found;
}

// Like the other factories without parameters below, this creates its type on the first call and
// then returns the same shared object. The initialisation of a local static is thread-safe in C++,
// so concurrent first calls still make one object.
TypePtr null() {
  static const auto t = simple(TypeId::NA);
  return t;
}
TypePtr boolean() {
  static const auto t = simple(TypeId::BOOL);
  return t;
}
TypePtr int8() {
  static const auto t = simple(TypeId::INT8);
  return t;
}
TypePtr int16() {
  static const auto t = simple(TypeId::INT16);
  return t;
}
TypePtr int32() {
  static const auto t = simple(TypeId::INT32);
  return t;
}
TypePtr int64() {
  static const auto t = simple(TypeId::INT64);
  return t;
}
TypePtr uint8() {
  static const auto t = simple(TypeId::UINT8);
  return t;
}
TypePtr uint16() {
  static const auto t = simple(TypeId::UINT16);
  return t;
}
TypePtr uint32() {
  static const auto t = simple(TypeId::UINT32);
  return t;
}
TypePtr uint64() {
  static const auto t = simple(TypeId::UINT64);
  return t;
}
TypePtr float16() {
  static const auto t = simple(TypeId::HALF_FLOAT);
  return t;
}
TypePtr float32() {
  static const auto t = simple(TypeId::FLOAT);
  return t;
}
TypePtr float64() {
  static const auto t = simple(TypeId::DOUBLE);
  return t;
}
TypePtr utf8() {
  static const auto t = simple(TypeId::STRING);
  return t;
}
TypePtr large_utf8() {
  static const auto t = simple(TypeId::LARGE_STRING);
  return t;
}
TypePtr binary() {
  static const auto t = simple(TypeId::BINARY);
  return t;
}
TypePtr large_binary() {
  static const auto t = simple(TypeId::LARGE_BINARY);
  return t;
}
TypePtr date32() {
  static const auto t = simple(TypeId::DATE32);
  return t;
}
TypePtr date64() {
  static const auto t = simple(TypeId::DATE64);
  return t;
}

// Types with parameters are built as a mutable DataType, filled in, and become read-only when
// returned as a TypePtr. Each call makes a new object, so compare with equals and not by pointer.
TypePtr fixed_size_binary(int32_t _width) {
  auto t = std::make_shared<DataType>(TypeId::FIXED_SIZE_BINARY);
  t->byte_width_ = _width;
  return t;
}

// An empty _timezone stands for no time zone. The zone takes part in equals as plain text, so two
// spellings of one zone give different types.
TypePtr timestamp(TimeUnit _unit, std::string _timezone) {
  auto t = std::make_shared<DataType>(TypeId::TIMESTAMP);
  t->unit_ = _unit;
  t->timezone_ = std::move(_timezone);
  return t;
}

// The unit is stored as given. Arrow uses 32-bit times for seconds and milliseconds and 64-bit
// times for microseconds and nanoseconds, so the caller has to pick the matching factory.
TypePtr time32(TimeUnit _unit) {
  auto t = std::make_shared<DataType>(TypeId::TIME32);
  t->unit_ = _unit;
  return t;
}

TypePtr time64(TimeUnit _unit) {
  auto t = std::make_shared<DataType>(TypeId::TIME64);
  t->unit_ = _unit;
  return t;
}

TypePtr duration(TimeUnit _unit) {
  auto t = std::make_shared<DataType>(TypeId::DURATION);
  t->unit_ = _unit;
  return t;
}

TypePtr decimal(int32_t _precision, int32_t _scale, int32_t _bit_width) {
  // The bit width selects the id and is also kept in bytes: decimal(10, 2, 256) becomes DECIMAL256
  // with byte_width_ 32 and prints as "decimal256(10, 2)".
  auto t = std::make_shared<DataType>(_bit_width == 256 ? TypeId::DECIMAL256
                                                        : TypeId::DECIMAL128);
  t->precision_ = _precision;
  t->scale_ = _scale;
  t->byte_width_ = _bit_width / 8;
  return t;
}

// The index and value types go into members of their own and not into children_, so code that
// walks the children does not meet them.
TypePtr dictionary(TypePtr _index_type, TypePtr _value_type, bool _ordered) {
  auto t = std::make_shared<DataType>(TypeId::DICTIONARY);
  t->index_type_ = std::move(_index_type);
  t->value_type_ = std::move(_value_type);
  t->ordered_ = _ordered;
  return t;
}

TypePtr list(FieldPtr _value_field) {
  auto t = std::make_shared<DataType>(TypeId::LIST);
  // The element field is child 0, where to_string looks for it; its name counts in equals.
  t->children_.push_back(std::move(_value_field));
  return t;
}

TypePtr large_list(FieldPtr _value_field) {
  auto t = std::make_shared<DataType>(TypeId::LARGE_LIST);
  t->children_.push_back(std::move(_value_field));
  return t;
}

// Takes over the fields in the given order, which equals and to_string both follow; an empty
// vector gives a struct without children.
TypePtr struct_(std::vector<FieldPtr> _fields) {
  auto t = std::make_shared<DataType>(TypeId::STRUCT);
  t->children_ = std::move(_fields);
  return t;
}

}  // namespace columnar
