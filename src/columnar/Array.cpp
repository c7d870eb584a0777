// Immutable Arrow arrays, chunked arrays, record batches and tables, and the
// checks that their buffers fit.

#include "columnar/Array.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace columnar {

namespace {

// The checks below report every mismatch through this throw. Because it never returns, the code
// after a failed check may rely on the condition it tested.
[[noreturn]] void fail(const std::string& _msg) { throw Error(_msg); }

// A missing buffer and one without data both count as 0 bytes, so callers can compare sizes
// without testing for null first.
int64_t buffer_size(const Array& _a, size_t _i) {
  const Buffer* b = _a.buffer(_i);
  return (b == nullptr || b->data() == nullptr) ? 0 : b->size();
}

/// rows + offset must fit the given bytes for the given element width (in
/// bits).
void check_fits(const Array& _a, size_t _i, int64_t _bits_per_value,
                const char* _what) {
  // The offset counts as well, because an array may be a window into larger buffers. With offset 3
  // and length 10, int32 values need 13 * 32 bits: 52 bytes hold 13 values and pass, 51 bytes hold
  // only 12 and fail.
  const int64_t rows = _a.offset() + _a.length();
  // With no rows to reach, an absent or empty buffer is fine.
  if (rows == 0) return;
  const int64_t have = buffer_size(_a, _i);
  // Compare in bits while avoiding overflow: have <= 2^60 in practice.
  const int64_t max_rows = (have > std::numeric_limits<int64_t>::max() / 8
                                ? std::numeric_limits<int64_t>::max()
                                : have * 8) /
                           _bits_per_value;
  if (rows > max_rows) {
    fail(std::string("Buffer of ") + _what + " too small for " +
         std::to_string(rows) + " values of type " + _a.type()->to_string() +
         ".");
  }
}

// Checks the offsets of variable-length values, where value i spans off[i] to off[i + 1]. Offsets
// 0, 3, 3, 7 describe three values of lengths 3, 0 and 4 and need at least 7 bytes or child rows.
template <class O>
void check_offsets(const Array& _a, size_t _offsets_buffer,
                   int64_t _child_or_data_length, const char* _what) {
  const int64_t n = _a.length();
  if (n == 0) return;
  const int64_t have = buffer_size(_a, _offsets_buffer);
  // n values need n + 1 offsets, the last one being the end of the last value. This has to hold
  // before the pointer below is read.
  const int64_t need_entries = _a.offset() + n + 1;
  if (have / static_cast<int64_t>(sizeof(O)) < need_entries) {
    fail(std::string("Offsets buffer too small in array of type ") +
         _a.type()->to_string() + ".");
  }
  const O* off =
      reinterpret_cast<const O*>(_a.buffer(_offsets_buffer)->data()) +
      _a.offset();
  if (off[0] < 0)
    fail(std::string("Negative offset in array of type ") +
         _a.type()->to_string() + ".");
  for (int64_t i = 0; i < n; ++i) {
    if (off[i + 1] < off[i]) {
      fail(std::string("Offsets are not ascending in array of type ") +
           _a.type()->to_string() + ".");
    }
  }
  // Since the offsets start at 0 or above and never descend, checking the last one bounds all of
  // them.
  if (static_cast<int64_t>(off[n]) > _child_or_data_length) {
    fail(std::string("Offset beyond the end of the ") + _what +
         " in array of type " + _a.type()->to_string() + ".");
  }
}

// The validity bitmap is optional. Without one, an array may only be free of nulls or null
// throughout, because a count in between wouldn't say which rows are null; slice relies on the
// same rule.
void check_validity(const Array& _a) {
  if (_a.null_count() < 0 || _a.null_count() > _a.length()) {
    fail("Null count " + std::to_string(_a.null_count()) +
         " out of range for length " + std::to_string(_a.length()) + ".");
  }
  if (buffer_size(_a, 0) > 0) {
    check_fits(_a, 0, 1, "validity bits");
  } else if (_a.null_count() != 0 && _a.null_count() != _a.length() &&
             _a.type()->id() != TypeId::NA) {
    fail("Array of type " + _a.type()->to_string() +
         " has nulls but no validity bitmap.");
  }
}

}  // namespace

