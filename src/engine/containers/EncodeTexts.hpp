#ifndef ENGINE_CONTAINERS_ENCODETEXTS_HPP_
#define ENGINE_CONTAINERS_ENCODETEXTS_HPP_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/containers/Encoding.hpp"
#include "engine/containers/InMemoryEncoding.hpp"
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

/// The distinct texts of one part of a numbering, each with its number in
/// the part (counted from 0 in the order in which they were added), behind
/// a flat index whose places hold each text's whole hash and length and,
/// for a short text, the text itself: a lookup of a short text reads one
/// place. The texts also lie back to back in one buffer.
class TextSet {
 public:
  static constexpr std::uint32_t kAbsent = 0xffffffff;
  /// Texts up to this length are compared in the index.
  static constexpr std::size_t kShort = 16;

  TextSet() : slots_(16) {}

  /// Brings the place of a hash into the caches ahead of its lookup.
  void prefetch(std::uint64_t _hash) const {
    __builtin_prefetch(
        &slots_[static_cast<std::size_t>(_hash) & (slots_.size() - 1)]);
  }

  /// The number of the text (of that hash), added when it is new; *_added
  /// tells which.
  std::uint32_t find_or_add(std::string_view _text, std::uint64_t _hash,
                            bool* _added) {
    std::size_t mask = slots_.size() - 1;
    std::size_t pos = static_cast<std::size_t>(_hash) & mask;
    const bool is_short = _text.size() <= kShort;
    while (true) {
      const Slot& slot = slots_[pos];
      if (slot.number == kAbsent) break;
      if (slot.hash == _hash && slot.length == _text.size() &&
          same(is_short ? slot.head : text(slot.number).data(), _text.data(),
               _text.size())) {
        *_added = false;
        return slot.number;
      }
      pos = (pos + 1) & mask;
    }
    const auto number = static_cast<std::uint32_t>(ends_.size());
    bytes_.append(_text);
    ends_.push_back(bytes_.size());
    if (2 * ends_.size() > slots_.size()) {
      grow();
      mask = slots_.size() - 1;
      pos = static_cast<std::size_t>(_hash) & mask;
      while (slots_[pos].number != kAbsent) pos = (pos + 1) & mask;
    }
    Slot& slot = slots_[pos];
    slot.hash = _hash;
    slot.number = number;
    slot.length = static_cast<std::uint32_t>(_text.size());
    if (is_short) std::memcpy(slot.head, _text.data(), _text.size());
    *_added = true;
    return number;
  }

  /// The text of a number.
  std::string_view text(std::uint32_t _number) const {
    const std::size_t begin = _number == 0 ? 0 : ends_[_number - 1];
    return std::string_view(bytes_.data() + begin, ends_[_number] - begin);
  }

  std::size_t size() const noexcept { return ends_.size(); }

 private:
  struct alignas(32) Slot {
    std::uint64_t hash = 0;
    std::uint32_t number = kAbsent;
    std::uint32_t length = 0;
    char head[kShort];
  };

  /// Whether two texts of length _n are equal; short ones are compared in
  /// two words, without a call.
  static bool same(const char* _a, const char* _b, std::size_t _n) {
    if (_n >= 8 && _n <= 16) {
      std::uint64_t a0, a1, b0, b1;
      std::memcpy(&a0, _a, 8);
      std::memcpy(&b0, _b, 8);
      std::memcpy(&a1, _a + _n - 8, 8);
      std::memcpy(&b1, _b + _n - 8, 8);
      return a0 == b0 && a1 == b1;
    }
    if (_n >= 4 && _n < 8) {
      std::uint32_t a0, a1, b0, b1;
      std::memcpy(&a0, _a, 4);
      std::memcpy(&b0, _b, 4);
      std::memcpy(&a1, _a + _n - 4, 4);
      std::memcpy(&b1, _b + _n - 4, 4);
      return a0 == b0 && a1 == b1;
    }
    return std::memcmp(_a, _b, _n) == 0;
  }

  void grow() {
    std::vector<Slot> slots(slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.number == kAbsent) continue;
      std::size_t pos = static_cast<std::size_t>(slot.hash) & mask;
      while (slots[pos].number != kAbsent) pos = (pos + 1) & mask;
      slots[pos] = slot;
    }
    slots_.swap(slots);
  }

  std::vector<Slot> slots_;
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

