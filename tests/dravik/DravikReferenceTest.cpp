// A brute-force reference: on random small data the test enumerates the
// thresholds of the only column itself, solves the Newton system of every
// candidate by hand and compares the chosen split, weights and reduction
// with the fitted trees; then it re-aggregates the saved trees by hand and
// compares them with the transform.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "dravik/DravikSupport.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using dravik::ensemble::DecisionTreeEnsemble;
using kelto::test::dravik_settings;
using kelto::test::dravik_transform_params;
using kelto::test::fit_params;
using kelto::test::index_of;
using kelto::test::names_p;
using kelto::test::shared;
using kelto::test::star_placeholder;
using kelto::test::values_of;

/// Solves the 3x3 system by Gaussian elimination with full pivoting.
std::array<double, 3> solve(std::array<std::array<double, 3>, 3> _a,
                            std::array<double, 3> _b) {
  // Column swaps reorder the unknowns; col[k] records which unknown stands in column k, so the
  // last loop can put the results back in order.
  std::array<size_t, 3> col = {0, 1, 2};
  for (size_t k = 0; k < 3; ++k) {
    size_t pr = k, pc = k;
    for (size_t i = k; i < 3; ++i) {
      for (size_t j = k; j < 3; ++j) {
        if (std::abs(_a[i][j]) > std::abs(_a[pr][pc])) {
          pr = i;
          pc = j;
        }
      }
    }
    std::swap(_a[k], _a[pr]);
    std::swap(_b[k], _b[pr]);
    // The swap runs over every row, also those already eliminated, since back substitution still
    // reads their entries to the right of the diagonal.
    for (auto& row : _a) {
      std::swap(row[k], row[pc]);
    }
    std::swap(col[k], col[pc]);
    // The pivot is the largest entry left, so a vanishing one means the whole remaining block
    // vanishes and there is nothing to eliminate.
    if (std::abs(_a[k][k]) < 1e-300) {
      continue;
    }
    for (size_t i = k + 1; i < 3; ++i) {
      const double f = _a[i][k] / _a[k][k];
      for (size_t j = k; j < 3; ++j) {
        _a[i][j] -= f * _a[k][j];
      }
      _b[i] -= f * _b[k];
    }
  }
  std::array<double, 3> y{};
  for (size_t k = 3; k-- > 0;) {
    // An unknown without a pivot is free. Setting it to 0 picks one solution of a singular system
    // instead of dividing by zero.
    if (std::abs(_a[k][k]) < 1e-300) {
      y[k] = 0.0;
      continue;
    }
    double s = _b[k];
    for (size_t j = k + 1; j < 3; ++j) {
      s -= _a[k][j] * y[j];
    }
    y[k] = s / _a[k][k];
  }
  std::array<double, 3> x{};
  for (size_t k = 0; k < 3; ++k) {
    x[col[k]] = y[k];
  }
  return x;
}

// The best split so far: theta holds the intercept, the greater side's weight and the smaller
// side's. A NaN threshold means that no candidate was taken, and the infinite value lets the first
// finite one win.
struct Best {
  double critical = std::nan("");
  double value = std::numeric_limits<double>::infinity();
  std::array<double, 3> theta{};
};

