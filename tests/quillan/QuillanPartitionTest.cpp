// The partition of a node's matches after a split, with the matches
// fetched ahead, against std::partition: the later nodes' sums run in the
// order of the matches, so the order must be the same, element for element.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "quillan/aggregations/Match.hpp"
#include "quillan/decisiontrees/Partition.hpp"

namespace {

using quillan::containers::Match;

struct Case {
  std::string name;
  size_t size;
  /// The share of the matches below the threshold (a value below 0.5),
  /// drawn at random; 0 and 1 for none and all.
  double share;
};

TEST(QuillanPartition, GivesTheOrderOfTheStandardPartition) {
  const std::vector<Case> cases = {
      {"empty", 0, 0.5},          {"one below", 1, 1.0},
      {"one above", 1, 0.0},      {"two", 2, 0.5},
      {"all below", 100, 1.0},    {"none below", 100, 0.0},
      {"ahead's width", 16, 0.5}, {"one past it", 17, 0.5},
      {"few below", 1000, 0.1},   {"half", 1000, 0.5},
      {"most below", 1000, 0.9},  {"large", 20000, 0.3}};
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    std::vector<Match> matches(c.size);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (size_t i = 0; i < c.size; ++i) {
      matches[i].numerical_value = unit(rng) < c.share ? 0.0 : 1.0;
      matches[i].ix_peripheral_row = i;
    }
    std::vector<Match*> expected;
    for (auto& m : matches) {
      expected.push_back(&m);
    }
    // Scattered, as a node's matches are after the splits above it.
    std::shuffle(expected.begin(), expected.end(), rng);
    auto got = expected;
    const auto below = [](const Match* _m) {
      return _m->numerical_value < 0.5;
    };
    const auto e = std::partition(expected.begin(), expected.end(), below);
    const auto g =
        quillan::decisiontrees::partition_ahead(got.begin(), got.end(), below);
    EXPECT_EQ(e - expected.begin(), g - got.begin()) << c.name;
    EXPECT_EQ(expected, got) << c.name;
  }
}

}  // namespace
