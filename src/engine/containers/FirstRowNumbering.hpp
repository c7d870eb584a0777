#ifndef ENGINE_CONTAINERS_FIRSTROWNUMBERING_HPP_
#define ENGINE_CONTAINERS_FIRSTROWNUMBERING_HPP_

// Numbering texts by the place where each first appears, when the texts
// come in batches (the row groups of a file, the windows of a CSV file)
// that any thread may spread over parts and whose parts are looked up part
// by part, each part's batches in order, with no wait for all parts between
// two batches: a text's number is only settled once every batch is in.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/containers/EncodeTexts.hpp"
#include "engine/containers/TextHash.hpp"
#include "multithreading/Prefault.hpp"
#include "multithreading/WorkerPool.hpp"

namespace engine {
namespace containers {

/// The items of one batch (the texts of a column chunk, say), spread over
/// the parts of a FirstRowNumbering by their hash: per part, its items in
/// the order of their places in the batch. Each item has a key, its place
/// among all items of all batches (the row where it first appears, say):
/// the numbering numbers texts in the order of their smallest keys.
class SpreadTexts {
 public:
  static constexpr unsigned kPartBits = 8;
  static constexpr std::size_t kParts = std::size_t(1) << kPartBits;

  /// One item of a part (24 bytes): the low half of its hash (the top
  /// half chose the part), its place in the batch and its text: a short
  /// one (up to kInline bytes) held in the item, padded with zero bytes,
  /// so that a part's lookups read their items one after the other and not
  /// the texts where they lie; of a longer one where it lies and its
  /// length. A short text has no zero bytes, so its length is where its
  /// padding begins.
  struct Item {
    static constexpr std::size_t kInline = 16;
    std::uint32_t hash;
    /// The place in the batch, and in the top bit whether the text is long.
    std::uint32_t place;
    /// The text of a short item, or where a longer one lies and its length.
    char head[kInline];

    static constexpr std::uint32_t kLong = std::uint32_t(1) << 31;

    bool is_short() const noexcept { return (place & kLong) == 0; }

    std::uint32_t item() const noexcept { return place & ~kLong; }

    std::uint32_t length() const noexcept {
      if (is_short()) {
        std::uint64_t h0 = 0;
        std::uint64_t h1 = 0;
        std::memcpy(&h0, head, 8);
        std::memcpy(&h1, head + 8, 8);
        // The last non-zero byte ends the text.
        if (h1 != 0)
          return 8 + static_cast<std::uint32_t>(
                         (64 - std::countl_zero(h1) + 7) / 8);
        return static_cast<std::uint32_t>((64 - std::countl_zero(h0) + 7) / 8);
      }
      std::uint32_t n = 0;
      std::memcpy(&n, head + sizeof(const char*), sizeof(n));
      return n;
    }

    const char* data() const noexcept {
      if (is_short()) return head;
      const char* at = nullptr;
      std::memcpy(&at, head, sizeof(at));
      return at;
    }

    std::string_view text() const noexcept {
      return std::string_view(data(), length());
    }
  };

  SpreadTexts() = default;
  SpreadTexts(const SpreadTexts&) = delete;
  SpreadTexts& operator=(const SpreadTexts&) = delete;

