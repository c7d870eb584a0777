#ifndef ENGINE_CONTAINERS_ENCODETEXTS_HPP_
#define ENGINE_CONTAINERS_ENCODETEXTS_HPP_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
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
        for (const auto& text : locals[b]->own_strings()) {
          codes[b].push_back((*encoding)[text.view()]);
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

/// Numbers the texts of rows that arrive in consecutive runs (the row
/// groups of a file, say): a text's number is the count of distinct texts
/// that first appeared before it over all runs so far, so the numbers are
/// in the order of first appearance, however the rows were split into runs
/// and on however many threads. The texts are spread over partitions by
/// their hash, and the partitions keep their distinct texts from run to
/// run: each run looks up its texts side by side per partition, in tables
/// small enough to stay in the caches, and only the first appearances are
/// numbered on the calling thread, in row order.
class FirstSeenNumbering {
 public:
  FirstSeenNumbering()
      : num_parts_(std::min<std::size_t>(
            std::max<std::size_t>(multithreading::WorkerPool::max_threads() * 2,
                                  64),
            0xfffe)),
        numbers_(num_parts_) {
    for (std::size_t p = 0; p < num_parts_; ++p)
      parts_.push_back(std::make_unique<InMemoryEncoding>());
  }

  /// Numbers the n texts of the next run into out (-1 where text_of gives
  /// nothing). text_of(i) -> std::optional<std::string_view> is called
  /// from many threads at once.
  template <class TextOf>
  void add(const std::size_t n, const TextOf& text_of, std::int32_t* out) {
    if (n == 0) return;
    const auto cut = [](std::string_view s) {
      const auto pos = s.find('\0');
      return pos == std::string_view::npos ? s : s.substr(0, pos);
    };
    auto& pool = multithreading::WorkerPool::instance();
    constexpr std::uint16_t null_part = 0xffff;
    const std::size_t num_blocks = std::min<std::size_t>(
        std::max<std::size_t>(multithreading::WorkerPool::max_threads(), 1) * 4,
        n);
    const auto block = [n, num_blocks](std::size_t b) {
      return std::pair<std::size_t, std::size_t>(n * b / num_blocks,
                                                 n * (b + 1) / num_blocks);
    };

    std::vector<std::uint16_t> part(n);
    std::vector<std::vector<std::vector<std::uint32_t>>> rows(
        num_blocks, std::vector<std::vector<std::uint32_t>>(num_parts_));
    pool.run(num_blocks, [&](std::size_t b) {
      const auto [begin, end] = block(b);
      for (auto i = begin; i < end; ++i) {
        const auto text = text_of(i);
        if (!text) {
          part[i] = null_part;
          continue;
        }
        const auto h = static_cast<std::uint64_t>(
            std::hash<std::string_view>()(cut(*text)));
        const auto p =
            static_cast<std::uint16_t>(((h >> 32) * num_parts_) >> 32);
        part[i] = p;
        rows[b][p].push_back(static_cast<std::uint32_t>(i - begin));
      }
    });

    // Each partition looks up its rows in row order and marks the rows
    // where a text appears for the first time.
    std::vector<std::uint32_t> local(n);
    std::vector<std::uint8_t> first(n, 0);
    pool.run(num_parts_, [&](std::size_t p) {
      auto& distinct = *parts_[p];
      for (std::size_t b = 0; b < num_blocks; ++b) {
        const auto begin = block(b).first;
        for (const auto r : rows[b][p]) {
          const auto i = begin + r;
          const auto before = distinct.size();
          local[i] =
              static_cast<std::uint32_t>(distinct.string_to_int(*text_of(i)));
          if (distinct.size() != before) first[i] = 1;
        }
        rows[b][p] = std::vector<std::uint32_t>();
      }
    });

    for (std::size_t i = 0; i < n; ++i) {
      if (!first[i]) continue;
      auto& numbers = numbers_[part[i]];
      if (numbers.size() <= local[i]) numbers.resize(local[i] + 1);
      numbers[local[i]] = static_cast<std::int32_t>(where_.size());
      where_.emplace_back(part[i], local[i]);
    }

    pool.run(num_blocks, [&](std::size_t b) {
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
    return parts_[p]->own_strings()[k].view();
  }

 private:
  std::size_t num_parts_;
  std::vector<std::unique_ptr<InMemoryEncoding>> parts_;
  /// Per partition, the number of each of its texts.
  std::vector<std::vector<std::int32_t>> numbers_;
  /// Per number, the partition and the text's place in it.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> where_;
};

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_ENCODETEXTS_HPP_
