#ifndef COLUMNAR_PARQUET_CHUNKBUILDERS_HPP_
#define COLUMNAR_PARQUET_CHUNKBUILDERS_HPP_

// Reading Parquet: the builders that turn the decoded pages of one column
// chunk into an Arrow array, with its validity bitmap from the definition
// levels; the dictionary builder keeps a dictionary-encoded chunk encoded.
// Included by the reader only.

#include "columnar/parquet/PageValues.hpp"

namespace columnar::parquet::detail {

class ChunkBuilder {
 public:
  ChunkBuilder(const Column& _c) : c_(_c), width_(_c.type->fixed_width()) {
    const TypeId id = _c.type->id();
    is_string_ = id == TypeId::STRING || id == TypeId::BINARY;
    is_bool_ = id == TypeId::BOOL;
    offsets_->resize(4);
    std::memset(offsets_->mutable_data(), 0, 4);
  }

  /// Room for the rows of the whole chunk.
  void reserve(int64_t _rows) { grow(_rows); }

  /// Room for _bytes of texts, made when the first page of texts comes
  /// (a chunk that stays dictionary-encoded takes none).
  void reserve_text(int64_t _bytes) { text_room_ = _bytes; }

  /// Appends one page: its definition levels and its non-null values.
  void append(const std::vector<uint32_t>& _defs, const Plain& _v) {
    const auto n = static_cast<int64_t>(_defs.size());
    const int64_t at = rows_;
    grow(at + n);
    if (append_whole(_defs, _v)) return;
    size_t k = 0;
    const TypeId id = c_.type->id();
    for (int64_t i = 0; i < n; ++i) {
      const bool present =
          static_cast<int>(_defs[static_cast<size_t>(i)]) == c_.max_def;
      const int64_t row = at + i;
      if (!present) {
        ensure_validity();
        bits::set(validity_->mutable_data(), row, false);
        ++nulls_;
        if (is_string_) push_offset(row);
        continue;
      }
      if (validity_) bits::set(validity_->mutable_data(), row, true);
      if (k >= value_count(_v)) corrupt("fewer values than definition levels");
      put_value(id, row, _v, k++);
    }
    if (k != value_count(_v)) corrupt("more values than definition levels");
    rows_ += n;
  }

  int64_t rows() const { return rows_; }

  /// Whether pages of plain texts can be decompressed straight into the
  /// chunk's room for texts (text_room(), then append_texts_in_room()).
  bool takes_plain_texts() const {
    return is_string_ && c_.decimal_scale < 0 &&
           c_.physical == format::BYTE_ARRAY;
  }

  /// Room for _bytes past the texts so far, written by the caller before
  /// append_texts_in_room() reads it.
  uint8_t* text_room(int64_t _bytes) {
    if (text_room_ > 0) {
      data_->reserve_exact(text_room_);
      text_room_ = 0;
    }
    const int64_t end = data_->size();
    data_->resize(end + _bytes);
    data_->resize(end);
    return data_->mutable_data() + end;
  }

  /// Appends a page of _n plain texts without nulls that lies in the room
  /// text_room() gave, from _values on: each text, a 4-byte length and its
  /// bytes, is moved down over the lengths before it.
  void append_texts_in_room(int64_t _n, const uint8_t* _values, size_t _size) {
    const int64_t n = _n;
    grow(rows_ + n);
    uint8_t* const base = data_->mutable_data();
    int64_t end = data_->size();
    if (end + static_cast<int64_t>(_size) >
        std::numeric_limits<int32_t>::max()) {
      bad("Column '" + c_.name +
          "' holds more than 2 GiB of text in one row group.");
    }
    auto* offsets = reinterpret_cast<int32_t*>(offsets_->mutable_data());
    const uint8_t* src = _values;
    const uint8_t* const limit = _values + _size;
    for (int64_t i = 0; i < n; ++i) {
      uint32_t len = 0;
      if (limit - src < 4) corrupt("plain values run past the end of the page");
      std::memcpy(&len, src, 4);
      src += 4;
      if (len > static_cast<size_t>(limit - src))
        corrupt("value runs past the end of its page");
      move_text(base + end, src, len);
      src += len;
      end += len;
      offsets[rows_ + i + 1] = static_cast<int32_t>(end);
    }
    data_->resize(end);
    rows_ += n;
  }

  ArrayPtr finish() {
    BufferPtr validity = nulls_ > 0 ? validity_ : nullptr;
    if (validity) validity->resize(bits::bytes_for(rows_));
    if (is_string_) {
      offsets_->resize((rows_ + 1) * 4);
      // The texts were given room for the decoded pages at most.
      data_->shrink_to_fit();
      return std::make_shared<const Array>(
          c_.type, rows_, nulls_,
          std::vector<BufferPtr>{validity, offsets_, data_});
    }
    values_->resize(is_bool_ ? bits::bytes_for(rows_) : rows_ * width_);
    return std::make_shared<const Array>(
        c_.type, rows_, nulls_, std::vector<BufferPtr>{validity, values_});
  }

