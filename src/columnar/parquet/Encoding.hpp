#ifndef COLUMNAR_PARQUET_ENCODING_HPP_
#define COLUMNAR_PARQUET_ENCODING_HPP_

// Parquet value and level encodings: the RLE/bit-packed hybrid (levels and
// dictionary indices), and the DELTA and BYTE_STREAM_SPLIT encodings for
// reading. Every read is checked against the bytes that remain.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/Error.hpp"

namespace columnar::parquet {

[[noreturn]] inline void corrupt(const std::string& _what) {
  throw Error("Corrupt Parquet data: " + _what + ".");
}

/// Bounds-checked reading of bytes.
class ByteReader {
 public:
  ByteReader(const uint8_t* _data, size_t _size)
      : p_(_data), end_(_data + _size) {}

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* pos() const { return p_; }

  uint8_t byte() {
    if (p_ >= end_) corrupt("unexpected end of encoded data");
    return *p_++;
  }

  uint64_t uvarint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const uint8_t b = byte();
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    corrupt("overlong varint");
  }

  int64_t zigzag() {
    const uint64_t v = uvarint();
    return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
  }

  const uint8_t* take(size_t _n) {
    if (_n > remaining()) corrupt("value runs past the end of its page");
    const uint8_t* p = p_;
    p_ += _n;
    return p;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

/// Bits [_bit, _bit + _width) of little-endian packed data (width <= 64);
/// the caller guarantees that the bits lie inside the data.
uint64_t read_bits(const uint8_t* _data, uint64_t _bit, int _width);

/// Decodes _count values of the RLE/bit-packed hybrid with the given bit
/// width into _out (which must hold _count values).
void decode_hybrid(ByteReader* _in, int _bit_width, int64_t _count,
                   uint32_t* _out);

/// Encodes values with the RLE/bit-packed hybrid (without length prefix);
/// T is uint8_t or uint32_t.
template <class T>
void encode_hybrid(const T* _values, int64_t _count, int _bit_width,
                   std::string* _out);

/// Decodes DELTA_BINARY_PACKED into int64 values; returns how many it decoded
/// (the header's count, at most _max).
std::vector<int64_t> decode_delta_binary(ByteReader* _in, int64_t _max,
                                         int _value_bits);

/// Decodes DELTA_LENGTH_BYTE_ARRAY: views into the data.
std::vector<std::string_view> decode_delta_length(ByteReader* _in,
                                                  int64_t _count);

/// Decodes DELTA_BYTE_ARRAY (front coding) into owned strings.
std::vector<std::string> decode_delta_byte_array(ByteReader* _in,
                                                 int64_t _count);

/// Number of bits needed for values up to _max.
inline int bit_width(uint64_t _max) {
  int w = 0;
  while (_max > 0) {
    ++w;
    _max >>= 1;
  }
  return w;
}

}  // namespace columnar::parquet

#endif  // COLUMNAR_PARQUET_ENCODING_HPP_
