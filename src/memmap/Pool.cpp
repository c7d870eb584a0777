// The pool of pages in a memory-mapped data file, with its page table.

#include "memmap/Pool.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace memmap {
namespace {

/// Address space reserved for the data of one pool up front. Reserving
/// costs no memory; it keeps addresses stable while the pool grows. A pool
/// that outgrows it is mapped anew into a range twice as large.
constexpr std::uint64_t reserved_bytes = std::uint64_t(32) << 30;

std::string error_text(const int error) { return std::strerror(error); }

std::uint64_t round_up(const std::uint64_t bytes, const std::uint64_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

/// Reserves (without committing memory) an address range.
char* reserve_range(const std::uint64_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    throw std::runtime_error("Could not map onto file: " + error_text(errno));
  }
  return static_cast<char*>(p);
}

/// Maps bytes `begin` to `end` of a file at the same offsets of a reserved
/// range that starts at `base`; `begin` must be a multiple of the page size.
void map_range(char* base, const int fd, const std::uint64_t begin,
               const std::uint64_t end) {
  if (end <= begin) {
    return;
  }
  void* p = ::mmap(base + begin, end - begin, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(begin));
  if (p == MAP_FAILED) {
    throw std::runtime_error("Could not map onto file: " + error_text(errno));
  }
}

std::atomic<std::uint64_t> file_counter{0};

}  // namespace

Pool::Pool(const std::string& directory)
    : page_size_(static_cast<std::uint64_t>(::getpagesize())),
      directory_(directory) {
  try {
    std::tie(pages_path_, pages_fd_) = create_file(directory_);
    std::tie(data_path_, data_fd_) = create_file(directory_);
    resize_pool(initial_pages);
  } catch (...) {
    unmap();
    if (data_fd_ >= 0) {
      remove_file(data_fd_, data_path_);
    }
    if (pages_fd_ >= 0) {
      remove_file(pages_fd_, pages_path_);
    }
    throw;
  }
}

Pool::~Pool() {
  unmap();
  if (data_fd_ >= 0) {
    remove_file(data_fd_, data_path_);
  }
  if (pages_fd_ >= 0) {
    remove_file(pages_fd_, pages_path_);
  }
}

std::pair<std::string, int> Pool::create_file(
    const std::string& directory) const {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  std::string folder = directory.empty() ? std::string(".") : directory;
  if (folder.back() != '/') {
    folder += '/';
  }
  for (;;) {
    std::ostringstream name;
    name << folder << "tmp" << std::hex << ::getpid() << std::dec
         << file_counter.fetch_add(1);
    const auto path = name.str();
    // Exclusive: never opens (and later deletes) a file made by someone
    // else; owner-only bits: the pool's data is the project's data.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return {path, fd};
    }
    if (errno != EEXIST) {
      throw std::runtime_error("Could not create '" + path +
                               "', errno: " + std::to_string(errno));
    }
  }
}

void Pool::resize_file(const int fd, const std::uint64_t old_bytes,
                       const std::uint64_t new_bytes) const {
  if (new_bytes <= old_bytes) {
    return;
  }
  // Real blocks, not a sparse tail: a full disk must fail here, not with a
  // bus error when a fresh page is first written through the mapping.
  const int err = ::posix_fallocate(fd, static_cast<off_t>(old_bytes),
                                    static_cast<off_t>(new_bytes - old_bytes));
  if (err != 0) {
    // Whatever was reserved partly is given back.
    [[maybe_unused]] const int ignored =
        ::ftruncate(fd, static_cast<off_t>(old_bytes));
    throw std::runtime_error("Could not allocate disk space: " +
                             error_text(err));
  }
}

void Pool::remove_file(const int fd, const std::string& path) const {
  ::close(fd);
  ::unlink(path.c_str());
}

void Pool::check_space_left(const std::uint64_t bytes) const {
  struct statvfs stats {};
  const auto& folder = directory_.empty() ? std::string(".") : directory_;
  if (::statvfs(folder.c_str(), &stats) != 0) {
    return;
  }
  const auto available = static_cast<std::uint64_t>(stats.f_bavail) *
                         static_cast<std::uint64_t>(stats.f_frsize);
  if (available < bytes) {
    throw std::runtime_error(
        "Could not allocate memory-mapped ressources: Not enough disk space "
        "available.");
  }
}

