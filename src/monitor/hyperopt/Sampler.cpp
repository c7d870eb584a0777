// Samplers of points in a box of closed intervals, one per column.

#include "monitor/hyperopt/Sampler.hpp"

#include <cassert>
#include <numeric>

#include "monitor/hyperopt/Error.hpp"

namespace monitor::hyperopt::sampling {

// Draws batches of points in a box, either independently or as a Latin hypercube. The constructor
// fixes the method and seeds the one generator; each sample call fills the caller's matrix and
// advances that stream, so both the order of calls and the batch sizes shape later points. The
// matrix must have one column per interval, and its row count sets the number of strata.
Sampler::Sampler(Box _box, const std::string& _algorithm, std::uint64_t _seed,
                 const char* _choice_error)
    : box_(std::move(_box)),
      latin_(_algorithm == kLatinHypercube),
      rng_(_seed) {
  if (!latin_ && _algorithm != kRandom) {
    throw Error(_choice_error);
  }
}

void Sampler::sample(Eigen::MatrixXd* _batch) {
  auto& m = *_batch;
  assert(static_cast<std::size_t>(m.cols()) == box_.size());
  const auto rows = static_cast<std::uint64_t>(m.rows());
  if (!latin_) {
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
      for (Eigen::Index c = 0; c < m.cols(); ++c) {
        const auto [lo, hi] = box_[static_cast<std::size_t>(c)];
        m(r, c) = lo + rng_.next_unit() * (hi - lo);
      }
    }
    return;
  }
  perm_.resize(rows);
  for (Eigen::Index c = 0; c < m.cols(); ++c) {
    const auto [lo, hi] = box_[static_cast<std::size_t>(c)];
    std::iota(perm_.begin(), perm_.end(), std::uint64_t{0});
    // Fisher-Yates: row r takes stratum perm_[r].
    for (std::uint64_t i = rows; i > 1; --i) {
      std::swap(perm_[i - 1], perm_[rng_.next_below(i)]);
    }
    for (std::uint64_t r = 0; r < rows; ++r) {
      // With 4 rows, stratum 2 and a draw of 0.5, u = 2.5 / 4 = 0.625, which on [0, 8] gives 5.
      const double u = (static_cast<double>(perm_[r]) + rng_.next_unit()) /
                       static_cast<double>(rows);
      m(static_cast<Eigen::Index>(r), c) = lo + u * (hi - lo);
    }
  }
}

}  // namespace monitor::hyperopt::sampling