  /// Spreads the _n items (text_of(i) -> std::optional<std::string_view>,
  /// nothing for a null, whose out[i] becomes -1) on this thread; item i
  /// has the key _first_key + i, or _keys[i] when _keys is given (keys
  /// grow with the items). The texts must outlive the lookups when
  /// points_into_texts().
  template <class TextOf>
  void spread(std::size_t _n, const TextOf& text_of, std::int32_t* _out,
              std::uint64_t _first_key, const std::uint64_t* _keys = nullptr) {
    if (_n > std::size_t(Item::kLong - 1)) {
      throw std::length_error("Too many texts in one batch of a numbering.");
    }
    first_key_ = _first_key;
    keys_ = _keys;
    // Each text's part and the low half of its hash (all that its item
    // keeps), needed only while the items are spread: 5 bytes a text. The
    // texts are cut at a zero byte again only when one of them had one.
    Scratch<std::uint32_t> hashes;
    Scratch<std::uint8_t> parts;
    std::uint32_t* hash = hashes.get(std::max<std::size_t>(_n, 1));
    std::uint8_t* part = parts.get(std::max<std::size_t>(_n, 1));
    static_assert(kPartBits == 8, "a part fits a byte");
    std::uint32_t count[kParts] = {};
    bool any_cut = false;
    for (std::size_t i = 0; i < _n; ++i) {
      const auto text = text_of(i);
      if (!text) {
        _out[i] = -1;
        continue;
      }
      const auto cut = cut_at_zero(*text);
      any_cut = any_cut || cut.size() != text->size();
      const auto h = text_hash(cut);
      hash[i] = static_cast<std::uint32_t>(h);
      part[i] = static_cast<std::uint8_t>(h >> (64 - kPartBits));
      ++count[part[i]];
    }
    std::size_t offset = 0;
    for (std::size_t p = 0; p < kParts; ++p) {
      begin_[p] = offset;
      offset += count[p];
    }
    begin_[kParts] = offset;
    Item* items = items_.get(std::max<std::size_t>(offset, 1));
    items_at_ = items;
    points_into_texts_ = false;
    std::size_t next[kParts];
    std::copy(begin_, begin_ + kParts, next);
    for (std::size_t i = 0; i < _n; ++i) {
      const auto text = text_of(i);
      if (!text) continue;
      const auto cut = any_cut ? cut_at_zero(*text) : *text;
      const auto length = static_cast<std::uint32_t>(cut.size());
      Item& item = items[next[part[i]]++];
      item.hash = hash[i];
      item.place = static_cast<std::uint32_t>(i);
      if (length <= Item::kInline) {
        head_of(cut.data(), length, item.head);
      } else {
        item.place |= Item::kLong;
        const char* at = cut.data();
        std::memcpy(item.head, &at, sizeof(at));
        std::memcpy(item.head + sizeof(at), &length, sizeof(length));
        points_into_texts_ = true;
      }
    }
  }

  const Item* begin(std::size_t _p) const noexcept {
    return items_at_ + begin_[_p];
  }
  const Item* end(std::size_t _p) const noexcept {
    return items_at_ + begin_[_p + 1];
  }

  /// Whether an item points into the texts given to spread() (a long
  /// text): if not, the texts need not outlive the spread.
  bool points_into_texts() const noexcept { return points_into_texts_; }

  /// Gives the items the keys from _first_key on (the keys of a batch whose
  /// place among all items is known only once it is spread).
  void set_first_key(std::uint64_t _first_key) noexcept {
    first_key_ = _first_key;
  }

  /// The key of the item at place _item.
  std::uint64_t key(std::uint32_t _item) const noexcept {
    return keys_ != nullptr ? keys_[_item] : first_key_ + _item;
  }

 private:
  Scratch<Item> items_;
  Item* items_at_ = nullptr;
  bool points_into_texts_ = false;
  std::size_t begin_[kParts + 1] = {};
  std::uint64_t first_key_ = 0;
  const std::uint64_t* keys_ = nullptr;
};

/// Numbers texts in the order of the smallest key (see SpreadTexts) of the
/// items that hold them. Each part keeps its distinct texts and the key of
/// each one's first item; a lookup gives an item the place of its text in
/// its part (its provisional number), and once all batches are looked up,
/// finish() ranks the texts by their first keys. A part's batches must be
/// looked up one after the other in the order of their keys; different
/// parts may be looked up side by side, each batch by as many threads as
/// it has parts, with no wait between batches.
class FirstRowNumbering {
 public:
  static constexpr unsigned kPartBits = SpreadTexts::kPartBits;
  static constexpr std::size_t kParts = SpreadTexts::kParts;

  FirstRowNumbering() : parts_(kParts), firsts_(kParts) {}

  /// A batch and where its items' provisional numbers go.
  struct Lookup {
    const SpreadTexts* batch;
    std::int32_t* out;
  };

  /// Looks up part _p's items of a batch: out[item] becomes the item's
  /// provisional number (see code()).
  void look_up(const SpreadTexts& _batch, std::size_t _p, std::int32_t* _out) {
    const Lookup lookup{&_batch, _out};
    look_up(&lookup, &lookup + 1, _p);
  }

