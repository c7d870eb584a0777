// Tests of collect(): set of rows of a column; vector keeps order and converts
// elements.

#include "fct/collect.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "fct/Range.hpp"

namespace {

TEST(CollectTest, SetOfRowsOfAColumn) {
  // Rows 3, 1, 3 of a column holding 7, 9, 7, 5.
  const std::vector<int> column = {7, 9, 7, 5};
  const std::vector<size_t> rows = {3, 1, 3};
  std::vector<int> picked;
  for (const auto r : rows) {
    picked.push_back(column[r]);
  }
  EXPECT_EQ(fct::collect::set(picked), (std::set<int>{5, 9}));
}

TEST(CollectTest, VectorKeepsOrderAndConvertsElements) {
  const std::vector<int> v = {3, 1, 2};
  const fct::Range<const int*> range(v.data(), v.data() + v.size());
  EXPECT_EQ(range.size(), 3u);
  EXPECT_EQ(range[1], 1);
  EXPECT_EQ(fct::collect::vector(range), v);

  const std::vector<std::shared_ptr<int>> ptrs = {std::make_shared<int>(1)};
  const auto consts = fct::collect::vector<std::shared_ptr<const int>>(ptrs);
  EXPECT_EQ(*consts.at(0), 1);
}

}  // namespace
