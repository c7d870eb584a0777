// Parquet's compression codecs (the values are those of the file format).

#include "columnar/parquet/Compression.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "columnar/Error.hpp"

namespace columnar::parquet {

namespace {

// Compresses and decompresses whole buffers through zlib, snappy, brotli, LZ4 and zstd. On
// reading, decompress picks a routine by codec and compares the size of its result with the
// expected one, so the routines may return less than was declared. Snappy runs from decompress
// through decompress_into to decompress_to, which writes straight into the destination; the other
// codecs that decompress_into handles go to decompress instead, so the three functions call one
// another without looping. Nothing is kept between calls, and bad data ends in an Error naming the
// codec.
constexpr int kGzipLevel = 9;
constexpr int kBrotliLevel = 8;
constexpr int kZstdLevel = 1;

// Being noreturn, it can end a branch anywhere, also in functions that return a value. Truncated
// gzip data, for example, gives "GZIP decompression failed: truncated data."
[[noreturn]] void fail(Codec _c, const std::string& _what) {
  throw Error(codec_name(_c) + " decompression failed: " + _what + ".");
}

/// Grows the output in steps that follow what was produced.
void grow(std::string* _out, size_t _used, size_t _expected) {
  // The buffer may reach one byte more than expected, and that extra byte is how the callers
  // notice surplus output. With 100000 bytes expected the sizes are 65536 and then 100001; if even
  // the last byte gets filled, used exceeds _expected and the caller fails.
  const size_t next =
      std::min(_expected + 1, std::max<size_t>(_used * 2, 64 * 1024));
  // Growth by at least one byte keeps the decoding loops moving, even if _expected + 1 wraps round
  // to zero.
  _out->resize(std::max(next, _used + 1));
}

// Inflates in a loop, giving zlib the free part of the output on each pass and enlarging it when
// it is full. Memory therefore follows the bytes really produced, and a large _expected alone
// allocates nothing.
std::string gzip_decompress(const uint8_t* _data, size_t _size,
                            size_t _expected) {
  z_stream z{};
  // 15 is the largest window; adding 32 makes zlib detect a gzip or a zlib header by itself.
  if (inflateInit2(&z, 15 + 32) != Z_OK)
    fail(Codec::GZIP, "cannot initialise zlib");
  // Made only after inflateInit2 succeeded, so that zlib's state is released on return as well as
  // when fail throws.
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(
      &z, [](z_stream* _z) { inflateEnd(_z); });
  std::string out;
  size_t used = 0;
  z.next_in = const_cast<Bytef*>(_data);
  z.avail_in = static_cast<uInt>(_size);
  while (true) {
    if (used == out.size()) {
      // Tested before growing: a full buffer of exactly _expected bytes still gets one more byte,
      // so that the decoder can reach its end marker.
      if (used > _expected) fail(Codec::GZIP, "more output than declared");
      grow(&out, used, _expected);
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int rc = inflate(&z, Z_NO_FLUSH);
    used = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) fail(Codec::GZIP, z.msg ? z.msg : "corrupt data");
    // Room was left in the output, yet all input is used and the end was not seen, so the stream
    // stops too early. If the output is full as well, zlib may still hold bytes back, and the loop
    // goes on.
    if (z.avail_in == 0 && z.avail_out != 0)
      fail(Codec::GZIP, "truncated data");
  }
  out.resize(used);
  return out;
}

// Follows the same growing scheme as gzip_decompress, but reads on until the whole input is
// consumed, so several zstd frames in a row are joined into one result.
std::string zstd_decompress(const uint8_t* _data, size_t _size,
                            size_t _expected) {
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> ds(
      ZSTD_createDStream(), ZSTD_freeDStream);
  if (!ds) fail(Codec::ZSTD, "cannot initialise zstd");
  ZSTD_initDStream(ds.get());
  std::string out;
  size_t used = 0;
  ZSTD_inBuffer in{_data, _size, 0};
  while (true) {
    if (used == out.size()) {
      if (used > _expected) fail(Codec::ZSTD, "more output than declared");
      grow(&out, used, _expected);
    }
    // The buffer is described anew on each pass because grow may have moved the string's memory;
    // the position starts at used, so new bytes follow the earlier ones.
    ZSTD_outBuffer o{out.data(), out.size(), used};
    const size_t in_before = in.pos;
    const size_t rc = ZSTD_decompressStream(ds.get(), &o, &in);
    if (ZSTD_isError(rc)) fail(Codec::ZSTD, ZSTD_getErrorName(rc));
    // Progress is either input consumed or output written. It has to be worked out before used is
    // overwritten in the next statement.
    const bool progressed = o.pos != used || in.pos != in_before;
    used = o.pos;
    // Zero means that a frame is complete and flushed. If input remains, another frame follows and
    // decoding continues.
    if (rc == 0 && in.pos == in.size) break;
    // A pass that had free output space and still moved nothing lacks input; without this test the
    // loop would never end.
    if (!progressed) fail(Codec::ZSTD, "truncated data");
  }
  out.resize(used);
  return out;
}

// Uses the growing scheme of gzip_decompress. The decoder advances next_in and lowers avail_in
// itself, so both live outside the loop and carry the input position from pass to pass.
std::string brotli_decompress(const uint8_t* _data, size_t _size,
                              size_t _expected) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
      BrotliDecoderDestroyInstance);
  if (!st) fail(Codec::BROTLI, "cannot initialise brotli");
  std::string out;
  size_t used = 0;
  size_t avail_in = _size;
  const uint8_t* next_in = _data;
  while (true) {
    if (used == out.size()) {
      if (used > _expected) fail(Codec::BROTLI, "more output than declared");
      grow(&out, used, _expected);
    }
    size_t avail_out = out.size() - used;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + used);
    const auto rc = BrotliDecoderDecompressStream(
        st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    used = out.size() - avail_out;
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_ERROR) {
      fail(Codec::BROTLI,
           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
    }
    // All the input was offered from the start, so a request for more means that the stream is cut
    // off. The result left over is a request for more output, which the next pass meets by
    // growing.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      fail(Codec::BROTLI, "truncated data");
  }
  out.resize(used);
  return out;
}

