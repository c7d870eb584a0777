#ifndef ENGINE_CONTAINERS_ENCODETEXTS_HPP_
#define ENGINE_CONTAINERS_ENCODETEXTS_HPP_

// The codes of many texts at once: out[i] is the code that
// (*encoding)[text_of(i)] gives when the rows are coded one after the other
// from row 0 on (null_code where text_of gives nothing), so new texts get their
// codes in the order in which they first appear.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/containers/Encoding.hpp"
#include "engine/containers/InMemoryEncoding.hpp"
#include "engine/containers/TextHash.hpp"
#include "memmap/LargeBlocks.hpp"
#include "multithreading/Prefault.hpp"
#include "multithreading/WorkerPool.hpp"

namespace engine {
namespace containers {

/// The codes of many texts at once: out[i] is the code that
/// (*encoding)[text_of(i)] gives when the rows are coded one after the
/// other from row 0 on (null_code where text_of gives nothing), so new
/// texts get their codes in the order in which they first appear.
///
/// On the worker pool, blocks of rows first collect their distinct texts
/// with encodings of their own; when there are few, the blocks' texts are
/// coded by the encoding in block order. Otherwise the texts are spread
/// over partitions by their hash, and each partition finds its distinct
/// texts and the row where each first appears, side by side with the
/// others (a partition's texts are few enough to stay in the caches, which
/// pays also on one thread). Only the first appearances are then coded by
/// the encoding, on the calling thread in row order, and the codes are
/// spread back to the rows in parallel. The encoding sees one lookup per
/// distinct text instead of one per row.
///
/// text_of(i) -> std::optional<std::string_view> is called from many
/// threads at once.
template <class TextOf>
void encode_texts(const std::size_t n, const TextOf& text_of,
                  Encoding* encoding, const Encoding::Int null_code,
                  Encoding::Int* out) {
  const auto threads = multithreading::WorkerPool::max_threads();

  // Texts end at their first zero byte, as the encoding reads them.
  const auto cut = [](std::string_view s) {
    const auto pos = s.find('\0');
    return pos == std::string_view::npos ? s : s.substr(0, pos);
  };

  if (n < (std::size_t(1) << 16)) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto text = text_of(i);
      out[i] = text ? (*encoding)[cut(*text)] : null_code;
    }
    return;
  }

  auto& pool = multithreading::WorkerPool::instance();

  // Partitions keep each one's distinct texts few enough to stay in the
  // caches, also on one thread.
  const std::size_t num_parts =
      std::min<std::size_t>(std::max<std::size_t>(threads * 2, 64), 0xfffe);
  constexpr std::uint16_t null_part = 0xffff;
  const std::size_t num_blocks = std::min<std::size_t>(threads * 4, n);
  const auto block = [n, num_blocks](std::size_t b) {
    return std::pair<std::size_t, std::size_t>(n * b / num_blocks,
                                               n * (b + 1) / num_blocks);
  };

  // Few distinct texts: every block of rows is coded by an encoding of its
  // own, and the blocks' texts are coded by the encoding in block order
  // (each block's in the order of their first rows). A block that finds
  // many distinct texts stops all of them, and the partitions below take
  // over.
  {
    std::atomic<bool> many(false);
    std::vector<std::unique_ptr<InMemoryEncoding>> locals(num_blocks);
    pool.run(num_blocks, [&](std::size_t b) {
      locals[b] = std::make_unique<InMemoryEncoding>();
      auto& distinct = *locals[b];
      const auto [begin, end] = block(b);
      const auto limit = std::max<std::size_t>((end - begin) / 16, 1024);
      for (auto i = begin; i < end; ++i) {
        const auto text = text_of(i);
        out[i] = text ? distinct.string_to_int(*text) : -1;
        if (distinct.size() > limit || ((i & 4095) == 0 && many.load())) {
          many = true;
          return;
        }
      }
    });
    if (!many.load()) {
      std::vector<std::vector<Encoding::Int>> codes(num_blocks);
      for (std::size_t b = 0; b < num_blocks; ++b) {
        for (const auto text : locals[b]->own_strings()) {
          codes[b].push_back((*encoding)[text]);
        }
      }
      locals.clear();
      pool.run(num_blocks, [&](std::size_t b) {
        const auto [begin, end] = block(b);
        for (auto i = begin; i < end; ++i) {
          out[i] = out[i] < 0 ? null_code
                              : codes[b][static_cast<std::size_t>(out[i])];
        }
      });
      return;
    }
  }