// Returns a view into the array's own buffer without copying, so it must not outlive that buffer.
// Neither _i nor the offsets are checked here: validate has to have passed and _i must be below
// the length. With offsets 0, 3, 7 and offset_ 1, index 0 gives the 4 bytes from 3 up to 7.
std::string_view Array::binary_value(int64_t _i) const {
  switch (type_->id()) {
    case TypeId::STRING:
    case TypeId::BINARY: {
      const auto* data = reinterpret_cast<const char*>(buffers_[2]->data());
      const auto* off =
          reinterpret_cast<const int32_t*>(buffers_[1]->data()) + offset_;
      return std::string_view(data + off[_i],
                              static_cast<size_t>(off[_i + 1] - off[_i]));
    }
    case TypeId::LARGE_STRING:
    case TypeId::LARGE_BINARY: {
      const auto* data = reinterpret_cast<const char*>(buffers_[2]->data());
      const auto* off =
          reinterpret_cast<const int64_t*>(buffers_[1]->data()) + offset_;
      return std::string_view(data + off[_i],
                              static_cast<size_t>(off[_i + 1] - off[_i]));
    }
    default: {
      const auto* data = reinterpret_cast<const char*>(buffers_[1]->data());
      // Fixed-width values have no offsets buffer, so the position is computed: with width 16,
      // offset_ 2 and index 1 the value starts at byte 48.
      const int64_t w = type_->fixed_width();
      return std::string_view(data + (offset_ + _i) * w,
                              static_cast<size_t>(w));
    }
  }
}

// Widens an index of any integer type to int64_t. A result of -1 stands for an index that can't be
// used, and validate refuses it along with other negative ones.
int64_t Array::dict_index(int64_t _i) const {
  const uint8_t* d = buffers_[1]->data();
  const int64_t j = offset_ + _i;
  switch (type_->index_type_->id()) {
    case TypeId::INT8:
      return reinterpret_cast<const int8_t*>(d)[j];
    case TypeId::UINT8:
      return reinterpret_cast<const uint8_t*>(d)[j];
    case TypeId::INT16:
      return reinterpret_cast<const int16_t*>(d)[j];
    case TypeId::UINT16:
      return reinterpret_cast<const uint16_t*>(d)[j];
    case TypeId::INT32:
      return reinterpret_cast<const int32_t*>(d)[j];
    case TypeId::UINT32:
      return reinterpret_cast<const uint32_t*>(d)[j];
    case TypeId::INT64:
      return reinterpret_cast<const int64_t*>(d)[j];
    case TypeId::UINT64: {
      const uint64_t v = reinterpret_cast<const uint64_t*>(d)[j];
      // Values above the int64_t maximum don't fit the return type. Returning -1 makes them fail
      // the range check in validate.
      return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? -1
                 : static_cast<int64_t>(v);
    }
    default:
      return -1;
  }
}

// Makes a new window over the same buffers, children and dictionary; no values are copied. On an
// array with offset 4 and length 10, slice(2, 3) covers rows 2 to 4 and has offset 6. Only the
// null count has to be worked out anew.
ArrayPtr Array::slice(int64_t _offset, int64_t _length) const {
  if (_offset < 0 || _length < 0 || _offset + _length > length_)
    fail("Slice out of range.");
  int64_t nulls = 0;
  if (null_count_ == 0) {
    nulls = 0;
  } else if (type_->id() == TypeId::NA) {
    nulls = _length;
  } else {
    const Buffer* v = buffer(0);
    if (v == nullptr || v->size() == 0) {
      // Without a bitmap the nulls are all or none, so the slice follows the whole array.
      nulls = (null_count_ == length_) ? _length : 0;
    } else {
      // Counts the cleared bits within the slice, which takes time proportional to its length. The
      // bitmap isn't shifted, so both offsets are added.
      for (int64_t i = 0; i < _length; ++i)
        nulls += !bits::get(v->data(), offset_ + _offset + i);
    }
  }
  // Children keep their own offsets: the parent's offset applies to them.
  return std::make_shared<const Array>(type_, _length, nulls, buffers_,
                                       children_, dictionary_,
                                       offset_ + _offset);
}

