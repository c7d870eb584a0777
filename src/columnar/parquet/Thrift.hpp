#ifndef COLUMNAR_PARQUET_THRIFT_HPP_
#define COLUMNAR_PARQUET_THRIFT_HPP_

// The Thrift compact protocol, as far as Parquet metadata needs it: a writer
// of structs, lists and scalars, and a reader that parses any struct into a
// tree of values (unknown fields are kept and ignored by the caller).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "columnar/Error.hpp"

namespace columnar::parquet::thrift {

enum Type : uint8_t {
  STOP = 0,
  BOOL_TRUE = 1,
  BOOL_FALSE = 2,
  BYTE = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  DOUBLE = 7,
  BINARY = 8,
  LIST = 9,
  SET = 10,
  MAP = 11,
  STRUCT = 12
};

/// Writes compact-protocol bytes into a string.
class Writer {
 public:
  void begin_struct() { last_ids_.push_back(0); }
  void end_struct() {
    out_.push_back(static_cast<char>(STOP));
    last_ids_.pop_back();
  }

  void field_i32(int16_t _id, int32_t _v) {
    header(_id, I32);
    varint(zigzag(_v));
  }
  void field_i64(int16_t _id, int64_t _v) {
    header(_id, I64);
    varint(zigzag(_v));
  }
  void field_i8(int16_t _id, int8_t _v) {
    header(_id, BYTE);
    out_.push_back(static_cast<char>(_v));
  }
  void field_bool(int16_t _id, bool _v) {
    header(_id, _v ? BOOL_TRUE : BOOL_FALSE);
  }
  void field_binary(int16_t _id, const std::string& _v) {
    header(_id, BINARY);
    binary(_v);
  }
  /// Starts a struct-valued field; close it with end_struct().
  void field_struct(int16_t _id) {
    header(_id, STRUCT);
    begin_struct();
  }
  /// Starts a list-valued field; write the elements with the element writers.
  void field_list(int16_t _id, Type _elem, size_t _size) {
    header(_id, LIST);
    list_header(_elem, _size);
  }

  // Elements of lists.
  void elem_i32(int32_t _v) { varint(zigzag(_v)); }
  void elem_binary(const std::string& _v) { binary(_v); }
  void elem_struct() { begin_struct(); }

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  static uint64_t zigzag(int64_t _v) {
    return (static_cast<uint64_t>(_v) << 1) ^ static_cast<uint64_t>(_v >> 63);
  }

  void varint(uint64_t _v) {
    while (_v >= 0x80) {
      out_.push_back(static_cast<char>((_v & 0x7f) | 0x80));
      _v >>= 7;
    }
    out_.push_back(static_cast<char>(_v));
  }

  void header(int16_t _id, Type _t) {
    int16_t& last = last_ids_.back();
    const int delta = _id - last;
    if (delta > 0 && delta <= 15) {
      out_.push_back(static_cast<char>((delta << 4) | _t));
    } else {
      out_.push_back(static_cast<char>(_t));
      varint(zigzag(_id));
    }
    last = _id;
  }

  void list_header(Type _elem, size_t _size) {
    if (_size < 15) {
      out_.push_back(static_cast<char>((_size << 4) | _elem));
    } else {
      out_.push_back(static_cast<char>(0xf0 | _elem));
      varint(_size);
    }
  }

  void binary(const std::string& _v) {
    varint(_v.size());
    out_.append(_v);
  }

  std::string out_;
  std::vector<int16_t> last_ids_;
};

/// One parsed value: a scalar, a binary, a list (or set) or a struct.
struct Value {
  Type type = STOP;
  int64_t i = 0;
  double d = 0.0;
  std::string s;
  std::vector<Value> list;
  std::map<int16_t, Value> fields;

  bool has(int16_t _id) const { return fields.count(_id) > 0; }

  /// The field of that id, or null when absent.
  const Value* get(int16_t _id) const {
    auto it = fields.find(_id);
    return it == fields.end() ? nullptr : &it->second;
  }

  int64_t get_int(int16_t _id, int64_t _default) const {
    const Value* v = get(_id);
    return (v && (v->type == I32 || v->type == I64 || v->type == I16 ||
                  v->type == BYTE))
               ? v->i
               : _default;
  }
  bool get_bool(int16_t _id, bool _default) const {
    const Value* v = get(_id);
    return (v && (v->type == BOOL_TRUE || v->type == BOOL_FALSE))
               ? v->type == BOOL_TRUE
               : _default;
  }
  std::string get_string(int16_t _id) const {
    const Value* v = get(_id);
    return (v && v->type == BINARY) ? v->s : std::string();
  }
  const Value* get_struct(int16_t _id) const {
    const Value* v = get(_id);
    return (v && v->type == STRUCT) ? v : nullptr;
  }
  const std::vector<Value>* get_list(int16_t _id) const {
    const Value* v = get(_id);
    return (v && (v->type == LIST || v->type == SET)) ? &v->list : nullptr;
  }
};

/// Parses one struct from the bytes; returns the number of bytes it took.
/// Every length and count is checked against the bytes that remain.
size_t read_struct(const uint8_t* _data, size_t _size, Value* _out);

}  // namespace columnar::parquet::thrift

#endif  // COLUMNAR_PARQUET_THRIFT_HPP_
