#include "columnar/parquet/Reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "columnar/parquet/Compression.hpp"
#include "columnar/parquet/Encoding.hpp"
#include "columnar/parquet/Format.hpp"
#include "columnar/parquet/Thrift.hpp"

namespace columnar::parquet {

namespace {

constexpr int64_t kMaxPageSize = int64_t(1) << 30;
constexpr int64_t kMaxFooterSize = int64_t(1) << 30;
constexpr int kMaxSchemaDepth = 64;

[[noreturn]] void bad(const std::string& _what) { throw Error(_what); }

class FileSource : public Source {
 public:
  explicit FileSource(const std::string& _path) : path_(_path) {
    fd_ = ::open(_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IoError(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      const int e = errno;
      ::close(fd_);
      throw IoError(std::strerror(e));
    }
    if (S_ISDIR(st.st_mode)) {
      ::close(fd_);
      throw IoError("Is a directory");
    }
    size_ = st.st_size;
  }
  ~FileSource() override { ::close(fd_); }

  int64_t size() const override { return size_; }

  void read_at(int64_t _offset, int64_t _n, uint8_t* _dst) const override {
    int64_t done = 0;
    while (done < _n) {
      const ssize_t k = ::pread(fd_, _dst + done,
                                static_cast<size_t>(_n - done), _offset + done);
      if (k < 0) {
        if (errno == EINTR) continue;
        bad("Could not read '" + path_ + "': " + std::strerror(errno));
      }
      if (k == 0) bad("Unexpected end of file in '" + path_ + "'.");
      done += k;
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
  int64_t size_ = 0;
};

class MemorySource : public Source {
 public:
  explicit MemorySource(std::string _bytes) : bytes_(std::move(_bytes)) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  void read_at(int64_t _offset, int64_t _n, uint8_t* _dst) const override {
    if (_offset < 0 || _n < 0 || _offset > size() || _n > size() - _offset)
      bad("Read past the end of the data.");
    std::memcpy(_dst, bytes_.data() + _offset, static_cast<size_t>(_n));
  }

 private:
  std::string bytes_;
};

/// A top-level column and how its values are stored.
struct Column {
  std::string name;
  TypePtr type;
  bool nested = false;  // read as a type only
  int leaf = -1;        // index of the column chunk
  int32_t physical = 0;
  int32_t type_length = 0;
  int max_def = 0;
  // Conversions.
  int decimal_scale = -1;  // >= 0: decimal, read as double
};

TimeUnit unit_of(const thrift::Value* _unit, TimeUnit _default) {
  if (!_unit) return _default;
  if (_unit->has(1)) return TimeUnit::MILLI;
  if (_unit->has(2)) return TimeUnit::MICRO;
  if (_unit->has(3)) return TimeUnit::NANO;
  return _default;
}

TypePtr leaf_type(const thrift::Value& _e, Column* _c) {
  const int32_t physical = static_cast<int32_t>(_e.get_int(1, -1));
  const int32_t converted = static_cast<int32_t>(_e.get_int(6, -1));
  const thrift::Value* logical = _e.get_struct(10);
  auto lt = [&](int16_t _id) {
    return logical ? logical->get_struct(_id) : nullptr;
  };
  _c->physical = physical;
  _c->type_length = static_cast<int32_t>(_e.get_int(2, 0));

  const bool is_decimal =
      lt(format::LT_DECIMAL) != nullptr || converted == format::CT_DECIMAL;
  if (is_decimal && (physical == format::INT32 || physical == format::INT64 ||
                     physical == format::BYTE_ARRAY ||
                     physical == format::FIXED_LEN_BYTE_ARRAY)) {
    int64_t scale = _e.get_int(7, 0);
    if (const auto* d = lt(format::LT_DECIMAL)) scale = d->get_int(1, scale);
    if (scale < 0 || scale > 76)
      bad("Invalid decimal scale in Parquet schema.");
    _c->decimal_scale = static_cast<int>(scale);
    return float64();
  }

  switch (physical) {
    case format::BOOLEAN:
      return boolean();
    case format::INT32: {
      if (lt(format::LT_DATE) || converted == format::CT_DATE) return date32();
      if (const auto* t = lt(format::LT_TIME))
        return time32(unit_of(t->get_struct(2), TimeUnit::MILLI));
      if (converted == format::CT_TIME_MILLIS) return time32(TimeUnit::MILLI);
      int bits = 32;
      bool is_signed = true;
      if (const auto* i = lt(format::LT_INTEGER)) {
        bits = static_cast<int>(i->get_int(1, 32));
        is_signed = i->get_bool(2, true);
      } else if (converted >= format::CT_UINT_8 &&
                 converted <= format::CT_INT_64) {
        static const int kBits[] = {8, 16, 32, 64, 8, 16, 32, 64};
        bits = kBits[converted - format::CT_UINT_8];
        is_signed = converted >= format::CT_INT_8;
      }
      switch (bits) {
        case 8:
          return is_signed ? int8() : uint8();
        case 16:
          return is_signed ? int16() : uint16();
        default:
          return is_signed ? int32() : uint32();
      }
    }
    case format::INT64: {
      if (const auto* t = lt(format::LT_TIMESTAMP)) {
        const bool utc = t->get_bool(1, false);
        return timestamp(unit_of(t->get_struct(2), TimeUnit::MILLI),
                         utc ? "UTC" : "");
      }
      if (converted == format::CT_TIMESTAMP_MILLIS)
        return timestamp(TimeUnit::MILLI);
      if (converted == format::CT_TIMESTAMP_MICROS)
        return timestamp(TimeUnit::MICRO);
      if (const auto* t = lt(format::LT_TIME))
        return time64(unit_of(t->get_struct(2), TimeUnit::MICRO));
      if (converted == format::CT_TIME_MICROS) return time64(TimeUnit::MICRO);
      if (const auto* i = lt(format::LT_INTEGER)) {
        if (!i->get_bool(2, true)) return uint64();
      }
      if (converted == format::CT_UINT_64) return uint64();
      return int64();
    }
    case format::INT96:
      return timestamp(TimeUnit::NANO);
    case format::FLOAT:
      return float32();
    case format::DOUBLE:
      return float64();
    case format::BYTE_ARRAY:
      if (lt(format::LT_STRING) || lt(format::LT_ENUM) || lt(format::LT_JSON) ||
          converted == format::CT_UTF8 || converted == format::CT_ENUM ||
          converted == format::CT_JSON) {
        return utf8();
      }
      return binary();
    case format::FIXED_LEN_BYTE_ARRAY:
      if (_c->type_length < 0) bad("Negative fixed length in Parquet schema.");
      if (lt(format::LT_FLOAT16) && _c->type_length == 2) return float16();
      return fixed_size_binary(_c->type_length);
    default:
      bad("Unknown physical type " + std::to_string(physical) +
          " in Parquet schema.");
  }
}

/// Decoded values of one page (or of the dictionary) in physical form.
struct Plain {
  std::vector<int32_t> i32;
  std::vector<int64_t> i64;
  std::vector<float> f32;
  std::vector<double> f64;
  std::vector<uint8_t> b;
  std::vector<std::string_view>
      s;  // BYTE_ARRAY, FIXED_LEN_BYTE_ARRAY and INT96 values
  std::vector<std::string> owned;  // storage for front-coded strings
  std::string buffer;              // storage the views point into (dictionary)
};

size_t value_width(const Column& _c) {
  switch (_c.physical) {
    case format::INT32:
    case format::FLOAT:
      return 4;
    case format::INT64:
    case format::DOUBLE:
      return 8;
    case format::INT96:
      return 12;
    case format::FIXED_LEN_BYTE_ARRAY:
      return static_cast<size_t>(_c.type_length);
    default:
      return 0;
  }
}

void decode_plain(ByteReader* _in, const Column& _c, int64_t _n, Plain* _out) {
  const auto n = static_cast<size_t>(_n);
  switch (_c.physical) {
    case format::BOOLEAN: {
      const uint8_t* p = _in->take((n + 7) / 8);
      _out->b.resize(n);
      for (size_t i = 0; i < n; ++i) _out->b[i] = (p[i >> 3] >> (i & 7)) & 1;
      return;
    }
    case format::INT32: {
      if (n > _in->remaining() / 4)
        corrupt("plain values run past the end of the page");
      _out->i32.resize(n);
      const uint8_t* src = _in->take(n * 4);
      if (n > 0) std::memcpy(_out->i32.data(), src, n * 4);
      return;
    }
    case format::INT64: {
      if (n > _in->remaining() / 8)
        corrupt("plain values run past the end of the page");
      _out->i64.resize(n);
      const uint8_t* src = _in->take(n * 8);
      if (n > 0) std::memcpy(_out->i64.data(), src, n * 8);
      return;
    }
    case format::FLOAT: {
      if (n > _in->remaining() / 4)
        corrupt("plain values run past the end of the page");
      _out->f32.resize(n);
      const uint8_t* src = _in->take(n * 4);
      if (n > 0) std::memcpy(_out->f32.data(), src, n * 4);
      return;
    }
    case format::DOUBLE: {
      if (n > _in->remaining() / 8)
        corrupt("plain values run past the end of the page");
      _out->f64.resize(n);
      const uint8_t* src = _in->take(n * 8);
      if (n > 0) std::memcpy(_out->f64.data(), src, n * 8);
      return;
    }
    case format::BYTE_ARRAY: {
      if (n > _in->remaining() / 4)
        corrupt("plain values run past the end of the page");
      _out->s.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* lp = _in->take(4);
        uint32_t len = 0;
        std::memcpy(&len, lp, 4);
        const uint8_t* p = _in->take(len);
        _out->s.emplace_back(reinterpret_cast<const char*>(p), len);
      }
      return;
    }
    default: {
      const size_t w = value_width(_c);
      if (w == 0) {
        // Zero-width values take no bytes.
        _out->s.assign(n, std::string_view());
        return;
      }
      if (n > _in->remaining() / w)
        corrupt("plain values run past the end of the page");
      const uint8_t* p = _in->take(n * w);
      _out->s.reserve(n);
      for (size_t i = 0; i < n; ++i)
        _out->s.emplace_back(reinterpret_cast<const char*>(p + i * w), w);
      return;
    }
  }
}

template <class T>
void gather(const std::vector<T>& _dict, const std::vector<uint32_t>& _idx,
            std::vector<T>* _out) {
  _out->resize(_idx.size());
  for (size_t i = 0; i < _idx.size(); ++i) {
    if (_idx[i] >= _dict.size()) corrupt("dictionary index out of range");
    (*_out)[i] = _dict[_idx[i]];
  }
}

void decode_values(int32_t _encoding, ByteReader* _in, const Column& _c,
                   int64_t _n, const Plain* _dict, Plain* _out) {
  switch (_encoding) {
    case format::PLAIN:
      decode_plain(_in, _c, _n, _out);
      return;
    case format::PLAIN_DICTIONARY:
    case format::RLE_DICTIONARY: {
      if (!_dict) corrupt("dictionary-encoded page without dictionary");
      const int width = _in->byte();
      std::vector<uint32_t> idx(static_cast<size_t>(_n));
      if (_n > 0) decode_hybrid(_in, width, _n, idx.data());
      switch (_c.physical) {
        case format::INT32:
          gather(_dict->i32, idx, &_out->i32);
          return;
        case format::BOOLEAN:
          gather(_dict->b, idx, &_out->b);
          return;
        case format::INT64:
          gather(_dict->i64, idx, &_out->i64);
          return;
        case format::FLOAT:
          gather(_dict->f32, idx, &_out->f32);
          return;
        case format::DOUBLE:
          gather(_dict->f64, idx, &_out->f64);
          return;
        default:
          gather(_dict->s, idx, &_out->s);
          return;
      }
    }
    case format::RLE: {
      if (_c.physical != format::BOOLEAN)
        corrupt("RLE encoding of a non-boolean column");
      const uint8_t* lp = _in->take(4);
      uint32_t len = 0;
      std::memcpy(&len, lp, 4);
      ByteReader sub(_in->take(len), len);
      std::vector<uint32_t> v(static_cast<size_t>(_n));
      if (_n > 0) decode_hybrid(&sub, 1, _n, v.data());
      _out->b.assign(v.begin(), v.end());
      return;
    }
    case format::DELTA_BINARY_PACKED: {
      if (_c.physical == format::INT32) {
        const auto v = decode_delta_binary(_in, _n, 32);
        if (static_cast<int64_t>(v.size()) != _n)
          corrupt("wrong number of delta values");
        _out->i32.assign(v.begin(), v.end());
      } else if (_c.physical == format::INT64) {
        _out->i64 = decode_delta_binary(_in, _n, 64);
        if (static_cast<int64_t>(_out->i64.size()) != _n)
          corrupt("wrong number of delta values");
      } else {
        corrupt("DELTA_BINARY_PACKED encoding of a non-integer column");
      }
      return;
    }
    case format::DELTA_LENGTH_BYTE_ARRAY:
      if (_c.physical != format::BYTE_ARRAY)
        corrupt("DELTA_LENGTH_BYTE_ARRAY encoding of a non-binary column");
      _out->s = decode_delta_length(_in, _n);
      return;
    case format::DELTA_BYTE_ARRAY: {
      if (_c.physical != format::BYTE_ARRAY &&
          _c.physical != format::FIXED_LEN_BYTE_ARRAY) {
        corrupt("DELTA_BYTE_ARRAY encoding of a non-binary column");
      }
      _out->owned = decode_delta_byte_array(_in, _n);
      _out->s.reserve(_out->owned.size());
      for (const auto& s : _out->owned) {
        if (_c.physical == format::FIXED_LEN_BYTE_ARRAY &&
            static_cast<int32_t>(s.size()) != _c.type_length) {
          corrupt("fixed-length value of the wrong length");
        }
        _out->s.emplace_back(s);
      }
      return;
    }
    case format::BYTE_STREAM_SPLIT: {
      const size_t w = value_width(_c);
      if (w == 0 || _c.physical == format::INT96)
        corrupt("BYTE_STREAM_SPLIT encoding of an unsupported column");
      const auto n = static_cast<size_t>(_n);
      if (n > _in->remaining() / w)
        corrupt("values run past the end of the page");
      const uint8_t* p = _in->take(n * w);
      std::string joined(n * w, '\0');
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < w; ++j)
          joined[i * w + j] = static_cast<char>(p[j * n + i]);
      }
      ByteReader sub(reinterpret_cast<const uint8_t*>(joined.data()),
                     joined.size());
      if (_c.physical == format::FIXED_LEN_BYTE_ARRAY) {
        _out->owned.push_back(std::move(joined));
        const std::string& o = _out->owned.back();
        for (size_t i = 0; i < n; ++i)
          _out->s.emplace_back(o.data() + i * w, w);
      } else {
        decode_plain(&sub, _c, _n, _out);
      }
      return;
    }
    default:
      corrupt("unsupported encoding " + std::to_string(_encoding));
  }
}

double pow10(int _e) {
  static double t[80] = {0};
  if (t[0] == 0) {
    double v = 1.0;
    for (int i = 0; i < 80; ++i) {
      t[i] = v;
      v *= 10.0;
    }
  }
  return t[_e];
}

/// The value of a big-endian two's complement integer of any length, as a
/// double.
double be_integer(std::string_view _b) {
  if (_b.empty()) return 0.0;
  const bool neg = static_cast<uint8_t>(_b[0]) & 0x80;
  double v = 0.0;
  for (char c : _b) {
    const auto byte = static_cast<uint8_t>(neg ? ~static_cast<uint8_t>(c)
                                               : static_cast<uint8_t>(c));
    v = v * 256.0 + byte;
  }
  return neg ? -(v + 1.0) : v;
}

/// Whether definition levels of bit width 1 say that all _n values are
/// present, read from their runs without writing the levels out. False also
/// when they are bit-packed: the caller then decodes them.
bool all_present(ByteReader _levels, int64_t _n) {
  int64_t covered = 0;
  while (covered < _n) {
    if (_levels.remaining() == 0) return false;
    const uint64_t header = _levels.uvarint();
    if ((header & 1) != 0 || _levels.byte() != 1) return false;
    covered += static_cast<int64_t>(header >> 1);
  }
  return true;
}

/// Builds the arrow array of one column chunk from decoded pages.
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

}  // namespace

struct FileReader::Impl {
  std::unique_ptr<Source> source;
  thrift::Value meta;
  std::vector<Column> columns;
  SchemaPtr schema;
  int num_leaves = 0;
  int64_t num_rows = 0;
  bool has_metadata = false;

