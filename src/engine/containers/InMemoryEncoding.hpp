#ifndef ENGINE_CONTAINERS_INMEMORYENCODING_HPP_
#define ENGINE_CONTAINERS_INMEMORYENCODING_HPP_

// Distinct texts numbered from 0 on, in groups (the parts of a numbering, say):
// group g holds size(g) texts, text(g, k) of number number(g, k).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "strings/String.hpp"

namespace engine {
namespace containers {

/// Distinct texts numbered from 0 on, in groups (the parts of a numbering,
/// say): group g holds size(g) texts, text(g, k) of number number(g, k).
/// Texts of one group lie close together, and so do the hashes' places in
/// an index whose groups are chosen by the top bits of text_hash.
class NumberedGroups {
 public:
  virtual ~NumberedGroups() = default;
  virtual std::size_t groups() const = 0;
  virtual std::size_t size(std::size_t _g) const = 0;
  virtual std::string_view text(std::size_t _g, std::size_t _k) const = 0;
  virtual std::uint32_t number(std::size_t _g, std::size_t _k) const = 0;
};

/// Maps strings to 32-bit codes counted from 0 in order of first insertion,
/// held in ordinary memory. A local encoding layered over a parent gives new
/// strings the codes after the parent's size at the moment it was made, so
/// that appending it to the parent later keeps every code.
class InMemoryEncoding {
 public:
  using Int = std::int32_t;

  /// Characters of texts in one piece of memory from malloc.
  struct FreeChars {
    void operator()(char* _p) const noexcept { std::free(_p); }
  };
  using Chars = std::unique_ptr<char[], FreeChars>;

  /// A global encoding (no parent).
  InMemoryEncoding();

  /// A local encoding over the given parent (null: a global encoding).
  explicit InMemoryEncoding(std::shared_ptr<const InMemoryEncoding> parent);

  InMemoryEncoding(const InMemoryEncoding&) = delete;
  InMemoryEncoding& operator=(const InMemoryEncoding&) = delete;
  ~InMemoryEncoding() = default;

  /// The code of a string, -1 when neither this encoding nor its ancestors
  /// know it; the null value gives -1.
  Int string_to_int(const strings::String& str) const;
  Int string_to_int(std::string_view str) const;

  /// The code of a string, inserting it when it is new. The null value gives
  /// -1 and inserts nothing.
  Int string_to_int(const strings::String& str);

  /// The code of a text, inserting it when new; the text is never null, so
  /// the empty text gets a code of its own.
  Int string_to_int(std::string_view str);

  /// Appends a string that the caller has looked up and not found.
  Int insert(const strings::String& str);

  /// Appends texts that the caller has looked up in this encoding and its
  /// ancestors and not found, distinct and without zero bytes, all at once
  /// on the worker pool; returns the code of the first (the others follow).
  /// With `storage`, the pieces of memory where all the texts lie, the
  /// encoding takes them over instead of copying the texts.
  Int append_unknown(const std::vector<std::string_view>& texts,
                     std::vector<Chars>* storage = nullptr);

  /// The codes of many texts without zero bytes (-1 for those that neither
  /// this encoding nor its ancestors know), looked up side by side on the
  /// worker pool.
  void codes_of(const std::vector<std::string_view>& texts, Int* out) const;

  /// codes_of() of numbered texts: out[number] for each text, the groups
  /// looked up side by side on the worker pool.
  void codes_of(const NumberedGroups& texts, Int* out) const;

  /// Appends the numbered texts whose codes[number] are size() or more: the
  /// caller gives each a new code, `count` of them from size() on without
  /// gaps; they are distinct, unknown here and without zero bytes (as for
  /// append_unknown(), `storage` alike). The groups are added side by side
  /// on the worker pool: each reads its texts one after the other and,
  /// when its texts' hashes share their top bits, writes its places of the
  /// index close together.
  void append_numbered(const NumberedGroups& texts, const Int* codes,
                       std::size_t count,
                       std::vector<Chars>* storage = nullptr);

  /// Makes room for `more` own strings beyond the present ones.
  void reserve_more(std::size_t more);

  /// The string of a code; a code this encoding does not hold gives the text
  /// "NULL" (not the null value).
  strings::String int_to_string(Int code) const;

  /// The number of codes, the parents' included.
  std::size_t size() const noexcept { return parent_size_ + views_.size(); }

  /// The bytes of memory the own texts take: their characters, their views
  /// and the index.
  std::size_t nbytes() const noexcept;

  /// Adds the other's own strings in code order (and, with
  /// `include_parents`, those of its parent, grandparent and so on).
  void append(const InMemoryEncoding& other, bool include_parents);

