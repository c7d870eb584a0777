#ifndef ENGINE_DATAIO_ARRAYMAKER_HPP_
#define ENGINE_DATAIO_ARRAYMAKER_HPP_

// Arrow chunked arrays from ranges of engine values (columns, column views,
// sets of distinct values), in chunks of at most 100000 values.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "columnar/Array.hpp"
#include "columnar/Builder.hpp"
#include "multithreading/parallel_for_each.hpp"
#include "strings/String.hpp"

namespace engine {
namespace dataio {

class ArrayMaker {
 public:
  /// The number of values of one chunk (and so of one record batch).
  static constexpr std::int64_t CHUNK_SIZE = 100000;

  using ChunkedArrayPtr = std::shared_ptr<const columnar::ChunkedArray>;
  using ArrayPtr = columnar::ArrayPtr;

  /// float64 values; NaN becomes null, infinities stay.
  template <class Iterator>
  static ChunkedArrayPtr make_float_array(Iterator _begin, Iterator _end) {
    if constexpr (std::is_pointer_v<Iterator>) {
      // Contiguous doubles: the values are copied as they are (NaN bytes
      // included, under a cleared validity bit); the bitmap is made only
      // for chunks that hold a NaN.
      return from_contiguous(
          _begin, _end, columnar::float64(),
          [](const double* _p, std::int64_t _n, void* _out) {
            std::memcpy(_out, _p,
                        static_cast<std::size_t>(_n) * sizeof(double));
            std::int64_t nulls = 0;
            for (std::int64_t i = 0; i < _n; ++i)
              nulls += static_cast<std::int64_t>(_p[i] != _p[i]);
            return nulls;
          },
          [](const double _v) { return _v == _v; });
    } else {
      columnar::DoubleBuilder builder(columnar::float64());
      return wrap(make_chunks(
                      _begin, _end,
                      [](const double _v, columnar::DoubleBuilder* _b) {
                        if (std::isnan(_v)) {
                          _b->append_null();
                        } else {
                          _b->append(_v);
                        }
                      },
                      &builder),
                  columnar::float64());
    }
  }

  /// float64 values like make_float_array, but the chunks view the values
  /// in place instead of copying them: _owner keeps the memory alive, and
  /// the caller makes sure that nothing changes or moves the values while
  /// the arrays are in use. Only chunks that hold a NaN get a bitmap.
  static ChunkedArrayPtr make_float_array_view(
      const double* _begin, const double* _end,
      const std::shared_ptr<const void>& _owner) {
    const auto type = columnar::float64();
    const std::int64_t n = _end - _begin;
    // At least one chunk, also for no values. The chunks' nulls are
    // counted on all cores: the scan is most of the work of a view.
    std::vector<ArrayPtr> chunks(static_cast<std::size_t>(
        std::max<std::int64_t>(1, (n + CHUNK_SIZE - 1) / CHUNK_SIZE)));
    multithreading::parallel_for_each(
        0, chunks.size(),
        [&](const std::uint64_t _k) {
          const auto pos = static_cast<std::int64_t>(_k) * CHUNK_SIZE;
          const std::int64_t len = std::min<std::int64_t>(CHUNK_SIZE, n - pos);
          const double* p = _begin + pos;
          std::int64_t nulls = 0;
          for (std::int64_t i = 0; i < len; ++i)
            nulls += static_cast<std::int64_t>(p[i] != p[i]);
          columnar::BufferPtr validity;
          if (nulls > 0)
            validity =
                make_validity(p, len, [](const double _v) { return _v == _v; });
          auto values = columnar::Buffer::view(
              reinterpret_cast<const std::uint8_t*>(p), len * 8, _owner);
          chunks[_k] = std::make_shared<const columnar::Array>(
              type, len, nulls,
              std::vector<columnar::BufferPtr>{validity, values});
        },
        4);
    return wrap(std::move(chunks), type);
  }

  /// Nanosecond time stamps without time zone from seconds since the epoch.
  /// The value is rounded to the nearest nanosecond, or to the nearest
  /// power of ten of nanoseconds that the double still resolves (a time
  /// stamp of 2020 carries about a quarter of a microsecond), so that
  /// 1600000000.123 s gives exactly 1600000000123000000 ns. NaN, and values
  /// outside the range of 64-bit nanoseconds (about the years 1677 to
  /// 2262), become null.
  template <class Iterator>
  static ChunkedArrayPtr make_time_stamp_array(Iterator _begin, Iterator _end) {
    const auto type = columnar::timestamp(columnar::TimeUnit::NANO);
    if constexpr (std::is_pointer_v<Iterator>) {
      return from_contiguous(
          _begin, _end, type,
          [](const double* _p, std::int64_t _n, void* _out) {
            const auto& steps = nanosecond_steps();
            auto* out = static_cast<std::int64_t*>(_out);
            std::int64_t nulls = 0;
            for (std::int64_t i = 0; i < _n; ++i) {
              const bool valid = in_nanosecond_range(_p[i]);
              out[i] = valid ? to_nanoseconds(_p[i], steps) : 0;
              nulls += static_cast<std::int64_t>(!valid);
            }
            return nulls;
          },
          [](const double _v) { return in_nanosecond_range(_v); });
    } else {
      columnar::Int64Builder builder(type);
      return wrap(make_chunks(
                      _begin, _end,
                      [](const double _v, columnar::Int64Builder* _b) {
                        const auto ns = seconds_to_nanoseconds(_v);
                        if (ns) {
                          _b->append(*ns);
                        } else {
                          _b->append_null();
                        }
                      },
                      &builder),
                  type);
    }
  }

