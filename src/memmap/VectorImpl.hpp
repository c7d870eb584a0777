#ifndef MEMMAP_VECTORIMPL_HPP_
#define MEMMAP_VECTORIMPL_HPP_

// The handle of a growable array of plain elements in a pool: the first page of
// its block, the pool (not owned) and the number of elements.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "memmap/Pool.hpp"

namespace memmap {

/// The handle of a growable array of plain elements in a pool: the first
/// page of its block, the pool (not owned) and the number of elements. It
/// holds no address, so it stays valid when the pool is mapped anew, and it
/// can itself be stored inside the pool. It owns nothing: whoever holds it
/// gives its block back (deallocate).
template <class T>
class VectorImpl {
 public:
  using value_type = T;

  VectorImpl() = default;

  /// Gives the handle its first block on `pool`: one page, or one element
  /// where an element is larger than a page.
  void allocate_initial(Pool* pool) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "Pool vectors hold plain elements copied bytewise.");
    pool_ = pool;
    size_ = 0;
    first_page_ = Pool::no_block;
    first_page_ =
        pool_->allocate_block(pages_for(1 * page_elements()), Pool::no_block)
            .first;
  }

  /// Gives the block back; the handle is empty afterwards.
  void deallocate() noexcept {
    if (pool_ && first_page_ != Pool::no_block) {
      pool_->deallocate(first_page_);
    }
    first_page_ = Pool::no_block;
    size_ = 0;
  }

  /// Forgets the block without giving it back.
  void reset() noexcept {
    first_page_ = Pool::no_block;
    pool_ = nullptr;
    size_ = 0;
  }

  bool has_block() const noexcept { return first_page_ != Pool::no_block; }

  T* data() const noexcept {
    return has_block() ? reinterpret_cast<T*>(pool_->page_address(first_page_))
                       : nullptr;
  }

  std::size_t size() const noexcept { return size_; }

  bool empty() const noexcept { return size_ == 0; }

  /// The elements the block holds.
  std::size_t capacity() const noexcept {
    if (!has_block()) {
      return 0;
    }
    return pool_->block_length(first_page_) * pool_->page_size() / sizeof(T);
  }

  T& operator[](std::size_t i) const noexcept { return data()[i]; }

  T* begin() const noexcept { return data(); }

  T* end() const noexcept { return data() + size_; }

  T& back() const noexcept { return data()[size_ - 1]; }

  /// Appends a value, doubling the block when it is full.
  void push_back(const T& value) {
    // A copy first: the value may live in this pool and move with a block.
    const T copy = value;
    if (size_ == capacity()) {
      grow_to(std::max<std::size_t>(2 * size_, 1));
    }
    std::memcpy(static_cast<void*>(data() + size_), &copy, sizeof(T));
    ++size_;
  }

  /// Inserts a value at a position, moving the later ones up.
  void insert(std::size_t pos, const T& value) {
    const T copy = value;
    if (size_ == capacity()) {
      grow_to(std::max<std::size_t>(2 * size_, 1));
    }
    T* p = data();
    std::memmove(static_cast<void*>(p + pos + 1), p + pos,
                 (size_ - pos) * sizeof(T));
    std::memcpy(static_cast<void*>(p + pos), &copy, sizeof(T));
    ++size_;
  }

  /// Appends n values from an address outside this vector's block.
  void append(const T* values, std::size_t n) {
    if (n == 0) {
      return;
    }
    reserve(size_ + n);
    std::memcpy(static_cast<void*>(data() + size_), values, n * sizeof(T));
    size_ += n;
  }

  /// Makes room for at least n elements (doubling where that suffices).
  void reserve(std::size_t n) {
    if (n > capacity()) {
      grow_to(std::max<std::size_t>(n, 2 * size_));
    }
  }

  /// Sets the size; new elements are zero.
  void resize(std::size_t n) {
    if (n > size_) {
      reserve(n);
      std::memset(static_cast<void*>(data() + size_), 0,
                  (n - size_) * sizeof(T));
    }
    size_ = n;
  }

  /// Adds n elements that the caller writes next: unlike resize, their
  /// bytes are left as the block holds them, so that values copied into a
  /// fresh block are written once.
  void extend(std::size_t n) {
    reserve(size_ + n);
    size_ += n;
  }

  /// Keeps the block but drops the elements.
  void clear() noexcept { size_ = 0; }

  /// Cuts the size to n (n not above size()).
  void truncate(std::size_t n) noexcept { size_ = std::min(n, size_); }

  Pool* pool() const noexcept { return pool_; }

  std::uint64_t first_page() const noexcept { return first_page_; }

 private:
  /// Elements per page, at least one.
  std::size_t page_elements() const noexcept {
    return std::max<std::size_t>(pool_->page_size() / sizeof(T), 1);
  }

  std::uint64_t pages_for(std::size_t elements) const noexcept {
    const auto ps = pool_->page_size();
    return std::max<std::uint64_t>((elements * sizeof(T) + ps - 1) / ps, 1);
  }

  void grow_to(std::size_t elements) {
    if (!pool_) {
      throw std::logic_error("A pool vector without a pool cannot grow.");
    }
    first_page_ = pool_->allocate_block(pages_for(elements), first_page_).first;
  }

 private:
  std::uint64_t first_page_ = Pool::no_block;
  Pool* pool_ = nullptr;
  std::uint64_t size_ = 0;
};

static_assert(sizeof(VectorImpl<int>) == 24, "A vector handle has 24 bytes.");

}  // namespace memmap

#endif  // MEMMAP_VECTORIMPL_HPP_
