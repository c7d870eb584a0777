// The two ways of spreading population rows over workers by join key.
#include "learners/Scatterer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/TextChecks.hpp"

namespace {

using learners::Scatterer;

// The values are moved into a shared vector, so a test can pass a braced list and keep nothing
// alive itself.
helpers::Column<std::int32_t> key_column(std::vector<std::int32_t> _keys) {
  return helpers::Column<std::int32_t>(
      std::make_shared<const std::vector<std::int32_t>>(std::move(_keys)),
      "id");
}

// Keys take workers in turn, wrapping at the worker count: 5 goes to 0, 7 to 1, and 9, the third
// key, to 2 % 2 = 0. A repeated key keeps its first worker.
TEST(Scatterer, DealtRowsOfAKeyGoToOneWorkerInOrderOfFirstAppearance) {
  const auto [nums, distinct] =
      Scatterer::deal({key_column({5, 7, 5, 9, 7})}, 2);
  EXPECT_EQ(nums, (std::vector<size_t>{0, 1, 0, 0, 1}));
  EXPECT_EQ(distinct, 3u);
}

TEST(Scatterer, TheKeyWithTheFewestValuesDecidesTheFirstAmongEquals) {
  // The first key has four values, the other two have two each, so the second key decides: 8 goes
  // to worker 0 and 9 to worker 1.
  const auto [nums, distinct] =
      Scatterer::deal({key_column({1, 2, 3, 4}), key_column({8, 8, 9, 9}),
                       key_column({4, 4, 3, 3})},
                      3);
  EXPECT_EQ(nums, (std::vector<size_t>{0, 0, 1, 1}));
  EXPECT_EQ(distinct, 2u);
  // Balancing picks its key by the same rule. The two values of the second key also cap the
  // workers at 2, although 16 are allowed.
  const auto [workers, rows] = Scatterer::balance(
      {key_column({1, 2, 3, 4}), key_column({8, 8, 9, 9})}, 4, 16);
  EXPECT_EQ(workers, 2u);
  EXPECT_EQ(rows, (std::vector<size_t>{0, 0, 1, 1}));
}

TEST(Scatterer, DealingRefusesWhatItCannotSpread) {
  using kelto::test::error_of;
  EXPECT_EQ(error_of([] { Scatterer::deal({}, 2); }),
            "You must provide at least one join key!");
  EXPECT_EQ(error_of([] {
              Scatterer::deal({key_column({1, 2}), key_column({1})}, 2);
            }),
            "All keys must have the same number of rows!");
  EXPECT_EQ(error_of([] { Scatterer::deal({key_column({1})}, 0); }),
            "Number of threads must be positive!");
}

// Loads after each key: 3 goes to worker 0 (3 and 0), 1 to worker 1 (3 and 2), 2 to worker 1 (3
// and 3), and 4 meets a tie, which the lower worker takes (4 and 3).
TEST(Scatterer, BalancingGivesTheLargestKeysFirstToTheLeastLoadedWorker) {
  // Key 3 has three rows, 1 two, 2 and 4 one each.
  const auto [workers, rows] =
      Scatterer::balance({key_column({1, 3, 2, 3, 1, 3, 4})}, 7, 2);
  EXPECT_EQ(workers, 2u);
  EXPECT_EQ(rows, (std::vector<size_t>{1, 0, 1, 0, 1, 0, 0}));
}

TEST(Scatterer, BalancingWithoutJoinKeysUsesOneWorker) {
  // With no column to measure, the length of the result can come only from the row count, here 3.
  const auto [workers, rows] = Scatterer::balance({}, 3, 8);
  EXPECT_EQ(workers, 1u);
  EXPECT_EQ(rows, (std::vector<size_t>{0, 0, 0}));
}

// Rows of one key are not divided, so a single key leaves one worker busy whatever the limit of 8.
TEST(Scatterer, NeverMoreWorkersThanKeys) {
  const auto [workers, rows] =
      Scatterer::balance({key_column({4, 4, 4})}, 3, 8);
  EXPECT_EQ(workers, 1u);
  EXPECT_EQ(rows, (std::vector<size_t>{0, 0, 0}));
}

}  // namespace