// Throws at the first mismatch and returns normally if the layout fits. The order within each case
// matters: the buffers must be known to exist before their sizes are checked, and the sizes before
// any offset or index is read from them.
void Array::validate() const {
  if (length_ < 0) fail("Negative array length.");
  if (offset_ < 0) fail("Negative array offset.");
  const TypeId id = type_->id();
  auto need_buffers = [&](size_t _n) {
    if (buffers_.size() < _n) {
      fail("Array of type " + type_->to_string() + " has " +
           std::to_string(buffers_.size()) + " buffers, expected " +
           std::to_string(_n) + ".");
    }
    // Starts at 1 because buffer 0 is the validity bitmap, which may be null.
    for (size_t i = 1; i < _n; ++i) {
      if (!buffers_[i])
        fail("Array of type " + type_->to_string() + " lacks a buffer.");
    }
  };
  auto need_children = [&](size_t _n) {
    if (children_.size() != _n)
      fail("Array of type " + type_->to_string() +
           " has the wrong number of children.");
  };
  switch (id) {
    case TypeId::NA:
      // Null arrays need no buffers. A count of 0 is accepted beside the full length.
      if (null_count_ != length_ && null_count_ != 0)
        fail("Null array with a wrong null count.");
      return;
    case TypeId::BOOL:
      need_buffers(2);
      check_validity(*this);
      check_fits(*this, 1, 1, "values");
      return;
    case TypeId::STRING:
    case TypeId::BINARY:
      need_buffers(3);
      check_validity(*this);
      check_offsets<int32_t>(*this, 1, buffer_size(*this, 2), "data");
      return;
    case TypeId::LARGE_STRING:
    case TypeId::LARGE_BINARY:
      need_buffers(3);
      check_validity(*this);
      check_offsets<int64_t>(*this, 1, buffer_size(*this, 2), "data");
      return;
    case TypeId::DICTIONARY: {
      need_buffers(2);
      check_validity(*this);
      if (!type_->index_type_ || !type_->index_type_->is_integer())
        fail("Dictionary index type is not an integer type.");
      if (!dictionary_) fail("Dictionary-encoded array without dictionary.");
      // Must come before the loop below, which reads every index that isn't null.
      check_fits(*this, 1, type_->index_type_->fixed_width() * 8, "indices");
      const int64_t dict_len = dictionary_->length();
      for (int64_t i = 0; i < length_; ++i) {
        // The index stored under a null has no meaning and may be out of range.
        if (is_null(i)) continue;
        const int64_t k = dict_index(i);
        if (k < 0 || k >= dict_len) {
          fail("Dictionary index " + std::to_string(k) +
               " out of range for a dictionary of " + std::to_string(dict_len) +
               " values.");
        }
      }
      return;
    }
    case TypeId::LIST:
    case TypeId::MAP:
      need_buffers(2);
      need_children(1);
      check_validity(*this);
      // Here the offsets count rows of the child, so they are bounded by its length instead of a
      // number of bytes.
      check_offsets<int32_t>(*this, 1, children_[0]->length(), "child array");
      children_[0]->validate();
      return;
    case TypeId::LARGE_LIST:
      need_buffers(2);
      need_children(1);
      check_validity(*this);
      check_offsets<int64_t>(*this, 1, children_[0]->length(), "child array");
      children_[0]->validate();
      return;
    case TypeId::FIXED_SIZE_LIST: {
      need_buffers(1);
      need_children(1);
      check_validity(*this);
      const int64_t size = type_->list_size_;
      if (size < 0) fail("Negative list size.");
      // Dividing the child's length avoids the overflow that multiplying the rows by the list size
      // could cause. A child of 10 rows holds 3 lists of size 3. A size of 0 needs no child rows
      // and is kept away from the division.
      if (size > 0 && (offset_ + length_) > children_[0]->length() / size) {
        fail("Child array too short for a fixed-size list.");
      }
      children_[0]->validate();
      return;
    }
    case TypeId::STRUCT:
      need_buffers(1);
      need_children(type_->children_.size());
      check_validity(*this);
      for (const auto& c : children_) {
        if (c->length() < offset_ + length_ && c->offset() == 0)
          fail("Struct child array too short.");
        c->validate();
      }
      return;
    case TypeId::SPARSE_UNION:
    case TypeId::DENSE_UNION:
    case TypeId::RUN_END_ENCODED:
      // Kept only to be refused by name; their values are never read.
      for (const auto& c : children_) c->validate();
      return;
    default: {
      const int32_t w = type_->fixed_width();
      // Refuses types without a fixed width, and has to come before check_fits, which divides by
      // the width.
      if (w <= 0) fail("Unknown layout of type " + type_->to_string() + ".");
      need_buffers(2);
      check_validity(*this);
      check_fits(*this, 1, static_cast<int64_t>(w) * 8, "values");
      return;
    }
  }
}

