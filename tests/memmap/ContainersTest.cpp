// Vectors, string vectors, the B-tree and the join-key index in a pool.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "memmap/BTree.hpp"
#include "memmap/Index.hpp"
#include "memmap/Pool.hpp"
#include "memmap/StringVector.hpp"
#include "memmap/Vector.hpp"

namespace {

using memmap::Pool;

/// A pool in a fresh folder, removed with it.
struct PoolFixture : ::testing::Test {
  // Two random numbers in the name keep test processes that run at the same time out of each
  // other's folders.
  PoolFixture() {
    std::random_device rd;
    folder_ =
        std::filesystem::temp_directory_path() /
        ("kelto-memmap-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    pool_ = std::make_shared<Pool>(folder_.string() + "/");
  }
  ~PoolFixture() override {
    // The pool goes first, so that it no longer uses the folder when the folder is removed. The
    // error_code overload reports a failed removal in ec instead of throwing from the destructor.
    pool_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running. The expected capacities hold only for
    // this page size: 4096 bytes are 1024 ints.
    if (::getpagesize() != 4096) {
      GTEST_SKIP() << "These cases count pages of 4096 bytes.";
    }
  }

  std::filesystem::path folder_;
  std::shared_ptr<Pool> pool_;
};

using VectorTest = PoolFixture;
using StringVectorTest = PoolFixture;
using BTreeTest = PoolFixture;
using IndexTest = PoolFixture;

TEST_F(VectorTest, GrowsAtThe1025thAndThe2049thInt) {
  memmap::Vector<int> v(pool_);
  // A block right behind it, so that growth moves the vector.
  memmap::Vector<int> neighbour(pool_);
  EXPECT_EQ(v.capacity(), 1024u);
  for (int i = 0; i < 1024; ++i) {
    v.push_back(i);
  }
  // The page is full but has not grown: growth waits for the element that no longer fits.
  EXPECT_EQ(pool_->block_length(v.impl().first_page()), 1u);
  // Element 1025 doubles the block to two pages, which hold 2 * 4096 / 4 = 2048 ints.
  v.push_back(1024);
  EXPECT_EQ(pool_->block_length(v.impl().first_page()), 2u);
  EXPECT_EQ(v.capacity(), 2048u);
  for (int i = 1025; i < 2049; ++i) {
    v.push_back(i);
  }
  // The last push was element 2049, one more than two pages hold, so the block doubled again to
  // four.
  EXPECT_EQ(pool_->block_length(v.impl().first_page()), 4u);
  ASSERT_EQ(v.size(), 2049u);
  // Reads everything back after both growths, so an element lost in a move would show.
  for (int i = 0; i < 2049; ++i) {
    ASSERT_EQ(v[i], i);
  }
}

TEST_F(VectorTest, CharVectorGrowsAtThe4097thByte) {
  memmap::Vector<char> v(pool_);
  for (int i = 0; i < 4096; ++i) {
    v.push_back('a');
  }
  // One byte per element, so 4096 of them fill the page exactly.
  EXPECT_EQ(pool_->block_length(v.impl().first_page()), 1u);
  v.push_back('b');
  EXPECT_EQ(pool_->block_length(v.impl().first_page()), 2u);
  EXPECT_EQ(v[4096], 'b');
}

TEST_F(VectorTest, InsertZeroFillAndFreeingOnDestruction) {
  {
    memmap::Vector<double> v(pool_, 3);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2], 0.0);
    // Inserting at index 1 shifts the later elements up: three zeros become 0, 2.5, 0, 0.
    v.insert(1, 2.5);
    EXPECT_EQ(std::vector<double>(v.begin(), v.end()),
              (std::vector<double>{0.0, 2.5, 0.0, 0.0}));
    const double more[] = {1.0, 2.0};
    v.append(more, 2);
    EXPECT_EQ(v.size(), 6u);
    EXPECT_EQ(v.back(), 2.0);
  }
  // The vector was destroyed at the brace above. A single free block means its pages came back and
  // were joined with the rest.
  EXPECT_EQ(pool_->tracker().free_blocks(),
            (std::vector<memmap::FreeBlock>{{0, 1000}}));
}

TEST_F(StringVectorTest, OffsetsAndNullApartFromEmpty) {
  memmap::StringVector s(pool_);
  s.push_back("ab");
  s.push_back("");
  s.push_back("c");
  // The characters lie end to end without separators. Text i runs from offset i to offset i + 1,
  // so there is one offset more than there are texts: "ab" is 0 to 2, "" is 2 to 2 and "c" is 2 to
  // 3.
  EXPECT_EQ(std::string(s.chars().begin(), s.chars().end()), "abc");
  EXPECT_EQ(std::vector<std::uint64_t>(s.offsets().begin(), s.offsets().end()),
            (std::vector<std::uint64_t>{0, 2, 2, 3}));
  // A null repeats the last offset just as an empty text does, so the offsets cannot tell the two
  // apart; is_null() has to.
  s.push_null();
  EXPECT_EQ(std::vector<std::uint64_t>(s.offsets().begin(), s.offsets().end()),
            (std::vector<std::uint64_t>{0, 2, 2, 3, 3}));
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s.view(0), "ab");
  EXPECT_EQ(s.view(1), "");
  EXPECT_FALSE(s.is_null(1));
  EXPECT_TRUE(s.is_null(3));
  EXPECT_EQ(s.view(2), "c");
}