  /// Replaces the own strings by the given list; a text that repeats keeps
  /// the code of its first occurrence.
  InMemoryEncoding& operator=(const std::vector<std::string>& strings);

  /// Removes the own strings; the parent stays.
  void clear();

  /// The parent (null for a global encoding).
  const std::shared_ptr<const InMemoryEncoding>& parent() const noexcept {
    return parent_;
  }

  /// The parent's size when this encoding was made.
  std::size_t parent_size() const noexcept { return parent_size_; }

  /// The own texts in code order.
  const std::vector<std::string_view>& own_strings() const noexcept {
    return views_;
  }

 private:
  /// One place of the open-addressing index: the code of an own string
  /// (-1: free) and the low bits of the string's hash, which pick the
  /// place and filter out most unequal strings before their texts are read.
  struct alignas(8) Slot {
    std::uint32_t hash;
    Int code;
  };

  /// The places of the index: filled on the worker pool when there are
  /// many (a large load's index is made at once, at its final size).
  class Slots {
   public:
    /// _n places (a power of two, at most 2^32), each _value.
    void assign(std::size_t _n, Slot _value);
    std::size_t size() const noexcept { return size_; }
    /// Where the lookup of a hash begins: its top bits, so that texts
    /// whose hashes share their top bits (a part of a numbering) have
    /// their places close together.
    std::size_t home(std::uint32_t _hash) const noexcept {
      return static_cast<std::size_t>(_hash) >> shift_;
    }
    Slot& operator[](std::size_t _i) noexcept { return data_[_i]; }
    const Slot& operator[](std::size_t _i) const noexcept { return data_[_i]; }
    const Slot* begin() const noexcept { return data_.get(); }
    const Slot* end() const noexcept { return data_.get() + size_; }
    void swap(Slots& _other) noexcept {
      data_.swap(_other.data_);
      std::swap(size_, _other.size_);
      std::swap(shift_, _other.shift_);
    }

   private:
    std::unique_ptr<Slot[]> data_;
    std::size_t size_ = 0;
    unsigned shift_ = 32;
  };

  /// The hash of a text as the index uses it: the top half of text_hash,
  /// whose top bits also choose a text's part in the numberings.
  static std::uint32_t hash_of(std::string_view str) noexcept;

  /// The code of a text (hashed to `hash`) in the ancestors, then in this
  /// encoding; -1 when absent.
  Int find(std::string_view str, std::uint32_t hash) const;

  /// Own lookup only; -1 when absent.
  Int find_own(std::string_view str, std::uint32_t hash) const;

  /// Brings into the caches, ahead of a lookup of a text of that hash here
  /// and in the ancestors, the place of the hash (step 0), the view of the
  /// text it holds (step 1) or that text (step 2), each step after the one
  /// before has had time to arrive.
  void fetch_ahead(std::uint32_t hash, int step) const;

  /// The place that holds the text, or the free place where it belongs.
  std::size_t probe(std::string_view str, std::uint32_t hash) const;

  /// Stores a text that no place of the index holds (`pos` is the free
  /// place probe() gave for it) and returns its new code.
  Int insert_at(std::size_t pos, std::string_view str, std::uint32_t hash);

  Int insert_text(std::string_view str);

  /// Appends an own string (a text without zero bytes).
  void add_own(std::string_view str);

  /// Room for _n characters in the blocks (a block of its own for a
  /// long text).
  char* room(std::size_t _n);

  /// Makes room for `count` own strings without regrowing the index.
  void reserve(std::size_t count);

  /// Makes room for m more own strings and gives the views their places;
  /// returns the count of own strings before.
  std::size_t grow_for(std::size_t m);

  /// Puts a new text's code into the first free place from its hash's home
  /// on (several threads at once).
  void take_free_place(Slot slot);

  void reset_map();

 private:
  /// Open-addressing index (linear probing) of the own strings; its size is
  /// a power of two, at most half full. The texts stay in `views_` only.
  Slots slots_;

  /// The text "NULL", returned for codes that are not in the encoding.
  strings::String null_value_;

  /// The encoding this one is layered over; null for a global encoding.
  std::shared_ptr<const InMemoryEncoding> parent_;

  /// The parent's size when this encoding was made; 0 without a parent.
  std::size_t parent_size_;

  /// Own texts in the order of their codes, with their lengths (so that a
  /// lookup compares texts without measuring them again). They point into
  /// blocks_, which never move.
  std::vector<std::string_view> views_;

  /// The characters of the own texts, back to back in a few large blocks
  /// rather than an allocation each.
  std::vector<Chars> blocks_;

  /// The unused end of the last block.
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_INMEMORYENCODING_HPP_
