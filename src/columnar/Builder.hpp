/*
 * Collects values one at a time and turns them into immutable Arrow arrays. The numeric, boolean
 * and string builders each hold their own buffers and a ValidityBuilder. They write a value or a
 * null at position length_ and raise length_ last, because the writes before it use the old length
 * as the row index. Their finish hands the buffers to a new Array and puts fresh ones in their
 * place, so a builder can go on with the next array.
 */
#ifndef COLUMNAR_BUILDER_HPP_
#define COLUMNAR_BUILDER_HPP_

// Builders of Arrow arrays: validity, numbers, booleans, strings.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "columnar/Array.hpp"

namespace columnar {

/// Grows a validity bitmap; the bitmap is only materialised once a null
/// arrives.
class ValidityBuilder {
 public:
  // Only notes the expected total of rows; memory is taken when the first null arrives.
  void reserve(int64_t _n) { reserved_ = _n; }

  // _index is the row's position in the array; a skipped row would read as valid, because new
  // bitmap bytes start as 0xff.
  void append(bool _valid, int64_t _index) {
    if (!_valid) {
      if (!bitmap_) {
        bitmap_ = std::make_shared<Buffer>();
        // Covers the reserved rows at once: with 1000 rows reserved, a first null at row 10 gives
        // 125 bytes. The fill with ones marks the rows appended before this null as valid.
        bitmap_->resize(bits::bytes_for(std::max(_index + 1, reserved_)));
        std::memset(bitmap_->mutable_data(), 0xff,
                    static_cast<size_t>(bitmap_->size()));
      }
      ++nulls_;
    }
    if (bitmap_) {
      // Doubling avoids a resize for each new byte: with 2 bytes, row 16 needs 3 and gets 4. Only
      // the added bytes are filled, so earlier nulls stay.
      if (bits::bytes_for(_index + 1) > bitmap_->size()) {
        const int64_t old = bitmap_->size();
        bitmap_->resize(std::max(bits::bytes_for(_index + 1), old * 2));
        std::memset(bitmap_->mutable_data() + old, 0xff,
                    static_cast<size_t>(bitmap_->size() - old));
      }
      bits::set(bitmap_->mutable_data(), _index, _valid);
    }
  }

  int64_t null_count() const { return nulls_; }

  /// The bitmap (null when no value was null), trimmed to _length bits; resets.
  BufferPtr finish(int64_t _length) {
    BufferPtr b = std::move(bitmap_);
    if (b) b->resize(bits::bytes_for(_length));
    bitmap_ = nullptr;
    nulls_ = 0;
    return b;
  }

 private:
  BufferPtr bitmap_;
  int64_t nulls_ = 0;
  int64_t reserved_ = 0;
};

/// Builds arrays of a fixed-width type from values of the C type T.
template <class T>
class NumericBuilder {
 public:
  explicit NumericBuilder(TypePtr _type) : type_(std::move(_type)) {}

  void reserve(int64_t _n) {
    // Takes room for _n rows beyond the present ones but leaves the buffer's size alone, so grow
    // still extends it row by row.
    values_->reserve_exact((length_ + _n) * static_cast<int64_t>(sizeof(T)));
    validity_.reserve(length_ + _n);
  }

  void append(T _v) {
    grow();
    reinterpret_cast<T*>(values_->mutable_data())[length_] = _v;
    validity_.append(true, length_);
    ++length_;
  }

  void append_null() {
    grow();
    // The slot of a null is written too, since resize leaves new bytes uninitialised.
    reinterpret_cast<T*>(values_->mutable_data())[length_] = T{};
    validity_.append(false, length_);
    ++length_;
  }

  int64_t length() const { return length_; }

  /// Finishes the array and resets the builder.
  ArrayPtr finish() {
    values_->resize(length_ * static_cast<int64_t>(sizeof(T)));
    // Read before validity_.finish, which sets the count back to 0.
    const int64_t nulls = validity_.null_count();
    auto validity = validity_.finish(length_);
    auto a = std::make_shared<const Array>(
        type_, length_, nulls, std::vector<BufferPtr>{validity, values_});
    // The finished array shares the old buffer, so further values need a new one or they would
    // change that array.
    values_ = std::make_shared<Buffer>();
    length_ = 0;
    return a;
  }

 private:
  void grow() {
    const int64_t need = (length_ + 1) * static_cast<int64_t>(sizeof(T));
    if (need > values_->size()) values_->resize(need);
  }

  TypePtr type_;
  BufferPtr values_ = std::make_shared<Buffer>();
  ValidityBuilder validity_;
  int64_t length_ = 0;
};

/// Builds boolean arrays.
class BooleanBuilder {
 public:
  BooleanBuilder() = default;

  void reserve(int64_t _n) {
    values_->reserve_exact(bits::bytes_for(length_ + _n));
    validity_.reserve(length_ + _n);
  }

