// Distinct texts numbered from 0 on, in groups (the parts of a numbering, say):
// group g holds size(g) texts, text(g, k) of number number(g, k).

#include "engine/containers/InMemoryEncoding.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "engine/containers/TextHash.hpp"
#include "multithreading/Prefault.hpp"
#include "multithreading/WorkerPool.hpp"

namespace engine {
namespace containers {

namespace {

/// Places of a new, empty index (a power of two).
constexpr std::size_t kInitialSlots = 16;

/// Characters of a block of own texts.
constexpr std::size_t kBlockBytes = std::size_t(1) << 16;

/// Room for _n characters.
InMemoryEncoding::Chars new_chars(std::size_t _n) {
  auto* p = static_cast<char*>(std::malloc(std::max<std::size_t>(_n, 1)));
  if (p == nullptr) throw std::bad_alloc();
  return InMemoryEncoding::Chars(p);
}

/// Texts end at their first zero byte, as strings::String holds them.
std::string_view cut_at_nul(std::string_view str) {
  const auto pos = str.find('\0');
  return pos == std::string_view::npos ? str : str.substr(0, pos);
}

}  // namespace

InMemoryEncoding::InMemoryEncoding() : InMemoryEncoding(nullptr) {}

InMemoryEncoding::InMemoryEncoding(
    std::shared_ptr<const InMemoryEncoding> parent)
    : null_value_("NULL"),
      parent_(std::move(parent)),
      parent_size_(parent_ ? parent_->size() : 0) {
  reset_map();
}

void InMemoryEncoding::Slots::assign(std::size_t _n, Slot _value) {
  data_ = std::make_unique_for_overwrite<Slot[]>(_n);
  size_ = _n;
  shift_ = 32 - static_cast<unsigned>(std::countr_zero(_n));
  constexpr std::size_t kStep = std::size_t(1) << 17;
  if (_n <= kStep) {
    std::fill(data_.get(), data_.get() + _n, _value);
    return;
  }
  Slot* const data = data_.get();
  multithreading::WorkerPool::instance().run(
      (_n + kStep - 1) / kStep, [&](std::size_t _i) {
        std::fill(data + _i * kStep, data + std::min(_n, (_i + 1) * kStep),
                  _value);
      });
}

void InMemoryEncoding::reset_map() {
  slots_.assign(kInitialSlots, Slot{0, -1});
}

std::uint32_t InMemoryEncoding::hash_of(std::string_view str) noexcept {
  return static_cast<std::uint32_t>(text_hash(str) >> 32);
}

std::size_t InMemoryEncoding::probe(std::string_view str,
                                    std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t pos = slots_.home(hash);
  while (true) {
    const Slot& slot = slots_[pos];
    if (slot.code == -1) {
      return pos;
    }
    if (slot.hash == hash &&
        views_[static_cast<std::size_t>(slot.code) - parent_size_] == str) {
      return pos;
    }
    pos = (pos + 1) & mask;
  }
}

InMemoryEncoding::Int InMemoryEncoding::find_own(std::string_view str,
                                                 std::uint32_t hash) const {
  return slots_[probe(str, hash)].code;
}

InMemoryEncoding::Int InMemoryEncoding::find(std::string_view str,
                                             std::uint32_t hash) const {
  if (parent_) {
    const auto code = parent_->find(str, hash);
    if (code != -1) {
      return code;
    }
  }
  return find_own(str, hash);
}

void InMemoryEncoding::reserve(std::size_t count) {
  std::size_t wanted = slots_.size();
  while (wanted < 2 * count) {
    wanted *= 2;
  }
  if (wanted == slots_.size()) {
    return;
  }
  Slots slots;
  slots.assign(wanted, Slot{0, -1});
  const std::size_t mask = wanted - 1;
  for (const Slot& slot : slots_) {
    if (slot.code == -1) {
      continue;
    }
    std::size_t pos = slots.home(slot.hash);
    while (slots[pos].code != -1) {
      pos = (pos + 1) & mask;
    }
    slots[pos] = slot;
  }
  slots_.swap(slots);
}

InMemoryEncoding::Int InMemoryEncoding::insert_at(std::size_t pos,
                                                  std::string_view str,
                                                  std::uint32_t hash) {
  const auto code = static_cast<Int>(parent_size_ + views_.size());
  if (2 * (views_.size() + 1) > slots_.size()) {
    reserve(views_.size() + 1);
    pos = probe(str, hash);
  }
  add_own(str);
  slots_[pos] = Slot{hash, code};
  return code;
}

char* InMemoryEncoding::room(std::size_t _n) {
  if (_n > left_) {
    if (_n > kBlockBytes / 4) {
      // A long text takes a block of its own; the last block keeps its room.
      blocks_.push_back(new_chars(_n));
      return blocks_.back().get();
    }
    blocks_.push_back(new_chars(kBlockBytes));
    free_ = blocks_.back().get();
    left_ = kBlockBytes;
  }
  char* at = free_;
  free_ += _n;
  left_ -= _n;
  return at;
}

void InMemoryEncoding::add_own(std::string_view str) {
  str = cut_at_nul(str);
  char* at = room(str.size());
  if (!str.empty()) std::memcpy(at, str.data(), str.size());
  views_.emplace_back(at, str.size());
}

InMemoryEncoding::Int InMemoryEncoding::string_to_int(
    std::string_view str) const {
  str = cut_at_nul(str);
  return find(str, hash_of(str));
}

InMemoryEncoding::Int InMemoryEncoding::string_to_int(
    const strings::String& str) const {
  if (str.is_null()) {
    return -1;
  }
  return string_to_int(str.view());
}

InMemoryEncoding::Int InMemoryEncoding::string_to_int(std::string_view str) {
  str = cut_at_nul(str);
  const auto hash = hash_of(str);
  if (parent_) {
    const auto code = parent_->find(str, hash);
    if (code != -1) {
      return code;
    }
  }
  const auto pos = probe(str, hash);
  if (slots_[pos].code != -1) {
    return slots_[pos].code;
  }
  return insert_at(pos, str, hash);
}

InMemoryEncoding::Int InMemoryEncoding::string_to_int(
    const strings::String& str) {
  if (str.is_null()) {
    return -1;
  }
  return string_to_int(str.view());
}

InMemoryEncoding::Int InMemoryEncoding::insert(const strings::String& str) {
  return insert_text(str.view());
}

InMemoryEncoding::Int InMemoryEncoding::insert_text(std::string_view str) {
  const auto hash = hash_of(str);
  const auto pos = probe(str, hash);
  if (slots_[pos].code == -1) {
    return insert_at(pos, str, hash);
  }
  // A text the index holds already keeps its first code in lookups; the
  // copy still takes the next code, as callers count on.
  const auto code = static_cast<Int>(parent_size_ + views_.size());
  add_own(str);
  return code;
}

std::size_t InMemoryEncoding::nbytes() const noexcept {
  std::size_t result = views_.capacity() * sizeof(std::string_view) +
                       slots_.size() * sizeof(Slot);
  for (const auto view : views_) result += view.size();
  return result;
}

void InMemoryEncoding::reserve_more(std::size_t more) {
  const std::size_t count = views_.size() + more;
  reserve(count);
  views_.reserve(count);
}

InMemoryEncoding::Int InMemoryEncoding::append_unknown(
    const std::vector<std::string_view>& texts, std::vector<Chars>* storage) {
  const auto first = static_cast<Int>(size());
  const std::size_t m = texts.size();
  if (m == 0) {
    return first;
  }
  const std::size_t old = grow_for(m);
  const std::size_t blocks = std::min<std::size_t>((m + 4095) / 4096, 1024);
  const auto block = [m, blocks](std::size_t b) { return m * b / blocks; };
  auto& pool = multithreading::WorkerPool::instance();
  // The texts' characters go back to back into one new block, each range
  // of texts at the place that the characters before it leave (unless they
  // stay where they lie, in storage the encoding takes over).
  // Their hashes first, so that the places can be fetched ahead.
  std::vector<std::size_t> bytes(blocks + 1, 0);
  const auto hashes = std::make_unique_for_overwrite<std::uint32_t[]>(m);
  pool.run(blocks, [&](std::size_t b) {
    std::size_t count = 0;
    for (std::size_t j = block(b); j < block(b + 1); ++j) {
      count += texts[j].size();
      hashes[j] = hash_of(texts[j]);
    }
    bytes[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks; ++b) bytes[b + 1] += bytes[b];
  char* chars = nullptr;
  if (storage != nullptr) {
    for (auto& piece : *storage) blocks_.push_back(std::move(piece));
    storage->clear();
  } else {
    blocks_.push_back(new_chars(bytes[blocks]));
    chars = blocks_.back().get();
  }
  pool.run(blocks, [&](std::size_t b) {
    char* at = chars == nullptr ? nullptr : chars + bytes[b];
    constexpr std::size_t kAhead = 8;
    for (std::size_t j = block(b); j < block(b + 1); ++j) {
      if (j + kAhead < block(b + 1))
        __builtin_prefetch(&slots_[slots_.home(hashes[j + kAhead])], 1);
      const auto text = texts[j];
      if (at == nullptr) {
        views_[old + j] = text;
      } else {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        views_[old + j] = std::string_view(at, text.size());
        at += text.size();
      }
      take_free_place(
          Slot{hashes[j], static_cast<Int>(first + static_cast<Int>(j))});
    }
  });
  return first;
}

std::size_t InMemoryEncoding::grow_for(std::size_t m) {
  const std::size_t old = views_.size();
  reserve(old + m);
  // Texts added in many steps (the windows of a file) grow the views by
  // doubling, not by each step's texts.
  if (views_.capacity() < old + m) {
    views_.reserve(std::max(old + m, 2 * views_.capacity()));
  }
  multithreading::grow_prefaulted(&views_, old + m);
  return old;
}

void InMemoryEncoding::take_free_place(Slot slot) {
  // The texts are distinct and new, so no place needs comparing: each takes
  // the first free place from its hash's home on. Free places are only ever
  // taken, so every text stays reachable from its hash, whichever thread
  // took which place first.
  const std::size_t mask = slots_.size() - 1;
  std::size_t pos = slots_.home(slot.hash);
  while (true) {
    std::atomic_ref<Slot> place(slots_[pos]);
    Slot expected{0, -1};
    if (place.load(std::memory_order_relaxed).code == -1 &&
        place.compare_exchange_strong(expected, slot)) {
      return;
    }
    pos = (pos + 1) & mask;
  }
}

void InMemoryEncoding::append_numbered(const NumberedGroups& texts,
                                       const Int* codes, std::size_t count,
                                       std::vector<Chars>* storage) {
  if (count == 0) return;
  const auto first = static_cast<Int>(size());
  const std::size_t old = grow_for(count);
  const std::size_t groups = texts.groups();
  auto& pool = multithreading::WorkerPool::instance();
  // Copied texts go back to back into one new block, each group's at the
  // place that the new texts of the groups before it leave.
  char* chars = nullptr;
  std::vector<std::size_t> bytes(groups + 1, 0);
  if (storage != nullptr) {
    for (auto& chars_of : *storage) blocks_.push_back(std::move(chars_of));
    storage->clear();
  } else {
    pool.run(groups, [&](std::size_t g) {
      std::size_t n = 0;
      for (std::size_t k = 0; k < texts.size(g); ++k) {
        if (codes[texts.number(g, k)] >= first) n += texts.text(g, k).size();
      }
      bytes[g + 1] = n;
    });
    for (std::size_t g = 0; g < groups; ++g) bytes[g + 1] += bytes[g];
    blocks_.push_back(new_chars(bytes[groups]));
    chars = blocks_.back().get();
  }
  pool.run(groups, [&](std::size_t g) {
    char* at = chars == nullptr ? nullptr : chars + bytes[g];
    // The codes and the views lie in the order of the numbers, far apart
    // from text to text, and the places of the index were last written by
    // other threads: the codes, views and places are fetched ahead, the
    // places with the hashes of the texts ahead.
    constexpr std::size_t kAhead = 8;
    constexpr std::size_t kRing = 2 * kAhead;
    std::uint32_t hashes[kRing];
    const std::size_t n = texts.size(g);
    const auto hash_ahead = [&](std::size_t _k) {
      const auto h = hash_of(texts.text(g, _k));
      hashes[_k % kRing] = h;
      __builtin_prefetch(&slots_[slots_.home(h)], 1);
    };
    for (std::size_t k = 0; k < std::min(n, kAhead); ++k) hash_ahead(k);
    for (std::size_t k = 0; k < n; ++k) {
      if (k + 2 * kAhead < n)
        __builtin_prefetch(&codes[texts.number(g, k + 2 * kAhead)]);
      if (k + kAhead < n) {
        hash_ahead(k + kAhead);
        const Int ahead = codes[texts.number(g, k + kAhead)];
        if (ahead >= first)
          __builtin_prefetch(
              &views_[old + static_cast<std::size_t>(ahead - first)], 1);
      }
      const Int code = codes[texts.number(g, k)];
      if (code < first) continue;
      const auto text = texts.text(g, k);
      auto& view = views_[old + static_cast<std::size_t>(code - first)];
      if (at == nullptr) {
        view = text;
      } else {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        view = std::string_view(at, text.size());
        at += text.size();
      }
      take_free_place(Slot{hashes[k % kRing], code});
    }
  });
}

void InMemoryEncoding::codes_of(const NumberedGroups& texts, Int* out) const {
  const auto look_up = [&](std::size_t g) {
    // As in codes_of() of texts in any order, the places, views and texts
    // are fetched ahead in three steps; the places of a group's texts lie
    // close together, and the views and texts of other hashes are mostly
    // not read.
    constexpr std::size_t kAhead = 16;
    constexpr std::size_t kRing = 4 * kAhead;
    std::uint32_t hashes[kRing];
    const std::size_t n = texts.size(g);
    for (std::size_t k = 0; k < std::min(n, 3 * kAhead); ++k)
      hashes[k % kRing] = hash_of(texts.text(g, k));
    for (std::size_t k = 0; k < n; ++k) {
      if (k + 3 * kAhead < n) {
        const std::size_t a = (k + 3 * kAhead) % kRing;
        hashes[a] = hash_of(texts.text(g, k + 3 * kAhead));
        fetch_ahead(hashes[a], 0);
      }
      if (k + 2 * kAhead < n) fetch_ahead(hashes[(k + 2 * kAhead) % kRing], 1);
      if (k + kAhead < n) fetch_ahead(hashes[(k + kAhead) % kRing], 2);
      out[texts.number(g, k)] = find(texts.text(g, k), hashes[k % kRing]);
    }
  };
  multithreading::WorkerPool::instance().run(texts.groups(), look_up);
}

void InMemoryEncoding::fetch_ahead(std::uint32_t hash, int step) const {
  if (parent_) {
    parent_->fetch_ahead(hash, step);
  }
  const Slot& slot = slots_[slots_.home(hash)];
  if (step == 0) {
    __builtin_prefetch(&slot);
    return;
  }
  if (slot.code == -1) {
    return;
  }
  const auto& view = views_[static_cast<std::size_t>(slot.code) - parent_size_];
  if (step == 1) {
    __builtin_prefetch(&view);
  } else {
    __builtin_prefetch(view.data());
  }
}

void InMemoryEncoding::codes_of(const std::vector<std::string_view>& texts,
                                Int* out) const {
  const std::size_t m = texts.size();
  const std::size_t blocks = (m + 4095) / 4096;
  const auto block = [m, blocks](std::size_t b) { return m * b / blocks; };
  const auto codes = [&](std::size_t b) {
    // Each lookup reads its place, the view of the text there and the
    // text, each where the one before points: the three are fetched ahead,
    // in three steps, so that the lookups wait for memory side by side.
    std::vector<std::uint32_t> hashes(block(b + 1) - block(b));
    for (std::size_t j = block(b); j < block(b + 1); ++j)
      hashes[j - block(b)] = hash_of(texts[j]);
    constexpr std::size_t kAhead = 16;
    const std::size_t n = hashes.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k + 3 * kAhead < n) fetch_ahead(hashes[k + 3 * kAhead], 0);
      if (k + 2 * kAhead < n) fetch_ahead(hashes[k + 2 * kAhead], 1);
      if (k + kAhead < n) fetch_ahead(hashes[k + kAhead], 2);
      out[block(b) + k] = find(texts[block(b) + k], hashes[k]);
    }
  };
  if (blocks <= 1) {
    if (blocks == 1) codes(0);
    return;
  }
  multithreading::WorkerPool::instance().run(blocks, codes);
}

strings::String InMemoryEncoding::int_to_string(Int code) const {
  if (code < 0 || static_cast<std::size_t>(code) >= size()) {
    return null_value_;
  }
  const auto c = static_cast<std::size_t>(code);
  if (c < parent_size_) {
    // A parent with a parent_size_ above 0 always exists.
    return parent_->int_to_string(code);
  }
  return strings::String(views_[c - parent_size_]);
}

void InMemoryEncoding::append(const InMemoryEncoding& other,
                              bool include_parents) {
  // Appending an encoding to itself adds nothing: every string is known.
  if (&other == this) {
    return;
  }
  for (const auto& s : other.views_) {
    string_to_int(s);
  }
  if (include_parents && other.parent_) {
    append(*other.parent_, true);
  }
}

InMemoryEncoding& InMemoryEncoding::operator=(
    const std::vector<std::string>& strings) {
  clear();
  reserve(strings.size());
  for (const auto& s : strings) {
    string_to_int(std::string_view(s));
  }
  return *this;
}

void InMemoryEncoding::clear() {
  reset_map();
  views_.clear();
  blocks_.clear();
  free_ = nullptr;
  left_ = 0;
}

}  // namespace containers
}  // namespace engine
