#ifndef MEMMAP_STRINGVECTOR_HPP_
#define MEMMAP_STRINGVECTOR_HPP_

// Strings in a pool: their bytes one after another, the offsets where each
// starts and ends, and one flag per string that marks the null value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "memmap/Vector.hpp"

namespace memmap {

/// Strings in a pool: their bytes one after another, the offsets where
/// each starts and ends, and one flag per string that marks the null value.
/// The null value and the empty text both take no bytes; the flag keeps
/// them apart, so that a text column reads back exactly what was stored.
class StringVector {
 public:
  explicit StringVector(const std::shared_ptr<Pool>& pool);

  StringVector(StringVector&&) noexcept = default;
  StringVector& operator=(StringVector&&) noexcept = default;

  /// Appends a text (never null).
  void push_back(std::string_view text);

  /// Appends the null value (no bytes).
  void push_null();

  /// The bytes of string i; valid until the vector next grows.
  std::string_view view(std::size_t i) const noexcept {
    const auto begin = offsets_[i];
    return std::string_view(chars_.data() + begin, offsets_[i + 1] - begin);
  }

  bool is_null(std::size_t i) const noexcept { return nulls_[i] != 0; }

  /// The number of strings.
  std::size_t size() const noexcept { return offsets_.size() - 1; }

  /// Drops all strings (the blocks stay).
  void clear();

  /// Makes room for n more strings of `bytes` bytes in all.
  void reserve(std::size_t n, std::size_t bytes);

  const Vector<char>& chars() const noexcept { return chars_; }
  const Vector<std::uint64_t>& offsets() const noexcept { return offsets_; }
  const std::shared_ptr<Pool>& pool() const noexcept { return chars_.pool(); }

 private:
  Vector<char> chars_;
  Vector<std::uint64_t> offsets_;
  Vector<char> nulls_;
};

}  // namespace memmap

#endif  // MEMMAP_STRINGVECTOR_HPP_
