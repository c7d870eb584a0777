#ifndef ENGINE_COMMANDS_MT19937_HPP_
#define ENGINE_COMMANDS_MT19937_HPP_

// The 32-bit Mersenne Twister MT19937 with its standard seeding, coded here so
// that the numbers of a seeded "random" column never depend on a library's
// version.

#include <algorithm>
#include <array>
#include <cstdint>

#include "util/RandomDraws.hpp"

namespace engine {
namespace commands {

/// The 32-bit Mersenne Twister MT19937 with its standard seeding, coded
/// here so that the numbers of a seeded "random" column never depend on a
/// library's version.
class MT19937 {
 public:
  static constexpr std::uint32_t default_seed = 5489u;

  explicit MT19937(const std::uint32_t seed = default_seed) {
    this->seed(seed);
  }

  void seed(const std::uint32_t s) {
    state_[0] = s;
    for (std::uint32_t i = 1; i < n; ++i) {
      const auto prev = state_[i - 1];
      state_[i] = 1812433253u * (prev ^ (prev >> 30)) + i;
    }
    index_ = n;
  }

  std::uint32_t operator()() {
    if (index_ >= n) {
      twist();
    }
    auto y = state_[index_++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= (y >> 18);
    return y;
  }

  /// Drops k outputs.
  void discard(std::uint64_t k) {
    while (k > 0) {
      if (index_ >= n) {
        twist();
      }
      const auto step = std::min<std::uint64_t>(k, n - index_);
      index_ += static_cast<std::uint32_t>(step);
      k -= step;
    }
  }

  /// A number in [0, 1) from two consecutive outputs.
  double uniform() { return util::uniform_from_two(this); }

 private:
  static constexpr std::uint32_t n = 624;
  static constexpr std::uint32_t m = 397;

  void twist() {
    constexpr std::uint32_t upper = 0x80000000u;
    constexpr std::uint32_t lower = 0x7fffffffu;
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto y = (state_[i] & upper) | (state_[(i + 1) % n] & lower);
      auto next = state_[(i + m) % n] ^ (y >> 1);
      if (y & 1u) {
        next ^= 0x9908b0dfu;
      }
      state_[i] = next;
    }
    index_ = 0;
  }

  /// The 624 state words.
  std::array<std::uint32_t, n> state_{};

  /// The position of the next output in the state.
  std::uint32_t index_ = n;
};

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_MT19937_HPP_
