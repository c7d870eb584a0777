#ifndef LEARNERS_SECONDORDER_HPP_
#define LEARNERS_SECONDORDER_HPP_

// What the boosted tree learners compute from a loss's gradients g and
// second derivatives h: the loss of a candidate's predictions in the
// second-order expansion and the rate at which a tree enters the ensemble.

#include <cstddef>
#include <vector>

namespace learners {

/// Loss offers g(), h(), sum_sample_weights() and reduce(&values), which
/// sums values over all workers in place.

/// The sum of w (g c + h c c / 2), c = _a (f + _b), over the rows that
/// _rows visits (it calls its argument with each row and that row's
/// weight w, in order), summed over all workers and divided by the sum of
/// the sample weights where that is positive.
template <class Loss, class Rows>
double expanded_loss(const Loss& _loss, const double _a, const double _b,
                     const std::vector<double>& _f, const Rows& _rows) {
  const auto& g = _loss.g();
  const auto& h = _loss.h();
  std::vector<double> loss = {0.0};
  _rows([&](const size_t _i, const double _w) {
    const double c = _a * (_f[_i] + _b);
    loss[0] += _w * (g[_i] * c + 0.5 * h[_i] * c * c);
  });
  _loss.reduce(&loss);
  const double sum_weights = _loss.sum_sample_weights();
  return sum_weights > 0.0 ? loss[0] / sum_weights : loss[0];
}

/// -sum(g f) / sum(h f f) over the first _n rows, the two sums taken over
/// all workers; 0 where the second sum is 0.
template <class Loss>
double update_rate(const Loss& _loss, const std::vector<double>& _f,
                   const size_t _n) {
  const auto& g = _loss.g();
  const auto& h = _loss.h();
  std::vector<double> sums = {0.0, 0.0};
  for (size_t i = 0; i < _n; ++i) {
    sums[0] += g[i] * _f[i];
    sums[1] += h[i] * _f[i] * _f[i];
  }
  _loss.reduce(&sums);
  return sums[1] == 0.0 ? 0.0 : -sums[0] / sums[1];
}

}  // namespace learners

#endif  // LEARNERS_SECONDORDER_HPP_