 private:
  /// A page without nulls whose values are stored as they were decoded:
  /// copied at once. The validity bits of new rows are set already.
  bool append_whole(const std::vector<uint32_t>& _defs, const Plain& _v) {
    if (c_.decimal_scale >= 0 || is_bool_) return false;
    const auto n = static_cast<int64_t>(_defs.size());
    if (is_string_) return append_texts(_defs, _v);
    const void* src = nullptr;
    size_t count = 0;
    size_t width = 0;
    switch (c_.type->id()) {
      case TypeId::DOUBLE:
        src = _v.f64.data(), count = _v.f64.size(), width = 8;
        break;
      case TypeId::FLOAT:
        src = _v.f32.data(), count = _v.f32.size(), width = 4;
        break;
      case TypeId::INT32:
      case TypeId::UINT32:
      case TypeId::DATE32:
      case TypeId::TIME32:
        src = _v.i32.data(), count = _v.i32.size(), width = 4;
        break;
      case TypeId::INT64:
      case TypeId::UINT64:
      case TypeId::TIME64:
      case TypeId::TIMESTAMP:
        if (c_.physical != format::INT64) return false;
        src = _v.i64.data(), count = _v.i64.size(), width = 8;
        break;
      default:
        return false;
    }
    if (static_cast<int64_t>(count) != n || value_count(_v) != count ||
        width_ != static_cast<int64_t>(width))
      return false;
    for (const uint32_t d : _defs) {
      if (static_cast<int>(d) != c_.max_def) return false;
    }
    if (n > 0)
      std::memcpy(values_->mutable_data() + rows_ * width_, src,
                  static_cast<size_t>(n) * width);
    rows_ += n;
    return true;
  }

  /// A page of texts without nulls: their bytes in one piece of room.
  bool append_texts(const std::vector<uint32_t>& _defs, const Plain& _v) {
    const auto n = static_cast<int64_t>(_defs.size());
    if (static_cast<int64_t>(_v.s.size()) != n ||
        value_count(_v) != _v.s.size())
      return false;
    // As many values as rows: every row holds one (the values are those of
    // the rows at the full definition level), unless the levels say else.
    if (!all_defined(_defs)) return false;
    if (text_room_ > 0) {
      data_->reserve_exact(text_room_);
      text_room_ = 0;
    }
    int64_t end = data_->size();
    int64_t total = end;
    for (const auto& t : _v.s) total += static_cast<int64_t>(t.size());
    if (total > std::numeric_limits<int32_t>::max()) {
      bad("Column '" + c_.name +
          "' holds more than 2 GiB of text in one row group.");
    }
    data_->resize(total);
    uint8_t* out = data_->mutable_data();
    auto* offsets = reinterpret_cast<int32_t*>(offsets_->mutable_data());
    for (int64_t i = 0; i < n; ++i) {
      const auto& t = _v.s[static_cast<size_t>(i)];
      move_text(out + end, t.data(), t.size());
      end += static_cast<int64_t>(t.size());
      offsets[rows_ + i + 1] = static_cast<int32_t>(end);
    }
    rows_ += n;
    return true;
  }

  /// Copies a text, also down over itself (_to <= _from); short ones
  /// without a call (both words are loaded before either is stored).
  static void move_text(uint8_t* _to, const void* _from, size_t _n) {
    if (_n >= 8 && _n <= 16) {
      uint64_t a = 0;
      uint64_t b = 0;
      std::memcpy(&a, _from, 8);
      std::memcpy(&b, static_cast<const char*>(_from) + _n - 8, 8);
      std::memcpy(_to, &a, 8);
      std::memcpy(_to + _n - 8, &b, 8);
    } else if (_n > 0) {
      std::memmove(_to, _from, _n);
    }
  }

  /// Whether every level is the full one; checked word by word.
  bool all_defined(const std::vector<uint32_t>& _defs) const {
    const auto full = static_cast<uint32_t>(c_.max_def);
    uint32_t differ = 0;
    for (const uint32_t d : _defs) differ |= d ^ full;
    return differ == 0;
  }

  static size_t value_count(const Plain& _v) {
    return std::max({_v.i32.size(), _v.i64.size(), _v.f32.size(), _v.f64.size(),
                     _v.b.size(), _v.s.size()});
  }

