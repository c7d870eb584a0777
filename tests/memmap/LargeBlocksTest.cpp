// Large blocks: kept for reuse only while a Reuse lives, by any thread,
// and returned to the system when the last one ends, also when it is
// ended before its destruction.

#include "memmap/LargeBlocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace large_blocks = memmap::large_blocks;

TEST(LargeBlocks, FreedBlocksAreKeptOnlyWhileReused) {
  ASSERT_EQ(large_blocks::kept_bytes(), 0u);
  EXPECT_FALSE(large_blocks::reusing());
  std::size_t capacity = 0;
  void* a = large_blocks::take(300000, &capacity);
  EXPECT_GE(capacity, 300000u);
  EXPECT_EQ(capacity % large_blocks::kGrain, 0u);
  std::memset(a, 1, capacity);
  large_blocks::give_back(a, capacity);
  EXPECT_EQ(large_blocks::kept_bytes(), 0u) << "kept without a Reuse";

  std::optional<large_blocks::Reuse> outer(std::in_place);
  EXPECT_TRUE(large_blocks::reusing());
  std::size_t kept = 0;
  {
    const large_blocks::Reuse inner;
    void* b = large_blocks::take(1 << 20, &capacity);
    large_blocks::give_back(b, capacity);
    EXPECT_EQ(large_blocks::kept_bytes(), capacity);
    // A much smaller block is not the kept one; one of about its size is.
    std::size_t small = 0;
    void* c = large_blocks::take(100000, &small);
    EXPECT_NE(c, b);
    EXPECT_LT(small, capacity);
    std::size_t again = 0;
    void* d = large_blocks::take((1 << 20) - 5000, &again);
    EXPECT_EQ(d, b);
    EXPECT_EQ(again, capacity);
    EXPECT_EQ(large_blocks::kept_bytes(), 0u);
    // take_exact() reuses only a block of its own capacity.
    large_blocks::give_back(d, again);
    void* e = large_blocks::take_exact(100000);
    EXPECT_NE(e, d);
    large_blocks::give_back(e, large_blocks::capacity_for(100000));
    EXPECT_EQ(large_blocks::take_exact(100000), e);
    large_blocks::give_back(e, large_blocks::capacity_for(100000));
    large_blocks::give_back(c, small);
    kept = again + small + large_blocks::capacity_for(100000);
  }
  // The inner Reuse ended; the outer one still keeps the blocks.
  EXPECT_EQ(large_blocks::kept_bytes(), kept);
  outer.reset();
  EXPECT_EQ(large_blocks::kept_bytes(), 0u);
  EXPECT_FALSE(large_blocks::reusing());
}

TEST(LargeBlocks, ThreadsReuseEachOthersBlocksWithoutSharingThem) {
  // Each thread fills the blocks it holds with its own byte and checks them
  // before giving them back: no block is handed out twice at once.
  const large_blocks::Reuse reuse;
  std::vector<std::thread> threads;
  std::vector<int> faults(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &faults]() {
      for (int round = 0; round < 200; ++round) {
        std::size_t capacity = 0;
        const std::size_t size =
            200000 + static_cast<std::size_t>((round * 7919 + t) % 300000);
        auto* p =
            static_cast<unsigned char*>(large_blocks::take(size, &capacity));
        std::memset(p, t, size);
        std::this_thread::yield();
        for (std::size_t i = 0; i < size; i += 4096)
          faults[static_cast<std::size_t>(t)] += p[i] != t;
        large_blocks::give_back(p, capacity);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const int f : faults) EXPECT_EQ(f, 0);
}

TEST(LargeBlocks, AReuseEndedEarlyGivesItsBlocksBackOnce) {
  ASSERT_EQ(large_blocks::kept_bytes(), 0u);
  // Ended with its pages dropped side by side (by every count of tasks
  // the runner is given), twice, then destroyed: the kept blocks go back,
  // blocks given back afterwards are not kept, and an outer Reuse that
  // lives on keeps its blocks.
  std::optional<large_blocks::Reuse> outer(std::in_place);
  std::size_t tasks = 0;
  {
    large_blocks::Reuse inner;
    std::vector<std::pair<void*, std::size_t>> taken(3);
    for (auto& [block, capacity] : taken) {
      block = large_blocks::take(std::size_t(5) << 20, &capacity);
      std::memset(block, 7, capacity);
    }
    for (const auto& [block, capacity] : taken)
      large_blocks::give_back(block, capacity);
    const std::size_t kept = large_blocks::kept_bytes();
    EXPECT_GE(kept, std::size_t(15) << 20);
    inner.end([&](std::size_t _n, const std::function<void(std::size_t)>& _f) {
      tasks += _n;
      for (std::size_t i = 0; i < _n; ++i) _f(i);
    });
    EXPECT_EQ(tasks, 0u) << "pages dropped while another Reuse lives";
    EXPECT_EQ(large_blocks::kept_bytes(), kept) << "the outer Reuse lives";
    EXPECT_TRUE(large_blocks::reusing());
  }
  EXPECT_TRUE(large_blocks::reusing()) << "the inner Reuse ended twice";
  outer->end([&](std::size_t _n, const std::function<void(std::size_t)>& _f) {
    tasks += _n;
    for (std::size_t i = 0; i < _n; ++i) _f(i);
  });
  EXPECT_GE(tasks, 8u) << "spans of at most 2 MB";
  EXPECT_EQ(large_blocks::kept_bytes(), 0u);
  EXPECT_FALSE(large_blocks::reusing());
  std::size_t capacity = 0;
  void* late = large_blocks::take(1 << 20, &capacity);
  large_blocks::give_back(late, capacity);
  EXPECT_EQ(large_blocks::kept_bytes(), 0u) << "kept after the end";
  outer->end();
  outer.reset();
  EXPECT_FALSE(large_blocks::reusing());
  // A new Reuse keeps blocks again.
  const large_blocks::Reuse next;
  void* again = large_blocks::take(1 << 20, &capacity);
  large_blocks::give_back(again, capacity);
  EXPECT_EQ(large_blocks::kept_bytes(), capacity);
}

}  // namespace