void Pool::unmap() {
  if (data_) {
    ::munmap(data_, reserved_pages_ * page_size_);
    data_ = nullptr;
  }
  if (pages_) {
    ::munmap(pages_, round_up(reserved_pages_ * sizeof(PageEntry), page_size_));
    pages_ = nullptr;
  }
  mapped_pages_ = 0;
}

void Pool::remap(const std::uint64_t n) {
  if (n > reserved_pages_) {
    // Outgrown (or first use): a new, larger range, mapped from the start.
    unmap();
    const auto default_pages = reserved_bytes / page_size_;
    auto pages = reserved_pages_ == 0 ? default_pages : 2 * reserved_pages_;
    while (pages < n) {
      pages *= 2;
    }
    reserved_pages_ = pages;
    data_ = reserve_range(reserved_pages_ * page_size_);
    pages_ = reinterpret_cast<PageEntry*>(reserve_range(
        round_up(reserved_pages_ * sizeof(PageEntry), page_size_)));
  }

  map_range(data_, data_fd_, mapped_pages_ * page_size_, n * page_size_);

  // The page table's tail starts inside a page: map from the start of that
  // page (it replaces the same file page at the same address).
  const auto table_begin =
      mapped_pages_ * sizeof(PageEntry) / page_size_ * page_size_;
  map_range(reinterpret_cast<char*>(pages_), pages_fd_, table_begin,
            n * sizeof(PageEntry));

  mapped_pages_ = n;
}

void Pool::resize_pool(const std::uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  resize_pool_locked(n);
}

void Pool::resize_pool_locked(const std::uint64_t n) {
  if (n <= num_pages_) {
    return;
  }
  check_space_left((n - num_pages_) * (page_size_ + sizeof(PageEntry)));
  resize_file(pages_fd_, num_pages_ * sizeof(PageEntry), n * sizeof(PageEntry));
  resize_file(data_fd_, num_pages_ * page_size_, n * page_size_);
  remap(n);
  init_pages(num_pages_, n);
  num_pages_ = n;
  tracker_.increase_pool_size(n);
}

void Pool::init_pages(const std::uint64_t begin, const std::uint64_t end) {
  for (auto p = begin; p < end; ++p) {
    pages_[p].block_length = 0;
    pages_[p].in_use = 0;
  }
}

void Pool::allocate_page(const std::uint64_t length, const std::uint64_t page) {
  pages_[page].block_length = length;
  pages_[page].in_use = 1;
}

bool Pool::current_block_can_be_extended(const std::uint64_t n,
                                         const std::uint64_t page) const {
  if (page == no_block || page >= num_pages_ || page + n >= num_pages_) {
    return false;
  }
  const auto length = pages_[page].block_length;
  if (length >= n) {
    return true;
  }
  for (auto p = page + length; p < page + n; ++p) {
    if (pages_[p].in_use) {
      return false;
    }
  }
  return true;
}

std::pair<std::uint64_t, bool> Pool::allocate_block(
    std::uint64_t n, const std::uint64_t current) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n == 0) {
    n = 1;
  }
  if (current_block_can_be_extended(n, current)) {
    const auto length = pages_[current].block_length;
    if (length < n) {
      tracker_.extend_block(current + length, n - length);
      allocate_page(n, current);
    }
    return {current, true};
  }
  for (;;) {
    const auto [page, found] = tracker_.allocate_block(n);
    if (found) {
      allocate_page(n, page);
      if (current != no_block) {
        move_data_to_new_block(current, page);
      }
      return {page, true};
    }
    resize_pool_locked(num_pages_ * 2);
  }
}

void Pool::move_data_to_new_block(const std::uint64_t old_page,
                                  const std::uint64_t new_page) {
  const auto length = pages_[old_page].block_length;
  std::memmove(page_address(new_page), page_address(old_page),
               length * page_size_);
  tracker_.free_block(old_page, old_page + length);
  pages_[old_page].block_length = 0;
  pages_[old_page].in_use = 0;
}

void Pool::deallocate(const std::uint64_t page) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (page == no_block || page >= num_pages_ || !pages_[page].in_use) {
    return;
  }
  const auto length = pages_[page].block_length;
  tracker_.free_block(page, page + length);
  pages_[page].block_length = 0;
  pages_[page].in_use = 0;
}

FreeBlocksTracker Pool::tracker() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tracker_;
}

}  // namespace memmap