// Decodes a single block without any framing. The codec is a parameter because LZ4_RAW and the
// fallback of the older LZ4 both end here and errors should name the right one.
std::string lz4_raw_decompress(const uint8_t* _data, size_t _size,
                               size_t _expected, Codec _c) {
  // An LZ4 block expands at most about 255 times.
  if (_expected > _size * 256 + 64)
    fail(_c, "declared size impossible for the data");
  std::string out(_expected, '\0');
  const int n =
      LZ4_decompress_safe(reinterpret_cast<const char*>(_data), out.data(),
                          static_cast<int>(_size), static_cast<int>(_expected));
  if (n < 0) fail(_c, "corrupt data");
  // The block may hold fewer bytes than declared; the string is cut to the real length so that
  // decompress can see the difference.
  out.resize(static_cast<size_t>(n));
  return out;
}

/// The older LZ4 codec: Hadoop's framing (big-endian sizes before each
/// block), the LZ4 frame format, or a raw block, as writers differ.
std::string lz4_hadoop_decompress(const uint8_t* _data, size_t _size,
                                  size_t _expected) {
  // Assembles the number byte by byte, so the result depends neither on alignment nor on the
  // machine's byte order: 00 00 01 00 gives 256.
  auto be32 = [](const uint8_t* _p) {
    return (uint32_t(_p[0]) << 24) | (uint32_t(_p[1]) << 16) |
           (uint32_t(_p[2]) << 8) | uint32_t(_p[3]);
  };
  {
    // First attempt: Hadoop framing. A mismatch here is not an error, it only clears ok, and the
    // partial output is dropped with this scope before the other layouts are tried.
    std::string out;
    size_t pos = 0;
    bool ok = _size >= 8;
    while (ok && pos < _size) {
      if (_size - pos < 8) {
        ok = false;
        break;
      }
      const uint32_t raw = be32(_data + pos);
      const uint32_t comp = be32(_data + pos + 4);
      pos += 8;
      // Both sizes are checked before use, as they may be arbitrary bytes of another layout. With
      // 100 bytes expected and 60 already written, a block declaring 41 is refused. The inner min
      // keeps the unsigned subtraction from wrapping.
      if (comp > _size - pos ||
          raw > _expected - std::min(_expected, out.size())) {
        ok = false;
        break;
      }
      const size_t at = out.size();
      out.resize(at + raw);
      const int n = LZ4_decompress_safe(
          reinterpret_cast<const char*>(_data + pos), out.data() + at,
          static_cast<int>(comp), static_cast<int>(raw));
      if (n != static_cast<int>(raw)) {
        ok = false;
        break;
      }
      pos += comp;
    }
    // The framing is accepted only if the blocks used up the input exactly and add up to the
    // expected size, which makes a chance match with another layout unlikely.
    if (ok && out.size() == _expected) return out;
  }
  // The four bytes are the LZ4 frame magic number 0x184D2204 as stored, lowest byte first.
  if (_size >= 4 && _data[0] == 0x04 && _data[1] == 0x22 && _data[2] == 0x4d &&
      _data[3] == 0x18) {
    LZ4F_dctx* ctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION)))
      fail(Codec::LZ4, "cannot initialise lz4");
    std::unique_ptr<LZ4F_dctx, LZ4F_errorCode_t (*)(LZ4F_dctx*)> guard(
        ctx, LZ4F_freeDecompressionContext);
    std::string out(_expected, '\0');
    size_t in_pos = 0;
    size_t out_pos = 0;
    while (in_pos < _size) {
      // dst and src work both ways: they go in as free room and remaining input, and come back as
      // bytes written and bytes read.
      size_t dst = out.size() - out_pos;
      size_t src = _size - in_pos;
      const size_t rc = LZ4F_decompress(ctx, out.data() + out_pos, &dst,
                                        _data + in_pos, &src, nullptr);
      if (LZ4F_isError(rc)) fail(Codec::LZ4, LZ4F_getErrorName(rc));
      in_pos += src;
      out_pos += dst;
      // Zero marks the end of the frame. If the input runs out earlier, the loop ends too, and
      // output that is too short is caught by the size check in decompress.
      if (rc == 0) break;
      if (src == 0 && dst == 0) fail(Codec::LZ4, "no progress");
    }
    out.resize(out_pos);
    return out;
  }
  return lz4_raw_decompress(_data, _size, _expected, Codec::LZ4);
}

}  // namespace