  // The partition of every row, and per block of rows the rows of each
  // partition in row order.
  std::vector<std::uint16_t> part(n);
  std::vector<std::vector<std::vector<std::uint32_t>>> rows(
      num_blocks, std::vector<std::vector<std::uint32_t>>(num_parts));
  pool.run(num_blocks, [&](std::size_t b) {
    const auto [begin, end] = block(b);
    for (auto i = begin; i < end; ++i) {
      const auto text = text_of(i);
      if (!text) {
        part[i] = null_part;
        continue;
      }
      const auto h =
          static_cast<std::uint64_t>(std::hash<std::string_view>()(cut(*text)));
      const auto p = static_cast<std::uint16_t>(((h >> 32) * num_parts) >> 32);
      part[i] = p;
      rows[b][p].push_back(static_cast<std::uint32_t>(i - begin));
    }
  });

  // Per partition: its distinct texts in the order of their first rows, the
  // distinct text of every row, and which rows are first appearances. The
  // same text always falls into the same partition.
  std::vector<std::uint32_t> local(n);
  std::vector<std::uint8_t> first(n, 0);
  std::vector<std::unique_ptr<InMemoryEncoding>> parts(num_parts);
  pool.run(num_parts, [&](std::size_t p) {
    parts[p] = std::make_unique<InMemoryEncoding>();
    auto& distinct = *parts[p];
    for (std::size_t b = 0; b < num_blocks; ++b) {
      const auto begin = block(b).first;
      for (const auto r : rows[b][p]) {
        const auto i = begin + r;
        const auto before = distinct.size();
        const auto code = distinct.string_to_int(*text_of(i));
        local[i] = static_cast<std::uint32_t>(code);
        if (distinct.size() != before) {
          first[i] = 1;
        }
      }
      rows[b][p] = std::vector<std::uint32_t>();
    }
  });

  // The first appearances coded by the encoding, in row order.
  std::vector<std::vector<Encoding::Int>> codes(num_parts);
  for (std::size_t p = 0; p < num_parts; ++p) {
    codes[p].resize(parts[p]->size());
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i]) {
      codes[part[i]][local[i]] = (*encoding)[cut(*text_of(i))];
    }
  }
  parts.clear();

  pool.run(num_blocks, [&](std::size_t b) {
    const auto [begin, end] = block(b);
    for (auto i = begin; i < end; ++i) {
      out[i] = part[i] == null_part ? null_code : codes[part[i]][local[i]];
    }
  });
}

/// The distinct texts of one part of a numbering, each with its place in
/// the part (counted from 0 in the order in which they were added). The
/// texts lie back to back in one buffer; a flat index of 4-byte places
/// holds each text's place in the part and 9 bits of its hash, so that a
/// part's index, starts and texts are small enough for the caches and most
/// texts of another hash are passed over without reading them. Hashes are
/// those of text_hash.
class TextSet {
 public:
  TextSet() : slots_(16, Slot{kFreeSlot}), starts_(1, 0) {}

  /// Brings the place of a hash into the caches ahead of its lookup.
  void prefetch(std::uint64_t _hash) const {
    __builtin_prefetch(
        &slots_[static_cast<std::size_t>(_hash) & (slots_.size() - 1)]);
  }

  /// Brings into the caches, ahead of the lookup of a text of that hash,
  /// the start of the text that its place holds (after prefetch() of the
  /// place), or that text (after this with _text false): each step after
  /// the one before has had time to arrive.
  void prefetch_held(std::uint64_t _hash, bool _text) const {
    const Slot slot =
        slots_[static_cast<std::size_t>(_hash) & (slots_.size() - 1)];
    if (slot.is_free()) return;
    if (!_text) {
      __builtin_prefetch(&starts_[slot.local()]);
    } else {
      __builtin_prefetch(bytes_.get() + starts_[slot.local()]);
    }
  }

  /// Whether reading the index, the starts and the texts from end to end
  /// ahead of _lookups lookups pays: when the lookups are many, each finds
  /// its places where the last use left them (in memory, far away), and
  /// reading them in a row takes less time than waiting for every lookup's
  /// three places one after the other.
  bool worth_warming(std::size_t _lookups) const noexcept {
    const std::size_t bytes = slots_.size() * sizeof(Slot) +
                              starts_.size() * sizeof(std::uint32_t) + used_;
    return _lookups * 3 * kLine >= bytes / 2;
  }

  /// Reads the index, the starts and the texts from end to end.
  void warm() const {
    read_lines(slots_.data(), slots_.size() * sizeof(Slot));
    read_lines(starts_.data(), starts_.size() * sizeof(std::uint32_t));
    read_lines(bytes_.get(), used_);
  }