// Fits one model on random data and checks both of its trees against the enumeration. Population
// keys run from 0 to 11 but peripheral keys only from 0 to 9, so the rows with keys 10 and 11 have
// no matches and test the empty aggregate.
void check_reference(const std::string& _loss, const unsigned _seed) {
  std::mt19937 rng(_seed);
  const size_t npop = 25;
  const size_t nper = 70;
  std::vector<std::int32_t> pk(npop), qk(nper);
  std::vector<double> y(npop), x(nper);
  for (size_t i = 0; i < npop; ++i) {
    pk[i] = static_cast<std::int32_t>(i % 12);
    y[i] = _loss == "SquareLoss" ? static_cast<double>(rng() % 100) / 10.0
                                 : static_cast<double>(rng() % 2);
  }
  for (size_t i = 0; i < nper; ++i) {
    qk[i] = static_cast<std::int32_t>(rng() % 10);
    x[i] =
        rng() % 9 == 0 ? std::nan("") : static_cast<double>(rng() % 1000) / 7.0;
  }
  const helpers::DataFrame population(helpers::DataFrameParams{
      .indices = {index_of(pk)},
      .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
      .name = "population",
      .targets = {helpers::Column<double>(shared(y), "y")}});
  const helpers::DataFrame peripheral(helpers::DataFrameParams{
      .indices = {index_of(qk)},
      .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
      .name = "p",
      .numericals = {helpers::Column<double>(shared(x), "x")}});

  DecisionTreeEnsemble model(dravik_settings(R"(, "loss_function_": ")" +
                                             _loss + R"(", "gamma_": -1e300)"),
                             names_p(), star_placeholder());
  model.fit(fit_params(population, {peripheral}));
  ASSERT_EQ(model.num_features(), 2u);

  // Gradients at the initial prediction (both trees of the first iteration
  // are fitted against them).
  const double init = model.initial_prediction();
  std::vector<double> g(npop), h(npop);
  for (size_t i = 0; i < npop; ++i) {
    if (_loss == "SquareLoss") {
      g[i] = init - y[i];
      h[i] = 1.0;
    } else {
      // The initial prediction is on the log-odds scale: at 0, p would be 0.5, g 0.5 or -0.5 for
      // targets 0 and 1, and h 0.25.
      const double p = 1.0 / (1.0 + std::exp(-init));
      g[i] = p - y[i];
      h[i] = p * (1.0 - p);
    }
  }

  // The matches of every population row.
  std::vector<std::vector<size_t>> matches(npop);
  // A value is added once per match, not once per peripheral row, so a row matched by three
  // population rows counts three times in the number of thresholds below.
  std::vector<double> finite;
  for (size_t i = 0; i < npop; ++i) {
    for (size_t q = 0; q < nper; ++q) {
      if (qk[q] == pk[i]) {
        matches[i].push_back(q);
        if (std::isfinite(x[q])) {
          finite.push_back(x[q]);
        }
      }
    }
  }
  const double mx = *std::max_element(finite.begin(), finite.end());
  const double mn = *std::min_element(finite.begin(), finite.end());
  // The number of steps is the rounded-down root of the count: 130 finite values give 11 steps.
  const auto num = std::max<size_t>(
      1, static_cast<size_t>(std::sqrt(static_cast<double>(finite.size()))));
  const double step = (mx - mn) / static_cast<double>(num);
  const auto k = static_cast<size_t>((mx - mn) / step);

  const auto json = model.to_json_obj(false);
  const auto trees = json->getArray("trees_");
  for (size_t t = 0; t < 2; ++t) {
    const auto tree = trees->getObject(static_cast<unsigned>(t));
    const bool avg = tree->getValue<std::string>("loss_") == "AVG";
    Best best;
    // Thresholds descend from the maximum. With values from 8 to 140 and 11 steps, the step is 12
    // and they run 128, 116, down to 8 and then -4; the last leaves only missing values on the
    // smaller side.
    for (size_t i = 1; i <= k + 1; ++i) {
      const double c = mx - static_cast<double>(i) * step;
      std::array<std::array<double, 3>, 3> a{};
      std::array<double, 3> b{};
      size_t greater = 0, smaller = 0;
      for (size_t r = 0; r < npop; ++r) {
        double n1 = 0, n2 = 0;
        // A comparison with NaN is false, so missing values count as smaller.
        for (const auto q : matches[r]) {
          (x[q] > c ? n1 : n2) += 1;
        }
        greater += static_cast<size_t>(n1);
        smaller += static_cast<size_t>(n2);
        const double cnt = static_cast<double>(matches[r].size());
        // With one of three matches greater, AVG gives 1/3 and 2/3, SUM gives 1 and 2.
        const double e1 = avg ? (cnt > 0 ? n1 / cnt : 0) : n1;
        const double e2 = avg ? (cnt > 0 ? n2 / cnt : 0) : n2;
        const std::array<double, 3> v = {1.0, e1, e2};
        for (size_t p = 0; p < 3; ++p) {
          b[p] -= g[r] * v[p];
          for (size_t q = 0; q < 3; ++q) {
            a[p][q] += h[r] * v[p] * v[q];
          }
        }
      }
      // With an empty side, that side's column would be all zero and its weight undetermined.
      if (greater == 0 || smaller == 0) {
        continue;
      }
      const auto theta = solve(a, b);
      // At the solution of a * theta = b the quadratic loss reduces to -b * theta / 2. In one
      // dimension, a = 4 and b = 2 give theta 0.5 and value -0.5.
      const double value =
          -0.5 * (b[0] * theta[0] + b[1] * theta[1] + b[2] * theta[2]);
      // The strict comparison keeps the earlier, larger threshold on a tie.
      if (value < best.value) {
        best = Best{c, value, theta};
      }
    }
    ASSERT_FALSE(std::isnan(best.critical));
    const auto root = tree->getObject("root_");
    ASSERT_TRUE(root->has("child_greater_")) << "tree " << t;
    EXPECT_NEAR(root->getValue<double>("critical_value_"), best.critical, 1e-9);
    EXPECT_NEAR(tree->getValue<double>("intercept_"), best.theta[0], 1e-9);
    const double w1 =
        root->getObject("child_greater_")->getValue<double>("weight_");
    const double w2 =
        root->getObject("child_smaller_")->getValue<double>("weight_");
    EXPECT_NEAR(w1, best.theta[1], 1e-9);
    EXPECT_NEAR(w2, best.theta[2], 1e-9);

    // The reduction: the second-order loss of the tree, per row.
    double loss = 0.0;
    std::vector<double> by_hand(npop, 0.0);
    for (size_t r = 0; r < npop; ++r) {
      double s = 0.0;
      double n = 0.0;
      for (const auto q : matches[r]) {
        // The fitted weights are used here rather than theta, so the comparison with the transform
        // tests the saved tree itself.
        s += x[q] > best.critical ? w1 : w2;
        n += 1.0;
      }
      // The intercept stays out of by_hand because the feature is the bare aggregate; only the
      // loss adds it.
      by_hand[r] = avg ? (n > 0 ? s / n : 0.0) : s;
      const double c = best.theta[0] + by_hand[r];
      loss += g[r] * c + 0.5 * h[r] * c * c;
    }
    // The sign turns a loss into a reduction, and the mean is over all population rows, including
    // those without matches.
    EXPECT_NEAR(root->getValue<double>("loss_reduction_"),
                -loss / static_cast<double>(npop), 1e-9);

    const auto features = values_of(model.transform(
        dravik_transform_params(model, population, {peripheral})));
    for (size_t r = 0; r < npop; ++r) {
      // The tolerance grows with values above 1, as sums can be large.
      EXPECT_NEAR(features[t][r], by_hand[r],
                  1e-9 * std::max(1.0, std::abs(by_hand[r])))
          << "tree " << t << " row " << r;
    }
  }
}

TEST(DravikReference, SquareLossAgreesWithTheBruteForce) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    // A failed ASSERT leaves only check_reference, so the remaining seeds still run and the trace
    // tells which one failed.
    SCOPED_TRACE(seed);
    check_reference("SquareLoss", seed);
  }
}

TEST(DravikReference, CrossEntropyAgreesWithTheBruteForce) {
  for (unsigned seed = 11; seed <= 14; ++seed) {
    SCOPED_TRACE(seed);
    check_reference("CrossEntropyLoss", seed);
  }
}

}  // namespace