// The switch has no default; a number outside the enum, as may be cast from file data, falls
// through to the last line, so 9 becomes "codec 9". Error messages can thus name codecs that are
// not supported.
std::string codec_name(Codec _codec) {
  switch (_codec) {
    case Codec::UNCOMPRESSED:
      return "UNCOMPRESSED";
    case Codec::SNAPPY:
      return "SNAPPY";
    case Codec::GZIP:
      return "GZIP";
    case Codec::LZO:
      return "LZO";
    case Codec::BROTLI:
      return "BROTLI";
    case Codec::LZ4:
      return "LZ4";
    case Codec::ZSTD:
      return "ZSTD";
    case Codec::LZ4_RAW:
      return "LZ4_RAW";
  }
  return "codec " + std::to_string(static_cast<int>(_codec));
}

// Apart from the plain copy, each case reserves the library's worst-case size, compresses in a
// single call and then cuts the string to the length really written.
std::string compress(Codec _codec, const uint8_t* _data, size_t _size) {
  std::string out;
  switch (_codec) {
    case Codec::UNCOMPRESSED:
      out.assign(reinterpret_cast<const char*>(_data), _size);
      return out;
    case Codec::SNAPPY: {
      out.resize(snappy::MaxCompressedLength(_size));
      size_t n = 0;
      snappy::RawCompress(reinterpret_cast<const char*>(_data), _size,
                          out.data(), &n);
      out.resize(n);
      return out;
    }
    case Codec::GZIP: {
      z_stream z{};
      // Here 15 + 16 asks for a gzip header and trailer instead of the zlib ones.
      if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, 15 + 16, 8,
                       Z_DEFAULT_STRATEGY) != Z_OK) {
        throw Error("GZIP compression failed: cannot initialise zlib.");
      }
      // deflateBound needs the initialised stream, so it comes after deflateInit2. The room must
      // suffice for everything, because deflate is called just once and any result but
      // Z_STREAM_END counts as failure.
      out.resize(deflateBound(&z, static_cast<uLong>(_size)) + 32);
      z.next_in = const_cast<Bytef*>(_data);
      z.avail_in = static_cast<uInt>(_size);
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&z, Z_FINISH);
      const size_t n = out.size() - z.avail_out;
      // The state is released before rc is tested, so that the throwing path frees it as well; n
      // is taken beforehand.
      deflateEnd(&z);
      if (rc != Z_STREAM_END) throw Error("GZIP compression failed.");
      out.resize(n);
      return out;
    }
    case Codec::BROTLI: {
      size_t n = BrotliEncoderMaxCompressedSize(_size);
      // Brotli returns zero if the bound does not fit in a size_t. On the call below n goes in as
      // capacity and comes back as the compressed length.
      if (n == 0) n = _size + 1024;
      out.resize(n);
      if (!BrotliEncoderCompress(kBrotliLevel, BROTLI_DEFAULT_WINDOW,
                                 BROTLI_DEFAULT_MODE, _size, _data, &n,
                                 reinterpret_cast<uint8_t*>(out.data()))) {
        throw Error("BROTLI compression failed.");
      }
      out.resize(n);
      return out;
    }
    case Codec::LZ4_RAW: {
      out.resize(
          static_cast<size_t>(LZ4_compressBound(static_cast<int>(_size))));
      const int n = LZ4_compress_default(reinterpret_cast<const char*>(_data),
                                         out.data(), static_cast<int>(_size),
                                         static_cast<int>(out.size()));
      if (n <= 0 && _size > 0) throw Error("LZ4 compression failed.");
      out.resize(static_cast<size_t>(std::max(n, 0)));
      return out;
    }
    case Codec::ZSTD: {
      out.resize(ZSTD_compressBound(_size));
      const size_t n =
          ZSTD_compress(out.data(), out.size(), _data, _size, kZstdLevel);
      if (ZSTD_isError(n))
        throw Error(std::string("ZSTD compression failed: ") +
                    ZSTD_getErrorName(n) + ".");
      out.resize(n);
      return out;
    }
    // LZO and the older LZ4 end here: LZ4 can be read but is not written.
    default:
      throw Error("Unsupported compression codec for writing: " +
                  codec_name(_codec) + ".");
  }
}

