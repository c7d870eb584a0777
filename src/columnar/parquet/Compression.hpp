#ifndef COLUMNAR_PARQUET_COMPRESSION_HPP_
#define COLUMNAR_PARQUET_COMPRESSION_HPP_

// Parquet's compression codecs (the values are those of the file format).

#include <cstdint>
#include <string>

namespace columnar::parquet {

/// Parquet's compression codecs (the values are those of the file format).
enum class Codec : int32_t {
  UNCOMPRESSED = 0,
  SNAPPY = 1,
  GZIP = 2,
  LZO = 3,
  BROTLI = 4,
  LZ4 = 5,
  ZSTD = 6,
  LZ4_RAW = 7
};

std::string codec_name(Codec _codec);

/// Compresses with the codec's default level (gzip 9, brotli 8, zstd 1).
std::string compress(Codec _codec, const uint8_t* _data, size_t _size);

/// Decompresses into exactly _expected bytes; output that is shorter or
/// longer than that is an error. Memory grows only with the output that the
/// data actually produces.
std::string decompress(Codec _codec, const uint8_t* _data, size_t _size,
                       size_t _expected);

/// Like decompress, into *_out, whose room is reused: a reader that
/// decompresses page after page into the same string allocates (and
/// zero-fills) only when a page is larger than all before it.
void decompress_into(Codec _codec, const uint8_t* _data, size_t _size,
                     size_t _expected, std::string* _out);

/// Like decompress, into _out, which has room for _expected bytes: snappy,
/// zstd and uncompressed data are written there directly, other codecs
/// through a string of their own.
void decompress_to(Codec _codec, const uint8_t* _data, size_t _size,
                   size_t _expected, uint8_t* _out);

}  // namespace columnar::parquet

#endif  // COLUMNAR_PARQUET_COMPRESSION_HPP_
