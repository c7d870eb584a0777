#ifndef COLUMNAR_BUFFER_HPP_
#define COLUMNAR_BUFFER_HPP_

// Contiguous, immutable blocks of bytes, owned or viewed, and bit operations on
// them.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "columnar/Error.hpp"
#include "memmap/LargeBlocks.hpp"

namespace columnar {

/// A contiguous, immutable (once shared) block of bytes. A buffer either owns
/// its memory (allocated with malloc, so at least 16-byte aligned, or a
/// large block of memmap::large_blocks while a load reuses them) or views
/// memory that a parent object keeps alive.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { free_room(); }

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
      grow_room(cap);
    }
    size_ = _size;
    data_ = owned_;
  }

  /// Gives back the room of an owned buffer beyond its size.
  void shrink_to_fit() {
    if (!owned_ || size_ == 0 || capacity_ <= size_) return;
    if (large_) {
      memmap::large_blocks::release_tail(owned_, static_cast<size_t>(capacity_),
                                         static_cast<size_t>(size_));
      return;
    }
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
    grow_room(_capacity);
    data_ = owned_;
  }

 private:
  /// Buffers from this size on are large blocks.
  static constexpr size_t kLarge = size_t(256) << 10;

  /// Room for _capacity bytes (more than now), the contents kept.
  void grow_room(int64_t _capacity) {
    const auto wanted = static_cast<size_t>(_capacity);
    // Large blocks while a load reuses them (see memmap::large_blocks).
    if (!large_ && (wanted < kLarge || !memmap::large_blocks::reusing())) {
      auto* p = static_cast<uint8_t*>(std::realloc(owned_, wanted));
      if (!p)
        throw Error("Out of memory: could not allocate " +
                    std::to_string(_capacity) + " bytes.");
      owned_ = p;
      capacity_ = _capacity;
      return;
    }
    size_t got = 0;
    uint8_t* p = nullptr;
    try {
      p = static_cast<uint8_t*>(memmap::large_blocks::take(wanted, &got));
    } catch (const std::bad_alloc&) {
      throw Error("Out of memory: could not allocate " +
                  std::to_string(_capacity) + " bytes.");
    }
    if (size_ > 0) std::memcpy(p, owned_, static_cast<size_t>(size_));
    free_room();
    owned_ = p;
    capacity_ = static_cast<int64_t>(got);
    large_ = true;
  }

  void free_room() {
    if (!owned_) return;
    if (large_) {
      memmap::large_blocks::give_back(owned_, static_cast<size_t>(capacity_));
    } else {
      std::free(owned_);
    }
    owned_ = nullptr;
  }

  const uint8_t* data_ = nullptr;
  uint8_t* owned_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  /// Whether owned_ is a block of large_blocks.
  bool large_ = false;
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