/// Room that is written before it is read, kept from use to use: a load
/// that numbers many runs of rows does not take fresh pages (and their
/// faults and zero-fills) for every run.
template <class T>
class Scratch {
 public:
  /// Room for _n values, not initialised.
  T* get(std::size_t _n) {
    if (_n > capacity_) {
      data_.reset();
      data_ = std::make_unique_for_overwrite<T[]>(_n);
      capacity_ = _n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t capacity_ = 0;
};

/// The rows of a run of a numbering as its parts read them: each with its
/// hash and, when short, its text.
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
  Scratch<std::uint32_t> local;
  Scratch<std::uint8_t> first;
  Scratch<NumberedRow> rows;
};

/// Numbers the texts of rows that arrive in consecutive runs (the row
/// groups of a file, say): a text's number is the count of distinct texts
/// that first appeared before it over all runs so far, so the numbers are
/// in the order of first appearance, however the rows were split into runs
/// and on however many threads. The texts are spread over parts by their
/// hash, and the parts keep their distinct texts from run to run: each run
/// hashes its texts once, gathers the rows of every part, looks them up
/// side by side per part, in tables small enough to stay in the caches,
/// and only the first appearances are numbered on the calling thread, in
/// row order.
class FirstSeenNumbering {
 public:
  /// The texts are cut at their first zero byte, as the encodings keep them.
  static std::string_view cut(std::string_view _s) {
    const auto pos = _s.find('\0');
    return pos == std::string_view::npos ? _s : _s.substr(0, pos);
  }

  FirstSeenNumbering() : parts_(kParts), numbers_(kParts) {}

  /// Numbers the n texts of the next run into out (-1 where text_of gives
  /// nothing), in working room that the caller may keep from run to run
  /// (null: room of this call's own). text_of(i) ->
  /// std::optional<std::string_view> is called from many threads at once.
  template <class TextOf>
  void add(const std::size_t n, const TextOf& text_of, std::int32_t* out,
           NumberingScratch* _scratch = nullptr) {
    if (n == 0) return;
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
    const std::size_t num_blocks =
        here ? 1
             : std::min<std::size_t>(
                   std::max<std::size_t>(
                       multithreading::WorkerPool::max_threads(), 1) *
                       4,
                   n);
    const auto block = [n, num_blocks](std::size_t b) {
      return std::pair<std::size_t, std::size_t>(n * b / num_blocks,
                                                 n * (b + 1) / num_blocks);
    };

    // Every row's hash, length and part, and the count of each part's rows
    // per block.
    auto& scratch = *_scratch;
    std::uint64_t* hash = scratch.hash.get(n);
    std::uint32_t* length = scratch.length.get(n);
    std::uint16_t* part = scratch.part.get(n);
    std::vector<std::uint32_t> counts(num_blocks * kParts, 0);
    run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      std::uint32_t* count = counts.data() + b * kParts;
      for (auto i = begin; i < end; ++i) {
        const auto text = text_of(i);
        if (!text) {
          part[i] = null_part;
          continue;
        }
        const auto s = cut(*text);
        const auto h =
            static_cast<std::uint64_t>(std::hash<std::string_view>()(s));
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
    Row* rows = scratch.rows.get(part_begin[kParts]);
    run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      std::size_t* next = at.data() + b * kParts;
      for (auto i = begin; i < end; ++i) {
        if (part[i] == null_part) continue;
        Row& r = rows[next[part[i]]++];
        r.hash = hash[i];
        r.row = static_cast<std::uint32_t>(i);
        r.length = length[i];
        if (length[i] <= kInline)
          std::memcpy(r.head, text_of(i)->data(), length[i]);
      }
    });
    counts = std::vector<std::uint32_t>();
    at = std::vector<std::size_t>();

    // Each part looks up its rows in row order and marks the rows where a
    // text appears for the first time.
    std::uint32_t* local = scratch.local.get(n);
    std::uint8_t* first = scratch.first.get(n);
    run(kParts, [&](std::size_t p) {
      auto& distinct = parts_[p];
      constexpr std::size_t kAhead = 8;
      for (auto k = part_begin[p]; k < part_begin[p + 1]; ++k) {
        if (k + kAhead < part_begin[p + 1])
          distinct.prefetch(rows[k + kAhead].hash);
        const Row& r = rows[k];
        const auto text = r.length <= kInline
                              ? std::string_view(r.head, r.length)
                              : text_of(r.row)->substr(0, r.length);
        bool added = false;
        local[r.row] = distinct.find_or_add(text, r.hash, &added);
        first[r.row] = added ? 1 : 0;
      }
    });

