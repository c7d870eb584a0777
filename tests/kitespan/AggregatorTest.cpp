// Tests of aggregator: reductions of value lists; equal values have no spread
// and the mean is no side; cached reductions give the bits of the plain ones.

#include "kitespan/algorithm/Aggregator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "schema/enums/Parser.hpp"

namespace {

using kitespan::algorithm::Aggregator;
using schema::enums::Aggregation;

// Lets the tables below name aggregations by their text, so each lookup also runs through the enum
// parser.
Aggregation agg(const std::string& _name) {
  return schema::enums::Parser<Aggregation>::parse(_name);
}

// As an expected value this means that the result must be NaN. NaN equals nothing, so the loops
// below test for it before they compare numbers.
const double nan_ = std::numeric_limits<double>::quiet_NaN();

struct Case {
  std::string aggregation;
  std::vector<double> values;
  double expected;
};

// Without values, averages, quantiles and spreads are NaN, while counts and sums are 0. An
// aggregation that needs pairs, such as FIRST, gives 0 here.
TEST(Aggregator, ReductionsOfValueLists) {
  // Some rows fix a definition. The variation coefficient is variance over mean: (8/3)/4 for 2, 4,
  // 6, and NaN where the mean is 0. Kurtosis is not reduced by 3: for 1 to 4 it is 2.5625/1.25² =
  // 1.64. Quantiles interpolate: Q90 of four values sits at position 0.9 * 3 = 2.7, hence 3.7. A
  // tie for MODE goes to the smaller value.
  const std::vector<Case> cases = {
      {"AVG", {}, nan_},
      {"MAX", {}, nan_},
      {"MEDIAN", {}, nan_},
      {"VAR", {}, nan_},
      {"KURTOSIS", {}, nan_},
      {"COUNT DISTINCT OVER COUNT", {}, nan_},
      {"Q25", {}, nan_},
      {"COUNT", {}, 0.0},
      {"SUM", {}, 0.0},
      {"COUNT DISTINCT", {}, 0.0},
      {"NUM MAX", {}, 0.0},
      {"AVG TIME BETWEEN", {}, 0.0},
      {"FIRST", {1, 2}, 0.0},
      {"COUNT DISTINCT OVER COUNT", {1, 1, 2}, 2.0 / 3.0},
      {"VARIATION COEFFICIENT", {2, 4, 6}, (8.0 / 3.0) / 4.0},
      {"VARIATION COEFFICIENT", {-1, 1}, nan_},
      {"KURTOSIS", {1, 2, 3, 4}, 1.64},
      {"SKEW", {1, 2, 3, 4}, 0.0},
      {"KURTOSIS", {5, 5, 5}, 0.0},
      {"SKEW", {7}, 0.0},
      {"COUNT ABOVE MEAN", {1, 2, 3, 10}, 1.0},
      {"COUNT BELOW MEAN", {1, 2, 3, 10}, 3.0},
      {"COUNT ABOVE MEAN", {5, 5, 5}, 0.0},
      {"NUM MAX", {3, 1, 3}, 2.0},
      {"NUM MIN", {3, 1, 3}, 1.0},
      {"MODE", {2, 1, 2, 1}, 1.0},
      {"MEDIAN", {4, 1, 3, 2}, 2.5},
      {"Q25", {1, 2, 3, 4, 5}, 2.0},
      {"Q90", {1, 2, 3, 4}, 3.7},
      {"AVG TIME BETWEEN", {0, 10, 40}, 20.0},
      {"AVG TIME BETWEEN", {5}, 0.0},
      {"STDDEV", {1, 3}, 1.0},
      {"COUNT MINUS COUNT DISTINCT", {1, 1, 2}, 1.0},
  };
  for (const auto& c : cases) {
    // The range is half open, from the first value to one past the last. For an empty list both
    // pointers are equal and nothing is read.
    const double r = Aggregator::aggregate_numerical_range(
        c.values.data(), c.values.data() + c.values.size(), agg(c.aggregation));
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(r)) << c.aggregation << " gave " << r;
    } else {
      EXPECT_NEAR(r, c.expected, 1e-12) << c.aggregation;
    }
  }
}

