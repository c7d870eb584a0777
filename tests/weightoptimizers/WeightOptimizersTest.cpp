#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "weightoptimizers/Adam.hpp"
#include "weightoptimizers/BFGS.hpp"

namespace {

TEST(Adam, OneStepMovesByTheStepSize) {
  weightoptimizers::Adam adam(0.9, 0.999, 10.0, 1e-10, 1);
  std::vector<double> w = {0.0};
  adam.update_weights(0.0, {1.0}, &w);
  EXPECT_NEAR(w[0], -9.999999999, 1e-12);
  EXPECT_DOUBLE_EQ(w[0], -10.0 / (1.0 + 1e-10));
}

TEST(Adam, TheEpochDecidesTheBiasCorrection) {
  // Two calls within epoch 0 both divide by 1 - beta^1; the moments carry
  // over.
  weightoptimizers::Adam adam(0.9, 0.999, 1.0, 0.0, 1);
  std::vector<double> w = {0.0};
  adam.update_weights(0.0, {1.0}, &w);
  adam.update_weights(0.0, {1.0}, &w);
  const double m = 0.9 * 0.1 + 0.1;
  const double v = 0.999 * 0.001 + 0.001;
  EXPECT_NEAR(w[0], -1.0 - (m / 0.1) / std::sqrt(v / 0.001), 1e-12);

  // A zero gradient still moves the weight through the carried moments.
  const double before = w[0];
  adam.update_weights(1.0, {0.0}, &w);
  EXPECT_LT(w[0], before);
}

TEST(BFGS, FirstStepIsAGradientStepAndTheEpochPlaysNoPart) {
  for (const double epoch : {0.0, 7.0}) {
    weightoptimizers::BFGS bfgs(1.0, 2);
    std::vector<double> w = {1.0, -2.0};
    bfgs.update_weights(epoch, {0.5, 0.25}, &w);
    EXPECT_EQ(w, (std::vector<double>{0.5, -2.25}));
    bfgs.update_weights(epoch, {0.25, 0.125}, &w);
    EXPECT_TRUE(std::isfinite(w[0]) && std::isfinite(w[1]));
  }
}

TEST(BFGS, MinimisesAQuadraticInFewSteps) {
  // f(w) = (w0 - 3)^2 + 2 (w1 + 1)^2; BFGS with exact curvature along each
  // step converges on the minimum.
  weightoptimizers::BFGS bfgs(1.0, 2);
  std::vector<double> w = {0.0, 0.0};
  for (int i = 0; i < 50; ++i) {
    bfgs.update_weights(i, {2.0 * (w[0] - 3.0), 4.0 * (w[1] + 1.0)}, &w);
  }
  EXPECT_NEAR(w[0], 3.0, 1e-6);
  EXPECT_NEAR(w[1], -1.0, 1e-6);
}

TEST(BFGS, AStepWithoutCurvatureDoesNotFreezeTheWeights) {
  // A zero gradient makes the step 0, so rho is 0 on the next call: the
  // curvature update is skipped instead of filling the matrix with NaN.
  weightoptimizers::BFGS bfgs(1.0, 1);
  std::vector<double> w = {2.0};
  bfgs.update_weights(0.0, {0.0}, &w);
  EXPECT_EQ(w[0], 2.0);
  bfgs.update_weights(1.0, {1.0}, &w);
  EXPECT_EQ(w[0], 1.0);
  bfgs.update_weights(2.0, {0.5}, &w);
  EXPECT_TRUE(std::isfinite(w[0]));
  EXPECT_NE(w[0], 1.0);
}

}  // namespace