  void parse_schema() {
    const auto* elements = meta.get_list(2);
    if (!elements || elements->empty()) bad("Parquet file without schema.");
    size_t pos = 1;
    const int64_t n_top = (*elements)[0].get_int(5, 0);
    if (n_top < 0 || n_top > static_cast<int64_t>(elements->size()))
      bad("Invalid Parquet schema.");
    std::vector<FieldPtr> fields;
    for (int64_t i = 0; i < n_top; ++i) {
      if (pos >= elements->size())
        bad("Parquet schema shorter than its children counts.");
      const thrift::Value& e = (*elements)[pos];
      Column c;
      c.name = e.get_string(4);
      const int64_t children = e.get_int(5, 0);
      const int64_t repetition = e.get_int(3, format::OPTIONAL);
      if (children > 0 || !e.has(1) || repetition == format::REPEATED) {
        c.nested = true;
        const int32_t converted = static_cast<int32_t>(e.get_int(6, -1));
        const thrift::Value* lt = e.get_struct(10);
        TypeId id = TypeId::STRUCT;
        if (repetition == format::REPEATED || converted == format::CT_LIST ||
            (lt && lt->has(format::LT_LIST))) {
          id = TypeId::LIST;
        } else if (converted == format::CT_MAP ||
                   converted == format::CT_MAP_KEY_VALUE ||
                   (lt && lt->has(format::LT_MAP))) {
          id = TypeId::MAP;
        }
        c.type = std::make_shared<DataType>(id);
        skip_subtree(*elements, &pos, 0);
      } else {
        c.leaf = num_leaves++;
        c.max_def = repetition == format::OPTIONAL ? 1 : 0;
        c.type = leaf_type(e, &c);
        ++pos;
      }
      fields.push_back(std::make_shared<const Field>(
          c.name, c.type, c.max_def > 0 || c.nested));
      columns.push_back(std::move(c));
    }
    if (pos != elements->size())
      bad("Parquet schema longer than its children counts.");
    schema = std::make_shared<const Schema>(std::move(fields));
  }

