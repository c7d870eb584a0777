/*
 * Turns the schema element of a leaf into a Column and the value bytes of one page into a Plain.
 * leaf_type comes first: it picks the Arrow type and records the physical type, length and decimal
 * scale that the decoders later switch on. decode_values then handles one page, resolving
 * dictionary indices through gather against a Plain that decode_plain filled from the dictionary
 * page. Byte values are mostly passed on as views, so the bytes behind them must outlive the Plain
 * that lists them.
 */
#ifndef COLUMNAR_PARQUET_PAGEVALUES_HPP_
#define COLUMNAR_PARQUET_PAGEVALUES_HPP_

// Reading Parquet: the Arrow type of a leaf column from the file's schema,
// and the decoding of the values of one data page (plain, dictionary
// indices, the other encodings) into plain buffers. Included by the reader
// only.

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

namespace columnar::parquet::detail {

// Throws the message as it stands, where corrupt() adds its prefix for damaged data.
[[noreturn]] inline void bad(const std::string& _what) { throw Error(_what); }

// For a nested column only name, type and nested are filled in; the other fields keep their
// defaults.
struct Column {
  std::string name;
  TypePtr type;
  bool nested = false;  // read as a type only
  // Counted over all leaves of the schema, those inside nested columns included, so it can be
  // larger than the column's own position.
  int leaf = -1;        // index of the column chunk
  int32_t physical = 0;
  int32_t type_length = 0;
  // 1 for an optional column, 0 for a required one. A value is present when its definition level
  // equals this number.
  int max_def = 0;
  // Conversions.
  int decimal_scale = -1;  // >= 0: decimal, read as double
};

// The unit is a union, told apart by which field id is set. A missing union, or one with none of
// these ids, gives the caller's default.
inline TimeUnit unit_of(const thrift::Value* _unit, TimeUnit _default) {
  if (!_unit) return _default;
  if (_unit->has(1)) return TimeUnit::MILLI;
  if (_unit->has(2)) return TimeUnit::MICRO;
  if (_unit->has(3)) return TimeUnit::NANO;
  return _default;
}

// Besides returning the type, this stores in _c what the decoders need. Where both annotations can
// name a type, the logical type is asked first and the converted type is the fallback.
inline TypePtr leaf_type(const thrift::Value& _e, Column* _c) {
  const int32_t physical = static_cast<int32_t>(_e.get_int(1, -1));
  const int32_t converted = static_cast<int32_t>(_e.get_int(6, -1));
  const thrift::Value* logical = _e.get_struct(10);
  auto lt = [&](int16_t _id) {
    return logical ? logical->get_struct(_id) : nullptr;
  };
  _c->physical = physical;
  _c->type_length = static_cast<int32_t>(_e.get_int(2, 0));

  // Decided before the switch, because a decimal may sit on four physical types that would
  // otherwise come out as plain integers or bytes. On any other physical type the annotation is
  // ignored.
  const bool is_decimal =
      lt(format::LT_DECIMAL) != nullptr || converted == format::CT_DECIMAL;
  if (is_decimal && (physical == format::INT32 || physical == format::INT64 ||
                     physical == format::BYTE_ARRAY ||
                     physical == format::FIXED_LEN_BYTE_ARRAY)) {
    int64_t scale = _e.get_int(7, 0);
    // The scale inside the logical type wins over the one on the schema element, which remains the
    // default.
    if (const auto* d = lt(format::LT_DECIMAL)) scale = d->get_int(1, scale);
    // The table in pow10 ends at exponent 79, so a scale of at most 76 stays inside it.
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
        // Indexed from CT_UINT_8: CT_INT_16 is 16, so 16 - 11 = 5 selects 16 bits, and 16 >=
        // CT_INT_8 (15) makes it signed.
        static const int kBits[] = {8, 16, 32, 64, 8, 16, 32, 64};
        bits = kBits[converted - format::CT_UINT_8];
        is_signed = converted >= format::CT_INT_8;
      }
      // A width other than 8 or 16, even 64, gives the 32-bit type, which is the width the values
      // are stored in.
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
      // The annotation counts only when the length is two bytes; otherwise the column stays
      // fixed-size binary.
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
  // One byte per boolean, 0 or 1, already unpacked from the page's bits.
  std::vector<uint8_t> b;
  std::vector<std::string_view>
      s;  // BYTE_ARRAY, FIXED_LEN_BYTE_ARRAY and INT96 values
  // Views in s may point into these strings, so the vector must not grow or change once the views
  // are taken.
  std::vector<std::string> owned;  // storage for front-coded strings
  // Moving a short std::string can move its characters too, so a Plain whose views point here
  // should stay where it is.
  std::string buffer;              // storage the views point into (dictionary)
};

// Bytes per value in plain form. 0 stands for types without a fixed whole-byte width, booleans and
// BYTE_ARRAY among them, and also for fixed-length values of length 0.
inline size_t value_width(const Column& _c) {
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

// Expects a fresh _out: the number branches resize and overwrite, but the byte branches append to
// s. Numbers are copied in the page's byte order, little-endian in Parquet, with no swapping for
// the host.
inline void decode_plain(ByteReader* _in, const Column& _c, int64_t _n,
                         Plain* _out) {
  const auto n = static_cast<size_t>(_n);
  switch (_c.physical) {
    case format::BOOLEAN: {
      // Bits are packed from the lowest upward. Ten values take (10 + 7) / 8 = 2 bytes, and value
      // 9 is bit 1 of the second byte.
      const uint8_t* p = _in->take((n + 7) / 8);
      _out->b.resize(n);
      for (size_t i = 0; i < n; ++i) _out->b[i] = (p[i >> 3] >> (i & 7)) & 1;
      return;
    }
    case format::INT32: {
      // Dividing what remains, instead of multiplying n, cannot overflow, and it rejects a false
      // count before the vector is resized to it.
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
      // Each value has at least its 4-byte length, so this bounds the reserve below. The texts
      // themselves are checked by take() one at a time.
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

// Copies one dictionary entry per index. Indices come from the file, so each is compared with the
// dictionary's size; an empty dictionary is accepted only with no indices.
template <class T>
void gather(const std::vector<T>& _dict, const std::vector<uint32_t>& _idx,
            std::vector<T>* _out) {
  _out->resize(_idx.size());
  for (size_t i = 0; i < _idx.size(); ++i) {
    if (_idx[i] >= _dict.size()) corrupt("dictionary index out of range");
    (*_out)[i] = _dict[_idx[i]];
  }
}

// _n counts the values actually stored, without nulls. _dict may be null, which is an error only
// for the dictionary encodings, and it must have been decoded for the same column.
inline void decode_values(int32_t _encoding, ByteReader* _in, const Column& _c,
                          int64_t _n, const Plain* _dict, Plain* _out) {
  switch (_encoding) {
    case format::PLAIN:
      decode_plain(_in, _c, _n, _out);
      return;
    case format::PLAIN_DICTIONARY:
    case format::RLE_DICTIONARY: {
      if (!_dict) corrupt("dictionary-encoded page without dictionary");
      // The page's values start with one byte holding the bit width of the indices; the hybrid
      // runs follow without a length prefix.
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
          // Only the views are copied here, so the dictionary's bytes must outlive _out.
          gather(_dict->s, idx, &_out->s);
          return;
      }
    }
    case format::RLE: {
      if (_c.physical != format::BOOLEAN)
        corrupt("RLE encoding of a non-boolean column");
      // Unlike dictionary indices, RLE booleans carry a 4-byte length in front. The sub-reader
      // keeps the runs from reading beyond it.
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
        // The encoded header has a count of its own, which may be lower than _n. Accepting that
        // would leave fewer values than the definition levels call for.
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
      // The strings are moved into _out before any view is taken, so that the views point at
      // storage that lives as long as _out.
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
      // Width 0 is refused also because the next check divides by it.
      if (w == 0 || _c.physical == format::INT96)
        corrupt("BYTE_STREAM_SPLIT encoding of an unsupported column");
      const auto n = static_cast<size_t>(_n);
      if (n > _in->remaining() / w)
        corrupt("values run past the end of the page");
      const uint8_t* p = _in->take(n * w);
      std::string joined(n * w, '\0');
      // The page holds all first bytes, then all second bytes, and so on. With w = 4 and n = 3,
      // value 1 is gathered from p[1], p[4], p[7] and p[10].
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < w; ++j)
          joined[i * w + j] = static_cast<char>(p[j * n + i]);
      }
      ByteReader sub(reinterpret_cast<const uint8_t*>(joined.data()),
                     joined.size());
      if (_c.physical == format::FIXED_LEN_BYTE_ARRAY) {
        // Moved before the views are made: views into the local string would dangle after the
        // return.
        _out->owned.push_back(std::move(joined));
        const std::string& o = _out->owned.back();
        for (size_t i = 0; i < n; ++i)
          _out->s.emplace_back(o.data() + i * w, w);
      } else {
        // The number branches copy out of the joined bytes, so that string may go away afterwards.
        decode_plain(&sub, _c, _n, _out);
      }
      return;
    }
    default:
      corrupt("unsupported encoding " + std::to_string(_encoding));
  }
}

// _e must lie in 0 to 79. Powers above 10^22 have no exact double, so large ones are
// approximations.
inline double pow10(int _e) {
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
inline double be_integer(std::string_view _b) {
  if (_b.empty()) return 0.0;
  // The top bit of the first byte is the sign. A negative number is summed from its inverted
  // bytes: FF 38 becomes 00 C7 = 199, and -(199 + 1) gives -200. Beyond 53 significant bits the
  // double rounds.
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
inline bool all_present(ByteReader _levels, int64_t _n) {
  // The reader was passed by value, so the caller's own position does not move and it can still
  // decode the levels from the start. With _n = 0 nothing is read and the answer is true.
  int64_t covered = 0;
  while (covered < _n) {
    if (_levels.remaining() == 0) return false;
    const uint64_t header = _levels.uvarint();
    // A set low bit marks a bit-packed run; otherwise one byte with the repeated level follows.
    // Header 20 and byte 1 mean ten present values. A run cut off inside its header or before its
    // level byte throws instead of returning false.
    if ((header & 1) != 0 || _levels.byte() != 1) return false;
    covered += static_cast<int64_t>(header >> 1);
  }
  return true;
}

/// Builds the arrow array of one column chunk from decoded pages.

}  // namespace columnar::parquet::detail

#endif  // COLUMNAR_PARQUET_PAGEVALUES_HPP_