// Equal values whose mean does not round back to them (seven times 0.1 sum
// to 0.7000000000000001) have no spread at all, and a value that equals the
// mean up to the rounding of the sum lies neither above nor below it: the
// exported SQL sums in another order and must agree.
TEST(Aggregator, EqualValuesHaveNoSpreadAndTheMeanIsNoSide) {
  // The parentheses matter: this is seven times 0.1, while braces would make a list of the two
  // values 7 and 0.1.
  const std::vector<double> tenths(7, 0.1);
  const std::vector<double> sevenths(6, 0.7);
  // The last four rows hold the same values in both orders. Added from the left, 0.1, 0.2, 0.3
  // give 0.6000000000000001, but 0.3, 0.2, 0.1 give 0.6. A strict comparison with the mean could
  // therefore count 0.2 on one side, depending on the order.
  const std::vector<Case> cases = {
      {"STDDEV", tenths, 0.0},
      {"VAR", tenths, 0.0},
      {"VARIATION COEFFICIENT", tenths, 0.0},
      {"STDDEV", sevenths, 0.0},
      {"VAR", sevenths, 0.0},
      {"SKEW", sevenths, 0.0},
      {"KURTOSIS", sevenths, 0.0},
      {"COUNT BELOW MEAN", {0.1, 0.2, 0.3}, 1.0},
      {"COUNT ABOVE MEAN", {0.1, 0.2, 0.3}, 1.0},
      {"COUNT BELOW MEAN", {0.3, 0.2, 0.1}, 1.0},
      {"COUNT ABOVE MEAN", {0.3, 0.2, 0.1}, 1.0},
  };
  for (const auto& c : cases) {
    const double r = Aggregator::aggregate_numerical_range(
        c.values.data(), c.values.data() + c.values.size(), agg(c.aggregation));
    // The comparison is exact. A tolerance would let through the tiny leftover spread that this
    // test rules out.
    EXPECT_EQ(r, c.expected) << c.aggregation << " of " << c.values.size()
                             << " values from " << c.values.front();
  }
}

// The cached reductions sort one copy for all aggregations that read the
// values in order; they must give the very bits of the plain reductions, on
// lists with repeats, both zeros, NaN and none at all.
TEST(Aggregator, CachedReductionsGiveTheBitsOfThePlainOnes) {
  // The fixed seed gives the same lists in each run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::vector<std::vector<double>> lists = {
      {}, {nan_}, {-0.0, 0.0, 1.0}, {0.0, -0.0, 0.0, -0.0}, {2.0, nan_, 2.0}};
  for (size_t k = 0; k < 60; ++k) {
    std::vector<double> v(rng() % 40);
    for (auto& x : v) {
      // One value in twelve is NaN and one is -0.0 on average. The others are quarters from 0 to
      // 1.5, so few different values occur and lists of up to 39 elements are full of repeats.
      const auto r = rng() % 12;
      x = r == 0 ? nan_ : r == 1 ? -0.0 : static_cast<double>(rng() % 7) / 4;
    }
    lists.push_back(v);
  }
  const std::vector<std::string> names = {"COUNT DISTINCT",
                                          "COUNT DISTINCT OVER COUNT",
                                          "COUNT MINUS COUNT DISTINCT",
                                          "MEDIAN",
                                          "MODE",
                                          "Q1",
                                          "Q5",
                                          "Q10",
                                          "Q25",
                                          "Q75",
                                          "Q90",
                                          "Q95",
                                          "Q99",
                                          "AVG",
                                          "MAX",
                                          "SUM",
                                          "STDDEV"};
  kitespan::algorithm::Memoization cache;
  for (const auto& list : lists) {
    cache.values_ = list;
    // The cache is reused for all lists. Without this reset the reductions could read the sorted
    // copy of the previous list. Within one list the flag is left alone, so later aggregations can
    // share the copy made by an earlier one.
    cache.sorted_valid_ = false;
    for (const auto& name : names) {
      const double plain = Aggregator::aggregate_numerical_range(
          list.data(), list.data() + list.size(), agg(name));
      const double cached = Aggregator::aggregate_values(&cache, agg(name));
      // Any NaN will do: the bits of two NaN values may differ without meaning anything.
      if (std::isnan(plain)) {
        EXPECT_TRUE(std::isnan(cached)) << name;
      } else {
        // Comparing bits tells -0.0 from 0.0, which == takes for equal. A sort that picks the
        // other zero would show up here.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(cached),
                  std::bit_cast<std::uint64_t>(plain))
            << name << ": " << cached << " against " << plain;
      }
    }
  }
}

