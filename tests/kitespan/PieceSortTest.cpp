// The sort of row numbers in pieces on the worker pool gives the order of one
// sort, whatever the number of pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kitespan/algorithm/PieceSort.hpp"

namespace {

using kitespan::algorithm::PieceSort;

TEST(PieceSort, EveryThreadCountGivesTheOrderOfOneSort) {
  for (const size_t n : {0, 1, 2047, 4096, 4097, 10000, 33333}) {
    std::mt19937 rng(static_cast<std::uint32_t>(n));
    // Few distinct keys, so that most rows are ordered by their number; some
    // rows appear twice.
    std::vector<std::int32_t> keys(n + 1);
    for (auto& k : keys) {
      k = static_cast<std::int32_t>(rng() % 7);
    }
    std::vector<size_t> rows(n);
    for (size_t i = 0; i < n; ++i) {
      rows[i] = (i % 11 == 0) ? rng() % (n + 1) : i;
    }
    std::shuffle(rows.begin(), rows.end(), rng);
    const auto less = [&](const size_t a, const size_t b) {
      return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
    };
    auto expected = rows;
    std::sort(expected.begin(), expected.end(), less);
    for (const size_t threads : {1, 2, 3, 5, 16}) {
      auto sorted = rows;
      PieceSort::sort(less, threads, &sorted);
      EXPECT_EQ(sorted, expected) << n << " rows, " << threads << " threads";
    }
  }
}

}  // namespace
