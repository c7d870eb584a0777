// The matching of peripheral rows to a population row by join key and time
// window.
#include "learners/Matchmaker.hpp"
#include "support/TreeLearnerSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using kelto::test::index_of;
using kelto::test::shared;
using learners::Match;
using learners::Matchmaker;

// Checks the matching rule on tiny tables built from join keys and up to two time stamp columns,
// the first serving as the lower bound and the second as the upper. The helper matched() asks
// Matchmaker for the matches of one population row and returns the peripheral row numbers. The
// last test goes through a view with weights instead, where the output index changes its meaning
// from population row to position in the view.
helpers::DataFrame frame(const std::vector<std::int32_t>& _keys,
                         const std::vector<std::vector<double>>& _ts) {
  std::vector<helpers::Column<double>> ts;
  for (size_t i = 0; i < _ts.size(); ++i) {
    ts.emplace_back(shared(_ts[i]), i == 0 ? "lower" : "upper");
  }
  return helpers::DataFrame(helpers::DataFrameParams{
      .indices = {index_of(_keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(_keys), "id")},
      .time_stamps = ts});
}

std::vector<size_t> matched(const helpers::DataFrame& _population,
                            const helpers::DataFrame& _peripheral,
                            const size_t _r) {
  // Starts with a false match so that make_matches has to clear the vector: if it only appended,
  // output 99 would differ from _r and row 99 would show up in the result.
  std::vector<Match> matches = {{99, 99}};
  Matchmaker::make_matches(_population, _peripheral, _r, &matches);
  std::vector<size_t> rows;
  for (const auto& m : matches) {
    EXPECT_EQ(m.ix_output, _r);
    rows.push_back(m.ix_input);
  }
  return rows;
}

const double nan = std::nan("");

TEST(Matchmaker, ARowMatchesItsKeyFromTheLowerUpToBeforeTheUpperTimeStamp) {
  // Population row 0 has key 1 at 5.5. Peripheral row 0 starts at 1.0 and its NaN upper bound
  // leaves it open, row 1 covers 5.0 to 6.0, row 3 has a NaN lower bound and row 4 ended at 3.0,
  // so 0 and 1 match.
  const auto peripheral = frame(
      {1, 1, 2, 1, 1}, {{1.0, 5.0, 0.0, nan, 2.0}, {nan, 6.0, nan, nan, 3.0}});
  const auto population = frame({1, 1, 2, 3, 1}, {{5.5, nan, 0.0, 1.0, 6.0}});
  EXPECT_EQ(matched(population, peripheral, 0), (std::vector<size_t>{0, 1}));
  // A NaN time stamp never matches; nor does another key.
  EXPECT_TRUE(matched(population, peripheral, 1).empty());
  EXPECT_EQ(matched(population, peripheral, 2), (std::vector<size_t>{2}));
  EXPECT_TRUE(matched(population, peripheral, 3).empty());
  // The upper time stamp itself is outside the window.
  EXPECT_EQ(matched(population, peripheral, 4), (std::vector<size_t>{0}));
}

TEST(Matchmaker, WithoutAnUpperTimeStampEveryEarlierRowMatches) {
  const auto peripheral = frame({1, 1, 1}, {{1.0, 5.0, nan}});
  const auto population = frame({1, 1}, {{5.0, 4.0}});
  // The lower bound is inclusive: row 1 at 5.0 matches a population time of 5.0.
  EXPECT_EQ(matched(population, peripheral, 0), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(matched(population, peripheral, 1), (std::vector<size_t>{0}));
}

TEST(Matchmaker, WithoutTimeStampsEveryRowOfTheKeyMatches) {
  const auto peripheral = frame({4, 5, 4}, {});
  EXPECT_EQ(matched(frame({4}, {}), peripheral, 0),
            (std::vector<size_t>{0, 2}));
  // A negative population time stamp is before the lower time stamp 0.
  EXPECT_TRUE(matched(frame({4}, {{-1.0}}), peripheral, 0).empty());
}

TEST(Matchmaker, OnlyRowsOfPositiveWeightAreMatchedWithTheirPositionInTheView) {
  const auto peripheral = frame({1, 2, 1}, {});
  const auto population = frame({2, 1, 1, 2}, {});
  // The view holds rows 3, 1 and 2; the one at position 1 weighs nothing.
  const helpers::DataFrameView view(population,
                                    std::make_shared<const std::vector<size_t>>(
                                        std::vector<size_t>{3, 1, 2}));
  // Position 0 is population row 3 with key 2 and finds peripheral row 1. Position 2 is row 2 with
  // key 1 and finds rows 0 and 2, once each although its weight is 2.
  const auto matches = Matchmaker::make_weighted_matches(
      view, peripheral, std::vector<double>{1.0, 0.0, 2.0});
  std::vector<std::pair<size_t, size_t>> pairs;
  for (const auto& m : matches) {
    pairs.emplace_back(m.ix_input, m.ix_output);
  }
  EXPECT_EQ(pairs,
            (std::vector<std::pair<size_t, size_t>>{{1, 0}, {0, 2}, {2, 2}}));
}

}  // namespace