TEST_F(BTreeTest, SameKeyTwiceKeepsTheSecondValue) {
  memmap::BTree<int, std::uint64_t> tree(pool_);
  tree.insert(4, 1);
  tree.insert(4, 2);
  // The second insert overwrites the value in place and adds no key.
  EXPECT_EQ(tree.root().keys_.size(), 1u);
  EXPECT_EQ(*tree.find(4), 2u);
  EXPECT_FALSE(tree.find(5));
}

TEST_F(BTreeTest, AFullLeafSplits512MedianAnd511) {
  memmap::BTree<int, std::uint64_t> tree(pool_);
  EXPECT_EQ(tree.max_keys(), 1023u);
  // Keys 0 to 1022 fill the root leaf, and key 1023 is one too many. The split leaves 0 to 511 on
  // the left, moves 512 up into a new root and puts 513 to 1023, which are 511 keys, on the right.
  for (int k = 0; k < 1024; ++k) {
    tree.insert(k, static_cast<std::uint64_t>(k) * 10);
  }
  const auto& root = tree.root();
  ASSERT_EQ(root.keys_.size(), 1u);
  EXPECT_EQ(root.keys_[0], 512);
  ASSERT_EQ(root.children_.size(), 2u);
  EXPECT_EQ(root.children_[0].keys_.size(), 512u);
  EXPECT_EQ(root.children_[1].keys_.size(), 511u);
  // Key 512 now lives in the root, so a search has to look at inner nodes as well as leaves.
  for (int k = 0; k < 1024; ++k) {
    ASSERT_EQ(*tree.find(k), static_cast<std::uint64_t>(k) * 10);
  }
  // Keys of eight bytes instead of four lower the limit from 1023 to 511.
  memmap::BTree<std::uint64_t, std::uint64_t> wide(pool_);
  EXPECT_EQ(wide.max_keys(), 511u);
}

template <class K>
void check_against_std_map(const std::shared_ptr<Pool>& pool,
                           std::uint64_t seed) {
  memmap::BTree<K, std::uint64_t> tree(pool);
  std::map<K, std::uint64_t> expected;
  std::mt19937_64 rng(seed);
  for (std::uint64_t i = 0; i < 100000; ++i) {
    // A narrow range for some keys, so that many are overwritten.
    const auto raw = rng();
    // Every third key falls into 0 to 4999. That is 33334 inserts over 5000 keys, so each is
    // written between six and seven times on average.
    const K key =
        (i % 3 == 0) ? static_cast<K>(raw % 5000) : static_cast<K>(raw);
    // The value is the number of the insert and thus unique, so a value left over from an earlier
    // insert of the key is noticed.
    tree.insert(key, i);
    expected[key] = i;
  }
  std::size_t visited = 0;
  // An overwritten key must be visited once, not once per insert.
  tree.for_each_value([&visited](std::uint64_t) { ++visited; });
  EXPECT_EQ(visited, expected.size());
  for (const auto& [key, value] : expected) {
    const auto found = tree.find(key);
    ASSERT_TRUE(found) << key;
    ASSERT_EQ(*found, value) << key;
  }
  // Another seed gives mostly keys that were not inserted, which tests the failing search; a
  // chance hit is fine, since the map decides what is expected.
  std::mt19937_64 probe(seed + 1);
  for (int i = 0; i < 20000; ++i) {
    const K key = static_cast<K>(probe());
    const auto it = expected.find(key);
    const auto found = tree.find(key);
    ASSERT_EQ(found.has_value(), it != expected.end()) << key;
  }
}

TEST_F(BTreeTest, RandomKeysAnswerLikeStdMap) {
  check_against_std_map<int>(pool_, 7);
  check_against_std_map<std::uint64_t>(pool_, 11);
}

TEST_F(BTreeTest, DeallocateGivesEveryNodeBack) {
  {
    memmap::BTree<int, std::uint64_t> tree(pool_);
    for (int k = 0; k < 50000; ++k) {
      // 7919 and 50021 have no common factor, so the 50000 keys are all different, and they arrive
      // in scattered order. The largest product, about 396 million, fits an int.
      tree.insert((k * 7919) % 50021, 1);
    }
  }
  EXPECT_EQ(pool_->tracker().free_blocks().size(), 1u);
}

TEST_F(IndexTest, RowsLikeAHashMapWithAppends) {
  memmap::Index<int> index(pool_);
  std::unordered_map<int, std::vector<std::size_t>> expected;
  std::mt19937 rng(3);
  std::size_t row = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20000; ++i, ++row) {
      // Keys run from -100 to 2899. A skipped negative key still uses up its row number, because
      // row advances in the loop header.
      const int key = static_cast<int>(rng() % 3000) - 100;
      if (key < 0) {
        continue;  // null codes are not indexed
      }
      index.insert(key, row);
      expected[key].push_back(row);
    }
    // Checked after each round, so later rounds append rows to keys whose rows were already read.
    // Rows must come back in the order of insertion.
    for (const auto& [key, rows] : expected) {
      const auto [begin, end] = index.find(key);
      ASSERT_EQ(std::vector<std::size_t>(begin, end), rows) << key;
    }
  }
  const auto [b, e] = index.find(-1);
  EXPECT_EQ(b, e);
  index.clear();
  // A key that had rows before clear() must now give an empty range.
  const auto [b2, e2] = index.find(expected.begin()->first);
  EXPECT_EQ(b2, e2);
}

}  // namespace
