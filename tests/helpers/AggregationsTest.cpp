// Tests of src/helpers/Aggregations.hpp: all forty three names parse and print
// back; kernels over values; kernels with a missing value among equal values.

#include "helpers/Aggregations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "schema/enums/Parser.hpp"

namespace {

using helpers::Aggregations;
using schema::enums::Aggregation;
using Parser = schema::enums::Parser<Aggregation>;

// Checks the parser of the aggregation names and the kernels against results worked out by hand.
// The kernels that take nothing but a range go through KERNEL and on, so a braced list can serve
// as input; quantile, ewma and trend need a further argument or pairs and are called directly.
// This constant plays two parts: a missing value in the input, and the mark for an expected NaN in
// the table of cases. Since NaN is unequal to itself, such results are tested with std::isnan.
const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(AggregationNamesTest, AllFortyThreeNamesParseAndPrintBack) {
  const std::vector<std::string> names = {"AVG",
                                          "AVG TIME BETWEEN",
                                          "COUNT",
                                          "COUNT ABOVE MEAN",
                                          "COUNT BELOW MEAN",
                                          "COUNT DISTINCT",
                                          "COUNT DISTINCT OVER COUNT",
                                          "COUNT MINUS COUNT DISTINCT",
                                          "EWMA_1S",
                                          "EWMA_1M",
                                          "EWMA_1H",
                                          "EWMA_1D",
                                          "EWMA_7D",
                                          "EWMA_30D",
                                          "EWMA_90D",
                                          "EWMA_365D",
                                          "FIRST",
                                          "KURTOSIS",
                                          "LAST",
                                          "MAX",
                                          "MEDIAN",
                                          "MIN",
                                          "MODE",
                                          "NUM MAX",
                                          "NUM MIN",
                                          "Q1",
                                          "Q5",
                                          "Q10",
                                          "Q25",
                                          "Q75",
                                          "Q90",
                                          "Q95",
                                          "Q99",
                                          "SKEW",
                                          "STDDEV",
                                          "SUM",
                                          "TIME SINCE FIRST MAXIMUM",
                                          "TIME SINCE FIRST MINIMUM",
                                          "TIME SINCE LAST MAXIMUM",
                                          "TIME SINCE LAST MINIMUM",
                                          "TREND",
                                          "VAR",
                                          "VARIATION COEFFICIENT"};
  ASSERT_EQ(names.size(), 43u);
  // Starts below zero so that the first name may have the value 0.
  int previous = -1;
  for (const auto& name : names) {
    const auto value = Parser::parse(name);
    EXPECT_EQ(Parser::to_str(value), name);
    // In enumeration order.
    EXPECT_GT(static_cast<int>(value), previous);
    previous = static_cast<int>(value);
  }
  // These numbers pin both sides of the gap: EWMA_365D is 15 and FIRST is 24. Together with the
  // strict order above, 0 to 50 without 16 to 23 leaves exactly 43 values, one for each name, so
  // inserting a name in the middle breaks the test.
  EXPECT_EQ(static_cast<int>(Parser::parse("Q25")), 36);
  EXPECT_EQ(static_cast<int>(Parser::parse("EWMA_365D")), 15);
  EXPECT_EQ(static_cast<int>(Parser::parse("FIRST")), 24);
  EXPECT_EQ(static_cast<int>(Parser::parse("VARIATION COEFFICIENT")), 50);
  // Printing a value without a name gives an empty string, whereas parsing an unknown name throws.
  for (int v = 16; v <= 23; ++v) {
    EXPECT_EQ(Parser::to_str(static_cast<Aggregation>(v)), "");
  }
  EXPECT_EQ(Parser::to_str(static_cast<Aggregation>(51)), "");
  // Names must match exactly: case counts, a trailing space is not trimmed, and the empty string
  // is no name.
  for (const std::string bad : {"avg", "AVG ", "", "EWMA_TREND_1S"}) {
    try {
      Parser::parse(bad);
      FAIL() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "KiteSpan: Unknown aggregation: '" + bad + "'");
    }
  }
}

// The braced list becomes the vector here, so {} is an empty range. The result is converted to
// double, which lets counts and values be compared alike.
template <class F>
double on(F _f, const std::vector<double>& _v) {
  return _f(_v.begin(), _v.end());
}

