// The encoding kind for an engine that does not run in memory: the strings of
// its codes and the table that finds a string's code live in a block pool.

#include "engine/containers/MemoryMappedEncoding.hpp"

#include <functional>
#include <utility>

namespace engine {
namespace containers {

// std::hash promises equal results for equal texts only within one run of a program, so these
// values must not be compared with hashes from another run.
std::uint64_t MemoryMappedEncoding::default_hash(
    const std::string_view str) noexcept {
  return static_cast<std::uint64_t>(std::hash<std::string_view>()(str));
}

// Both parent_size_ and hash_ read parent_, as the argument has been moved from by then; this
// needs parent_ to be declared before them. Without a hash of its own, a layered encoding takes
// its parent's.
MemoryMappedEncoding::MemoryMappedEncoding(
    const std::shared_ptr<memmap::Pool>& pool,
    std::shared_ptr<const MemoryMappedEncoding> parent, const HashFunction hash)
    : null_value_("NULL"),
      pool_(pool),
      parent_(std::move(parent)),
      parent_size_(parent_ ? parent_->size() : 0),
      hash_(hash ? hash : (parent_ ? parent_->hash_ : &default_hash)) {
  allocate();
}

MemoryMappedEncoding::~MemoryMappedEncoding() { deallocate(); }

// btree_ leads from a hash to a position in entries_, which has one entry per distinct hash;
// strings_ holds the own texts in code order.
void MemoryMappedEncoding::allocate() {
  btree_ = std::make_unique<memmap::BTree<std::uint64_t, std::uint64_t>>(pool_);
  entries_ = std::make_unique<memmap::Vector<Entry>>(pool_);
  strings_ = std::make_unique<memmap::StringVector>(pool_);
}

void MemoryMappedEncoding::deallocate() noexcept {
  if (entries_) {
    // The lists of colliding codes are released while entries_ still holds them; after the resets
    // below nothing would lead to them.
    for (auto& entry : *entries_) {
      entry.collisions.deallocate();
    }
  }
  btree_.reset();
  entries_.reset();
  strings_.reset();
}

// Takes own codes only: with parent_size_ 100, code 103 is text 3 of strings_, while a code below
// 100 would wrap around in the subtraction.
bool MemoryMappedEncoding::own_equals(
    const Int code, const std::string_view str) const noexcept {
  return strings_->view(static_cast<std::size_t>(code) - parent_size_) == str;
}

MemoryMappedEncoding::Int MemoryMappedEncoding::lookup_own(
    const std::string_view str) const {
  const auto found = btree_->find(hash_(str));
  if (!found) {
    return -1;
  }
  const Entry entry = (*entries_)[*found];
  // An equal hash does not prove an equal text, so even a lone code has its text compared.
  if (entry.code != collision_code) {
    return own_equals(entry.code, str) ? entry.code : -1;
  }
  for (const auto code : entry.collisions) {
    if (own_equals(code, str)) {
      return code;
    }
  }
  return -1;
}

// Hands insert() the position of the entry already found for the hash, or nullopt when the hash is
// new, so that a hash never gets a second entry.
MemoryMappedEncoding::Int MemoryMappedEncoding::lookup_or_insert_own(
    const std::string_view str) {
  const auto found = btree_->find(hash_(str));
  if (!found) {
    return insert(str, std::nullopt);
  }
  const Entry entry = (*entries_)[*found];
  if (entry.code != collision_code) {
    if (own_equals(entry.code, str)) {
      return entry.code;
    }
    return insert(str, *found);
  }
  for (const auto code : entry.collisions) {
    if (own_equals(code, str)) {
      return code;
    }
  }
  return insert(str, *found);
}

// The caller has made sure that the text is not among the own strings. The code is taken before
// the text is stored, so that it matches the text's place in strings_.
MemoryMappedEncoding::Int MemoryMappedEncoding::insert(
    const std::string_view str, const std::optional<std::uint64_t> entry) {
  const auto code = static_cast<Int>(size());
  if (entry) {
    // Changes are made to a copy, so they count only once it is written back below.
    Entry e = (*entries_)[*entry];
    if (e.code == collision_code) {
      e.collisions.push_back(code);
    } else {
      // The first collision on this hash: from now on the entry lists the
      // codes of all own strings that share it.
      e.collisions.allocate_initial(pool_.get());
      // If code 5 is held here and the new text gets 7, the list becomes 5, 7; a later text of the
      // same hash with code 9 only appends 9.
      e.collisions.push_back(e.code);
      e.collisions.push_back(code);
      e.code = collision_code;
    }
    (*entries_)[*entry] = e;
  } else {
    entries_->push_back(Entry{code, memmap::VectorImpl<Int>()});
    btree_->insert(hash_(str), entries_->size() - 1);
  }
  strings_->push_back(str);
  return code;
}

MemoryMappedEncoding::Int MemoryMappedEncoding::string_to_int(
    const std::string_view str) const {
  if (parent_) {
    const auto code = parent_->string_to_int(str);
    if (code != -1) {
      return code;
    }
  }
  return lookup_own(str);
}

MemoryMappedEncoding::Int MemoryMappedEncoding::string_to_int(
    const std::string_view str) {
  // The parent is const, so this call picks the lookup that never inserts: a text unknown to all
  // ancestors is added to this encoding alone.
  if (parent_) {
    const auto code = parent_->string_to_int(str);
    if (code != -1) {
      return code;
    }
  }
  return lookup_or_insert_own(str);
}

MemoryMappedEncoding::Int MemoryMappedEncoding::string_to_int(
    const strings::String& str) const {
  if (str.is_null()) {
    return -1;
  }
  return string_to_int(str.view());
}

MemoryMappedEncoding::Int MemoryMappedEncoding::string_to_int(
    const strings::String& str) {
  // Only the null value stops here; an empty text goes on and gets a code like any other.
  if (str.is_null()) {
    return -1;
  }
  return string_to_int(str.view());
}

// With parent_size_ 100 and size() 103, codes 0 to 99 are passed to the parent, 100 to 102 are
// read from strings_, and others give "NULL".
strings::String MemoryMappedEncoding::int_to_string(const Int code) const {
  if (code < 0 || static_cast<std::size_t>(code) >= size()) {
    return null_value_;
  }
  if (parent_ && static_cast<std::size_t>(code) < parent_size_) {
    return parent_->int_to_string(code);
  }
  // A zero-length own string is the empty text, never null.
  return strings::String(
      strings_->view(static_cast<std::size_t>(code) - parent_size_));
}

// Texts already known keep their codes. The other's own strings come before those of its parent,
// so new codes follow that order and not the other's numbering.
void MemoryMappedEncoding::append(const MemoryMappedEncoding& other,
                                  const bool include_parents) {
  for (const MemoryMappedEncoding* enc = &other; enc;
       enc = include_parents ? enc->parent_.get() : nullptr) {
    const auto n = enc->strings_->size();
    for (std::size_t i = 0; i < n; ++i) {
      // A copy: inserting may grow this pool, and both may share it.
      const std::string text(enc->strings_->view(i));
      string_to_int(std::string_view(text));
    }
  }
}

MemoryMappedEncoding& MemoryMappedEncoding::operator=(
    const std::vector<std::string>& strings) {
  // New codes count from parent_size_ again; a text that the parent knows or that repeats adds
  // nothing.
  clear();
  for (const auto& s : strings) {
    // As strings::String: the text up to a zero byte, never null.
    string_to_int(strings::String(s).view());
  }
  return *this;
}

// Parent, its recorded size and the hash function stay, but own codes handed out earlier no longer
// stand for their texts.
void MemoryMappedEncoding::clear() {
  deallocate();
  allocate();
}

// Goes by hash alone and ignores the parent: an entry may come back for a text that is not stored
// but shares its hash with one that is. The result is a copy that later inserts do not update.
std::optional<MemoryMappedEncoding::Entry> MemoryMappedEncoding::entry_of(
    const std::string_view str) const {
  const auto found = btree_->find(hash_(str));
  if (!found) {
    return std::nullopt;
  }
  return (*entries_)[*found];
}

std::vector<MemoryMappedEncoding::Int> MemoryMappedEncoding::collisions_of(
    const Entry& entry) const {
  return std::vector<Int>(entry.collisions.begin(), entry.collisions.end());
}

}  // namespace containers
}  // namespace engine
