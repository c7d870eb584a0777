#ifndef MEMMAP_POOL_HPP_
#define MEMMAP_POOL_HPP_

// The pool of pages in a memory-mapped data file, with its page table.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "memmap/FreeBlocksTracker.hpp"

namespace memmap {

/// One entry of the page table: 16 bytes per page of the data file.
struct PageEntry {
  /// On the first page of an allocated block its length in pages, else 0.
  std::uint64_t block_length;

  /// 1 on the first page of an allocated block, else 0.
  std::uint8_t in_use;

  std::uint8_t reserved[7];
};

static_assert(sizeof(PageEntry) == 16, "A page-table entry has 16 bytes.");

/// A storage area of whole pages in a memory-mapped data file, with a page
/// table in a second mapped file and a list of free page ranges. Containers
/// ask it for blocks of consecutive pages, grow them and give them back;
/// they keep page numbers, never addresses.
///
/// Both files are made exclusively, readable and writable by the owner
/// only, and are removed when the pool is destroyed. Growth reserves real
/// disk blocks before the new pages are mapped, so that a full disk fails
/// the growth with an error instead of killing the process when a fresh
/// page is first written.
///
/// The mapping lives in a range of address space reserved up front, and
/// growth maps the new pages behind the old ones: addresses of existing
/// pages stay valid while the pool grows within that range (only a pool
/// that outgrows it is mapped anew elsewhere).
///
/// Allocation and deallocation are serialised by a mutex; a container
/// itself is changed only by one thread at a time.
class Pool {
 public:
  /// The first page of "no block".
  static constexpr std::uint64_t no_block = ~std::uint64_t(0);

  /// The pages of a new pool.
  static constexpr std::uint64_t initial_pages = 1000;

  /// Makes the folder if needed and both files in it; the pool starts with
  /// `initial_pages` pages, all free.
  explicit Pool(const std::string& directory);

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Unmaps and deletes both files; a file already gone is skipped.
  ~Pool();

  /// A block of n pages for the caller whose present block starts at
  /// `current` (`no_block` if it has none). The block grows in place where
  /// the following pages are free; else it moves, with its data, to the
  /// first free range that fits, doubling the pool until one does. Returns
  /// the first page (the second member is of no use to callers).
  std::pair<std::uint64_t, bool> allocate_block(std::uint64_t n,
                                                std::uint64_t current);

  /// Gives the block that starts at `page` back.
  void deallocate(std::uint64_t page);

  /// Whether the block at `page` can grow in place to n pages.
  bool current_block_can_be_extended(std::uint64_t n, std::uint64_t page) const;

  /// Grows the pool to n pages (nothing when it has as many).
  void resize_pool(std::uint64_t n);

  /// Fails when the pool's file system has fewer than `bytes` available.
  void check_space_left(std::uint64_t bytes) const;

  /// The address of a page. Valid while the pool stays in its reserved
  /// address range.
  char* page_address(std::uint64_t page) const noexcept {
    return data_ + page * page_size_;
  }

  /// The length in pages of the block that starts at `page`.
  std::uint64_t block_length(std::uint64_t page) const noexcept {
    return pages_[page].block_length;
  }

  /// The page-table entry of a page.
  const PageEntry& page_entry(std::uint64_t page) const noexcept {
    return pages_[page];
  }

  char* data() const noexcept { return data_; }
  std::uint64_t num_pages() const noexcept { return num_pages_; }
  std::uint64_t page_size() const noexcept { return page_size_; }
  const std::string& directory() const noexcept { return directory_; }
  const std::string& data_path() const noexcept { return data_path_; }
  const std::string& pages_path() const noexcept { return pages_path_; }

  /// A copy of the free ranges (for checks and tests).
  FreeBlocksTracker tracker() const;

 private:
  std::pair<std::string, int> create_file(const std::string& directory) const;
  void resize_file(int fd, std::uint64_t old_bytes,
                   std::uint64_t new_bytes) const;
  void remove_file(int fd, const std::string& path) const;

  void allocate_page(std::uint64_t length, std::uint64_t page);
  void init_pages(std::uint64_t begin, std::uint64_t end);
  void move_data_to_new_block(std::uint64_t old_page, std::uint64_t new_page);
  void unmap();

  /// Maps the files for n pages, behind the pages already mapped.
  void remap(std::uint64_t n);

  void resize_pool_locked(std::uint64_t n);

 private:
  char* data_ = nullptr;
  int data_fd_ = -1;
  int pages_fd_ = -1;
  FreeBlocksTracker tracker_;
  std::uint64_t num_pages_ = 0;
  std::uint64_t page_size_ = 0;
  PageEntry* pages_ = nullptr;
  std::string data_path_;
  std::string pages_path_;
  std::string directory_;

  /// Pages the reserved address range holds; 0 until reserved.
  std::uint64_t reserved_pages_ = 0;

  /// Pages already mapped (equal to num_pages_ after each growth).
  std::uint64_t mapped_pages_ = 0;

  mutable std::mutex mutex_;
};

}  // namespace memmap

#endif  // MEMMAP_POOL_HPP_