// A function template cannot be passed without fixing its types, so a generic lambda wraps it. It
// captures nothing and therefore also converts to the function pointer in the table of cases,
// provided the kernel returns exactly double.
#define KERNEL(name) [](auto b, auto e) { return Aggregations::name(b, e); }

TEST(AggregationsTest, KernelsOverValues) {
  // The divisor counts the values present: 4 / 2, not 4 / 3.
  EXPECT_DOUBLE_EQ(on(KERNEL(avg), {1, NaN, 3}), 2.0);
  EXPECT_TRUE(std::isnan(on(KERNEL(avg), {})));
  EXPECT_TRUE(std::isnan(on(KERNEL(avg), {NaN})));
  EXPECT_EQ(on(KERNEL(count), {NaN}), 0.0);
  // An empty sum is 0, while the average and the median of nothing are NaN.
  EXPECT_EQ(on(KERNEL(sum), {}), 0.0);
  // Divides by n, not n - 1: the mean is 2.5, the squared deviations add up to 5, and 5 / 4 =
  // 1.25. That is also why one value has variance 0 instead of 0 / 0.
  EXPECT_DOUBLE_EQ(on(KERNEL(var), {1, 2, 3, 4}), 1.25);
  EXPECT_EQ(on(KERNEL(var), {5}), 0.0);
  EXPECT_DOUBLE_EQ(on(KERNEL(median), {3, 1, 2}), 2.0);
  // With an even count the two middle values are averaged: (2 + 3) / 2.
  EXPECT_DOUBLE_EQ(on(KERNEL(median), {4, 1, 3, 2}), 2.5);
  EXPECT_TRUE(std::isnan(on(KERNEL(median), {})));
  // Both values occur twice; the smaller one wins, although 2 comes first.
  EXPECT_EQ(on(KERNEL(mode), {2, 1, 2, 1}), 1.0);
  EXPECT_TRUE(std::isnan(on(KERNEL(mode), {NaN, NaN})));
  // 1 counts once, NaN is skipped, and -0.0 equals 0.0, so two distinct values remain.
  EXPECT_EQ(on(KERNEL(count_distinct), {1, 1, NaN, -0.0, 0.0}), 2.0);
  EXPECT_EQ(on(KERNEL(skew), {7}), 0.0);
  EXPECT_EQ(on(KERNEL(skew), {7, 7, 7}), 0.0);
  EXPECT_TRUE(std::isnan(on(KERNEL(skew), {NaN})));
  // {1, 2, 6}: m = 3, s² = 14/3; skew = sum(((x-3)/s)^3) / 3.
  const double s = std::sqrt(14.0 / 3.0);
  EXPECT_NEAR(
      on(KERNEL(skew), {1, 2, 6}),
      (std::pow(-2 / s, 3) + std::pow(-1 / s, 3) + std::pow(3 / s, 3)) / 3,
      1e-12);
  // The NaN in front matters: comparisons with NaN are false, so a maximum seeded with the first
  // element would never leave it.
  EXPECT_EQ(on(KERNEL(maximum), {NaN, 3, 7, NaN}), 7.0);
  EXPECT_EQ(on(KERNEL(minimum), {NaN, 3, 7}), 3.0);
  EXPECT_TRUE(std::isnan(on(KERNEL(maximum), {NaN})));

  // For integer codes -1 is the missing value; 0 and 3 are counted.
  const std::vector<int> codes = {-1, 0, 0, 3};
  EXPECT_EQ(Aggregations::count_distinct(codes.begin(), codes.end()), 2.0);

  const std::vector<double> q = {5, 1, 4, 2, 3};
  // The position is q * (n - 1) in sorted order: 0.25 * 4 = 1, the second smallest value.
  EXPECT_DOUBLE_EQ(Aggregations::quantile(0.25, q.begin(), q.end()), 2.0);
  const std::vector<double> q2 = {10, 20};
  // Between two positions the result is interpolated: 0.1 * 1 = 0.1, so 10 + 0.1 * 10 = 11.
  EXPECT_DOUBLE_EQ(Aggregations::quantile(0.1, q2.begin(), q2.end()), 11.0);
  const std::vector<double> q1 = {42};
  EXPECT_DOUBLE_EQ(Aggregations::quantile(0.99, q1.begin(), q1.end()), 42.0);
  // The range itself stays unsorted.
  EXPECT_EQ(q, (std::vector<double>{5, 1, 4, 2, 3}));

  EXPECT_EQ(on(KERNEL(assert_equal), {2, 2}), 2.0);
  try {
    on(KERNEL(assert_equal), {2, 3});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Values not equal: 2.000000 vs. 3.000000.");
  }
}