  /// Reads one byte of every cache line of the _n bytes at _p, so that
  /// they are in the caches.
  static void read_lines(const void* _p, std::size_t _n) {
    if (_p == nullptr) return;
    const auto* c = static_cast<const volatile char*>(_p);
    for (std::size_t i = 0; i < _n; i += kLine) static_cast<void>(c[i]);
  }

  /// What a lookup found: the text's place in the part and whether it was
  /// added.
  struct Found {
    std::uint32_t local;
    bool added;
  };

  /// Looks up the text (of that hash, without zero bytes) and adds it when
  /// it is new.
  Found find_or_add(std::string_view _text, std::uint64_t _hash) {
    if (_text.size() <= kShort) {
      char head[kShort];
      head_of(_text.data(), _text.size(), head);
      return find_or_add_short(head, _text.size(), _hash);
    }
    std::size_t pos = 0;
    const auto found = find(_text.size(), _hash, &pos, [&](const char* _at) {
      return std::memcmp(_at, _text.data(), _text.size()) == 0;
    });
    if (found != kNotFound) return Found{found, false};
    return add(_text, _hash, pos);
  }

  /// find_or_add() of a text of up to 16 bytes, given as its 16 first bytes
  /// padded with zero bytes (see head_of()).
  Found find_or_add_short(const char* _head, std::size_t _length,
                          std::uint64_t _hash) {
    std::uint64_t h0 = 0;
    std::uint64_t h1 = 0;
    std::memcpy(&h0, _head, 8);
    std::memcpy(&h1, _head + 8, 8);
    std::size_t pos = 0;
    const auto found = find(_length, _hash, &pos, [&](const char* _at) {
      char at[kShort];
      head_of(_at, _length, at);
      std::uint64_t a0 = 0;
      std::uint64_t a1 = 0;
      std::memcpy(&a0, at, 8);
      std::memcpy(&a1, at + 8, 8);
      return ((a0 ^ h0) | (a1 ^ h1)) == 0;
    });
    if (found != kNotFound) return Found{found, false};
    return add(std::string_view(_head, _length), _hash, pos);
  }