  /// Skips a group with all its descendants, counting their leaves.
  void skip_subtree(const std::vector<thrift::Value>& _elements, size_t* _pos,
                    int _depth) {
    if (_depth > kMaxSchemaDepth) bad("Parquet schema nested too deeply.");
    if (*_pos >= _elements.size())
      bad("Parquet schema shorter than its children counts.");
    const thrift::Value& e = _elements[(*_pos)++];
    const int64_t children = e.get_int(5, 0);
    if (children < 0 || children > static_cast<int64_t>(_elements.size()))
      bad("Invalid Parquet schema.");
    if (children == 0 && e.has(1)) {
      ++num_leaves;
      return;
    }
    for (int64_t i = 0; i < children; ++i)
      skip_subtree(_elements, _pos, _depth + 1);
  }

  ArrayPtr read_chunk(const Column& _c, const thrift::Value& _rg, int64_t _rows,
                      bool _keep_dictionary = false) {
    if (_c.nested)
      return std::make_shared<const Array>(_c.type, _rows, 0,
                                           std::vector<BufferPtr>{});
    const auto* chunks = _rg.get_list(1);
    if (!chunks || static_cast<int>(chunks->size()) != num_leaves)
      bad("Row group with a wrong number of columns.");
    const thrift::Value* cmeta =
        (*chunks)[static_cast<size_t>(_c.leaf)].get_struct(3);
    if (!cmeta)
      bad("Column chunk without metadata (external column files are not "
          "supported).");
    if (cmeta->get_int(1, -1) != _c.physical)
      bad("Column chunk of column '" + _c.name + "' has the wrong type.");
    const auto codec = static_cast<Codec>(cmeta->get_int(4, 0));
    const int64_t num_values = cmeta->get_int(5, -1);
    const int64_t size = cmeta->get_int(7, -1);
    int64_t start = cmeta->get_int(9, -1);
    const int64_t dict_offset = cmeta->get_int(11, -1);
    if (dict_offset > 0 && dict_offset < start) start = dict_offset;
    const int64_t file_size = source->size();
    if (num_values < 0 || size < 0 || start < 4 || start > file_size ||
        size > file_size - start) {
      bad("Column chunk of column '" + _c.name + "' lies outside the file.");
    }
    // The chunk's bytes, read over without zero-filling them first.
    const auto chunk_bytes = Buffer::allocate_uninitialized(size);
    if (size > 0) source->read_at(start, size, chunk_bytes->mutable_data());
    const std::string_view bytes(
        reinterpret_cast<const char*>(chunk_bytes->data()),
        static_cast<size_t>(size));

    ChunkBuilder builder(_c);
    // Room for the chunk's rows at once (a hint only, bounded by what its
    // bytes can hold, so that a damaged footer cannot make it huge).
    builder.reserve(
        std::min({num_values, _rows, size * 8 + (int64_t(1) << 20)}));
    Plain dict;
    bool have_dict = false;
    // Texts of a chunk with a dictionary stay dictionary-encoded when asked.
    std::optional<DictChunkBuilder> dict_builder;
    const bool keep_dictionary =
        _keep_dictionary && _c.physical == format::BYTE_ARRAY &&
        _c.decimal_scale < 0 &&
        (_c.type->id() == TypeId::STRING || _c.type->id() == TypeId::BINARY);
    // Room for the texts at once, as much as the decoded pages hold at most
    // (bounded likewise).
    const int64_t raw_bytes = cmeta->get_int(6, -1);
    if (raw_bytes > 0)
      builder.reserve_text(std::min(raw_bytes, size * 64 + (int64_t(1) << 20)));
    const auto rows_done = [&] {
      return dict_builder ? dict_builder->rows() : builder.rows();
    };
    size_t pos = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    while (rows_done() < num_values) {
      if (pos >= bytes.size())
        bad("Column chunk of column '" + _c.name + "' ends before its values.");
      thrift::Value header;
      pos += thrift::read_struct(data + pos, bytes.size() - pos, &header);
      const int64_t type = header.get_int(1, -1);
      const int64_t raw_size = header.get_int(2, -1);
      const int64_t comp_size = header.get_int(3, -1);
      if (raw_size < 0 || comp_size < 0 || raw_size > kMaxPageSize ||
          comp_size > static_cast<int64_t>(bytes.size() - pos)) {
        bad("Invalid page header in column '" + _c.name + "'.");
      }
      const uint8_t* page = data + pos;
      pos += static_cast<size_t>(comp_size);
      if (type == format::DICTIONARY_PAGE) {
        const thrift::Value* dh = header.get_struct(7);
        if (!dh || have_dict)
          bad("Invalid dictionary page in column '" + _c.name + "'.");
        const int64_t n = dh->get_int(1, -1);
        if (n < 0 || n > raw_size * 8 + 8)
          bad("Invalid dictionary size in column '" + _c.name + "'.");
        dict.buffer = decompress(codec, page, static_cast<size_t>(comp_size),
                                 static_cast<size_t>(raw_size));
        ByteReader in(reinterpret_cast<const uint8_t*>(dict.buffer.data()),
                      dict.buffer.size());
        decode_plain(&in, _c, n, &dict);
        have_dict = true;
        if (keep_dictionary && builder.rows() == 0)
          dict_builder.emplace(_c, dict);
        continue;
      }
      if (type != format::DATA_PAGE && type != format::DATA_PAGE_V2)
        continue;  // index pages and others

      // The decoded page, in room that this thread keeps from page to page
      // (the page's values are copied out before the next one).
      static thread_local std::string page_room;
      std::string& raw = page_room;
      // An unusually large page's room is not kept.
      struct KeepSmall {
        std::string& room;
        ~KeepSmall() {
          if (room.capacity() > (std::size_t(8) << 20))
            std::string().swap(room);
        }
      } keep_small{raw};
      std::vector<uint32_t> defs;
      // Plain texts of a chunk that is not kept dictionary-encoded are
      // decompressed straight into the chunk's room for texts, where their
      // lengths are squeezed out in place: no page room, no list of views.
      // (Room is made for the declared size first, so only for a size that
      // the compressed bytes can plausibly hold.)
      const auto direct = [&](int32_t _encoding) {
        return !dict_builder && _encoding == format::PLAIN &&
               builder.takes_plain_texts() &&
               raw_size <= comp_size * 64 + (int64_t(1) << 20);
      };
      int64_t n = 0;
      int32_t encoding = 0;
      size_t values_at = 0;
      const int64_t max_values = raw_size * 8 + (int64_t(1) << 20);
      if (type == format::DATA_PAGE) {
        const thrift::Value* dh = header.get_struct(5);
        if (!dh) bad("Data page without header in column '" + _c.name + "'.");
        n = dh->get_int(1, -1);
        encoding = static_cast<int32_t>(dh->get_int(2, -1));
        if (n < 0 || n > max_values || n > num_values - rows_done()) {
          bad("Invalid value count in a data page of column '" + _c.name +
              "'.");
        }
        const auto levels_of = [&](const uint8_t* _page, bool _decode) {
          ByteReader in(_page, static_cast<size_t>(raw_size));
          bool present = true;
          if (_c.max_def > 0) {
            uint32_t len = 0;
            std::memcpy(&len, in.take(4), 4);
            ByteReader lv(in.take(len), len);
            present = !_decode && all_present(lv, n);
            if (!present) {
              defs.assign(static_cast<size_t>(n),
                          static_cast<uint32_t>(_c.max_def));
              if (n > 0) decode_hybrid(&lv, 1, n, defs.data());
            }
          }
          values_at = static_cast<size_t>(raw_size) - in.remaining();
          return present;
        };
        if (direct(encoding)) {
          uint8_t* room = builder.text_room(raw_size);
          decompress_to(codec, page, static_cast<size_t>(comp_size),
                        static_cast<size_t>(raw_size), room);
          if (levels_of(room, false)) {
            builder.append_texts_in_room(
                n, room + values_at, static_cast<size_t>(raw_size) - values_at);
            continue;
          }
          // A page with nulls: read as other pages are.
          raw.assign(reinterpret_cast<const char*>(room),
                     static_cast<size_t>(raw_size));
        } else {
          decompress_into(codec, page, static_cast<size_t>(comp_size),
                          static_cast<size_t>(raw_size), &raw);
          levels_of(reinterpret_cast<const uint8_t*>(raw.data()), true);
        }
        if (_c.max_def == 0)
          defs.assign(static_cast<size_t>(n), static_cast<uint32_t>(0));
      } else {
        const thrift::Value* dh = header.get_struct(8);
        if (!dh) bad("Data page without header in column '" + _c.name + "'.");
        n = dh->get_int(1, -1);
        encoding = static_cast<int32_t>(dh->get_int(4, -1));
        const int64_t def_len = dh->get_int(5, -1);
        const int64_t rep_len = dh->get_int(6, -1);
        const bool compressed = dh->get_bool(7, true);
        if (n < 0 || n > max_values || n > num_values - rows_done() ||
            def_len < 0 || rep_len < 0 || def_len + rep_len > comp_size ||
            def_len + rep_len > raw_size) {
          bad("Invalid data page header in column '" + _c.name + "'.");
        }
        const auto levels = static_cast<size_t>(def_len + rep_len);
        if (direct(encoding) &&
            (_c.max_def == 0 ||
             all_present(
                 ByteReader(page + rep_len, static_cast<size_t>(def_len)),
                 n))) {
          // Every value present: the levels are not compressed, and the
          // values go straight into the chunk's room for texts.
          const auto size = static_cast<size_t>(raw_size) - levels;
          uint8_t* room = builder.text_room(static_cast<int64_t>(size));
          if (compressed && codec != Codec::UNCOMPRESSED) {
            decompress_to(codec, page + levels,
                          static_cast<size_t>(comp_size) - levels, size, room);
          } else {
            if (comp_size != raw_size)
              bad("Invalid uncompressed page size in column '" + _c.name +
                  "'.");
            if (size > 0) std::memcpy(room, page + levels, size);
          }
          builder.append_texts_in_room(n, room, size);
          continue;
        }
        raw.assign(reinterpret_cast<const char*>(page), levels);
        if (compressed && codec != Codec::UNCOMPRESSED) {
          raw += decompress(codec, page + levels,
                            static_cast<size_t>(comp_size) - levels,
                            static_cast<size_t>(raw_size) - levels);
        } else {
          if (comp_size != raw_size)
            bad("Invalid uncompressed page size in column '" + _c.name + "'.");
          raw.append(reinterpret_cast<const char*>(page) + levels,
                     static_cast<size_t>(comp_size) - levels);
        }
        defs.assign(static_cast<size_t>(n), static_cast<uint32_t>(_c.max_def));
        if (_c.max_def > 0) {
          ByteReader lv(reinterpret_cast<const uint8_t*>(raw.data()) + rep_len,
                        static_cast<size_t>(def_len));
          if (n > 0) decode_hybrid(&lv, 1, n, defs.data());
        }
        values_at = levels;
      }
      int64_t present = 0;
      for (const uint32_t d : defs) {
        if (d > static_cast<uint32_t>(_c.max_def))
          corrupt("definition level out of range");
        present += static_cast<int>(d) == _c.max_def;
      }
      ByteReader in(reinterpret_cast<const uint8_t*>(raw.data()) + values_at,
                    raw.size() - values_at);
      if (dict_builder && (encoding == format::PLAIN_DICTIONARY ||
                           encoding == format::RLE_DICTIONARY)) {
        const int width = in.byte();
        std::vector<uint32_t> idx(static_cast<size_t>(present));
        if (present > 0) decode_hybrid(&in, width, present, idx.data());
        dict_builder->append_indices(defs, idx);
        continue;
      }
      Plain values;
      decode_values(encoding, &in, _c, present, have_dict ? &dict : nullptr,
                    &values);
      if (dict_builder) {
        dict_builder->append_values(defs, values);
      } else {
        builder.append(defs, values);
      }
    }
    if (rows_done() != _rows) {
      bad("Column '" + _c.name + "' holds " + std::to_string(rows_done()) +
          " values in a row group of " + std::to_string(_rows) + " rows.");
    }
    return dict_builder ? dict_builder->finish() : builder.finish();
  }
};

std::unique_ptr<FileReader> FileReader::open_file(const std::string& _path) {
  return std::make_unique<FileReader>(std::make_unique<FileSource>(_path));
}

std::unique_ptr<FileReader> FileReader::open_buffer(std::string _bytes) {
  return std::make_unique<FileReader>(
      std::make_unique<MemorySource>(std::move(_bytes)));
}

FileReader::FileReader(std::unique_ptr<Source> _source)
    : impl_(std::make_unique<Impl>()) {
  impl_->source = std::move(_source);
}

FileReader::~FileReader() = default;

void FileReader::read_metadata() {
  Impl& m = *impl_;
  const int64_t size = m.source->size();
  if (size < 12)
    bad("Parquet file size is " + std::to_string(size) +
        " bytes, smaller than the minimum file footer.");
  uint8_t tail[8];
  m.source->read_at(size - 8, 8, tail);
  uint8_t head[4];
  m.source->read_at(0, 4, head);
  if (std::memcmp(tail + 4, "PAR1", 4) != 0 ||
      std::memcmp(head, "PAR1", 4) != 0) {
    if (std::memcmp(tail + 4, "PARE", 4) == 0)
      bad("Encrypted Parquet files are not supported.");
    bad("Parquet magic bytes not found in footer. Either the file is corrupted "
        "or this is not a parquet file.");
  }
  uint32_t len = 0;
  std::memcpy(&len, tail, 4);
  if (len == 0 || static_cast<int64_t>(len) > size - 12 ||
      static_cast<int64_t>(len) > kMaxFooterSize) {
    bad("Parquet footer length " + std::to_string(len) +
        " does not fit the file.");
  }
  std::string footer(len, '\0');
  m.source->read_at(size - 8 - len, len,
                    reinterpret_cast<uint8_t*>(footer.data()));
  try {
    thrift::read_struct(reinterpret_cast<const uint8_t*>(footer.data()),
                        footer.size(), &m.meta);
  } catch (const Error& e) {
    bad(std::string("Couldn't deserialize thrift: ") + e.what());
  }
  m.num_rows = m.meta.get_int(3, -1);
  if (m.num_rows < 0) bad("Parquet footer without row count.");
  m.parse_schema();
  m.has_metadata = true;
}

SchemaPtr FileReader::schema() const { return impl_->schema; }
int64_t FileReader::num_rows() const { return impl_->num_rows; }
int FileReader::num_row_groups() const {
  const auto* rgs = impl_->meta.get_list(4);
  return rgs ? static_cast<int>(rgs->size()) : 0;
}

std::vector<int64_t> FileReader::row_group_rows() const {
  const Impl& m = *impl_;
  if (!m.has_metadata) bad("Parquet footer not read.");
  const auto* rgs = m.meta.get_list(4);
  int64_t total = 0;
  std::vector<int64_t> rows;
  if (rgs) {
    for (const auto& rg : *rgs) {
      const int64_t n = rg.get_int(3, -1);
      if (n < 0 || n > m.num_rows - total)
        bad("Row group row counts do not add up to the file's.");
      total += n;
      rows.push_back(n);
    }
  }
  if (total != m.num_rows)
    bad("Row group row counts do not add up to the file's.");
  return rows;
}

std::vector<std::vector<ArrayPtr>> FileReader::read_row_groups(
    const int _first, const int _count, const std::vector<int>& _fields,
    const TaskRunner& _runner, const std::vector<bool>& _dictionaries,
    const ChunkTaker& _take) {
  Impl& m = *impl_;
  if (!m.has_metadata) read_metadata();
  const auto rows = row_group_rows();
  if (_first < 0 || _count < 0 ||
      static_cast<size_t>(_first) + static_cast<size_t>(_count) > rows.size())
    bad("Row groups out of range.");
  for (const int f : _fields) {
    if (f < 0 || static_cast<size_t>(f) >= m.columns.size())
      bad("Field index out of range.");
  }
  const auto* rgs = m.meta.get_list(4);
  const size_t num_fields = _fields.size();
  const auto count = static_cast<size_t>(_count);
  // The chunks keep their places, so the result does not depend on the
  // order the tasks ran in.
  std::vector<std::vector<ArrayPtr>> chunks(num_fields,
                                            std::vector<ArrayPtr>(count));
  run_tasks(_runner, count * num_fields, [&](size_t _task) {
    const size_t g = _task / num_fields;
    const size_t c = _task % num_fields;
    const auto group = static_cast<size_t>(_first) + g;
    auto chunk =
        m.read_chunk(m.columns[static_cast<size_t>(_fields[c])], (*rgs)[group],
                     rows[group], c < _dictionaries.size() && _dictionaries[c]);
    if (_take && _take(c, g, chunk)) return;
    chunks[c][g] = std::move(chunk);
  });
  return chunks;
}

TablePtr FileReader::read_table(const TaskRunner& _runner) {
  Impl& m = *impl_;
  if (!m.has_metadata) read_metadata();
  const auto rows = row_group_rows();
  std::vector<int> fields(m.columns.size());
  for (size_t c = 0; c < fields.size(); ++c) fields[c] = static_cast<int>(c);
  auto chunks =
      read_row_groups(0, static_cast<int>(rows.size()), fields, _runner);
  std::vector<ChunkedArrayPtr> cols;
  for (size_t c = 0; c < fields.size(); ++c) {
    cols.push_back(std::make_shared<const ChunkedArray>(std::move(chunks[c]),
                                                        m.columns[c].type));
  }
  return std::make_shared<const Table>(m.schema, std::move(cols), m.num_rows);
}

TablePtr read_table(const std::string& _path) {
  auto r = FileReader::open_file(_path);
  r->read_metadata();
  return r->read_table();
}

TablePtr read_table_from_buffer(std::string _bytes) {
  auto r = FileReader::open_buffer(std::move(_bytes));
  r->read_metadata();
  return r->read_table();
}

}  // namespace columnar::parquet
