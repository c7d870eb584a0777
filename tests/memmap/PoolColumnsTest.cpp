// Columns and join-key indices on a pool behave as they do in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/containers/Index.hpp"
#include "memmap/Pool.hpp"

namespace {

using engine::containers::Column;
using engine::containers::Index;

// Gives each test a pool in a folder of its own under the temporary directory.
struct PoolColumns : ::testing::Test {
  PoolColumns() {
    std::random_device rd;
    folder_ =
        std::filesystem::temp_directory_path() /
        ("kelto-poolcols-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    pool_ = std::make_shared<memmap::Pool>(folder_.string() + "/");
  }
  ~PoolColumns() override {
    // Released first, so that the pool is done with the folder before it is removed.
    pool_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::filesystem::path folder_;
  std::shared_ptr<memmap::Pool> pool_;
};

// Copies the rows of a key into a vector, so that the results of both kinds of index can be
// compared; a key without rows gives an empty vector.
std::vector<std::size_t> rows(const Index<std::int32_t>& index, int key) {
  const auto r = index.find(key);
  return std::vector<std::size_t>(r.begin(), r.end());
}

TEST_F(PoolColumns, JoinKeyIndexInBothKinds) {
  // The null pool makes the column and the index live in memory, the other one on the pool; both
  // must pass the same checks.
  for (const auto& pool : {std::shared_ptr<memmap::Pool>(), pool_}) {
    Column<std::int32_t> keys(pool);
    for (const int code : {5, -1, 5, 7}) {
      keys.push_back(code);
    }
    Index<std::int32_t> index(pool);
    index.calculate(keys);
    // Code 5 stands in rows 0 and 2. The -1 in row 1 is a null and is not found, but it still
    // takes up a row number.
    EXPECT_EQ(rows(index, 5), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(rows(index, 7), (std::vector<std::size_t>{3}));
    EXPECT_TRUE(rows(index, -1).empty());
    EXPECT_TRUE(rows(index, 6).empty());

    keys.push_back(7);
    // Only row 4 is new to this second call. Had row 3 been indexed again, it would appear twice
    // under 7. The count of 5 includes the null row.
    index.calculate(keys);
    EXPECT_EQ(index.rows_indexed(), 5u);
    EXPECT_EQ(rows(index, 7), (std::vector<std::size_t>{3, 4}));

    // A shorter column is indexed anew.
    Column<std::int32_t> shorter(pool);
    shorter.push_back(7);
    // One row is fewer than the five already indexed, so the old entries must go: 5 is no longer
    // found, and 7 is only in row 0.
    index.calculate(shorter);
    EXPECT_EQ(rows(index, 7), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(rows(index, 5).empty());
  }
}

TEST_F(PoolColumns, RandomIndicesAgreeWithTheHashMap) {
  // The pool index groups new rows by key a batch at a time: by counting
  // where codes are dense, by sorting where they are spread wide; appends
  // and batches of more than 2^18 rows cross the groupings' boundaries.
  struct Case {
    const char* name;
    // The 300000 of the last case exceed 2^18 = 262144, so a single calculate() takes in more than
    // one such batch.
    int rows_per_round;
    std::function<int(std::mt19937&)> code;
  };
  const std::vector<Case> cases = {
      {"dense with nulls", 30000,
       [](std::mt19937& rng) { return static_cast<int>(rng() % 5000) - 200; }},
      {"spread wide", 30000,
       [](std::mt19937& rng) {
         // About one row in ten is null; the other codes are spread over 0 to 2^30 - 1, so few of
         // them repeat.
         return rng() % 10 == 0 ? -1 : static_cast<int>(rng() % (1 << 30));
       }},
      {"few keys, long batches", 300000,
       [](std::mt19937& rng) { return static_cast<int>(rng() % 40); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Column<std::int32_t> in_memory(nullptr);
    Column<std::int32_t> mapped(pool_);
    Index<std::int32_t> a(nullptr);
    Index<std::int32_t> b(pool_);
    std::set<int> keys;
    std::mt19937 rng(9);
    // The columns grow from round to round while the indices stay, so the second and third
    // calculate() extend an index that already has rows.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < c.rows_per_round; ++i) {
        // Drawn once for both columns, since a second draw would give them different codes.
        const int code = c.code(rng);
        in_memory.push_back(code);
        mapped.push_back(code);
        keys.insert(code);
      }
      a.calculate(in_memory);
      b.calculate(mapped);
      // Two more probes: a negative key, and one just above the largest code that the wide case
      // can draw.
      keys.insert(-2);
      keys.insert(1 << 30);
      for (const int key : keys) {
        ASSERT_EQ(rows(a, key), rows(b, key)) << key;
      }
    }
  }
}

TEST_F(PoolColumns, TextsKeepNullApartFromEmptyAndDeriveOnThePool) {
  Column<strings::String> texts(pool_);
  texts.set_name("t");
  texts.push_back(strings::String("ab"));
  texts.push_back(strings::String(""));
  texts.push_back(strings::String());
  texts.push_back(strings::String("c"));
  ASSERT_TRUE(texts.is_memory_mapped());
  EXPECT_EQ(texts.nrows(), 4u);
  EXPECT_FALSE(texts[1].is_null());
  EXPECT_TRUE(texts[2].is_null());

  // Keeps the rows marked true, here the first three, so the empty text and the null keep their
  // places.
  const auto picked = texts.where({true, true, true, false});
  EXPECT_TRUE(picked.is_memory_mapped());
  EXPECT_EQ(picked.nrows(), 3u);
  EXPECT_FALSE(picked[1].is_null());
  EXPECT_TRUE(picked[2].is_null());

  // The keys are row numbers: 3 picks "c" and 0 picks "ab", while 9 lies beyond the four rows and
  // gives a null.
  const auto sorted = texts.sort_by_key({3, 0, 9});
  EXPECT_EQ(sorted[0].str(), "c");
  EXPECT_EQ(sorted[1].str(), "ab");
  EXPECT_TRUE(sorted[2].is_null());

  // The clone lives on the pool it is given, not on that of its source.
  auto other_pool = std::make_shared<memmap::Pool>(folder_.string() + "/");
  const auto copy = texts.clone(other_pool);
  EXPECT_EQ(copy.pool(), other_pool);
  EXPECT_EQ(copy[0].str(), "ab");
  EXPECT_TRUE(copy[2].is_null());

  const auto in_memory = texts.clone(nullptr);
  EXPECT_FALSE(in_memory.is_memory_mapped());
  EXPECT_FALSE(in_memory[1].is_null());
  EXPECT_TRUE(in_memory[2].is_null());

  // Source and target are the same column, so it grows while it is being read. Row 7 must be the
  // copy of row 3.
  texts.append(texts);
  EXPECT_EQ(texts.nrows(), 8u);
  EXPECT_EQ(texts[7].str(), "c");
}

TEST_F(PoolColumns, NumbersSaveLoadAndAppend) {
  // Three zeros to begin with; x[1] is never set, and the 0.0 expected after loading comes from
  // here.
  Column<double> x(pool_, 3);
  x.set_name("x");
  x[0] = 1.5;
  x[2] = std::nan("");
  x.push_back(4.0);
  const auto path = folder_.string() + "/x.col";
  x.save_little_endian(path);
  const auto back = x.load_little_endian(path);
  EXPECT_TRUE(back.is_memory_mapped());
  ASSERT_EQ(back.nrows(), 4u);
  EXPECT_EQ(back[0], 1.5);
  EXPECT_EQ(back[1], 0.0);
  // NaN is unequal to itself, so EXPECT_EQ could not check this value.
  EXPECT_TRUE(std::isnan(back[2]));
  EXPECT_EQ(back.name(), "x");

  Column<double> big(pool_);
  for (int i = 0; i < 5000; ++i) {
    big.push_back(i);
  }
  // Appending a column to itself again, now with 5000 numbers: row 5000 repeats row 0 and row 9999
  // repeats row 4999.
  big.append(big);
  ASSERT_EQ(big.nrows(), 10000u);
  EXPECT_EQ(big[9999], 4999.0);
  EXPECT_EQ(big.at(5000), 0.0);
  // Row 10000 is one past the last, and at() checks the range.
  EXPECT_THROW(big.at(10000), std::runtime_error);
}

}  // namespace
