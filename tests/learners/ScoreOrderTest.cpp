// The learners' one order of candidate scores: NaN and infinite scores rank
// below every finite one, whichever way a score improves, and ties keep the
// earlier candidate.
#include "learners/ScoreOrder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "learners/ScoreCases.hpp"

namespace {

using learners::beats;
using learners::best_position;
using learners::Better;
using learners::ranks_before;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// The positions of _scores, best first, by a stable sort on ranks_before.
template <Better kWay>
std::vector<size_t> sorted(const std::vector<double>& _scores) {
  std::vector<size_t> order(_scores.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t _a, size_t _b) {
    return ranks_before<kWay>(_scores[_a], _scores[_b]);
  });
  return order;
}

TEST(ScoreOrder, TheBestFiniteScoreWinsWhicheverWayScoresImprove) {
  for (const auto& c : kelto::test::score_cases()) {
    SCOPED_TRACE(c.what);
    const auto none = c.scores.size();
    const auto expected = c.best < 0 ? none : static_cast<size_t>(c.best);
    const auto losses = kelto::test::as_losses(c.scores);
    EXPECT_EQ(best_position<Better::higher>(c.scores, 0.0), expected);
    EXPECT_EQ(best_position<Better::higher>(c.scores, 1e-10), expected);
    EXPECT_EQ(best_position<Better::lower>(losses, 0.0), expected);
    EXPECT_EQ(best_position<Better::lower>(losses, 1e-10), expected);
    // Sorted best first: the same candidate leads, the finite scores come
    // first in order of value, the others after them in listing order.
    for (const auto& order :
         {sorted<Better::higher>(c.scores), sorted<Better::lower>(losses)}) {
      if (c.best >= 0) {
        EXPECT_EQ(order.front(), expected);
      }
      size_t k = 0;
      while (k < order.size() && std::isfinite(c.scores[order[k]])) {
        if (k > 0) {
          EXPECT_GE(c.scores[order[k - 1]], c.scores[order[k]]);
        }
        ++k;
      }
      for (size_t j = k; j < order.size(); ++j) {
        EXPECT_FALSE(std::isfinite(c.scores[order[j]]));
        if (j > k) {
          EXPECT_LT(order[j - 1], order[j]);
        }
      }
    }
  }
}

TEST(ScoreOrder, AChallengerBeatsTheHolderByMoreThanTheMarginOnly) {
  struct Case {
    const char* what;
    double challenger;
    double holder;
    double margin;
    bool higher;  // beats where higher is better
    bool lower;   // beats where lower is better
  };
  const std::vector<Case> cases = {
      {"greater", 0.6, 0.5, 0.0, true, false},
      {"smaller", 0.4, 0.5, 0.0, false, true},
      {"equal", 0.5, 0.5, 0.0, false, false},
      {"within the margin", 0.5 + 1e-12, 0.5, 1e-10, false, false},
      {"within the margin, below", 0.5 - 1e-12, 0.5, 1e-10, false, false},
      {"beyond the margin", 0.5 + 1e-9, 0.5, 1e-10, true, false},
      {"a NaN challenger", kNaN, 0.5, 0.0, false, false},
      {"a +inf challenger", kInf, 0.5, 0.0, false, false},
      {"a -inf challenger", -kInf, 0.5, 0.0, false, false},
      {"a NaN holder", 0.5, kNaN, 0.0, true, true},
      {"a +inf holder", 0.5, kInf, 0.0, true, true},
      {"a -inf holder", 0.5, -kInf, 1.0, true, true},
      {"NaN against NaN", kNaN, kNaN, 0.0, false, false},
      {"+inf against NaN", kInf, kNaN, 0.0, false, false},
      {"the largest finite against +inf", 1.7e308, kInf, 0.0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(beats<Better::higher>(c.challenger, c.holder, c.margin),
              c.higher);
    EXPECT_EQ(beats<Better::lower>(c.challenger, c.holder, c.margin), c.lower);
  }
}

TEST(ScoreOrder, ScoresThatDifferByRoundingAreTies) {
  // 1e-10 of the larger of 1 and the best so far.
  const std::vector<double> close = {0.5, 0.5 + 1e-14, 0.5 - 1e-14};
  EXPECT_EQ(best_position<Better::higher>(close, 1e-10), 0u);
  EXPECT_EQ(best_position<Better::lower>(close, 1e-10), 0u);
  EXPECT_EQ(best_position<Better::higher>(close, 0.0), 1u);
  EXPECT_EQ(best_position<Better::lower>(close, 0.0), 2u);
  const std::vector<double> large = {1e6, 1e6 + 1e-5, 1e6 + 1e-3};
  EXPECT_EQ(best_position<Better::higher>(large, 1e-10), 2u);
  EXPECT_DOUBLE_EQ(learners::tie_margin(1e6, 1e-10), 1e-4);
  EXPECT_DOUBLE_EQ(learners::tie_margin(-0.01, 1e-10), 1e-10);
}

}  // namespace
