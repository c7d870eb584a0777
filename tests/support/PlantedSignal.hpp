/*
 * Builds two random tables in memory, computes the target by comparing every population row with
 * every peripheral row, and packs both into data frames. The target is returned a second time as a
 * plain vector, so that a learned feature can be scored against it with the squared correlation.
 * Keys, times and values are whole numbers from 0 to 99.
 */
#ifndef TESTS_SUPPORT_PLANTEDSIGNAL_HPP_
#define TESTS_SUPPORT_PLANTEDSIGNAL_HPP_

// A star model whose target is a known aggregate: per population row, the
// count of peripheral rows of its key in the last seven time units whose
// value lies above 50; and the squared correlation a feature has with it.

#include <cmath>
#include <random>
#include <vector>

#include "support/TreeLearnerSupport.hpp"

namespace kelto::test {

struct Planted {
  helpers::DataFrame population;
  helpers::DataFrame peripheral;
  // Same values and row order as the target column "y" of the population.
  std::vector<double> y;
};

inline Planted planted(const size_t _npop, const size_t _nper) {
  // The fixed seed makes the data the same on each call with the same sizes. Both tables draw from
  // one generator in turn, so another _npop or another order of draws changes the peripheral rows
  // too.
  std::mt19937 rng(31);
  std::vector<std::int32_t> pk(_npop), qk(_nper);
  std::vector<double> pt(_npop), y(_npop), qt(_nper), x(_nper);
  for (size_t i = 0; i < _npop; ++i) {
    pk[i] = static_cast<std::int32_t>(rng() % 100);
    pt[i] = static_cast<double>(rng() % 100);
  }
  for (size_t q = 0; q < _nper; ++q) {
    qk[q] = static_cast<std::int32_t>(rng() % 100);
    qt[q] = static_cast<double>(rng() % 100);
    x[q] = static_cast<double>(rng() % 100);
  }
  for (size_t i = 0; i < _npop; ++i) {
    double s = 0.0;
    for (size_t q = 0; q < _nper; ++q) {
      // The window includes the row's own time but not its far end: for pt 10, the times 4 to 10
      // count and 3 does not. A value of exactly 50 is left out.
      if (qk[q] == pk[i] && qt[q] <= pt[i] && qt[q] > pt[i] - 7.0 &&
          x[q] > 50.0) {
        s += 1.0;
      }
    }
    y[i] = s;
  }
  return Planted{
      helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(pk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
          .name = "population",
          .targets = {helpers::Column<double>(shared(y), "y")},
          .time_stamps = {helpers::Column<double>(shared(pt), "ts", {},
                                                  "time stamp")}}),
      helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(qk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
          .name = "p",
          .numericals = {helpers::Column<double>(shared(x), "x")},
          .time_stamps = {helpers::Column<double>(shared(qt), "ts", {},
                                                  "time stamp")}}),
      y};
}

// _b needs at least as many elements as _a. The sign of the relation is lost: a feature equal to
// -2 * y scores 1 up to rounding.
inline double r_squared(const std::vector<double>& _a,
                        const std::vector<double>& _b) {
  const auto n = static_cast<double>(_a.size());
  double ma = 0.0, mb = 0.0;
  for (size_t i = 0; i < _a.size(); ++i) {
    ma += _a[i] / n;
    mb += _b[i] / n;
  }
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (size_t i = 0; i < _a.size(); ++i) {
    sab += (_a[i] - ma) * (_b[i] - mb);
    saa += (_a[i] - ma) * (_a[i] - ma);
    sbb += (_b[i] - mb) * (_b[i] - mb);
  }
  // A constant or empty input has no variance and scores 0 instead of dividing by zero.
  return saa > 0.0 && sbb > 0.0 ? sab * sab / (saa * sbb) : 0.0;
}

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_PLANTEDSIGNAL_HPP_