 private:
  /// The place in the part of the text of that length and hash for which
  /// _same(its characters) holds, or kNotFound with *_pos the free place where
  /// it belongs.
  template <class Same>
  std::uint32_t find(std::size_t _length, std::uint64_t _hash,
                     std::size_t* _pos, const Same& _same) const {
    const std::uint32_t tag = Slot::tag_of(_hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t pos = static_cast<std::size_t>(_hash) & mask;
    while (true) {
      const Slot slot = slots_[pos];
      if (slot.is_free()) break;
      if (slot.tag() == tag) {
        const std::uint32_t local = slot.local();
        const std::uint32_t begin = starts_[local];
        if (starts_[local + 1] - begin == _length &&
            _same(bytes_.get() + begin)) {
          return local;
        }
      }
      pos = (pos + 1) & mask;
    }
    *_pos = pos;
    return kNotFound;
  }

  /// Adds a text that find() did not find; _pos is the free place it gave.
  Found add(std::string_view _text, std::uint64_t _hash, std::size_t _pos) {
    std::size_t pos = _pos;
    const auto local = static_cast<std::uint32_t>(size());
    if (used_ + _text.size() > 0xffffffffULL || local >= Slot::kLocals) {
      throw std::length_error(
          "Too many distinct texts in one part of a numbering.");
    }
    if (used_ + _text.size() > room_) grow_bytes(used_ + _text.size());
    if (!_text.empty())
      std::memcpy(bytes_.get() + used_, _text.data(), _text.size());
    used_ += _text.size();
    starts_.push_back(static_cast<std::uint32_t>(used_));
    if (2 * size() > slots_.size()) {
      grow();
      const std::size_t mask = slots_.size() - 1;
      pos = static_cast<std::size_t>(_hash) & mask;
      while (!slots_[pos].is_free()) pos = (pos + 1) & mask;
    }
    slots_[pos] = Slot::of(local, _hash);
    return Found{local, true};
  }

 public:
  /// The text at a place.
  std::string_view text(std::uint32_t _local) const {
    const std::uint32_t begin = starts_[_local];
    return std::string_view(bytes_.get() + begin, starts_[_local + 1] - begin);
  }

  std::size_t size() const noexcept { return starts_.size() - 1; }

  /// Frees the index and the room past the texts; the texts stay, and
  /// nothing can be added or looked up any more.
  void drop_index() {
    decltype(slots_)().swap(slots_);
    starts_.shrink_to_fit();
    if (used_ > 0 && used_ < room_) {
      // Shrinking keeps the texts where they are.
      if (auto* p = static_cast<char*>(std::realloc(bytes_.get(), used_))) {
        static_cast<void>(bytes_.release());
        bytes_.reset(p);
        room_ = used_;
      }
    }
  }

  /// Where the texts lie, back to back, and where each begins (the starts
  /// stay valid when the memory of the texts is handed over).
  const char* chars() const noexcept { return bytes_.get(); }
  const std::uint32_t* starts() const noexcept { return starts_.data(); }

  /// Hands over the memory of the texts (after drop_index()); text() and
  /// size() are then no longer valid.
  InMemoryEncoding::Chars take_bytes() {
    room_ = used_ = 0;
    return std::move(bytes_);
  }

 private:
  static constexpr std::uint32_t kNotFound = 0xffffffff;
  static constexpr std::size_t kLine = 64;

  /// A place of the index: a text's place in the part (the low 23 bits)
  /// and bits 23 to 31 of its hash (above those that choose the place in
  /// all but the largest parts; the top half of the hash, which chooses
  /// the part, need not be kept by the numberings' items), or free.
  struct Slot {
    static constexpr unsigned kLocalBits = 23;
    /// Places in a part: the one of all ones marks a free place.
    static constexpr std::uint32_t kLocals =
        (std::uint32_t(1) << kLocalBits) - 1;

    static std::uint32_t tag_of(std::uint64_t _hash) noexcept {
      return static_cast<std::uint32_t>(_hash) >> kLocalBits;
    }
    static Slot of(std::uint32_t _local, std::uint64_t _hash) noexcept {
      return Slot{_local | (tag_of(_hash) << kLocalBits)};
    }

    bool is_free() const noexcept { return bits == kFreeSlot; }
    std::uint32_t local() const noexcept { return bits & kLocals; }
    std::uint32_t tag() const noexcept { return bits >> kLocalBits; }

    std::uint32_t bits;
  };
  static constexpr std::uint32_t kFreeSlot = 0xffffffff;

  /// Texts of up to this many bytes are compared as two words, without a
  /// call.
  static constexpr std::size_t kShort = 16;

  /// Twice the places.
  void grow() {
    decltype(slots_) slots(slots_.size() * 2, Slot{kFreeSlot});
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.is_free()) continue;
      std::size_t pos =
          static_cast<std::size_t>(text_hash(text(slot.local()))) & mask;
      while (!slots[pos].is_free()) pos = (pos + 1) & mask;
      slots[pos] = slot;
    }
    slots_.swap(slots);
  }

  /// Room for at least _n characters (more, so that adding texts one by one
  /// takes linear time).
  void grow_bytes(std::size_t _n) {
    const std::size_t room = std::max({_n, 2 * room_, std::size_t(256)});
    auto* p = static_cast<char*>(std::realloc(bytes_.get(), room));
    if (p == nullptr) throw std::bad_alloc();
    static_cast<void>(bytes_.release());
    bytes_.reset(p);
    room_ = room;
  }

  std::vector<Slot> slots_;
  /// The texts back to back: used_ characters in room for room_.
  InMemoryEncoding::Chars bytes_;
  std::size_t used_ = 0;
  std::size_t room_ = 0;
  /// Where each text begins in bytes_, and past the last the end.
  std::vector<std::uint32_t> starts_;
};

/// Room that is written before it is read, kept from use to use: a load
/// that numbers many runs of rows does not take fresh pages (and their
/// faults and zero-fills) for every run.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { free_room(); }

  /// Room for _n values, not initialised.
  T* get(std::size_t _n) {
    if (_n > capacity_) {
      free_room();
      // A large block while a load reuses them (see memmap::large_blocks).
      block_ = memmap::large_blocks::reusing();
      data_ = block_ ? static_cast<T*>(
                           memmap::large_blocks::take_exact(_n * sizeof(T)))
                     : std::make_unique_for_overwrite<T[]>(_n).release();
      capacity_ = _n;
    }
    return data_;
  }

 private:
  void free_room() {
    if (block_) {
      memmap::large_blocks::give_back(
          data_, memmap::large_blocks::capacity_for(capacity_ * sizeof(T)));
    } else {
      delete[] data_;
    }
    data_ = nullptr;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  std::size_t capacity_ = 0;
  bool block_ = false;
};

/// The rows of a run of a numbering as its parts read them: each with its
/// hash and the head of its text (all of a short one).
struct NumberedRow {
  static constexpr std::size_t kInline = 16;
  std::uint64_t hash;
  std::uint32_t row;
  std::uint32_t length;
  char head[kInline];
};

