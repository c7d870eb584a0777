#ifndef COLUMNAR_BUFFER_HPP_
#define COLUMNAR_BUFFER_HPP_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "columnar/Error.hpp"

namespace columnar {

/// A contiguous, immutable (once shared) block of bytes. A buffer either owns
/// its memory (allocated with malloc, so at least 16-byte aligned) or views
/// memory that a parent object keeps alive.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (owned_) std::free(owned_);
  }

  /// A zero-filled buffer of the given size.
  static std::shared_ptr<Buffer> allocate(int64_t _size) {
    auto b = std::make_shared<Buffer>();
    b->resize(_size);
    if (_size > 0) std::memset(b->owned_, 0, static_cast<size_t>(_size));
    return b;
  }

  /// A buffer of the given size whose bytes are not initialised (for
  /// buffers that the caller fills completely).
  static std::shared_ptr<Buffer> allocate_uninitialized(int64_t _size) {
    auto b = std::make_shared<Buffer>();
    b->reserve_exact(_size);
    b->resize(_size);
    return b;
  }

  /// A buffer holding a copy of the bytes.
  static std::shared_ptr<Buffer> copy(const void* _data, int64_t _size) {
    auto b = std::make_shared<Buffer>();
    b->resize(_size);
    if (_size > 0) std::memcpy(b->owned_, _data, static_cast<size_t>(_size));
    return b;
  }

  /// A view of memory kept alive by _owner.
  static std::shared_ptr<Buffer> view(const uint8_t* _data, int64_t _size,
                                      std::shared_ptr<const void> _owner) {
    auto b = std::make_shared<Buffer>();
    b->data_ = _data;
    b->size_ = _size;
    b->parent_ = std::move(_owner);
    return b;
  }

  const uint8_t* data() const { return data_; }
  uint8_t* mutable_data() { return owned_; }
  int64_t size() const { return size_; }

  /// Grows or shrinks an owned buffer (contents kept up to the smaller size).
  void resize(int64_t _size) {
    if (_size < 0) throw Error("Negative buffer size.");
    if (parent_) throw Error("Cannot resize a view.");
    if (_size > capacity_) {
      int64_t cap = capacity_ == 0 ? 64 : capacity_;
      while (cap < _size) cap = cap * 2;
      auto* p =
          static_cast<uint8_t*>(std::realloc(owned_, static_cast<size_t>(cap)));
      if (!p)
        throw Error("Out of memory: could not allocate " + std::to_string(cap) +
                    " bytes.");
      owned_ = p;
      capacity_ = cap;
    }
    size_ = _size;
    data_ = owned_;
  }

  /// Gives back the room of an owned buffer beyond its size.
  void shrink_to_fit() {
    if (!owned_ || size_ == 0 || capacity_ <= size_) return;
    auto* p =
        static_cast<uint8_t*>(std::realloc(owned_, static_cast<size_t>(size_)));
    if (!p) return;  // the larger room stays
    owned_ = p;
    data_ = p;
    capacity_ = size_;
  }

  /// Like resize, but allocates exactly the size when growing.
  void reserve_exact(int64_t _capacity) {
    if (_capacity <= capacity_) return;
    auto* p = static_cast<uint8_t*>(
        std::realloc(owned_, static_cast<size_t>(_capacity)));
    if (!p)
      throw Error("Out of memory: could not allocate " +
                  std::to_string(_capacity) + " bytes.");
    owned_ = p;
    capacity_ = _capacity;
    data_ = owned_;
  }

 private:
  const uint8_t* data_ = nullptr;
  uint8_t* owned_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  std::shared_ptr<const void> parent_;
};

using BufferPtr = std::shared_ptr<Buffer>;

namespace bits {

inline bool get(const uint8_t* _bits, int64_t _i) {
  return (_bits[_i >> 3] >> (_i & 7)) & 1;
}

inline void set(uint8_t* _bits, int64_t _i, bool _v) {
  if (_v) {
    _bits[_i >> 3] |= static_cast<uint8_t>(1u << (_i & 7));
  } else {
    _bits[_i >> 3] &= static_cast<uint8_t>(~(1u << (_i & 7)));
  }
}

inline int64_t bytes_for(int64_t _nbits) { return (_nbits + 7) / 8; }

}  // namespace bits

}  // namespace columnar

#endif  // COLUMNAR_BUFFER_HPP_
