#ifndef MEMMAP_VECTOR_HPP_
#define MEMMAP_VECTOR_HPP_

// A growable array of plain elements in a pool that owns its block and keeps
// its pool alive.

#include <cstddef>
#include <memory>
#include <utility>

#include "memmap/Pool.hpp"
#include "memmap/VectorImpl.hpp"

namespace memmap {

/// A growable array of plain elements in a pool that owns its block and
/// keeps its pool alive. Addresses of elements are valid until the vector
/// next grows.
template <class T>
class Vector {
 public:
  using value_type = T;

  /// An empty vector with one initial block.
  explicit Vector(const std::shared_ptr<Pool>& pool) : pool_(pool) {
    impl_.allocate_initial(pool_.get());
  }

  /// A vector of n zero elements.
  Vector(const std::shared_ptr<Pool>& pool, std::size_t n) : Vector(pool) {
    impl_.resize(n);
  }

  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

  Vector(Vector&& other) noexcept
      : impl_(other.impl_), pool_(std::move(other.pool_)) {
    other.impl_.reset();
  }

  Vector& operator=(Vector&& other) noexcept {
    if (this != &other) {
      impl_.deallocate();
      impl_ = other.impl_;
      pool_ = std::move(other.pool_);
      other.impl_.reset();
    }
    return *this;
  }

  ~Vector() { impl_.deallocate(); }

  T* data() const noexcept { return impl_.data(); }
  std::size_t size() const noexcept { return impl_.size(); }
  bool empty() const noexcept { return impl_.empty(); }
  std::size_t capacity() const noexcept { return impl_.capacity(); }
  T& operator[](std::size_t i) const noexcept { return impl_[i]; }
  T* begin() const noexcept { return impl_.begin(); }
  T* end() const noexcept { return impl_.end(); }
  T& back() const noexcept { return impl_.back(); }

  void push_back(const T& value) { impl_.push_back(value); }
  void insert(std::size_t pos, const T& value) { impl_.insert(pos, value); }
  void append(const T* values, std::size_t n) { impl_.append(values, n); }
  void reserve(std::size_t n) { impl_.reserve(n); }
  void resize(std::size_t n) { impl_.resize(n); }
  void extend(std::size_t n) { impl_.extend(n); }
  void clear() noexcept { impl_.clear(); }

  const std::shared_ptr<Pool>& pool() const noexcept { return pool_; }

  /// The handle (for storing it elsewhere in the pool).
  const VectorImpl<T>& impl() const noexcept { return impl_; }

 private:
  VectorImpl<T> impl_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace memmap

#endif  // MEMMAP_VECTOR_HPP_