    // The first appearances numbered in row order: each block counts its
    // own, then numbers them on from where the blocks before it end.
    std::vector<std::size_t> firsts(num_blocks + 1, 0);
    run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      std::size_t count = 0;
      for (auto i = begin; i < end; ++i)
        count += part[i] != null_part && first[i];
      firsts[b + 1] = count;
    });
    for (std::size_t b = 0; b < num_blocks; ++b) firsts[b + 1] += firsts[b];
    const std::size_t base = where_.size();
    for (std::size_t p = 0; p < kParts; ++p)
      numbers_[p].resize(parts_[p].size());
    where_.resize(base + firsts[num_blocks]);
    run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      auto next = base + firsts[b];
      for (auto i = begin; i < end; ++i) {
        if (part[i] == null_part || !first[i]) continue;
        numbers_[part[i]][local[i]] = static_cast<std::int32_t>(next);
        where_[next++] = {part[i], local[i]};
      }
    });

    run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      for (auto i = begin; i < end; ++i) {
        out[i] = part[i] == null_part ? -1 : numbers_[part[i]][local[i]];
      }
    });
  }

  /// The count of distinct texts numbered so far.
  std::size_t size() const noexcept { return where_.size(); }

  /// The text numbered _number (cut at its first zero byte).
  std::string_view text(std::size_t _number) const {
    const auto [p, k] = where_[_number];
    return parts_[p].text(k);
  }

 private:
  /// 256 parts: a million distinct texts make parts of a few thousand.
  static constexpr unsigned kPartBits = 8;
  static constexpr std::size_t kParts = std::size_t(1) << kPartBits;

  std::vector<TextSet> parts_;
  /// Per part, the number of each of its texts.
  std::vector<std::vector<std::int32_t>> numbers_;
  /// Per number, the part and the text's place in it.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> where_;
};

/// The codes of distinct texts in the encoding, out[k] for text_of(k), new
/// texts added in the order of k (as coding them one by one would). The
/// known texts are looked up side by side on the worker pool; an encoding
/// in memory takes the new ones at once, without a lookup each.
/// text_of(k) -> std::string_view (never null, distinct for distinct k) is
/// called from many threads at once.
template <class TextOf>
void code_distinct_texts(const std::size_t m, const TextOf& text_of,
                         Encoding* encoding, Encoding::Int* out) {
  if (m == 0) return;
  const Encoding& known = *encoding;
  const std::size_t blocks = (m + 4095) / 4096;
  const auto run = [blocks](const std::function<void(std::size_t)>& _task) {
    if (blocks == 1) {
      _task(0);
    } else {
      multithreading::WorkerPool::instance().run(blocks, _task);
    }
  };
  const auto begin = [m, blocks](std::size_t b) { return m * b / blocks; };
  // Known texts get their codes; each block counts its new ones, so that
  // they can be gathered in order on all threads.
  // An empty encoding (with no parent that knows texts) knows none.
  const bool empty = known.size() == 0;
  std::vector<std::size_t> fresh(blocks + 1, 0);
  run([&](std::size_t b) {
    std::size_t count = 0;
    for (auto k = begin(b); k < begin(b + 1); ++k) {
      out[k] = empty ? -1 : known[text_of(k)];
      count += out[k] < 0;
    }
    fresh[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks; ++b) fresh[b + 1] += fresh[b];
  if (fresh[blocks] == 0) return;
  const auto* in_memory =
      std::get_if<std::shared_ptr<InMemoryEncoding>>(&encoding->variant());
  if (!in_memory) {
    for (std::size_t k = 0; k < m; ++k) {
      if (out[k] < 0) out[k] = (*encoding)[text_of(k)];
    }
    return;
  }
  std::vector<std::string_view> texts(fresh[blocks]);
  run([&](std::size_t b) {
    auto j = fresh[b];
    for (auto k = begin(b); k < begin(b + 1); ++k) {
      if (out[k] < 0) texts[j++] = text_of(k);
    }
  });
  const auto code = (*in_memory)->append_unknown(texts);
  run([&](std::size_t b) {
    auto j = fresh[b];
    for (auto k = begin(b); k < begin(b + 1); ++k) {
      if (out[k] < 0) out[k] = code + static_cast<Encoding::Int>(j++);
    }
  });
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
