// The block pool: file sizes and modes, first fit and merging of free
// ranges, growth in place versus a move, doubling, and disk-space failures.

#include "memmap/Pool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memmap/FreeBlocksTracker.hpp"

namespace {

using memmap::FreeBlock;
using memmap::FreeBlocksTracker;
using memmap::Pool;

/// A fresh folder, removed at the end.
class Folder {
 public:
  // Picks a name from two random draws but creates nothing on disk, so the first Pool built on it
  // also has to make the folder.
  Folder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("kelto-pool-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, and a folder that a test has
    // already removed is no error here.
    std::filesystem::remove_all(path_, ec);
  }
  // The closing slash lets callers append a file or folder name directly, as in "nested/tmp/" or
  // "plain".
  std::string str() const { return path_.string() + "/"; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The ranges are half-open, first page to one past the last: {0, 2} stands for pages 0 and 1.
std::vector<FreeBlock> ranges(const Pool& pool) {
  return pool.tracker().free_blocks();
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// has to be the test body itself.
#define REQUIRE_4096_PAGES()                                  \
  if (::getpagesize() != 4096) {                              \
    GTEST_SKIP() << "These cases count pages of 4096 bytes."; \
  }

TEST(Pool, NewPoolFilesAndFreeRange) {
  REQUIRE_4096_PAGES();
  Folder folder;
  std::string data_path;
  std::string pages_path;
  {
    // The inner scope ends the pool's life before the test does, so the removal of both files can
    // be checked with the paths saved outside it.
    Pool pool(folder.str() + "nested/tmp/");
    data_path = pool.data_path();
    pages_path = pool.pages_path();
    // 1000 pages of 4096 bytes make 4096000 bytes, and the page table takes 16 bytes a page, hence
    // 16000.
    EXPECT_EQ(std::filesystem::file_size(data_path), 4096000u);
    EXPECT_EQ(std::filesystem::file_size(pages_path), 16000u);
    for (const auto& path : {data_path, pages_path}) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
      // Real blocks, not a sparse file.
      EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512,
                std::filesystem::file_size(path))
          << path;
    }
    EXPECT_EQ(pool.num_pages(), 1000u);
    EXPECT_EQ(ranges(pool), (std::vector<FreeBlock>{{0, 1000}}));
  }
  EXPECT_FALSE(std::filesystem::exists(data_path));
  EXPECT_FALSE(std::filesystem::exists(pages_path));
}

TEST(Pool, DestructorSkipsFilesAlreadyGone) {
  Folder folder;
  // Held by pointer so that reset() runs the destructor at a chosen moment, after the files have
  // been taken away.
  auto pool = std::make_unique<Pool>(folder.str());
  std::filesystem::remove_all(folder.path());
  EXPECT_NO_THROW(pool.reset());
}

TEST(Pool, FirstFitAndMerging) {
  Folder folder;
  Pool pool(folder.str());
  EXPECT_EQ(pool.allocate_block(1, Pool::no_block).first, 0u);
  EXPECT_EQ(pool.allocate_block(1, Pool::no_block).first, 1u);
  EXPECT_EQ(pool.allocate_block(1, Pool::no_block).first, 2u);
  EXPECT_EQ(pool.page_entry(1).block_length, 1u);
  EXPECT_EQ(pool.page_entry(1).in_use, 1u);

  // Page 1 is freed while 0 and 2 are in use, so it stands alone. Freeing 0 then joins it to {0,
  // 2}, and freeing 2 closes the gap to {3, 1000}, which leaves one range.
  pool.deallocate(1);
  EXPECT_EQ(pool.page_entry(1).in_use, 0u);
  pool.deallocate(0);
  EXPECT_EQ(ranges(pool), (std::vector<FreeBlock>{{0, 2}, {3, 1000}}));
  pool.deallocate(2);
  EXPECT_EQ(ranges(pool), (std::vector<FreeBlock>{{0, 1000}}));
}

TEST(Pool, GrowsInPlaceWhenTheNextPagesAreFree) {
  Folder folder;
  Pool pool(folder.str());
  const auto page = pool.allocate_block(1, Pool::no_block).first;
  ASSERT_EQ(page, 0u);
  std::memset(pool.page_address(0), 'x', pool.page_size());
  // The first argument is the new total length, not the pages to add: growing the block at page 0
  // from one page to two needs page 1 to be free.
  EXPECT_TRUE(pool.current_block_can_be_extended(2, 0));
  EXPECT_EQ(pool.allocate_block(2, 0).first, 0u);
  EXPECT_EQ(pool.block_length(0), 2u);
  EXPECT_EQ(ranges(pool), (std::vector<FreeBlock>{{2, 1000}}));
  // The last byte of the old page shows that growing in place left the contents alone.
  EXPECT_EQ(pool.page_address(0)[pool.page_size() - 1], 'x');
}

TEST(Pool, MovesWithItsDataWhenTheNextPageIsTaken) {
  Folder folder;
  Pool pool(folder.str());
  ASSERT_EQ(pool.allocate_block(1, Pool::no_block).first, 0u);
  ASSERT_EQ(pool.allocate_block(1, Pool::no_block).first, 1u);
  for (std::size_t i = 0; i < pool.page_size(); ++i) {
    // The pattern repeats every 251 bytes, which does not divide a page, so bytes copied from a
    // wrong offset would rarely match.
    pool.page_address(0)[i] = static_cast<char>(i % 251);
  }
  EXPECT_FALSE(pool.current_block_can_be_extended(2, 0));
  // Page 1 blocks growth, so the block goes to pages 2 and 3 and page 0 is released. Free
  // afterwards are {0, 1} and {4, 1000}.
  const auto moved = pool.allocate_block(2, 0).first;
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(pool.block_length(2), 2u);
  EXPECT_EQ(pool.page_entry(0).in_use, 0u);
  for (std::size_t i = 0; i < pool.page_size(); ++i) {
    ASSERT_EQ(pool.page_address(2)[i], static_cast<char>(i % 251)) << i;
  }
  EXPECT_EQ(ranges(pool), (std::vector<FreeBlock>{{0, 1}, {4, 1000}}));
}

TEST(Pool, DoublesUntilARangeFitsAndKeepsData) {
  REQUIRE_4096_PAGES();
  Folder folder;
  Pool pool(folder.str());
  const auto first = pool.allocate_block(10, Pool::no_block).first;
  // Taken behind it, so that the next growth must move.
  pool.allocate_block(1, Pool::no_block);
  const auto bytes = 10 * pool.page_size();
  for (std::size_t i = 0; i < bytes; ++i) {
    pool.page_address(first)[i] = static_cast<char>((i * 7) % 253);
  }

  // With pages 0 to 10 taken, 989 of 1000 are free, too few for 1500. One doubling to 2000 leaves
  // 1989 in a row, so the block moves to page 11.
  const auto big = pool.allocate_block(1500, first).first;
  EXPECT_EQ(pool.num_pages(), 2000u);
  EXPECT_EQ(std::filesystem::file_size(pool.data_path()), 2000u * 4096);
  EXPECT_EQ(std::filesystem::file_size(pool.pages_path()), 2000u * 16);

  // Growing in place would end at page 2411, and no free range among 2000 pages holds 2400, so a
  // second doubling to 4000 is needed.
  const auto bigger = pool.allocate_block(2400, big).first;
  EXPECT_EQ(pool.num_pages(), 4000u);
  // Just the first ten pages were ever written, so the check covers those bytes after both
  // growths.
  for (std::size_t i = 0; i < bytes; ++i) {
    ASSERT_EQ(pool.page_address(bigger)[i], static_cast<char>((i * 7) % 253))
        << i;
  }
  EXPECT_EQ(pool.block_length(bigger), 2400u);
}

TEST(Pool, ABlockUpToTheLastPageIsMovedNotGrown) {
  Folder folder;
  Pool pool(folder.str());
  ASSERT_EQ(pool.allocate_block(998, Pool::no_block).first, 0u);
  pool.page_address(0)[0] = 'q';
  // 999 pages end before the last page: in place.
  EXPECT_TRUE(pool.current_block_can_be_extended(999, 0));
  EXPECT_EQ(pool.allocate_block(999, 0).first, 0u);
  // 1000 pages would end at the last page: moved.
  EXPECT_FALSE(pool.current_block_can_be_extended(1000, 0));
  // The old block still holds pages 0 to 998, so the pool has to grow before the 1000 pages fit
  // elsewhere. The old pages are released once the block has moved.
  const auto moved = pool.allocate_block(1000, 0).first;
  EXPECT_NE(moved, 0u);
  EXPECT_EQ(pool.page_address(moved)[0], 'q');
  EXPECT_EQ(pool.page_entry(0).in_use, 0u);
}

TEST(Pool, AddressesOfPagesStayPutWhileThePoolGrows) {
  Folder folder;
  Pool pool(folder.str());
  const auto page = pool.allocate_block(1, Pool::no_block).first;
  char* before = pool.page_address(page);
  before[0] = 'k';
  // 5000 pages exceed the initial 1000 and force growth. The pointer taken before must still be
  // valid, since callers may hold addresses across another block's allocation.
  pool.allocate_block(5000, Pool::no_block);
  EXPECT_EQ(pool.page_address(page), before);
  EXPECT_EQ(before[0], 'k');
}

TEST(Pool, TooLittleDiskSpaceFailsWithTheMessage) {
  Folder folder;
  Pool pool(folder.str());
  try {
    // Half of the largest 64-bit value, about 9.2e18 bytes, is more than a disk can offer.
    pool.check_space_left(~std::uint64_t(0) / 2);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Could not allocate memory-mapped ressources: Not enough "
                 "disk space available.");
  }
  // Growth that asks for more than the disk has fails the same way and
  // leaves the pool as it was.
  EXPECT_THROW(pool.resize_pool(std::uint64_t(1) << 40), std::runtime_error);
  EXPECT_EQ(pool.num_pages(), 1000u);
  // Getting page 0 shows that the failed growth left the free range intact, not just the page
  // count.
  EXPECT_EQ(pool.allocate_block(1, Pool::no_block).first, 0u);
}

TEST(Pool, AFolderThatCannotBeMadeFailsWithThePath) {
  Folder folder;
  std::filesystem::create_directories(folder.path());
  // A plain file stands where a folder is wanted, so creating the folder fails whatever rights the
  // user running the test has.
  const auto file = folder.str() + "plain";
  { std::ofstream(file) << "x"; }
  try {
    Pool pool(file + "/");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Could not create '" + file),
              std::string::npos)
        << e.what();
    // The message is matched in two pieces, leaving the error number itself open.
    EXPECT_NE(std::string(e.what()).find("', errno: "), std::string::npos);
  }
}

