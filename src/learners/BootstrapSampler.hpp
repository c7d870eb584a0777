#ifndef LEARNERS_BOOTSTRAPSAMPLER_HPP_
#define LEARNERS_BOOTSTRAPSAMPLER_HPP_

// The bootstrap sample weights of the population rows of one worker of the
// relational tree learners: about 20000 x factor draws with replacement over
// all workers.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "util/RandomDraws.hpp"
#include "fibers/Communicator.hpp"

namespace learners {

/// The bootstrap sample weights of the population rows of one worker of the
/// relational tree learners: about
/// 20000 x factor draws with replacement over all workers. The draw of a
/// row is coded by hand (rejection on the raw 32-bit outputs), so that the
/// sample does not depend on a library's distributions.
class BootstrapSampler {
 public:
  explicit BootstrapSampler(const std::uint32_t _seed) : rng_(_seed) {}

  /// Sets the rate from the rows of all workers (collective: every worker
  /// calls it at the same point).
  void calc_sampling_rate(const size_t _num_rows, const double _factor,
                          fibers::Communicator* _comm) {
    std::vector<double> n = {static_cast<double>(_num_rows)};
    if (_comm && _comm->num_workers() > 1) {
      _comm->all_reduce_sum(&n);
    }
    const double rate = _factor * 20000.0 / n[0];
    sampling_rate_ = (std::isnan(rate) || rate >= 1.0) ? 1.0 : rate;
  }

  void set_sampling_rate(const double _rate) { sampling_rate_ = _rate; }

  double sampling_rate() const { return sampling_rate_; }

  /// One weight per row: all 1.0 when the rate is 0 or less, otherwise the
  /// number of times the row was drawn.
  std::shared_ptr<std::vector<double>> make_sample_weights(const size_t _n) {
    auto weights = std::make_shared<std::vector<double>>(_n, 0.0);
    if (!(sampling_rate_ > 0.0)) {
      std::fill(weights->begin(), weights->end(), 1.0);
      return weights;
    }
    if (_n == 0) {
      return weights;
    }
    const auto draws =
        static_cast<size_t>(static_cast<double>(_n) * sampling_rate_);
    for (size_t d = 0; d < draws; ++d) {
      (*weights)[draw(_n)] += 1.0;
    }
    return weights;
  }

  /// A row from [0, _n), _n > 0, by rejection.
  size_t draw(const size_t _n) { return util::draw_below(&rng_, _n); }

 private:
  std::mt19937 rng_;
  double sampling_rate_ = 1.0;
};

}  // namespace learners

#endif  // LEARNERS_BOOTSTRAPSAMPLER_HPP_
