#ifndef COLUMNAR_ARRAY_HPP_
#define COLUMNAR_ARRAY_HPP_

// Immutable Arrow arrays, chunked arrays, record batches and tables.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "columnar/Buffer.hpp"
#include "columnar/Type.hpp"

namespace columnar {

class Array;
using ArrayPtr = std::shared_ptr<const Array>;

/// An immutable Arrow array: a type, a length, a null count, an offset into
/// its buffers, the buffers in the order of the Arrow layout of the type
/// (validity bitmap first, which may be null), child arrays of nested types
/// and the dictionary of a dictionary-encoded array.
class Array {
 public:
  Array(TypePtr _type, int64_t _length, int64_t _null_count,
        std::vector<BufferPtr> _buffers, std::vector<ArrayPtr> _children = {},
        ArrayPtr _dictionary = nullptr, int64_t _offset = 0)
      : type_(std::move(_type)),
        length_(_length),
        null_count_(_null_count),
        offset_(_offset),
        buffers_(std::move(_buffers)),
        children_(std::move(_children)),
        dictionary_(std::move(_dictionary)) {}

  const TypePtr& type() const { return type_; }
  int64_t length() const { return length_; }
  int64_t null_count() const { return null_count_; }
  int64_t offset() const { return offset_; }
  const std::vector<BufferPtr>& buffers() const { return buffers_; }
  const std::vector<ArrayPtr>& children() const { return children_; }
  const ArrayPtr& dictionary() const { return dictionary_; }

  /// The buffer at position _i, or null when it is absent.
  const Buffer* buffer(size_t _i) const {
    return _i < buffers_.size() ? buffers_[_i].get() : nullptr;
  }

  /// Null test: the validity bit when there is a bitmap; otherwise every row
  /// is null when the null count equals the length, and none is.
  bool is_null(int64_t _i) const {
    if (type_->id() == TypeId::NA) return true;
    const Buffer* v = buffer(0);
    if (v != nullptr && v->data() != nullptr && v->size() > 0) {
      return !bits::get(v->data(), offset_ + _i);
    }
    return null_count_ != 0 && null_count_ == length_;
  }

  /// The typed values of a fixed-width array, already shifted by the offset.
  template <class T>
  const T* values() const {
    return reinterpret_cast<const T*>(buffers_[1]->data()) + offset_;
  }

  /// Value _i of a boolean array.
  bool bool_value(int64_t _i) const {
    return bits::get(buffers_[1]->data(), offset_ + _i);
  }

  /// Bytes of value _i of a utf8, binary (32- or 64-bit offsets) or fixed-size
  /// binary array.
  std::string_view binary_value(int64_t _i) const;

  /// Index _i of a dictionary array (any integer index type).
  int64_t dict_index(int64_t _i) const;

  /// A view of rows [_offset, _offset + _length) sharing the buffers.
  ArrayPtr slice(int64_t _offset, int64_t _length) const;

  /// Checks every buffer size, offset and dictionary index against the
  /// layout of the type; throws columnar::Error on the first inconsistency.
  void validate() const;

 private:
  TypePtr type_;
  int64_t length_;
  int64_t null_count_;
  int64_t offset_;
  std::vector<BufferPtr> buffers_;
  std::vector<ArrayPtr> children_;
  ArrayPtr dictionary_;
};

/// A sequence of arrays of the same type, read as one column.
class ChunkedArray {
 public:
  ChunkedArray(std::vector<ArrayPtr> _chunks, TypePtr _type = nullptr);

  const TypePtr& type() const { return type_; }
  int64_t length() const { return length_; }
  int64_t null_count() const;
  int num_chunks() const { return static_cast<int>(chunks_.size()); }
  const ArrayPtr& chunk(int _i) const {
    return chunks_.at(static_cast<size_t>(_i));
  }
  const std::vector<ArrayPtr>& chunks() const { return chunks_; }

 private:
  std::vector<ArrayPtr> chunks_;
  TypePtr type_;
  int64_t length_ = 0;
};

using ChunkedArrayPtr = std::shared_ptr<const ChunkedArray>;

/// Columns of equal length that follow a schema: one batch of a stream.
class RecordBatch {
 public:
  RecordBatch(SchemaPtr _schema, int64_t _num_rows,
              std::vector<ArrayPtr> _columns)
      : schema_(std::move(_schema)),
        num_rows_(_num_rows),
        columns_(std::move(_columns)) {}

  const SchemaPtr& schema() const { return schema_; }
  int64_t num_rows() const { return num_rows_; }
  const std::vector<ArrayPtr>& columns() const { return columns_; }
  const ArrayPtr& column(int _i) const {
    return columns_.at(static_cast<size_t>(_i));
  }

 private:
  SchemaPtr schema_;
  int64_t num_rows_;
  std::vector<ArrayPtr> columns_;
};

using RecordBatchPtr = std::shared_ptr<const RecordBatch>;

/// A schema with one chunked array per field.
class Table {
 public:
  Table(SchemaPtr _schema, std::vector<ChunkedArrayPtr> _columns,
        int64_t _num_rows = -1);

  /// One table of the batches' columns, one chunk per batch.
  static std::shared_ptr<const Table> from_batches(
      SchemaPtr _schema, const std::vector<RecordBatchPtr>& _batches);

  const SchemaPtr& schema() const { return schema_; }
  int64_t num_rows() const { return num_rows_; }
  int num_columns() const { return static_cast<int>(columns_.size()); }
  const ChunkedArrayPtr& column(int _i) const {
    return columns_.at(static_cast<size_t>(_i));
  }
  const std::vector<ChunkedArrayPtr>& columns() const { return columns_; }

  /// The column of the one field of that name; null when absent or not unique.
  ChunkedArrayPtr get_column_by_name(const std::string& _name) const;

 private:
  SchemaPtr schema_;
  std::vector<ChunkedArrayPtr> columns_;
  int64_t num_rows_;
};

using TablePtr = std::shared_ptr<const Table>;

/// Converts an IEEE 754 half-precision number to a double.
double half_to_double(uint16_t _h);

}  // namespace columnar

#endif  // COLUMNAR_ARRAY_HPP_