TEST(FreeBlocksTracker, FreeingAfterTheLastRangeExtendsIt) {
  FreeBlocksTracker t;
  // The argument is the new total, not an increment: 10 creates {0, 10}, and the later 12 adds
  // just {10, 12}.
  t.increase_pool_size(10);
  EXPECT_EQ(t.allocate_block(10).first, 0u);
  EXPECT_TRUE(t.free_blocks().empty());
  t.free_block(0, 3);
  t.free_block(3, 5);
  EXPECT_EQ(t.free_blocks(), (std::vector<FreeBlock>{{0, 5}}));
  t.free_block(7, 8);
  EXPECT_EQ(t.free_blocks(), (std::vector<FreeBlock>{{0, 5}, {7, 8}}));
  // Filling the hole 5 to 7 touches a range on each side, so three pieces become {0, 8}.
  t.free_block(5, 7);
  EXPECT_EQ(t.free_blocks(), (std::vector<FreeBlock>{{0, 8}}));
  t.increase_pool_size(12);
  EXPECT_EQ(t.free_blocks(), (std::vector<FreeBlock>{{0, 8}, {10, 12}}));
  // Here the second argument is a count of pages, unlike the end page that free_block takes: 10
  // and 2 use up {10, 12}, and the emptied range disappears.
  t.extend_block(10, 2);
  EXPECT_EQ(t.free_blocks(), (std::vector<FreeBlock>{{0, 8}}));
  // The largest range has 8 pages, so 9 cannot be met. Page 0 is also a valid result of a
  // successful call, so callers have to look at the flag.
  const auto [page, found] = t.allocate_block(9);
  EXPECT_FALSE(found);
  EXPECT_EQ(page, 0u);
}

}  // namespace