/// The working room of a numbering's runs (or of numberings that run one
/// after the other).
struct NumberingScratch {
  Scratch<std::uint64_t> hash;
  Scratch<std::uint32_t> length;
  Scratch<std::uint16_t> part;
  Scratch<NumberedRow> rows;
  /// A byte per row, then a bit: where a text appears for the first time.
  Scratch<std::uint8_t> first;
  Scratch<std::uint64_t> firsts;
  /// The first appearances before each word of those bits.
  Scratch<std::uint32_t> before;
};

/// The memory that the texts of a numbering's parts lie in, handed over.
template <class Parts>
std::vector<InMemoryEncoding::Chars> take_parts_bytes(Parts* _parts) {
  std::vector<InMemoryEncoding::Chars> result;
  for (auto& part : *_parts) {
    auto bytes = part.take_bytes();
    if (bytes) result.push_back(std::move(bytes));
  }
  return result;
}

/// Numbers the texts of rows that arrive in consecutive runs (the row
/// groups of a file, say): a text's number is the count of distinct texts
/// that first appeared before it over all runs so far, so the numbers are
/// in the order of first appearance, however the rows were split into runs
/// and on however many threads. The texts are spread over parts by their
/// hash, and the parts keep their distinct texts from run to run: each run
/// hashes its texts once, gathers the rows of every part and looks them up
/// side by side per part, in tables small enough to stay in the caches.
/// Rows of known texts get their numbers right away; a part marks the rows
/// where its new texts first appear in a bit per row, and the count of
/// marks before a row is the new text's number past the run's first.
class FirstSeenNumbering {
 public:
  /// The texts are cut at their first zero byte, as the encodings keep them.
  static std::string_view cut(std::string_view _s) { return cut_at_zero(_s); }

  FirstSeenNumbering() : parts_(kParts), numbers_(kParts), known_(kParts) {}