// Only snappy decodes into the existing string; for the others the string returned by decompress
// takes the place of the old content.
void decompress_into(Codec _codec, const uint8_t* _data, size_t _size,
                     size_t _expected, std::string* _out) {
  if (_codec != Codec::SNAPPY) {
    *_out = decompress(_codec, _data, _size, _expected);
    return;
  }
  // A snappy stream expands at most about 22 times: no room is made for
  // more (decompress_to checks the stream as it decompresses it).
  if (_expected > _size * 24 + 64)
    fail(_codec, "declared size impossible for the data");
  _out->resize(_expected);
  decompress_to(_codec, _data, _size, _expected,
                reinterpret_cast<uint8_t*>(_out->data()));
}

// The caller must provide _expected writable bytes at _out. After a failure they may already be
// partly overwritten.
void decompress_to(Codec _codec, const uint8_t* _data, size_t _size,
                   size_t _expected, uint8_t* _out) {
  const auto wrong_size = [&](size_t _got) {
    fail(_codec, "got " + std::to_string(_got) + " bytes, expected " +
                     std::to_string(_expected));
  };
  if (_codec == Codec::UNCOMPRESSED) {
    if (_size != _expected) wrong_size(_size);
    if (_size > 0) std::memcpy(_out, _data, _size);
    return;
  }
  if (_codec == Codec::SNAPPY) {
    // Decompressing checks the stream as it goes (it never writes past the
    // declared length and fails on a damaged stream), so the stream is not
    // checked in a pass of its own first.
    size_t n = 0;
    if (_expected > _size * 24 + 64)
      fail(_codec, "declared size impossible for the data");
    // The order of the tests matters: RawUncompress writes as many bytes as the stream itself
    // declares, so that length must equal _expected before it may touch _out.
    if (!snappy::GetUncompressedLength(reinterpret_cast<const char*>(_data),
                                       _size, &n) ||
        n != _expected ||
        !snappy::RawUncompress(reinterpret_cast<const char*>(_data), _size,
                               reinterpret_cast<char*>(_out))) {
      fail(_codec, "corrupt data");
    }
    return;
  }
  if (_codec == Codec::ZSTD && _size > 0) {
    // A stream that would write past _expected bytes fails here.
    const size_t n = ZSTD_decompress(_out, _expected, _data, _size);
    if (ZSTD_isError(n)) fail(_codec, ZSTD_getErrorName(n));
    if (n != _expected) wrong_size(n);
    return;
  }
  // The other codecs, and zstd with empty input, come through here. decompress has already made
  // sure of the size, so the copy fills _out exactly.
  const std::string out = decompress(_codec, _data, _size, _expected);
  if (!out.empty()) std::memcpy(_out, out.data(), out.size());
}

std::string decompress(Codec _codec, const uint8_t* _data, size_t _size,
                       size_t _expected) {
  std::string out;
  switch (_codec) {
    case Codec::UNCOMPRESSED:
      out.assign(reinterpret_cast<const char*>(_data), _size);
      break;
    case Codec::SNAPPY:
      // This does not come back here, since decompress_to handles snappy itself.
      decompress_into(_codec, _data, _size, _expected, &out);
      break;
    case Codec::GZIP:
      out = gzip_decompress(_data, _size, _expected);
      break;
    case Codec::BROTLI:
      out = brotli_decompress(_data, _size, _expected);
      break;
    case Codec::ZSTD:
      out = zstd_decompress(_data, _size, _expected);
      break;
    case Codec::LZ4_RAW:
      out = lz4_raw_decompress(_data, _size, _expected, _codec);
      break;
    case Codec::LZ4:
      out = lz4_hadoop_decompress(_data, _size, _expected);
      break;
    default:
      throw Error("Unsupported compression codec: " + codec_name(_codec) + ".");
  }
  // The one place where the growing and LZ4 routines have their result held against the declared
  // size; they themselves let short output pass.
  if (out.size() != _expected) {
    fail(_codec, "got " + std::to_string(out.size()) + " bytes, expected " +
                     std::to_string(_expected));
  }
  return out;
}

}  // namespace columnar::parquet
