#ifndef ENGINE_CONTAINERS_MEMORYMAPPEDENCODING_HPP_
#define ENGINE_CONTAINERS_MEMORYMAPPEDENCODING_HPP_

// The encoding kind for an engine that does not run in memory: the strings of
// its codes and the table that finds a string's code live in a block pool.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memmap/BTree.hpp"
#include "memmap/Pool.hpp"
#include "memmap/StringVector.hpp"
#include "memmap/Vector.hpp"
#include "strings/String.hpp"

namespace engine {
namespace containers {

/// The encoding kind for an engine that does not run in memory: the
/// strings of its codes and the table that finds a string's code live in a
/// block pool. A B-tree maps each string's 64-bit hash to an entry; an entry
/// holds the code of the only own string with that hash, or, once several
/// strings share it, a list of their codes. Same contract as
/// InMemoryEncoding: codes, parents, null handling and unknown codes behave
/// alike.
class MemoryMappedEncoding {
 public:
  using Int = std::int32_t;

  /// The hash of a text; one encoding always uses the same.
  using HashFunction = std::uint64_t (*)(std::string_view);

  /// The entry code of a hash that several own strings share.
  static constexpr Int collision_code = -2;

  /// One entry per distinct hash of the own strings.
  struct Entry {
    Int code;
    memmap::VectorImpl<Int> collisions;
  };

  /// The standard library's hash of the text.
  static std::uint64_t default_hash(std::string_view str) noexcept;

  /// An encoding on `pool`, over `parent` (null: a global encoding). The
  /// hash is the parent's when there is one.
  MemoryMappedEncoding(const std::shared_ptr<memmap::Pool>& pool,
                       std::shared_ptr<const MemoryMappedEncoding> parent,
                       HashFunction hash = nullptr);

  MemoryMappedEncoding(const MemoryMappedEncoding&) = delete;
  MemoryMappedEncoding& operator=(const MemoryMappedEncoding&) = delete;
  ~MemoryMappedEncoding();

  /// The code of a string, or -1 (null, or unknown here and above).
  Int string_to_int(const strings::String& str) const;
  Int string_to_int(std::string_view str) const;

  /// The code of a string, inserting it when new; null gives -1.
  Int string_to_int(const strings::String& str);
  Int string_to_int(std::string_view str);

  /// The string of a code; unknown codes give the text "NULL".
  strings::String int_to_string(Int code) const;

  /// The number of codes, the parents' included.
  std::size_t size() const noexcept { return parent_size_ + strings_->size(); }

  /// Adds the other's own strings in code order (and, with
  /// `include_parents`, its ancestors' after them).
  void append(const MemoryMappedEncoding& other, bool include_parents);

  /// Replaces the own strings by the list (a repeated text keeps its first
  /// code).
  MemoryMappedEncoding& operator=(const std::vector<std::string>& strings);

  /// Removes the own strings.
  void clear();

  const std::shared_ptr<const MemoryMappedEncoding>& parent() const noexcept {
    return parent_;
  }

  std::size_t parent_size() const noexcept { return parent_size_; }

  /// The entry of a hash, if any (for checks).
  std::optional<Entry> entry_of(std::string_view str) const;

  /// The codes in an entry's collision list (for checks).
  std::vector<Int> collisions_of(const Entry& entry) const;

  const std::shared_ptr<memmap::Pool>& pool() const noexcept { return pool_; }

 private:
  void allocate();
  void deallocate() noexcept;

  /// The own code of a text, or -1.
  Int lookup_own(std::string_view str) const;

  /// The own code of a text, inserting it when new.
  Int lookup_or_insert_own(std::string_view str);

  Int insert(std::string_view str, std::optional<std::uint64_t> entry);

  /// Whether own string number `code` - parent_size_ is the text.
  bool own_equals(Int code, std::string_view str) const noexcept;

 private:
  std::unique_ptr<memmap::BTree<std::uint64_t, std::uint64_t>> btree_;
  strings::String null_value_;
  std::shared_ptr<memmap::Pool> pool_;
  std::unique_ptr<memmap::Vector<Entry>> entries_;
  std::shared_ptr<const MemoryMappedEncoding> parent_;
  std::unique_ptr<memmap::StringVector> strings_;
  std::size_t parent_size_;
  HashFunction hash_;
};

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_MEMORYMAPPEDENCODING_HPP_