  /// Numbers the n texts of the next run into out (-1 where text_of gives
  /// nothing), in working room that the caller may keep from run to run
  /// (null: room of this call's own). text_of(i) ->
  /// std::optional<std::string_view> is called from many threads at once.
  template <class TextOf>
  void add(const std::size_t n, const TextOf& text_of, std::int32_t* out,
           NumberingScratch* _scratch = nullptr) {
    if (n == 0) return;
    if (n > std::size_t(0x7fffffff)) {
      throw std::length_error("Too many rows in one run of a numbering.");
    }
    std::unique_ptr<NumberingScratch> own;
    if (_scratch == nullptr) {
      own = std::make_unique<NumberingScratch>();
      _scratch = own.get();
    }
    constexpr std::uint16_t null_part = 0xffff;
    // A short run (the entries of a few dictionaries, say) is numbered on
    // this thread: waking the pool's threads would cost more.
    const bool here = n < (std::size_t(1) << 15);
    const auto run = [here](std::size_t _tasks,
                            const std::function<void(std::size_t)>& _task) {
      if (here) {
        for (std::size_t i = 0; i < _tasks; ++i) _task(i);
      } else {
        multithreading::WorkerPool::instance().run(_tasks, _task);
      }
    };
    // Blocks of whole words of the bits per row.
    const std::size_t words = (n + 63) / 64;
    const std::size_t num_blocks =
        here ? 1
             : std::min<std::size_t>(
                   std::max<std::size_t>(
                       multithreading::WorkerPool::max_threads(), 1) *
                       4,
                   words);
    const auto block = [n, words, num_blocks](std::size_t b) {
      return std::pair<std::size_t, std::size_t>(
          std::min(n, words * b / num_blocks * 64),
          std::min(n, words * (b + 1) / num_blocks * 64));
    };

    // Every row's hash, length and part, and the count of each part's rows
    // per block.
    auto& scratch = *_scratch;
    std::uint64_t* hash = scratch.hash.get(n);
    std::uint32_t* length = scratch.length.get(n);
    std::uint16_t* part = scratch.part.get(n);
    std::uint8_t* first = scratch.first.get(words * 64);
    std::vector<std::uint32_t> counts(num_blocks * kParts, 0);
    run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      std::memset(first + begin, 0, end - begin);
      std::uint32_t* count = counts.data() + b * kParts;
      for (auto i = begin; i < end; ++i) {
        const auto text = text_of(i);
        if (!text) {
          part[i] = null_part;
          out[i] = -1;
          continue;
        }
        const auto s = cut(*text);
        const auto h = text_hash(s);
        hash[i] = h;
        length[i] = static_cast<std::uint32_t>(s.size());
        part[i] = static_cast<std::uint16_t>(h >> (64 - kPartBits));
        ++count[part[i]];
      }
    });

    // The rows of each part in row order, the parts one after the other.
    std::vector<std::size_t> part_begin(kParts + 1, 0);
    std::vector<std::size_t> at(num_blocks * kParts);
    {
      std::size_t offset = 0;
      for (std::size_t p = 0; p < kParts; ++p) {
        part_begin[p] = offset;
        for (std::size_t b = 0; b < num_blocks; ++b) {
          at[b * kParts + p] = offset;
          offset += counts[b * kParts + p];
        }
      }
      part_begin[kParts] = offset;
    }
    // Each row of a part with its hash and, when short, its text, so that
    // the part reads them one after the other instead of the texts where
    // they lie.
    using Row = NumberedRow;
    constexpr std::size_t kInline = Row::kInline;
    Row* rows = scratch.rows.get(std::max<std::size_t>(part_begin[kParts], 1));
    run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      std::size_t* next = at.data() + b * kParts;
      for (auto i = begin; i < end; ++i) {
        if (part[i] == null_part) continue;
        Row& r = rows[next[part[i]]++];
        r.hash = hash[i];
        r.row = static_cast<std::uint32_t>(i);
        r.length = length[i];
        head_of(text_of(i)->data(), length[i], r.head);
      }
    });
    counts = std::vector<std::uint32_t>();
    at = std::vector<std::size_t>();

    // Each part looks up its rows in row order. A known text's rows get its
    // number; a new text keeps the row where it first appears (in the place
    // of its number, until the run is counted) and marks that row, and its
    // rows get -2 - its place among the part's new texts for now.
    std::atomic<bool> fresh(false);
    run(kParts, [&](std::size_t p) {
      auto& distinct = parts_[p];
      auto& numbers = numbers_[p];
      const std::size_t known = numbers.size();
      known_[p] = known;
      if (distinct.worth_warming(part_begin[p + 1] - part_begin[p])) {
        distinct.warm();
        TextSet::read_lines(numbers.data(), known * sizeof(std::int32_t));
      }
      constexpr std::size_t kAhead = 8;
      for (auto k = part_begin[p]; k < part_begin[p + 1]; ++k) {
        // The places of the index and of the rows' numbers ahead: both
        // are far apart from row to row.
        if (k + kAhead < part_begin[p + 1]) {
          distinct.prefetch(rows[k + kAhead].hash);
          __builtin_prefetch(out + rows[k + kAhead].row, 1);
        }
        const Row& r = rows[k];
        const auto found =
            r.length <= kInline
                ? distinct.find_or_add_short(r.head, r.length, r.hash)
                : distinct.find_or_add(text_of(r.row)->substr(0, r.length),
                                       r.hash);
        if (found.local < known) {
          out[r.row] = numbers[found.local];
          continue;
        }
        if (found.added) {
          numbers.push_back(static_cast<std::int32_t>(r.row));
          first[r.row] = 1;
        }
        out[r.row] = -2 - static_cast<std::int32_t>(found.local - known);
      }
      if (numbers.size() > known) fresh = true;
    });
    if (!fresh.load()) return;

    // The marks as bits, and the first appearances before each word of
    // them; a new text's number counts those before its first row.
    std::uint64_t* firsts = scratch.firsts.get(words);
    std::uint32_t* before = scratch.before.get(words);
    run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      std::memset(first + end, 0, (end + 63) / 64 * 64 - end);
      for (std::size_t w = begin / 64; w < (end + 63) / 64; ++w) {
        std::uint64_t bits = 0;
        for (std::size_t j = 0; j < 64; ++j)
          bits |= std::uint64_t(first[w * 64 + j]) << j;
        firsts[w] = bits;
      }
    });
    {
      std::uint32_t count = 0;
      for (std::size_t w = 0; w < words; ++w) {
        before[w] = count;
        count += static_cast<std::uint32_t>(std::popcount(firsts[w]));
      }
      const std::size_t base = size_;
      size_ += count;
      run(kParts, [&](std::size_t p) {
        auto& numbers = numbers_[p];
        for (std::size_t local = known_[p]; local < numbers.size(); ++local) {
          const auto row = static_cast<std::size_t>(numbers[local]);
          const auto below =
              firsts[row / 64] & ((std::uint64_t(1) << (row % 64)) - 1);
          const auto number = base + before[row / 64] +
                              static_cast<std::size_t>(std::popcount(below));
          numbers[local] = static_cast<std::int32_t>(number);
        }
      });
    }

    // The rows of new texts get their numbers.
    run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      for (auto i = begin; i < end; ++i) {
        if (out[i] < -1) {
          const auto p = part[i];
          out[i] =
              numbers_[p][known_[p] + static_cast<std::size_t>(-2 - out[i])];
        }
      }
    });
  }

  /// The count of distinct texts numbered so far.
  std::size_t size() const noexcept { return size_; }

  /// Ends the numbering: its lookup tables are freed (most of its memory),
  /// and only size() and texts() may be asked for afterwards.
  void finish() {
    for (auto& part : parts_) part.drop_index();
  }

  /// The memory that the texts lie in, handed over (after finish() and
  /// texts()): the numbering is of no more use.
  std::vector<InMemoryEncoding::Chars> take_storage() {
    return take_parts_bytes(&parts_);
  }

  /// The distinct texts (cut at their first zero byte) in the order of
  /// their numbers; they point into this numbering.
  std::vector<std::string_view> texts() const {
    std::vector<std::string_view> result;
    multithreading::grow_prefaulted(&result, size_);
    const auto fill = [&](std::size_t _p) {
      const auto& numbers = numbers_[_p];
      for (std::size_t k = 0; k < numbers.size(); ++k)
        result[static_cast<std::size_t>(numbers[k])] =
            parts_[_p].text(static_cast<std::uint32_t>(k));
    };
    if (size_ < (std::size_t(1) << 15)) {
      for (std::size_t p = 0; p < kParts; ++p) fill(p);
    } else {
      multithreading::WorkerPool::instance().run(kParts, fill);
    }
    return result;
  }

 private:
  /// 256 parts: a million distinct texts make parts of a few thousand.
  static constexpr unsigned kPartBits = 8;
  static constexpr std::size_t kParts = std::size_t(1) << kPartBits;

  std::vector<TextSet> parts_;
  /// Per part, the number of each of its texts.
  std::vector<std::vector<std::int32_t>> numbers_;
  /// Per part, its count of texts before the present run.
  std::vector<std::size_t> known_;
  /// The count of distinct texts.
  std::size_t size_ = 0;
};