  void ensure_validity() {
    if (validity_) return;
    validity_ = std::make_shared<Buffer>();
    validity_->resize(std::max<int64_t>(bits::bytes_for(capacity_), 1));
    std::memset(validity_->mutable_data(), 0xff,
                static_cast<size_t>(validity_->size()));
  }

  void grow(int64_t _rows) {
    if (_rows <= capacity_) return;
    int64_t cap = std::max<int64_t>(_rows, capacity_ * 2);
    if (validity_) {
      const int64_t old = validity_->size();
      validity_->resize(bits::bytes_for(cap));
      std::memset(validity_->mutable_data() + old, 0xff,
                  static_cast<size_t>(validity_->size() - old));
    }
    if (is_string_) {
      offsets_->resize((cap + 1) * 4);
    } else if (is_bool_) {
      const int64_t old = values_->size();
      values_->resize(bits::bytes_for(cap));
      std::memset(values_->mutable_data() + old, 0,
                  static_cast<size_t>(values_->size() - old));
    } else {
      const int64_t old = values_->size();
      values_->resize(cap * width_);
      std::memset(values_->mutable_data() + old, 0,
                  static_cast<size_t>(values_->size() - old));
    }
    capacity_ = cap;
  }

  void push_offset(int64_t _row) {
    const int64_t end = data_->size();
    if (end > std::numeric_limits<int32_t>::max()) {
      bad("Column '" + c_.name +
          "' holds more than 2 GiB of text in one row group.");
    }
    reinterpret_cast<int32_t*>(offsets_->mutable_data())[_row + 1] =
        static_cast<int32_t>(end);
  }

  template <class T>
  void set(int64_t _row, T _v) {
    std::memcpy(
        values_->mutable_data() + _row * static_cast<int64_t>(sizeof(T)), &_v,
        sizeof(T));
  }

  void put_value(TypeId _id, int64_t _row, const Plain& _v, size_t _k) {
    if (c_.decimal_scale >= 0) {
      double d = 0.0;
      switch (c_.physical) {
        case format::INT32:
          d = static_cast<double>(at(_v.i32, _k));
          break;
        case format::INT64:
          d = static_cast<double>(at(_v.i64, _k));
          break;
        default:
          d = be_integer(at(_v.s, _k));
          break;
      }
      set<double>(_row, d / pow10(c_.decimal_scale));
      return;
    }
    switch (_id) {
      case TypeId::BOOL:
        if (at(_v.b, _k)) bits::set(values_->mutable_data(), _row, true);
        return;
      case TypeId::INT8:
        set<int8_t>(_row, static_cast<int8_t>(at(_v.i32, _k)));
        return;
      case TypeId::UINT8:
        set<uint8_t>(_row, static_cast<uint8_t>(at(_v.i32, _k)));
        return;
      case TypeId::INT16:
        set<int16_t>(_row, static_cast<int16_t>(at(_v.i32, _k)));
        return;
      case TypeId::UINT16:
        set<uint16_t>(_row, static_cast<uint16_t>(at(_v.i32, _k)));
        return;
      case TypeId::INT32:
      case TypeId::UINT32:
      case TypeId::DATE32:
      case TypeId::TIME32:
        set<int32_t>(_row, at(_v.i32, _k));
        return;
      case TypeId::FLOAT:
        set<float>(_row, at(_v.f32, _k));
        return;
      case TypeId::DOUBLE:
        set<double>(_row, at(_v.f64, _k));
        return;
      case TypeId::TIMESTAMP:
        if (c_.physical == format::INT96) {
          const std::string_view b = at(_v.s, _k);
          int64_t nanos = 0;
          int32_t day = 0;
          std::memcpy(&nanos, b.data(), 8);
          std::memcpy(&day, b.data() + 8, 4);
          const int64_t days = static_cast<int64_t>(day) - 2440588;
          set<int64_t>(_row,
                       static_cast<int64_t>(static_cast<uint64_t>(days) *
                                                86400000000000ULL +
                                            static_cast<uint64_t>(nanos)));
          return;
        }
        set<int64_t>(_row, at(_v.i64, _k));
        return;
      case TypeId::INT64:
      case TypeId::UINT64:
      case TypeId::TIME64:
        set<int64_t>(_row, at(_v.i64, _k));
        return;
      case TypeId::STRING:
      case TypeId::BINARY: {
        const std::string_view s = at(_v.s, _k);
        const int64_t pos = data_->size();
        data_->resize(pos + static_cast<int64_t>(s.size()));
        if (!s.empty())
          std::memcpy(data_->mutable_data() + pos, s.data(), s.size());
        push_offset(_row);
        return;
      }
      default: {
        // Fixed-size binary and half floats.
        const std::string_view s = at(_v.s, _k);
        if (static_cast<int64_t>(s.size()) != width_)
          corrupt("fixed-length value of the wrong length");
        if (width_ > 0)
          std::memcpy(values_->mutable_data() + _row * width_, s.data(),
                      s.size());
        return;
      }
    }
  }