  void append(bool _v) {
    grow();
    bits::set(values_->mutable_data(), length_, _v);
    validity_.append(true, length_);
    ++length_;
  }

  void append_null() {
    grow();
    bits::set(values_->mutable_data(), length_, false);
    validity_.append(false, length_);
    ++length_;
  }

  int64_t length() const { return length_; }

  ArrayPtr finish() {
    values_->resize(bits::bytes_for(length_));
    const int64_t nulls = validity_.null_count();
    auto validity = validity_.finish(length_);
    auto a = std::make_shared<const Array>(
        boolean(), length_, nulls, std::vector<BufferPtr>{validity, values_});
    values_ = std::make_shared<Buffer>();
    length_ = 0;
    return a;
  }

 private:
  void grow() {
    // A new byte is needed once per 8 rows: at length_ 8, bytes_for(9) is 2. It is zeroed because
    // bits::set changes one bit and keeps the other seven.
    const int64_t need = bits::bytes_for(length_ + 1);
    if (need > values_->size()) {
      const int64_t old = values_->size();
      values_->resize(need);
      std::memset(values_->mutable_data() + old, 0,
                  static_cast<size_t>(need - old));
    }
  }

  BufferPtr values_ = std::make_shared<Buffer>();
  ValidityBuilder validity_;
  int64_t length_ = 0;
};

/// Builds utf8 (or binary) arrays with 32-bit offsets.
class StringBuilder {
 public:
  explicit StringBuilder(TypePtr _type = utf8()) : type_(std::move(_type)) {
    // Offsets have one entry more than there are rows, so an empty array still holds a single 0.
    offsets_->resize(sizeof(int32_t));
    reinterpret_cast<int32_t*>(offsets_->mutable_data())[0] = 0;
  }

  void reserve(int64_t _n) {
    offsets_->reserve_exact((length_ + _n + 1) *
                            static_cast<int64_t>(sizeof(int32_t)));
    validity_.reserve(length_ + _n);
  }

  void reserve_data(int64_t _bytes) {
    data_->reserve_exact(data_->size() + _bytes);
  }

  void append(std::string_view _s) {
    const int64_t pos = data_->size();
    // The end position must fit a signed 32-bit offset: at 2147483640 bytes, 8 more throw.
    // Checking before any write leaves the builder unchanged.
    if (pos + static_cast<int64_t>(_s.size()) >
        std::numeric_limits<int32_t>::max()) {
      throw Error(
          "Capacity error: string array cannot contain more than 2147483646 "
          "bytes, have " +
          std::to_string(pos + static_cast<int64_t>(_s.size())));
    }
    data_->resize(pos + static_cast<int64_t>(_s.size()));
    if (!_s.empty())
      std::memcpy(data_->mutable_data() + pos, _s.data(), _s.size());
    push_offset(static_cast<int32_t>(data_->size()));
    validity_.append(true, length_);
    ++length_;
  }

  void append_null() {
    // A null repeats the last end offset and adds no bytes: "ab", null, "c" gives the offsets 0,
    // 2, 2, 3.
    push_offset(static_cast<int32_t>(data_->size()));
    validity_.append(false, length_);
    ++length_;
  }

  int64_t length() const { return length_; }

  ArrayPtr finish() {
    const int64_t nulls = validity_.null_count();
    auto validity = validity_.finish(length_);
    offsets_->resize((length_ + 1) * static_cast<int64_t>(sizeof(int32_t)));
    auto a = std::make_shared<const Array>(
        type_, length_, nulls,
        std::vector<BufferPtr>{validity, offsets_, data_});
    offsets_ = std::make_shared<Buffer>();
    offsets_->resize(sizeof(int32_t));
    reinterpret_cast<int32_t*>(offsets_->mutable_data())[0] = 0;
    data_ = std::make_shared<Buffer>();
    length_ = 0;
    return a;
  }

 private:
  void push_offset(int32_t _o) {
    // Entry length_ + 1 is the end of the row being added, hence room for length_ + 2 entries.
    // Call this before length_ is raised.
    const int64_t need = (length_ + 2) * static_cast<int64_t>(sizeof(int32_t));
    if (need > offsets_->size()) offsets_->resize(need);
    reinterpret_cast<int32_t*>(offsets_->mutable_data())[length_ + 1] = _o;
  }

  TypePtr type_;
  BufferPtr offsets_ = std::make_shared<Buffer>();
  BufferPtr data_ = std::make_shared<Buffer>();
  ValidityBuilder validity_;
  int64_t length_ = 0;
};

using DoubleBuilder = NumericBuilder<double>;
using Int64Builder = NumericBuilder<int64_t>;
using Int32Builder = NumericBuilder<int32_t>;

}  // namespace columnar

#endif  // COLUMNAR_BUILDER_HPP_