/// Texts taken in blocks of 4096, side by side on the worker pool when there
/// are several.
class TextBlocks {
 public:
  explicit TextBlocks(std::size_t _m) : m_(_m), count_((_m + 4095) / 4096) {}

  std::size_t count() const noexcept { return count_; }

  /// Where block _b begins (count() gives the end of the last).
  std::size_t begin(std::size_t _b) const noexcept { return m_ * _b / count_; }

  /// Runs _task on every block.
  void run(const std::function<void(std::size_t)>& _task) const {
    if (count_ == 1) {
      _task(0);
    } else if (count_ > 1) {
      multithreading::WorkerPool::instance().run(count_, _task);
    }
  }

 private:
  std::size_t m_;
  std::size_t count_;
};

/// The codes that the encoding knows of the texts (without zero bytes)
/// into out, -1 for the others, looked up side by side on the worker pool;
/// returns the count of unknown texts before each block and, last, of all.
inline std::vector<std::size_t> known_codes(
    const std::vector<std::string_view>& texts, const Encoding& known,
    const TextBlocks& blocks, Encoding::Int* out) {
  const std::size_t m = texts.size();
  std::vector<std::size_t> fresh(blocks.count() + 1, 0);
  // An empty encoding (with no parent that knows texts) knows none.
  if (known.size() == 0) {
    std::fill(out, out + m, -1);
    for (std::size_t b = 0; b < blocks.count(); ++b)
      fresh[b + 1] = blocks.begin(b + 1);
    return fresh;
  }
  const auto* in_memory =
      std::get_if<std::shared_ptr<InMemoryEncoding>>(&known.variant());
  if (in_memory) (*in_memory)->codes_of(texts, out);
  blocks.run([&](std::size_t b) {
    std::size_t count = 0;
    for (auto k = blocks.begin(b); k < blocks.begin(b + 1); ++k) {
      if (!in_memory) out[k] = known[texts[k]];
      count += out[k] < 0;
    }
    fresh[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks.count(); ++b) fresh[b + 1] += fresh[b];
  return fresh;
}

/// The codes of distinct texts in the encoding, out[k] for texts[k], new
/// texts added in the order of k (as coding them one by one would). The
/// known texts are looked up side by side on the worker pool; an encoding
/// in memory takes the new ones at once, without a lookup each. The texts
/// are distinct and without zero bytes. With `storage`, the memory that all
/// the texts lie in, an encoding in memory takes it over instead of copying
/// the new texts, when they are most of them.
inline void code_distinct_texts(
    const std::vector<std::string_view>& texts, Encoding* encoding,
    Encoding::Int* out,
    std::vector<InMemoryEncoding::Chars>* storage = nullptr) {
  const std::size_t m = texts.size();
  if (m == 0) return;
  const TextBlocks blocks(m);
  const auto fresh = known_codes(texts, *encoding, blocks, out);
  const std::size_t count = fresh[blocks.count()];
  if (count == 0) return;
  const auto* in_memory =
      std::get_if<std::shared_ptr<InMemoryEncoding>>(&encoding->variant());
  if (!in_memory) {
    for (std::size_t k = 0; k < m; ++k) {
      if (out[k] < 0) out[k] = (*encoding)[texts[k]];
    }
    return;
  }
  // All new (the usual case of a first load): the texts go in as they are.
  if (count == m) {
    const auto code = (*in_memory)->append_unknown(texts, storage);
    blocks.run([&](std::size_t b) {
      for (auto k = blocks.begin(b); k < blocks.begin(b + 1); ++k)
        out[k] = code + static_cast<Encoding::Int>(k);
    });
    return;
  }
  std::vector<std::string_view> unknown(count);
  blocks.run([&](std::size_t b) {
    auto j = fresh[b];
    for (auto k = blocks.begin(b); k < blocks.begin(b + 1); ++k) {
      if (out[k] < 0) unknown[j++] = texts[k];
    }
  });
  const auto code =
      (*in_memory)
          ->append_unknown(unknown,
                           2 * unknown.size() >= m ? storage : nullptr);
  blocks.run([&](std::size_t b) {
    auto j = fresh[b];
    for (auto k = blocks.begin(b); k < blocks.begin(b + 1); ++k) {
      if (out[k] < 0) out[k] = code + static_cast<Encoding::Int>(j++);
    }
  });
}

/// code_distinct_texts() of numbered texts (numbers from 0 on, each once),
/// out[number] for each; new texts are added in the order of their numbers.
/// Given in groups whose texts lie close together and share the top bits
/// of their hashes (the parts of a numbering), an encoding in memory finds
/// and fills the places of its index group by group, close together,
/// instead of jumping through memory in the order of the numbers.
inline void code_numbered_texts(
    const NumberedGroups& texts, std::size_t m, Encoding* encoding,
    Encoding::Int* out,
    std::vector<InMemoryEncoding::Chars>* storage = nullptr) {
  if (m == 0) return;
  const auto* in_memory =
      std::get_if<std::shared_ptr<InMemoryEncoding>>(&encoding->variant());
  if (!in_memory || m < (std::size_t(1) << 15)) {
    // Few texts, or an encoding that takes texts one by one.
    std::vector<std::string_view> ordered(m);
    for (std::size_t g = 0; g < texts.groups(); ++g) {
      for (std::size_t k = 0; k < texts.size(g); ++k)
        ordered[texts.number(g, k)] = texts.text(g, k);
    }
    code_distinct_texts(ordered, encoding, out, storage);
    return;
  }
  const TextBlocks blocks(m);
  // An empty encoding (with no parent that knows texts) knows none.
  if (encoding->size() == 0) {
    blocks.run([&](std::size_t b) {
      std::fill(out + blocks.begin(b), out + blocks.begin(b + 1), -1);
    });
  } else {
    (*in_memory)->codes_of(texts, out);
  }
  // The new texts' codes, in the order of their numbers.
  std::vector<std::size_t> fresh(blocks.count() + 1, 0);
  blocks.run([&](std::size_t b) {
    fresh[b + 1] = static_cast<std::size_t>(std::count(
        out + blocks.begin(b), out + blocks.begin(b + 1), Encoding::Int(-1)));
  });
  for (std::size_t b = 0; b < blocks.count(); ++b) fresh[b + 1] += fresh[b];
  const std::size_t count = fresh[blocks.count()];
  if (count == 0) return;
  const auto first = static_cast<Encoding::Int>(encoding->size());
  blocks.run([&](std::size_t b) {
    auto code = first + static_cast<Encoding::Int>(fresh[b]);
    for (auto k = blocks.begin(b); k < blocks.begin(b + 1); ++k) {
      if (out[k] < 0) out[k] = code++;
    }
  });
  (*in_memory)
      ->append_numbered(texts, out, count, 2 * count >= m ? storage : nullptr);
}

/// Makes room in an encoding in memory for _more new texts, so that adding
/// them in several steps grows its storage once.
inline void reserve_texts(Encoding* encoding, const std::size_t _more) {
  if (const auto* in_memory = std::get_if<std::shared_ptr<InMemoryEncoding>>(
          &encoding->variant())) {
    (*in_memory)->reserve_more(_more);
  }
}

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_ENCODETEXTS_HPP_
