// Parquet value and level encodings: the RLE/bit-packed hybrid (levels and
// dictionary indices), and the DELTA and BYTE_STREAM_SPLIT encodings for
// reading.

#include "columnar/parquet/Encoding.hpp"

#include <algorithm>
#include <cstring>

namespace columnar::parquet {

// Reads and writes the hybrid of repeated runs and bit-packed groups, and decodes the delta
// encodings. Packed values lie least significant bit first, and read_bits fetches one of them from
// any bit offset, without checking bounds, for both the hybrid and the delta decoder. The delta
// decoders build on each other: byte arrays need prefixes from decode_delta_binary and suffixes
// from decode_delta_length, which gets its lengths from decode_delta_binary too. They share one
// ByteReader whose position moves on, so the sections must be read in the order they are stored.
// Malformed input is reported through corrupt.
uint64_t read_bits(const uint8_t* _data, uint64_t _bit, int _width) {
  if (_width == 0) return 0;
  uint64_t v = 0;
  int got = 0;
  uint64_t byte = _bit >> 3;
  int shift = static_cast<int>(_bit & 7);
  while (got < _width) {
    // Takes what the current byte still offers. Six bits from bit 5 come in two steps: the top
    // three bits of byte 0, then the low three bits of byte 1, placed above them.
    const int take = std::min(8 - shift, _width - got);
    const uint64_t bits =
        (static_cast<uint64_t>(_data[byte]) >> shift) & ((1u << take) - 1);
    v |= bits << got;
    got += take;
    shift = 0;
    ++byte;
  }
  return v;
}

// Reads run after run until _count values are written; _out must have room for them all. The bit
// width is not part of the runs and has to match the one used for writing.
void decode_hybrid(ByteReader* _in, int _bit_width, int64_t _count,
                   uint32_t* _out) {
  if (_bit_width < 0 || _bit_width > 32)
    corrupt("bit width " + std::to_string(_bit_width) + " out of range");
  const size_t value_bytes = static_cast<size_t>((_bit_width + 7) / 8);
  int64_t done = 0;
  while (done < _count) {
    const uint64_t header = _in->uvarint();
    // The low bit tells the kind of run, the rest its length: header 7 means 3 packed groups, that
    // is 24 values, while header 16 means one value repeated 8 times.
    if (header & 1) {
      const uint64_t groups = header >> 1;
      if (groups == 0) corrupt("empty bit-packed run");
      // Also keeps the two products below from overflowing, as the number of groups is now bounded
      // by the bytes at hand.
      if (groups > _in->remaining())
        corrupt("bit-packed run longer than its data");
      const uint64_t n = groups * 8;
      const size_t bytes =
          static_cast<size_t>(groups * static_cast<uint64_t>(_bit_width));
      // Writers may end a page inside the last group: take what is there.
      const size_t avail = std::min(bytes, _in->remaining());
      const uint8_t* data = _in->take(avail);
      // Counts only values that are completely present. Two groups of width 3 need 6 bytes; if 4
      // are left, 32 bits give 10 whole values instead of 16.
      const uint64_t usable =
          _bit_width == 0
              ? n
              : std::min<uint64_t>(
                    n, (avail * 8) / static_cast<uint64_t>(_bit_width));
      // The last group is padded to eight values, so a run may hold more than is still wanted. The
      // surplus is dropped, though its bytes have been consumed.
      const int64_t k = static_cast<int64_t>(
          std::min<uint64_t>(usable, static_cast<uint64_t>(_count - done)));
      if (_bit_width == 1) {
        for (int64_t i = 0; i < k; ++i)
          _out[done + i] = (data[i >> 3] >> (i & 7)) & 1;
      } else {
        // Whole words while eight bytes remain (a value of up to 32 bits
        // at any bit offset fits in them), then bit by bit.
        const uint64_t mask = (uint64_t(1) << _bit_width) - 1;
        int64_t i = 0;
        for (; i < k; ++i) {
          const uint64_t bit = static_cast<uint64_t>(i) * _bit_width;
          // At width 0 no bytes were taken, so this stops at once and read_bits returns 0 without
          // touching data.
          if ((bit >> 3) + 8 > avail) break;
          uint64_t word = 0;
          // memcpy allows any alignment. The shift below relies on a little-endian machine, where
          // the first byte lands in the lowest bits. At width 5, value 3 starts at bit 15: the
          // word is loaded from byte 1 and shifted by 7.
          std::memcpy(&word, data + (bit >> 3), 8);
          _out[done + i] = static_cast<uint32_t>((word >> (bit & 7)) & mask);
        }
        for (; i < k; ++i) {
          _out[done + i] = static_cast<uint32_t>(read_bits(
              data, static_cast<uint64_t>(i) * _bit_width, _bit_width));
        }
      }
      if (k == 0) corrupt("bit-packed run without data");
      done += k;
    } else {
      const uint64_t n = header >> 1;
      if (n == 0) corrupt("empty RLE run");
      const uint8_t* v = _in->take(value_bytes);
      uint32_t value = 0;
      for (size_t i = 0; i < value_bytes; ++i)
        value |= static_cast<uint32_t>(v[i]) << (8 * i);
      // Width 32 is left out because shifting a 32-bit value by 32 is undefined. At width 3 a
      // stored 9 is refused, since 9 >> 3 is 1.
      if (_bit_width < 32 && (value >> _bit_width) != 0)
        corrupt("RLE value wider than its bit width");
      const int64_t k = static_cast<int64_t>(
          std::min<uint64_t>(n, static_cast<uint64_t>(_count - done)));
      for (int64_t i = 0; i < k; ++i) _out[done + i] = value;
      done += k;
    }
  }
}

namespace {

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
void put_uvarint(uint64_t _v, std::string* _out) {
  while (_v >= 0x80) {
    _out->push_back(static_cast<char>((_v & 0x7f) | 0x80));
    _v >>= 7;
  }
  _out->push_back(static_cast<char>(_v));
}

// Writes one bit-packed run. Values must fit in _w bits, otherwise they would spill into their
// neighbours. Ten values of width 3 take 2 groups: header 5, then 6 bytes, of which the unused
// rest stays zero from the resize.
template <class T>
void put_literals(const T* _v, int64_t _n, int _w, std::string* _out) {
  if (_n == 0) return;
  const int64_t groups = (_n + 7) / 8;
  put_uvarint((static_cast<uint64_t>(groups) << 1) | 1, _out);
  const size_t at = _out->size();
  _out->resize(at + static_cast<size_t>(groups * _w), '\0');
  auto* p = reinterpret_cast<uint8_t*>(_out->data() + at);
  // Values go in from the least significant bit; whole bytes go out.
  uint64_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  for (int64_t i = 0; i < _n; ++i) {
    // At most 7 bits are left from before, so together with a value of up to 32 bits the
    // accumulator never overflows.
    acc |= static_cast<uint64_t>(_v[i]) << bits;
    bits += _w;
    while (bits >= 8) {
      p[pos++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) p[pos] = static_cast<uint8_t>(acc);
}

// The shifted length leaves the low bit zero, which marks a repeated run. The value takes whole
// bytes, lowest first, as decode_hybrid expects: two bytes at width 9.
void put_run(uint32_t _v, int64_t _n, int _w, std::string* _out) {
  put_uvarint(static_cast<uint64_t>(_n) << 1, _out);
  for (int i = 0; i < (_w + 7) / 8; ++i)
    _out->push_back(static_cast<char>((_v >> (8 * i)) & 0xff));
}

}  // namespace

// Values from lit_start up to i have been scanned but not written. Runs shorter than 8 join them;
// a longer run first flushes them as packed groups and then goes out as a repeated run.
template <class T>
void encode_hybrid(const T* _values, int64_t _count, int _bit_width,
                   std::string* _out) {
  int64_t lit_start = 0;
  int64_t i = 0;
  while (i < _count) {
    int64_t r = 1;
    while (i + r < _count && _values[i + r] == _values[i]) ++r;
    if (r >= 8) {
      const int64_t pending = (i - lit_start) % 8;
      if (pending != 0) {
        // Complete the pending literal group with values of the run.
        const int64_t k = 8 - pending;
        i += k;
        r -= k;
        if (r < 8) {
          i += r;
          continue;
        }
      }
      put_literals(_values + lit_start, i - lit_start, _bit_width, _out);
      put_run(static_cast<uint32_t>(_values[i]), r, _bit_width, _out);
      i += r;
      lit_start = i;
    } else {
      i += r;
    }
  }
  // Only this last packed run may have padding, which the decoder skips because it knows the
  // count.
  put_literals(_values + lit_start, _count - lit_start, _bit_width, _out);
}

// The template's body is in this source file, so other sources can link only against the element
// types listed here.
template void encode_hybrid<uint8_t>(const uint8_t*, int64_t, int,
                                     std::string*);
template void encode_hybrid<uint32_t>(const uint32_t*, int64_t, int,
                                      std::string*);

// Each value is the previous one plus the block's smallest delta plus a packed non-negative
// remainder. Sums are done unsigned, where wrapping is defined. _max bounds the declared total
// before memory is reserved for it.
std::vector<int64_t> decode_delta_binary(ByteReader* _in, int64_t _max,
                                         int _value_bits) {
  const uint64_t block_size = _in->uvarint();
  const uint64_t miniblocks = _in->uvarint();
  const uint64_t total = _in->uvarint();
  const int64_t first = _in->zigzag();
  if (block_size == 0 || block_size % 128 != 0 || block_size > (1u << 20))
    corrupt("invalid delta block size");
  if (miniblocks == 0 || block_size % miniblocks != 0 ||
      (block_size / miniblocks) % 32 != 0) {
    corrupt("invalid delta miniblock count");
  }
  if (total > static_cast<uint64_t>(_max))
    corrupt("more delta values than the page holds");
  // At least 32 and a multiple of it, so a miniblock fills whole bytes at any width: 128 values in
  // 4 miniblocks give 32 each, which take 20 bytes at width 5.
  const uint64_t per_mb = block_size / miniblocks;
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(total));
  if (total == 0) return out;
  out.push_back(first);
  uint64_t last = static_cast<uint64_t>(first);
  std::vector<uint8_t> widths(static_cast<size_t>(miniblocks));
  while (out.size() < total) {
    const uint64_t min_delta = static_cast<uint64_t>(_in->zigzag());
    // A block lists the widths of all its miniblocks, even those past the last value. The unused
    // ones must be read but are not range-checked, and the loop below stops before their data.
    for (auto& w : widths) w = _in->byte();
    for (uint64_t m = 0; m < miniblocks && out.size() < total; ++m) {
      const int w = widths[static_cast<size_t>(m)];
      if (w > _value_bits) corrupt("delta bit width out of range");
      const size_t bytes =
          static_cast<size_t>(per_mb * static_cast<uint64_t>(w) / 8);
      // The last miniblock may be cut short by a writer; use what is there.
      const size_t avail = std::min(bytes, _in->remaining());
      const uint8_t* data = _in->take(avail);
      const uint64_t usable =
          w == 0 ? per_mb
                 : std::min<uint64_t>(per_mb,
                                      avail * 8 / static_cast<uint64_t>(w));
      for (uint64_t i = 0; i < usable && out.size() < total; ++i) {
        // With a previous value of 7, a smallest delta of -2 and a stored 5 the result is 10.
        last =
            last + min_delta + read_bits(data, i * static_cast<uint64_t>(w), w);
        // Keeps the low 32 bits and extends their sign, so that 2147483647 plus 1 wraps to
        // -2147483648 as in 32-bit arithmetic.
        if (_value_bits == 32) {
          out.push_back(static_cast<int32_t>(static_cast<uint32_t>(last)));
        } else {
          out.push_back(static_cast<int64_t>(last));
        }
      }
      // A cut miniblock is accepted only if the missing values lie beyond the total.
      if (usable < per_mb && out.size() < total)
        corrupt("delta miniblock shorter than its values");
    }
  }
  return out;
}

// All lengths come first, then the strings' bytes back to back. The views point at the memory
// returned by take and are valid only as long as it is.
std::vector<std::string_view> decode_delta_length(ByteReader* _in,
                                                  int64_t _count) {
  const auto lengths = decode_delta_binary(_in, _count, 32);
  if (static_cast<int64_t>(lengths.size()) != _count)
    corrupt("wrong number of delta lengths");
  std::vector<std::string_view> out;
  out.reserve(lengths.size());
  for (const int64_t n : lengths) {
    if (n < 0) corrupt("negative string length");
    const auto* p = _in->take(static_cast<size_t>(n));
    out.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
  return out;
}

// Each value is the start of the previous one plus a suffix: after "apple", prefix 4 and suffix
// "y" give "apply". The first prefix must be 0, as prev is still empty.
std::vector<std::string> decode_delta_byte_array(ByteReader* _in,
                                                 int64_t _count) {
  const auto prefixes = decode_delta_binary(_in, _count, 32);
  if (static_cast<int64_t>(prefixes.size()) != _count)
    corrupt("wrong number of delta prefixes");
  const auto suffixes = decode_delta_length(_in, _count);
  std::vector<std::string> out;
  out.reserve(prefixes.size());
  std::string prev;
  size_t total = 0;
  for (size_t i = 0; i < prefixes.size(); ++i) {
    const int64_t p = prefixes[i];
    if (p < 0 || static_cast<size_t>(p) > prev.size())
      corrupt("prefix longer than the previous value");
    std::string v = prev.substr(0, static_cast<size_t>(p));
    v.append(suffixes[i]);
    total += v.size();
    // Repeated prefixes let a small page grow enormously, so the sum of all lengths is capped.
    if (total > (size_t(1) << 30))
      corrupt("front-coded strings expand beyond 1 GiB");
    // The copy has to come before the move, which leaves v without its content.
    out.push_back(v);
    prev = std::move(v);
  }
  return out;
}

}  // namespace columnar::parquet