// The first number of a pair is the time, the second the value. For the time-since, EWMA and TREND
// reductions the time is an age, so a larger number lies further back.
struct PairCase {
  std::string aggregation;
  std::vector<std::pair<double, double>> pairs;
  double expected;
};

TEST(Aggregator, ReductionsOfPairLists) {
  // EWMA_1D halves the weight per day: (10 + 0.5 * 20) / 1.5 = 40/3. For EWMA_1S the ages of 1100
  // and 2000 seconds make every weight underflow to 0, and 0/0 is NaN. TREND is the fitted line at
  // age 0: slope 0.15 and means 20 and 7/3 give 7/3 - 3 = -2/3. A single pair gives its own value,
  // and an aggregation that takes no pairs gives 0.
  const std::vector<PairCase> cases = {
      {"FIRST", {{100, 1}, {50, 2}, {50, 3}}, 2.0},
      // Among equal time stamps LAST takes the last pair of the list (the
      // last peripheral row), FIRST the first.
      {"LAST", {{50, 1}, {100, 2}, {100, 3}}, 3.0},
      {"TIME SINCE FIRST MAXIMUM", {{10, 5}, {30, 5}, {20, 1}}, 30.0},
      {"TIME SINCE LAST MAXIMUM", {{10, 5}, {30, 5}, {20, 1}}, 10.0},
      {"TIME SINCE FIRST MINIMUM", {{10, 1}, {30, 1}, {20, 5}}, 30.0},
      {"TIME SINCE LAST MINIMUM", {{10, 1}, {30, 1}, {20, 5}}, 10.0},
      {"EWMA_1D", {{0, 10}, {86400, 20}}, 40.0 / 3.0},
      {"EWMA_1S", {{1100, 10}, {2000, 20}}, nan_},
      {"TREND", {{0, 5}, {10, 3}, {20, 1}}, 5.0},
      {"TREND", {{10, 1}, {20, 2}, {30, 4}}, -2.0 / 3.0},
      {"TREND", {{10, 7}}, 7.0},
      {"FIRST", {}, 0.0},
      {"AVG", {{1, 2}}, 0.0},
  };
  for (const auto& c : cases) {
    const double r = Aggregator::aggregate_first_last(
        c.pairs.data(), c.pairs.data() + c.pairs.size(), agg(c.aggregation));
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(r)) << c.aggregation << " gave " << r;
    } else {
      EXPECT_NEAR(r, c.expected, 1e-12) << c.aggregation;
    }
  }
}

TEST(Aggregator, FiniteTest) {
  EXPECT_TRUE(Aggregator::is_not_nan_or_inf(1.0));
  EXPECT_FALSE(Aggregator::is_not_nan_or_inf(nan_));
  // Both infinities are checked, since a test against the largest value alone would miss the
  // negative one.
  EXPECT_FALSE(
      Aggregator::is_not_nan_or_inf(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(
      Aggregator::is_not_nan_or_inf(-std::numeric_limits<double>::infinity()));
}

}  // namespace
