// Tests of src/helpers/IntSet.hpp: keeps first insertion order and clears.

#include "helpers/IntSet.hpp"

#include <gtest/gtest.h>

namespace {

TEST(IntSetTest, KeepsFirstInsertionOrderAndClears) {
  helpers::IntSet set(10);
  // The second 7 and the second 2 add nothing, so five inserts leave three members: 7, 2, 9.
  for (const size_t i : {7, 2, 7, 9, 2}) {
    set.insert(i);
  }
  EXPECT_EQ(set.members(), (std::vector<size_t>{7, 2, 9}));
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(9));
  EXPECT_FALSE(set.contains(3));
  set.clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.contains(7));
  // A cleared value can be inserted again and is listed once.
  set.insert(7);
  EXPECT_EQ(set.members(), (std::vector<size_t>{7}));
}

}  // namespace