  template <class T>
  static const T& at(const std::vector<T>& _v, size_t _k) {
    if (_k >= _v.size()) corrupt("values of the wrong physical type");
    return _v[_k];
  }

  const Column& c_;
  int64_t width_;
  bool is_string_ = false;
  bool is_bool_ = false;
  int64_t rows_ = 0;
  int64_t capacity_ = 0;
  int64_t nulls_ = 0;
  BufferPtr validity_;
  BufferPtr values_ = std::make_shared<Buffer>();
  BufferPtr offsets_ = std::make_shared<Buffer>();
  BufferPtr data_ = std::make_shared<Buffer>();
  int64_t text_room_ = 0;
};

/// Builds a dictionary-encoded array of one column chunk of texts: the
/// rows' indices into the chunk's dictionary, which is copied once. Values
/// of pages that are not dictionary-encoded (a writer that gave up its
/// dictionary within the chunk) are appended to the dictionary as entries
/// of their own, so the rows' values are those of the plain reading.
class DictChunkBuilder {
 public:
  DictChunkBuilder(const Column& _c, const Plain& _dict)
      : c_(_c), dict_size_(_dict.s.size()) {
    offsets_.reserve(_dict.s.size() + 1);
    offsets_.push_back(0);
    for (const auto& v : _dict.s) add_entry(v);
  }

  int64_t rows() const { return rows_; }

  /// Appends a page of dictionary indices (one per present value).
  void append_indices(const std::vector<uint32_t>& _defs,
                      const std::vector<uint32_t>& _idx) {
    size_t k = 0;
    append(_defs, _idx.size(), [&]() {
      const uint32_t i = _idx[k++];
      if (i >= dict_size_) corrupt("dictionary index out of range");
      return static_cast<int32_t>(i);
    });
  }

  /// Appends a page of values, each a new entry of the dictionary.
  void append_values(const std::vector<uint32_t>& _defs, const Plain& _v) {
    size_t k = 0;
    append(_defs, _v.s.size(), [&]() {
      add_entry(_v.s[k++]);
      return static_cast<int32_t>(offsets_.size() - 2);
    });
  }

  ArrayPtr finish() {
    const auto n_entries = static_cast<int64_t>(offsets_.size() - 1);
    auto offsets = Buffer::copy(offsets_.data(),
                                static_cast<int64_t>(offsets_.size() * 4));
    auto data = Buffer::copy(data_.data(), static_cast<int64_t>(data_.size()));
    auto entries = std::make_shared<const Array>(
        c_.type, n_entries, 0, std::vector<BufferPtr>{nullptr, offsets, data});
    auto indices = Buffer::copy(indices_.data(),
                                static_cast<int64_t>(indices_.size() * 4));
    BufferPtr validity;
    if (nulls_ > 0) {
      validity = Buffer::allocate(bits::bytes_for(rows_));
      for (int64_t i = 0; i < rows_; ++i) {
        if (valid_[static_cast<size_t>(i)])
          bits::set(validity->mutable_data(), i, true);
      }
    }
    return std::make_shared<const Array>(
        dictionary(int32(), c_.type), rows_, nulls_,
        std::vector<BufferPtr>{validity, indices}, std::vector<ArrayPtr>{},
        entries);
  }

 private:
  template <class Next>
  void append(const std::vector<uint32_t>& _defs, size_t _values,
              const Next& _next) {
    size_t taken = 0;
    for (const uint32_t d : _defs) {
      if (static_cast<int>(d) != c_.max_def) {
        indices_.push_back(0);
        valid_.push_back(0);
        ++nulls_;
        continue;
      }
      if (taken++ >= _values) corrupt("fewer values than definition levels");
      indices_.push_back(_next());
      valid_.push_back(1);
    }
    if (taken != _values) corrupt("more values than definition levels");
    rows_ += static_cast<int64_t>(_defs.size());
  }

  void add_entry(std::string_view _v) {
    if (data_.size() + _v.size() >
        static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      bad("Column '" + c_.name +
          "' holds more than 2 GiB of text in one row group.");
    }
    data_.append(_v);
    offsets_.push_back(static_cast<int32_t>(data_.size()));
  }

  const Column& c_;
  size_t dict_size_;
  std::vector<int32_t> offsets_;
  std::string data_;
  std::vector<int32_t> indices_;
  std::vector<uint8_t> valid_;
  int64_t rows_ = 0;
  int64_t nulls_ = 0;
};

}  // namespace columnar::parquet::detail

#endif  // COLUMNAR_PARQUET_CHUNKBUILDERS_HPP_
