#ifndef UTIL_RANDOMDRAWS_HPP_
#define UTIL_RANDOMDRAWS_HPP_

// The draws are coded by hand over the raw 32-bit outputs of a Mersenne Twister
// (std::mt19937 or our own), so that a seeded result depends on no library's
// distributions and stays the same in saved learners and columns.

#include <cstddef>
#include <cstdint>

namespace util {

// The draws are coded by hand over the raw 32-bit outputs of a Mersenne
// Twister (std::mt19937 or our own), so that a seeded result depends on no
// library's distributions and stays the same in saved learners and columns.

/// One number in [0, 1) from two successive outputs a, b:
/// (a + b * 2^32) * 2^-64; a quotient rounded up to 1 becomes the largest
/// double below 1.
template <class Generator>
double uniform_from_two(Generator* _rng) {
  const double a = static_cast<double>((*_rng)());
  const double b = static_cast<double>((*_rng)());
  const double u = (a + b * 4294967296.0) * 5.421010862427522e-20;
  return u < 1.0 ? u : 0.99999999999999988898;
}

/// A position in [0, _n), _n > 0, by rejection: one output per try, or two
/// (high word first) when _n is more than one output can address.
template <class Generator>
size_t draw_below(Generator* _rng, const size_t _n) {
  constexpr std::uint64_t range = 0xFFFFFFFFull;
  if (_n - 1 >= range) {
    while (true) {
      const std::uint64_t hi = (*_rng)();
      const std::uint64_t x = (hi << 32) | (*_rng)();
      if (x <= _n - 1) {
        return static_cast<size_t>(x);
      }
    }
  }
  const std::uint64_t n = _n;
  const std::uint64_t scale = range / n;
  const std::uint64_t limit = n * scale;
  std::uint64_t x = (*_rng)();
  while (x >= limit) {
    x = (*_rng)();
  }
  return static_cast<size_t>(x / scale);
}

}  // namespace util

#endif  // UTIL_RANDOMDRAWS_HPP_