  /// The conversion of make_time_stamp_array; nothing for NaN and values
  /// out of range.
  static std::optional<std::int64_t> seconds_to_nanoseconds(const double _v) {
    if (!in_nanosecond_range(_v)) return std::nullopt;
    return to_nanoseconds(_v, nanosecond_steps());
  }

  /// utf8 values from texts (strings::String, std::string or anything that
  /// converts to std::string_view). Only a null strings::String becomes
  /// null: every text, the empty text and "NULL" included, passes through as
  /// UTF-8, invalid byte sequences replaced by U+FFFD. (Which texts a way in
  /// reads as missing is for the way in to say; an export gives back what
  /// the frame holds.)
  template <class Iterator>
  static ChunkedArrayPtr make_string_array(Iterator _begin, Iterator _end) {
    columnar::StringBuilder builder;
    return wrap(make_chunks(
                    _begin, _end,
                    [](const auto& _v, columnar::StringBuilder* _b) {
                      append_text(_v, _b);
                    },
                    &builder),
                columnar::utf8());
  }

  /// Boolean values; never null.
  template <class Iterator>
  static ChunkedArrayPtr make_boolean_array(Iterator _begin, Iterator _end) {
    columnar::BooleanBuilder builder;
    return wrap(
        make_chunks(
            _begin, _end,
            [](const bool _v, columnar::BooleanBuilder* _b) { _b->append(_v); },
            &builder),
        columnar::boolean());
  }

  /// The chunks of a range: at least one (an empty range gives one empty
  /// chunk), each of at most CHUNK_SIZE values.
  template <class Iterator, class AppendFunction, class BuilderType>
  static std::vector<ArrayPtr> make_chunks(Iterator _begin, Iterator _end,
                                           const AppendFunction& _append,
                                           BuilderType* _builder) {
    std::vector<ArrayPtr> chunks;
    _builder->reserve(CHUNK_SIZE);
    if (_begin == _end) {
      chunks.push_back(make_chunk(_builder));
      return chunks;
    }
    while (_begin != _end) {
      for (std::int64_t i = 0; i < CHUNK_SIZE && _begin != _end;
           ++i, ++_begin) {
        _append(*_begin, _builder);
      }
      chunks.push_back(make_chunk(_builder));
      if (_begin != _end) _builder->reserve(CHUNK_SIZE);
    }
    return chunks;
  }

  /// Finishes the builder into one array and resets it.
  template <class BuilderType>
  static ArrayPtr make_chunk(BuilderType* _builder) {
    try {
      return _builder->finish();
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("Could not create array: ") +
                               e.what());
    }
  }

  /// The text with every invalid UTF-8 sequence replaced by U+FFFD.
  static std::string valid_utf8(std::string_view _s);

  /// Whether the text is valid UTF-8.
  static bool is_valid_utf8(std::string_view _s);

 private:
  /// Whether seconds convert to 64-bit nanoseconds (NaN does not).
  static bool in_nanosecond_range(const double _v) {
    return std::fabs(_v) < 9.2e9;
  }

  /// The rounding step of the nanoseconds and the factor from seconds to
  /// nanoseconds per step, by the binary exponent of the seconds.
  struct NanosecondSteps {
    std::array<std::int64_t, 64> step{};
    std::array<double, 64> factor{};
  };

  static const NanosecondSteps& nanosecond_steps() {
    // The step depends on the spacing of doubles near the value only, so on
    // the exponent: 64 entries cover every value below 9.2e9 s.
    static const NanosecondSteps steps = [] {
      NanosecondSteps t;
      for (int e = 0; e < 64; ++e) {
        const long double ulp_ns = std::ldexp(1.0L, e - 53) * 1e9L;
        std::int64_t step = 1;
        while (static_cast<long double>(step) < ulp_ns && step < 1000000000)
          step *= 10;
        t.step[static_cast<std::size_t>(e)] = step;
        t.factor[static_cast<std::size_t>(e)] = 1e9 / static_cast<double>(step);
      }
      return t;
    }();
    return steps;
  }

  /// The nanoseconds of seconds in range (see in_nanosecond_range).
  static std::int64_t to_nanoseconds(const double _v,
                                     const NanosecondSteps& _steps) {
    // v = m * 2^e with m in [0.5, 1): e from the exponent bits.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &_v, sizeof(bits));
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1022;
    const auto e = static_cast<std::size_t>(std::clamp(exponent, 0, 63));
    const double scaled = _v * _steps.factor[e];
    // Halves away from zero; |scaled| < 2^63 here.
    return static_cast<std::int64_t>(scaled + (scaled >= 0.0 ? 0.5 : -0.5)) *
           _steps.step[e];
  }

