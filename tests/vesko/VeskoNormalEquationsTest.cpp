// The normal equations of a step's changed rows (the matrix and the
// right-hand sides) summed in tiles over all the rows against a plain loop
// over the rows and the entries: the very bits, for leaf models of every
// size (whole and partial vectors of entries) and for steps of no, one and
// many rows.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vesko/aggregations/NormalEquations.hpp"

namespace {

using vesko::aggregations::add_outer_rows;
using vesko::aggregations::padded;
using vesko::aggregations::subtract_differences;

/// The same bits, entry by entry.
void expect_same(const std::vector<double>& _actual,
                 const std::vector<double>& _expected, const size_t _first,
                 const size_t _end, const char* _what) {
  for (size_t k = _first; k < _end; ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(_actual[k]),
              std::bit_cast<std::uint64_t>(_expected[k]))
        << _what << " " << k << ": " << _actual[k] << " against "
        << _expected[k];
  }
}

struct Case {
  size_t e;
  size_t count;
};

class NormalEquations : public ::testing::TestWithParam<Case> {};

/// A step of _count changed rows of _e inputs (new and old, padded with
/// zeros) and their weights, of magnitudes far apart, so that another order
/// or a fused multiply-add would round differently.
struct Step {
  Step(const size_t _e, const size_t _count)
      : stride(padded(_e)),
        x(2 * stride * _count, 0.0),
        omega(_count),
        gamma(_count),
        rho(_count) {
    std::mt19937 rng(static_cast<unsigned>(7 * _e + _count));
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    draw = [rng, mantissa, exponent]() mutable {
      return std::ldexp(mantissa(rng), exponent(rng));
    };
    for (size_t r = 0; r < _count; ++r) {
      for (size_t j = 0; j < _e; ++j) {
        x[2 * r * stride + j] = draw();
        x[2 * r * stride + stride + j] = draw();
      }
      omega[r] = std::abs(draw());
      gamma[r] = draw();
      rho[r] = draw();
    }
  }
  const double* xn(const size_t _r) const { return x.data() + 2 * _r * stride; }
  const double* xo(const size_t _r) const { return xn(_r) + stride; }

  size_t stride;
  std::vector<double> x, omega, gamma, rho;
  std::function<double()> draw;
};

TEST_P(NormalEquations, SumsTheMatrixAsAPlainLoopDoesBitForBit) {
  const auto [e, count] = GetParam();
  Step step(e, count);
  const auto stride = step.stride;
  std::vector<double> hm(e * stride);
  for (auto& v : hm) {
    v = step.draw();
  }
  auto expected = hm;
  for (size_t r = 0; r < count; ++r) {
    const double* xn = step.xn(r);
    const double* xo = step.xo(r);
    for (size_t i = 0; i < e; ++i) {
      for (size_t j = 0; j <= i; ++j) {
        expected[i * stride + j] +=
            step.omega[r] * (xn[i] * xn[j] - xo[i] * xo[j]);
      }
    }
  }
  add_outer_rows(hm.data(), stride, e, step.x.data(), step.omega.data(), count);
  for (size_t i = 0; i < e; ++i) {
    expect_same(hm, expected, i * stride, i * stride + i + 1, "entry");
  }
}

TEST_P(NormalEquations, SumsTheRightHandSidesAsAPlainLoopDoesBitForBit) {
  const auto [e, count] = GetParam();
  Step step(e, count);
  const auto stride = step.stride;
  for (const bool both : {true, false}) {
    std::vector<double> g(stride);
    std::vector<double> o(stride);
    for (size_t k = 0; k < stride; ++k) {
      g[k] = step.draw();
      o[k] = step.draw();
    }
    auto g_expected = g;
    auto o_expected = o;
    for (size_t r = 0; r < count; ++r) {
      for (size_t k = 1; k < e; ++k) {
        const double d = step.xn(r)[k] - step.xo(r)[k];
        g_expected[k] -= step.gamma[r] * d;
        if (both) {
          o_expected[k] -= step.rho[r] * d;
        }
      }
    }
    subtract_differences(g.data(), both ? o.data() : nullptr, stride,
                         step.x.data(), step.gamma.data(), step.rho.data(),
                         count);
    expect_same(g, g_expected, 1, e, "gradient");
    expect_same(o, o_expected, 1, e, both ? "residual" : "untouched");
  }
}

INSTANTIATE_TEST_SUITE_P(VeskoNormalEquations, NormalEquations,
                         ::testing::Values(Case{1, 5}, Case{2, 3}, Case{4, 1},
                                           Case{5, 64}, Case{7, 9}, Case{8, 2},
                                           Case{13, 0}, Case{13, 1},
                                           Case{13, 200}, Case{14, 17},
                                           Case{27, 65}),
                         [](const ::testing::TestParamInfo<Case>& _info) {
                           return "Unknowns" + std::to_string(_info.param.e) +
                                  "Rows" + std::to_string(_info.param.count);
                         });

}  // namespace
