#include "tsindex/InMemoryIndex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <memory>
#include <vector>

namespace {

// Rows:           0    1    2    3    4    5    6    7
const std::vector<int> keys = {1, 1, 2, 1, 1, 2, 1, 3};
const std::vector<double> ts = {10, 5, 7, 10, 20, NAN, 15, 1};

std::vector<size_t> window(const tsindex::InMemoryIndex& _index, const int _k,
                           const double _t) {
  const auto [lo, hi] = _index.find_range(_k, _t);
  return std::vector<size_t>(_index.row_indices.begin() + lo,
                             _index.row_indices.begin() + hi);
}

tsindex::Index make(const double _memory, const std::vector<size_t>& _rows) {
  return tsindex::Index(tsindex::IndexParams{
      fct::Range<const int*>(keys.data(), keys.data() + keys.size()),
      fct::Range<const double*>(ts.data(), ts.data() + ts.size()), _memory,
      std::make_shared<const std::vector<size_t>>(_rows)});
}

TEST(InMemoryIndexTest, WindowsAreHalfOpenFromBelow) {
  // Row 3 is listed before row 0; both have key (1, 10).
  const auto index = make(5.0, {3, 0, 1, 2, 4, 5, 6, 7});
  EXPECT_EQ(index.memory, 5.0);
  // t = 10: (5, 10] holds rows 3 and 0 (equal keys in the given order),
  // not row 1 at exactly t - memory.
  EXPECT_EQ(window(index, 1, 10.0), (std::vector<size_t>{3, 0}));
  // t = 15: (10, 15] holds row 6 only; rows 3 and 0 drop out together.
  EXPECT_EQ(window(index, 1, 15.0), (std::vector<size_t>{6}));
  // t = 9.99: (4.99, 9.99] holds row 1.
  EXPECT_EQ(window(index, 1, 9.99), (std::vector<size_t>{1}));
  // Time-stamp order inside a window.
  const auto wide = make(100.0, {4, 6, 0, 1, 3});
  EXPECT_EQ(window(wide, 1, 20.0), (std::vector<size_t>{1, 0, 3, 6, 4}));
  // A key the index does not hold, an empty index.
  EXPECT_TRUE(window(index, 9, 10.0).empty());
  EXPECT_TRUE(window(make(5.0, {}), 1, 10.0).empty());
  // A row with a NaN time stamp is in no window.
  EXPECT_EQ(window(index, 2, 7.0), (std::vector<size_t>{2}));
  EXPECT_EQ(index.row_indices.size(), 7u);
}

TEST(InMemoryIndexTest, ZeroAndNegativeMemory) {
  const auto zero = make(0.0, {0, 1, 3});
  EXPECT_TRUE(window(zero, 1, 10.0).empty());
  EXPECT_TRUE(window(zero, 1, 5.0).empty());
  // A negative memory yields no rows rather than walking past hi.
  const auto negative = make(-100.0, {0, 1, 3, 4, 6});
  EXPECT_TRUE(window(negative, 1, 10.0).empty());
  // A NaN query time stamp matches nothing.
  EXPECT_TRUE(window(make(5.0, {0, 1}), 1, NAN).empty());
}

TEST(InMemoryIndexTest, EachKeyOwnsOneRunOfTimeSortedPositions) {
  const auto index = make(5.0, {3, 0, 1});
  EXPECT_EQ(index.row_indices, (std::vector<size_t>{1, 3, 0}));
  EXPECT_EQ(index.time_stamps, (std::vector<double>{5.0, 10.0, 10.0}));
  EXPECT_EQ(index.keys, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(index.key_begin, (std::vector<size_t>{0, 3}));

  // Rows given out of key order are grouped by key, equal time stamps in
  // the given order; the NaN row 5 is left out.
  const auto mixed = make(5.0, {7, 5, 3, 2, 0, 1});
  EXPECT_EQ(mixed.row_indices, (std::vector<size_t>{1, 3, 0, 2, 7}));
  EXPECT_EQ(mixed.keys, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(mixed.key_begin, (std::vector<size_t>{0, 3, 4, 5}));
}

TEST(InMemoryIndexTest, ARowBeyondTheTableIsAnError) {
  EXPECT_THROW(make(5.0, {0, 8}), std::out_of_range);
}

}  // namespace
