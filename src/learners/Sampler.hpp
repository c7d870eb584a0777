#ifndef LEARNERS_SAMPLER_HPP_
#define LEARNERS_SAMPLER_HPP_

// The seeded sample of population rows on which the learners score their
// candidates.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "util/RandomDraws.hpp"

namespace learners {

/// The seeded sample of population rows on which the learners score their
/// candidates. The draw is fixed exactly: a 32-bit Mersenne Twister with its
/// standard seed, two outputs per row, so that the sample depends only on
/// the row count and the factor (and not on a library's distributions).
class Sampler {
 public:
  /// The standard seed of the 32-bit Mersenne Twister.
  static constexpr std::uint32_t seed_ = 5489u;

  /// One uniform number in [0, 1) from two successive outputs.
  static double uniform(std::mt19937* _rng) {
    return util::uniform_from_two(_rng);
  }

  /// The rows r in [0, _nrows) whose draw is below _factor, ascending.
  static std::shared_ptr<const std::vector<size_t>> sample(
      const size_t _nrows, const double _factor) {
    std::mt19937 rng(seed_);
    auto rows = std::make_shared<std::vector<size_t>>();
    for (size_t r = 0; r < _nrows; ++r) {
      if (uniform(&rng) < _factor) {
        rows->push_back(r);
      }
    }
    return rows;
  }
};

}  // namespace learners

#endif  // LEARNERS_SAMPLER_HPP_
