#ifndef ENGINE_CONTAINERS_TEXTHASH_HPP_
#define ENGINE_CONTAINERS_TEXTHASH_HPP_

// A fast hash of a text (not of its zero bytes' meaning: callers cut the text
// first).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace engine {
namespace containers {

/// A fast hash of a text (not of its zero bytes' meaning: callers cut the
/// text first). Short texts, the common case, take two word loads and two
/// multiplications.
inline std::uint64_t text_hash(std::string_view _text) noexcept {
  const auto mix = [](std::uint64_t _a, std::uint64_t _b) {
    const auto m = static_cast<unsigned __int128>(_a) * _b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
  };
  constexpr std::uint64_t k0 = 0x2d358dccaa6c78a5ULL;
  constexpr std::uint64_t k1 = 0x8bb84b93962eacc9ULL;
  constexpr std::uint64_t k2 = 0x4b33a62ed433d4a3ULL;
  const char* p = _text.data();
  const std::size_t n = _text.size();
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t seed = k2 ^ n;
  if (n <= 16) {
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t a32 = 0;
      std::uint32_t b32 = 0;
      std::memcpy(&a32, p, 4);
      std::memcpy(&b32, p + n - 4, 4);
      a = a32;
      b = b32;
    } else if (n > 0) {
      a = (std::uint64_t(static_cast<unsigned char>(p[0])) << 16) |
          (std::uint64_t(static_cast<unsigned char>(p[n >> 1])) << 8) |
          std::uint64_t(static_cast<unsigned char>(p[n - 1]));
    }
  } else {
    std::size_t i = 0;
    for (; i + 16 < n; i += 16) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, p + i + 8, 8);
      seed = mix(x ^ k0, y ^ seed);
    }
    std::memcpy(&a, p + n - 16, 8);
    std::memcpy(&b, p + n - 8, 8);
  }
  return mix(mix(a ^ k0, b ^ seed) ^ k1, n ^ k0);
}

/// A text cut at its first zero byte, as the encodings keep texts. Short
/// texts are searched in two words instead of a call.
inline std::string_view cut_at_zero(std::string_view _s) noexcept {
  const std::size_t n = _s.size();
  if (n >= 8 && n <= 16) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, _s.data(), 8);
    std::memcpy(&b, _s.data() + n - 8, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    if ((((a - ones) & ~a) | ((b - ones) & ~b)) & highs) {
      return _s.substr(0, _s.find('\0'));
    }
    return _s;
  }
  const void* zero = n == 0 ? nullptr : std::memchr(_s.data(), 0, n);
  return zero == nullptr
             ? _s
             : _s.substr(0, static_cast<std::size_t>(
                                static_cast<const char*>(zero) - _s.data()));
}

/// The first 16 bytes of a text of _n bytes, padded with zero bytes, into
/// _head; short texts without a call.
inline void head_of(const char* _text, std::size_t _n, char* _head) noexcept {
  std::uint64_t h0 = 0;
  std::uint64_t h1 = 0;
  if (_n >= 16) {
    std::memcpy(&h0, _text, 8);
    std::memcpy(&h1, _text + 8, 8);
  } else if (_n > 8) {
    std::memcpy(&h0, _text, 8);
    std::memcpy(&h1, _text + _n - 8, 8);
    h1 >>= 8 * (16 - _n);
  } else if (_n >= 4) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::memcpy(&a, _text, 4);
    std::memcpy(&b, _text + _n - 4, 4);
    h0 = a | (std::uint64_t(b) << (8 * (_n - 4)));
  } else {
    for (std::size_t j = 0; j < _n; ++j)
      h0 |= std::uint64_t(static_cast<unsigned char>(_text[j])) << (8 * j);
  }
  std::memcpy(_head, &h0, 8);
  std::memcpy(_head + 8, &h1, 8);
}

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_TEXTHASH_HPP_
