// The permuted congruential generator behind the optimiser's streams.
#ifndef MONITOR_HYPEROPT_PCG_HPP_
#define MONITOR_HYPEROPT_PCG_HPP_

#include <cstdint>

namespace monitor::hyperopt::sampling {

namespace pcg_detail {

using u128 = unsigned __int128;

constexpr u128 make_state(std::uint64_t _high, std::uint64_t _low) {
  return (static_cast<u128>(_high) << 64) | _low;
}

}  // namespace pcg_detail

/// A permuted congruential generator with 128 bits of state and 64-bit
/// output (xor of the halves, rotated by the top six bits). Both halves of
/// the state start as the seed, so one seed always gives one stream. Coded
/// by hand so that the streams do not depend on a library version.
class Pcg {
 public:
  explicit Pcg(std::uint64_t _seed)
      : state_(pcg_detail::make_state(_seed, _seed)) {}

  std::uint64_t next_u64() {
    state_ = state_ * kMultiplier + kIncrement;
    const auto high = static_cast<std::uint64_t>(state_ >> 64);
    const auto low = static_cast<std::uint64_t>(state_);
    const auto x = high ^ low;
    const unsigned rot = static_cast<unsigned>(high >> 58);
    return (x >> rot) | (x << ((64u - rot) & 63u));
  }

  /// Uniform on [0, 1), 53 random bits.
  double next_unit() {
    return static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
  }

  /// Uniform on {0, ..., _n - 1} for _n > 0, by rejection (no modulo bias).
  std::uint64_t next_below(std::uint64_t _n) {
    const std::uint64_t limit = -_n % _n;  // 2^64 mod _n
    for (;;) {
      const auto r = next_u64();
      if (r >= limit) {
        return r % _n;
      }
    }
  }

 private:
  using u128 = pcg_detail::u128;
  static constexpr auto make_state = pcg_detail::make_state;

  static constexpr u128 kMultiplier =
      make_state(0x2360ED051FC65DA4ULL, 0x4385DF649FCCF645ULL);
  static constexpr u128 kIncrement =
      make_state(0x5851F42D4C957F2DULL, 0x14057B7EF767814FULL);

  u128 state_;
};

}  // namespace monitor::hyperopt::sampling

#endif  // MONITOR_HYPEROPT_PCG_HPP_