ChunkedArray::ChunkedArray(std::vector<ArrayPtr> _chunks, TypePtr _type)
    : chunks_(std::move(_chunks)), type_(std::move(_type)) {
  if (!type_) {
    if (chunks_.empty())
      throw Error("A chunked array without chunks needs a type.");
    // Reads the members, not the parameters, which have been moved from by now. The first chunk
    // stands for the type of them all.
    type_ = chunks_[0]->type();
  }
  for (const auto& c : chunks_) length_ += c->length();
}

int64_t ChunkedArray::null_count() const {
  int64_t n = 0;
  for (const auto& c : chunks_) n += c->null_count();
  return n;
}

Table::Table(SchemaPtr _schema, std::vector<ChunkedArrayPtr> _columns,
             int64_t _num_rows)
    : schema_(std::move(_schema)),
      columns_(std::move(_columns)),
      num_rows_(_num_rows) {
  // A negative count means that the first column decides. Passing the count explicitly lets a
  // table without columns still have rows.
  if (num_rows_ < 0) num_rows_ = columns_.empty() ? 0 : columns_[0]->length();
}

// Turns batches of rows into columns with one chunk per batch, sharing the arrays. Two batches of
// 100 and 50 rows give columns of two chunks and length 150. Each batch must have a column for
// every field of the schema.
std::shared_ptr<const Table> Table::from_batches(
    SchemaPtr _schema, const std::vector<RecordBatchPtr>& _batches) {
  std::vector<ChunkedArrayPtr> cols;
  int64_t rows = 0;
  for (const auto& b : _batches) rows += b->num_rows();
  for (int i = 0; i < _schema->num_fields(); ++i) {
    std::vector<ArrayPtr> chunks;
    for (const auto& b : _batches) chunks.push_back(b->column(i));
    // The type comes from the schema so that a column without chunks, as an empty list of batches
    // gives, still has one.
    cols.push_back(std::make_shared<const ChunkedArray>(
        std::move(chunks), _schema->field(i)->type()));
  }
  // The schema may be moved only here, after the loop has read its fields.
  return std::make_shared<const Table>(std::move(_schema), std::move(cols),
                                       rows);
}

// Returns null for an unknown name, and also for a field of the schema that has no column in this
// table.
ChunkedArrayPtr Table::get_column_by_name(const std::string& _name) const {
  const int i = schema_->get_field_index(_name);
  if (i < 0 || i >= static_cast<int>(columns_.size())) return nullptr;
  return columns_[static_cast<size_t>(i)];
}

// Decodes an IEEE 754 half: 1 sign bit, 5 exponent bits, 10 mantissa bits. Every finite half is
// exact as a double. 0xC000 has exponent 16 and mantissa 0, so 1024 * 2^-9 = 2, and the sign makes
// it -2.
double half_to_double(uint16_t _h) {
  const int sign = (_h >> 15) & 1;
  const int exp = (_h >> 10) & 0x1f;
  const int mant = _h & 0x3ff;
  double v = 0.0;
  if (exp == 0) {
    // Zero and subnormals have no implicit leading bit; the smallest, 0x0001, is 2^-24.
    v = std::ldexp(static_cast<double>(mant), -24);
  } else if (exp == 31) {
    v = mant == 0 ? std::numeric_limits<double>::infinity()
                  : std::numeric_limits<double>::quiet_NaN();
  } else {
    // 0x400 restores the implicit leading bit. The 25 is the exponent bias of 15 plus the 10
    // mantissa bits, which are taken as an integer here: 0x3C00 gives 1024 * 2^-10 = 1.
    v = std::ldexp(static_cast<double>(mant | 0x400), exp - 25);
  }
  // Negating at the end keeps the sign of zero, so 0x8000 becomes -0.0, and covers infinity as
  // well.
  return sign ? -v : v;
}

}  // namespace columnar
