// A program that holds XGBoost runs with OpenMP workers that sleep while
// they wait: this test program links the predictors as the engine does.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "predictors/XGBoostC.hpp"

namespace {

TEST(XGBoostWaitPolicy, AProgramThatHoldsXGBoostRunsWithAnOpenMPWaitPolicy) {
  // The call links the predictors' wrapper of the library in, so the
  // program started itself again with the policy (unless whoever started it
  // chose one).
  EXPECT_NO_THROW(predictors::XGBoostC::check(0, ""));
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  ASSERT_NE(policy, nullptr);
  EXPECT_FALSE(std::string(policy).empty());
}

}  // namespace