  /// Looks up part _p's items of the batches [_begin, _end), in this order.
  /// The lookups read the index, the texts' starts and the texts where the
  /// lookups before left them (far apart): each of the three is fetched
  /// ahead, in three steps, also across batches, so that the lookups wait
  /// for memory side by side.
  void look_up(const Lookup* _begin, const Lookup* _end, std::size_t _p) {
    auto& set = parts_[_p];
    auto& firsts = firsts_[_p];
    std::size_t count = 0;
    for (auto l = _begin; l != _end; ++l)
      count +=
          static_cast<std::size_t>(l->batch->end(_p) - l->batch->begin(_p));
    if (count == 0) return;
    if (set.worth_warming(count)) set.warm();
    // The items of all batches one after the other, each with the place
    // of its number.
    struct Entry {
      const SpreadTexts::Item* item;
      std::int32_t* out;
      std::uint64_t key;
    };
    thread_local std::vector<Entry> entries;
    entries.clear();
    entries.reserve(count);
    for (auto l = _begin; l != _end; ++l) {
      for (auto it = l->batch->begin(_p); it != l->batch->end(_p); ++it)
        entries.push_back(
            Entry{it, l->out + it->item(), l->batch->key(it->item())});
    }
    constexpr std::size_t kAhead = 6;
    const std::size_t n = entries.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k + 3 * kAhead < n) {
        const auto* ahead = entries[k + 3 * kAhead].item;
        set.prefetch(ahead->hash);
        if (!ahead->is_short()) __builtin_prefetch(ahead->data());
      }
      if (k + 2 * kAhead < n) {
        set.prefetch_held(entries[k + 2 * kAhead].item->hash, false);
        __builtin_prefetch(entries[k + 2 * kAhead].out, 1);
      }
      if (k + kAhead < n)
        set.prefetch_held(entries[k + kAhead].item->hash, true);
      const Entry& e = entries[k];
      const auto found = e.item->is_short()
                             ? set.find_or_add_short(
                                   e.item->head, e.item->length(), e.item->hash)
                             : set.find_or_add(e.item->text(), e.item->hash);
      if (found.added) {
        if (found.local >= (std::uint32_t(1) << (31 - kPartBits))) {
          throw std::length_error(
              "Too many distinct texts in one part of a numbering.");
        }
        firsts.push_back(e.key);
      }
      *e.out = static_cast<std::int32_t>((found.local << kPartBits) | _p);
    }
    // A large load's room is not kept by the thread.
    if (entries.capacity() > (std::size_t(1) << 16))
      std::vector<Entry>().swap(entries);
  }

  /// Ranks the texts by their first keys, all below _keys, on the worker
  /// pool; the lookup tables are freed. Afterwards only size(), texts(),
  /// take_storage(), set_codes() and code() may be asked for.
  void finish(std::uint64_t _keys) {
    size_ = 0;
    for (const auto& f : firsts_) size_ += f.size();
    if (size_ > std::size_t(0x7fffffff)) {
      throw std::length_error("Too many distinct texts in a numbering.");
    }
    run(kParts, [&](std::size_t _p) { parts_[_p].drop_index(); });
    if (size_ == 0) return;
    // A bit per key where a text first appears; a text's number is the
    // count of bits before its own.
    const std::size_t words = static_cast<std::size_t>((_keys + 63) / 64);
    const auto bits = std::make_unique<std::uint64_t[]>(words);
    const std::size_t blocks =
        std::min<std::size_t>(std::max<std::size_t>(1, words / 4096),
                              4 * multithreading::WorkerPool::max_threads());
    const auto block = [words, blocks](std::size_t _b) {
      return words * _b / blocks;
    };
    // Each block of words sets its bits from the first keys of every part
    // in its range (a part's first keys grow, as its texts were added), so
    // that no two threads write the same word; then it counts them. Before
    // every word go the bits of all words before it.
    std::vector<std::uint32_t> in_blocks(blocks + 1, 0);
    run(blocks, [&](std::size_t _b) {
      const std::uint64_t from = std::uint64_t(block(_b)) * 64;
      const std::uint64_t to = std::uint64_t(block(_b + 1)) * 64;
      for (const auto& firsts : firsts_) {
        for (auto it = std::lower_bound(firsts.begin(), firsts.end(), from);
             it != firsts.end() && *it < to; ++it)
          bits[*it / 64] |= std::uint64_t(1) << (*it % 64);
      }
      std::uint32_t count = 0;
      for (auto w = block(_b); w < block(_b + 1); ++w)
        count += static_cast<std::uint32_t>(std::popcount(bits[w]));
      in_blocks[_b + 1] = count;
    });
    for (std::size_t b = 0; b < blocks; ++b) in_blocks[b + 1] += in_blocks[b];
    const auto before = std::make_unique_for_overwrite<std::uint32_t[]>(words);
    run(blocks, [&](std::size_t _b) {
      std::uint32_t count = in_blocks[_b];
      for (auto w = block(_b); w < block(_b + 1); ++w) {
        before[w] = count;
        count += static_cast<std::uint32_t>(std::popcount(bits[w]));
      }
    });
    // Each text's number, in room of its size (the first keys are freed).
    run(kParts, [&](std::size_t _p) {
      auto& numbers = codes_[_p];
      numbers.resize(firsts_[_p].size());
      for (std::size_t k = 0; k < numbers.size(); ++k) {
        const auto key = firsts_[_p][k];
        const auto w = static_cast<std::size_t>(key / 64);
        const std::uint64_t below =
            bits[w] & ((std::uint64_t(1) << (key % 64)) - 1);
        numbers[k] = static_cast<std::int32_t>(
            before[w] + static_cast<std::uint32_t>(std::popcount(below)));
      }
      std::vector<std::uint64_t>().swap(firsts_[_p]);
    });
  }

