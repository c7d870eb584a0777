#include "tsindex/InMemoryIndex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <memory>
#include <random>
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
  EXPECT_THROW(tsindex::Index(tsindex::IndexParams{
                   fct::Range<const int*>(keys.data(), keys.data() + 8),
                   fct::Range<const double*>(ts.data(), ts.data() + 8), 5.0,
                   std::make_shared<const std::vector<size_t>>(
                       std::vector<size_t>{0, 1, 8}),
                   4}),
               std::out_of_range);
}

TEST(InMemoryIndexTest, EveryThreadCountBuildsTheSameIndex) {
  // Long runs (a frequent key holds most rows, the rows in random time
  // order with many equal time stamps, some NaN) are sorted in pieces and
  // merged when threads share the work; a stable sort gives one answer.
  struct Case {
    size_t rows;
    int keys;
    bool grouped;
    bool ascending;
  };
  const std::vector<Case> cases = {{300000, 3, true, false},
                                   {300000, 3, true, true},
                                   {200000, 40, false, false},
                                   {70000, 1, true, true},
                                   {5, 2, true, false}};
  for (const auto& c : cases) {
    std::mt19937 rng(7);
    std::vector<int> k(c.rows);
    std::vector<double> t(c.rows);
    for (size_t i = 0; i < c.rows; ++i) {
      // Key 0 takes about two thirds of the rows.
      k[i] = (rng() % 3 != 0) ? 0 : static_cast<int>(rng() % c.keys);
      t[i] = (rng() % 50 == 0) ? NAN : static_cast<double>(rng() % 1000);
    }
    auto rows = std::make_shared<std::vector<size_t>>();
    for (int key = 0; key < c.keys; ++key) {
      for (size_t j = 0; j < c.rows; ++j) {
        const auto i = c.ascending ? j : c.rows - 1 - j;
        if (!c.grouped || k[i] == key) {
          rows->push_back(i);
        }
      }
      if (!c.grouped) {
        break;
      }
    }
    const auto build = [&](const size_t _threads) {
      return tsindex::Index(tsindex::IndexParams{
          fct::Range<const int*>(k.data(), k.data() + k.size()),
          fct::Range<const double*>(t.data(), t.data() + t.size()), 10.0, rows,
          _threads});
    };
    // Equal keys and time stamps keep the order in which they were given.
    std::vector<size_t> given(c.rows);
    for (size_t i = 0; i < rows->size(); ++i) {
      given[(*rows)[i]] = i;
    }
    const auto one = build(1);
    for (size_t i = 1; i < one.row_indices.size(); ++i) {
      const auto a = one.row_indices[i - 1];
      const auto b = one.row_indices[i];
      ASSERT_TRUE(k[a] < k[b] ||
                  (k[a] == k[b] &&
                   (t[a] < t[b] || (t[a] == t[b] && given[a] < given[b]))))
          << c.rows << " rows, position " << i;
    }
    for (const size_t threads : {2, 3, 8, 16}) {
      const auto many = build(threads);
      EXPECT_EQ(many.row_indices, one.row_indices)
          << c.rows << " rows, " << threads << " threads";
      EXPECT_EQ(many.time_stamps, one.time_stamps);
      EXPECT_EQ(many.keys, one.keys);
      EXPECT_EQ(many.key_begin, one.key_begin);
    }
  }
}

}  // namespace