  /// Chunks of a contiguous range of doubles: _fill writes the values of
  /// one chunk and returns its nulls; _valid tells the valid values apart
  /// for the validity bitmap, which only chunks with nulls get.
  template <class Fill, class Valid>
  static ChunkedArrayPtr from_contiguous(const double* _begin,
                                         const double* _end,
                                         const columnar::TypePtr& _type,
                                         const Fill& _fill,
                                         const Valid& _valid) {
    const std::int64_t n = _end - _begin;
    const std::int64_t num_chunks =
        std::max<std::int64_t>((n + CHUNK_SIZE - 1) / CHUNK_SIZE, 1);
    std::vector<ArrayPtr> chunks(static_cast<std::size_t>(num_chunks));
    // One buffer for all values, the chunks view it. Fresh memory costs a
    // page fault per page, about as much as the conversion itself: large
    // ranges are filled by several threads, a few chunks each.
    auto all = columnar::Buffer::allocate_uninitialized(n * 8);
    const auto fill_chunk = [&](const std::uint64_t _c) {
      const std::int64_t pos = static_cast<std::int64_t>(_c) * CHUNK_SIZE;
      const std::int64_t len = std::min<std::int64_t>(CHUNK_SIZE, n - pos);
      auto values = columnar::Buffer::view(all->data() + pos * 8, len * 8, all);
      const std::int64_t nulls =
          len > 0 ? _fill(_begin + pos, len, all->mutable_data() + pos * 8) : 0;
      columnar::BufferPtr validity;
      if (nulls > 0) validity = make_validity(_begin + pos, len, _valid);
      chunks[_c] = std::make_shared<const columnar::Array>(
          _type, len, nulls,
          std::vector<columnar::BufferPtr>{validity, values});
    };
    multithreading::parallel_for_each(0, static_cast<std::uint64_t>(num_chunks),
                                      fill_chunk, 4);
    return wrap(std::move(chunks), _type);
  }

  /// The validity bitmap of _n values, one byte of eight values at a time
  /// (the bits past the last value are zero).
  template <class Valid>
  static columnar::BufferPtr make_validity(const double* _p,
                                           const std::int64_t _n,
                                           const Valid& _valid) {
    const std::int64_t nbytes = columnar::bits::bytes_for(_n);
    auto validity = columnar::Buffer::allocate_uninitialized(nbytes);
    std::uint8_t* out = validity->mutable_data();
    const std::int64_t full = _n / 8;
    for (std::int64_t b = 0; b < full; ++b) {
      const double* q = _p + b * 8;
      std::uint8_t byte = 0;
      for (int k = 0; k < 8; ++k)
        byte |= static_cast<std::uint8_t>(_valid(q[k]) ? 1u << k : 0u);
      out[b] = byte;
    }
    if (full < nbytes) {
      std::uint8_t byte = 0;
      for (std::int64_t i = full * 8; i < _n; ++i) {
        byte |= static_cast<std::uint8_t>(_valid(_p[i]) ? 1u << (i & 7) : 0u);
      }
      out[full] = byte;
    }
    return validity;
  }

  static ChunkedArrayPtr wrap(std::vector<ArrayPtr> _chunks,
                              columnar::TypePtr _type) {
    return std::make_shared<const columnar::ChunkedArray>(std::move(_chunks),
                                                          std::move(_type));
  }

  static void append_view(std::string_view _s, columnar::StringBuilder* _b) {
    if (is_valid_utf8(_s)) {
      _b->append(_s);
    } else {
      _b->append(valid_utf8(_s));
    }
  }

  static void append_text(const strings::String& _v,
                          columnar::StringBuilder* _b) {
    if (_v.is_null()) {
      _b->append_null();
    } else {
      append_view(_v.view(), _b);
    }
  }

  template <class T>
  static void append_text(const T& _v, columnar::StringBuilder* _b) requires(
      !std::is_same_v<T, strings::String>) {
    append_view(std::string_view(_v), _b);
  }
};

inline bool ArrayMaker::is_valid_utf8(std::string_view _s) {
  const auto* p = reinterpret_cast<const unsigned char*>(_s.data());
  const std::size_t n = _s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    // No overlong forms, no surrogates, nothing beyond U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

inline std::string ArrayMaker::valid_utf8(std::string_view _s) {
  std::string out;
  out.reserve(_s.size());
  std::size_t i = 0;
  while (i < _s.size()) {
    // The longest valid sequence starting here, if any.
    std::size_t len = 0;
    for (std::size_t k = 1; k <= 4 && i + k <= _s.size(); ++k) {
      if (is_valid_utf8(_s.substr(i, k))) {
        len = k;
        break;
      }
    }
    if (len == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(_s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_ARRAYMAKER_HPP_