  /// The count of distinct texts (after finish()).
  std::size_t size() const noexcept { return size_; }

  /// The distinct texts in the order of their numbers (after finish());
  /// they point into this numbering.
  std::vector<std::string_view> texts() const {
    std::vector<std::string_view> result;
    multithreading::grow_prefaulted(&result, size_);
    const auto fill = [&](std::size_t _p) {
      const auto& numbers = codes_[_p];
      for (std::size_t k = 0; k < numbers.size(); ++k)
        result[static_cast<std::size_t>(numbers[k])] =
            parts_[_p].text(static_cast<std::uint32_t>(k));
    };
    run(kParts, fill);
    return result;
  }

  /// The distinct texts part by part with their numbers (after finish(),
  /// before set_codes()): a part's texts lie one after the other, and the
  /// top bits of their hashes are those of the part. They point into this
  /// numbering, or into the memory that take_storage() hands over.
  class PartTexts final : public NumberedGroups {
   public:
    explicit PartTexts(const FirstRowNumbering& _numbering) {
      for (std::size_t p = 0; p < kParts; ++p) {
        chars_[p] = _numbering.parts_[p].chars();
        starts_[p] = _numbering.parts_[p].starts();
        numbers_[p] = _numbering.codes_[p].data();
        sizes_[p] = _numbering.codes_[p].size();
      }
    }
    std::size_t groups() const override { return kParts; }
    std::size_t size(std::size_t _g) const override { return sizes_[_g]; }
    std::string_view text(std::size_t _g, std::size_t _k) const override {
      const std::uint32_t begin = starts_[_g][_k];
      return std::string_view(chars_[_g] + begin, starts_[_g][_k + 1] - begin);
    }
    std::uint32_t number(std::size_t _g, std::size_t _k) const override {
      return static_cast<std::uint32_t>(numbers_[_g][_k]);
    }

   private:
    const char* chars_[kParts];
    const std::uint32_t* starts_[kParts];
    const std::int32_t* numbers_[kParts];
    std::size_t sizes_[kParts];
  };

  /// The memory that the texts lie in, handed over (after texts() or
  /// PartTexts).
  std::vector<InMemoryEncoding::Chars> take_storage() {
    return take_parts_bytes(&parts_);
  }

  /// Gives every text the code _code_of[its number] (after finish()).
  void set_codes(const std::vector<std::int32_t>& _code_of) {
    run(kParts, [&](std::size_t _p) {
      for (auto& number : codes_[_p])
        number = _code_of[static_cast<std::size_t>(number)];
    });
  }

  /// The code (after set_codes()) of the text of a provisional number.
  std::int32_t code(std::int32_t _provisional) const noexcept {
    const auto v = static_cast<std::uint32_t>(_provisional);
    return codes_[v & (kParts - 1)][v >> kPartBits];
  }

 private:
  /// Runs the tasks on the worker pool, or on this thread when the texts
  /// are few (waking the pool's threads would cost more).
  template <class Task>
  void run(std::size_t _n, const Task& _task) const {
    if (size_ < (std::size_t(1) << 15)) {
      for (std::size_t i = 0; i < _n; ++i) _task(i);
    } else {
      multithreading::WorkerPool::instance().run(_n, _task);
    }
  }

  std::vector<TextSet> parts_;
  /// Per part, the first key of each text (until finish()).
  std::vector<std::vector<std::uint64_t>> firsts_;
  /// Per part, the number of each text (after finish()), then its code
  /// (after set_codes()).
  std::vector<std::vector<std::int32_t>> codes_ =
      std::vector<std::vector<std::int32_t>>(kParts);
  std::size_t size_ = 0;
};

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_FIRSTROWNUMBERING_HPP_