TEST(AggregationsTest, KernelsWithAMissingValueAmongEqualValues) {
  // The missing value is skipped by every kernel, but it makes the values
  // not all equal: the third moment over a zero deviation has no value.
  using Kernel = double (*)(std::vector<double>::const_iterator,
                            std::vector<double>::const_iterator);
  struct Case {
    const char* name;
    Kernel kernel;
    double expected;  // NaN: the result must be NaN
  };
  const std::vector<Case> cases = {
      {"avg", KERNEL(avg), 2.0},
      {"count", KERNEL(count), 2.0},
      {"count_distinct", KERNEL(count_distinct), 1.0},
      {"maximum", KERNEL(maximum), 2.0},
      {"minimum", KERNEL(minimum), 2.0},
      {"mode", KERNEL(mode), 2.0},
      {"sum", KERNEL(sum), 4.0},
      {"var", KERNEL(var), 0.0},
      {"skew", KERNEL(skew), NaN},
  };
  // The missing value stands in the middle, in front and at the end, since a kernel may treat its
  // first element apart.
  for (const auto& values : std::vector<std::vector<double>>{
           {2, NaN, 2}, {NaN, 2, 2}, {2, 2, NaN}}) {
    for (const auto& c : cases) {
      const double result = c.kernel(values.cbegin(), values.cend());
      if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(result))
            << c.name << " " << testing::PrintToString(values) << ": "
            << result;
      } else {
        EXPECT_EQ(result, c.expected)
            << c.name << " " << testing::PrintToString(values);
      }
    }
  }
}

TEST(AggregationsTest, KernelsOverTimeValuePairs) {
  using Pairs = std::vector<std::pair<double, double>>;
  const double h = 3600.0;
  const Pairs p1 = {{0, 1}, {h, 0}};
  // The first member of a pair is an age, and the weight halves with each h: (1 * 1 + 0.5 * 0) /
  // 1.5 = 2/3.
  EXPECT_NEAR(Aggregations::ewma(h, p1.begin(), p1.end()), 2.0 / 3.0, 1e-12);
  const Pairs single = {{100.0, 5.0}};
  EXPECT_DOUBLE_EQ(Aggregations::ewma(h, single.begin(), single.end()), 5.0);
  const Pairs far = {{1e9, 5.0}};
  // The weight 2^-1e9 underflows to 0, so there is no total weight to divide by.
  EXPECT_TRUE(std::isnan(Aggregations::ewma(1.0, far.begin(), far.end())));
  const Pairs none;
  EXPECT_TRUE(std::isnan(Aggregations::ewma(h, none.begin(), none.end())));

  const Pairs t1 = {{0, 1}, {1, 3}};
  // The result is the fitted line at time 0, not its slope: 1 + 2 * t gives 1.
  EXPECT_DOUBLE_EQ(Aggregations::trend(t1.begin(), t1.end()), 1.0);
  const Pairs t2 = {{5, 2}, {5, 4}};
  // Equal times allow no slope, so the mean of the values, 3, is returned.
  EXPECT_DOUBLE_EQ(Aggregations::trend(t2.begin(), t2.end()), 3.0);
  const Pairs t3 = {{1, 3}, {2, 5}, {3, NaN}};
  // The pair with the missing value is left out; the other two lie on 1 + 2 * t.
  EXPECT_DOUBLE_EQ(Aggregations::trend(t3.begin(), t3.end()), 1.0);
  EXPECT_DOUBLE_EQ(Aggregations::ewma_trend(h, t2.begin(), t2.end()), 3.0);
  // Equal weights do not matter for an exact line.
  const Pairs line = {{1, 5}, {2, 7}, {3, 9}};
  EXPECT_NEAR(Aggregations::ewma_trend(1e12, line.begin(), line.end()), 3.0,
              1e-9);
}

}  // namespace
