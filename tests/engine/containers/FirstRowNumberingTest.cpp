// The items of a batch hold their texts, hashes and rows part by part.
// Texts numbered by the row where each first appears, looked up batch by
// batch and part by part in any interleaving that keeps each part's batches
// in order, get the numbers of coding the rows one by one, on 1 and 16
// threads, with plain batches and batches of distinct entries (as a
// dictionary-encoded chunk gives them); the texts handed part by part to
// an encoding get the codes of coding them one by one.

#include "engine/containers/FirstRowNumbering.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/containers/EncodeTexts.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/containers/TextHash.hpp"
#include "multithreading/WorkerPool.hpp"
#include "support/AwkwardTexts.hpp"
#include "support/ThreadLimit.hpp"

namespace {

using engine::containers::Encoding;
using engine::containers::FirstRowNumbering;
using engine::containers::SpreadTexts;

using kelto::test::ThreadLimit;

/// Rows of texts with nulls, zero bytes, texts of 0 to 3 bytes, texts that
/// share their first 16 bytes and texts of 16 and 17 bytes.
std::vector<std::optional<std::string>> rows_of_texts(std::size_t _n) {
  return kelto::test::awkward_texts({.rows_ = _n,
                                     .values_ = _n / 3 + 1,
                                     .seed_ = 17,
                                     .null_every_ = 101,
                                     .kinds_ = 6});
}

/// One batch of rows: its items are its rows, or (with entries) the
/// distinct texts of its rows in the order of their first rows, keyed by
/// those rows.
struct Batch {
  std::size_t begin = 0;
  std::size_t rows = 0;
  bool entries = false;
  std::vector<std::optional<std::string_view>> items;
  std::vector<std::uint64_t> keys;
  std::vector<std::int32_t> item_of_row;
  std::vector<std::int32_t> numbers;
  std::unique_ptr<SpreadTexts> spread = std::make_unique<SpreadTexts>();
};

TEST(SpreadTexts, ItemsHoldEveryTextOfItsPart) {
  // Texts of every length from 0 to 40 bytes (a short text's length is
  // where its padding begins, a long one's is kept), bytes of every value
  // (high bits set in the last one), with and without zero bytes that cut
  // a text, and nulls:
  // every item gives back its row's text cut at its first zero byte, lies
  // in the part of its hash's top bits and keeps the hash's low half, and
  // every row but the nulls has one item.
  struct Case {
    const char* name;
    std::size_t max_length;
    bool zero_bytes;
    bool long_texts;
  };
  const std::vector<Case> cases = {
      {"short", 16, true, false},
      {"short and long", 40, true, true},
      {"short and long without zero bytes", 40, false, true}};
  for (const auto& c : cases) {
    std::vector<std::optional<std::string>> rows;
    for (std::size_t n = 0; n <= c.max_length; ++n) {
      for (unsigned last : {1u, 0x7fu, 0x80u, 0xffu}) {
        std::string t(n, 'a');
        for (std::size_t j = 0; j < n; ++j)
          t[j] = static_cast<char>(1 + (j * 37 + n) % 255);
        if (n > 0) t[n - 1] = static_cast<char>(last);
        rows.push_back(t);
        if (c.zero_bytes && n > 1) {
          t[n / 2] = '\0';
          rows.push_back(t);
        }
      }
      rows.push_back(std::nullopt);
    }
    std::vector<std::int32_t> out(rows.size(), -7);
    SpreadTexts spread;
    spread.spread(
        rows.size(),
        [&](std::size_t _i) {
          return rows[_i] ? std::optional<std::string_view>(*rows[_i])
                          : std::optional<std::string_view>();
        },
        out.data(), 0);
    std::vector<int> seen(rows.size(), 0);
    for (std::size_t p = 0; p < SpreadTexts::kParts; ++p) {
      for (auto it = spread.begin(p); it != spread.end(p); ++it) {
        const std::size_t i = it->item();
        ASSERT_LT(i, rows.size()) << c.name;
        ASSERT_TRUE(rows[i].has_value()) << c.name << ", row " << i;
        const std::string_view whole(*rows[i]);
        const auto text = whole.substr(0, whole.find('\0'));
        EXPECT_EQ(it->text(), text) << c.name << ", row " << i;
        EXPECT_EQ(it->is_short(), text.size() <= SpreadTexts::Item::kInline)
            << c.name << ", row " << i;
        const auto h = engine::containers::text_hash(text);
        EXPECT_EQ(it->hash, static_cast<std::uint32_t>(h))
            << c.name << ", row " << i;
        EXPECT_EQ(h >> (64 - SpreadTexts::kPartBits), p)
            << c.name << ", row " << i;
        ++seen[i];
      }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(seen[i], rows[i] ? 1 : 0) << c.name << ", row " << i;
      if (!rows[i]) {
        EXPECT_EQ(out[i], -1) << c.name << ", row " << i;
      }
    }
    EXPECT_EQ(spread.points_into_texts(), c.long_texts) << c.name;
  }
}

TEST(FirstRowNumbering, AnyOrderOfPartsNumbersLikeOneByOne) {
  constexpr std::size_t n = 200000;
  const auto texts = rows_of_texts(n);
  Encoding one;
  std::vector<std::int32_t> expected(n);
  for (std::size_t i = 0; i < n; ++i)
    expected[i] = texts[i] ? one[*texts[i]] : -1;

  const std::vector<std::size_t> lengths = {1, 4095, 70000, 3, 60000, 65901};
  for (const std::size_t threads : {1, 16}) {
    ThreadLimit limit(threads);
    for (const bool pool : {false, true}) {
      std::vector<Batch> batches(lengths.size());
      std::size_t begin = 0;
      for (std::size_t b = 0; b < batches.size(); ++b) {
        auto& batch = batches[b];
        batch.begin = begin;
        batch.rows = lengths[b];
        batch.entries = b % 2 == 1;
        std::unordered_map<std::string, std::int32_t> entry;
        for (std::size_t r = 0; r < batch.rows; ++r) {
          const auto& t = texts[begin + r];
          const auto text = t ? std::optional<std::string_view>(*t)
                              : std::optional<std::string_view>();
          if (!batch.entries) {
            batch.items.push_back(text);
            continue;
          }
          const std::string key = t ? "+" + *t : "-";
          const auto [it, added] =
              entry.emplace(key, static_cast<std::int32_t>(batch.items.size()));
          if (added) {
            batch.items.push_back(text);
            batch.keys.push_back(begin + r);
          }
          batch.item_of_row.push_back(it->second);
        }
        batch.numbers.assign(batch.items.size(), -7);
        batch.spread->spread(
            batch.items.size(),
            [&batch](std::size_t _i) { return batch.items[_i]; },
            batch.numbers.data(), begin,
            batch.entries ? batch.keys.data() : nullptr);
        begin += batch.rows;
      }
      ASSERT_EQ(begin, n);

      FirstRowNumbering numbering;
      if (pool) {
        // Every part on a task of its own, its batches in order.
        multithreading::WorkerPool::instance().run(
            FirstRowNumbering::kParts, [&](std::size_t _p) {
              for (auto& batch : batches)
                numbering.look_up(*batch.spread, _p, batch.numbers.data());
            });
      } else {
        // The parts at random, each one's batches in order.
        std::mt19937 rng(3);
        std::vector<std::size_t> next(FirstRowNumbering::kParts, 0);
        std::size_t left = FirstRowNumbering::kParts * batches.size();
        while (left > 0) {
          const auto p = rng() % FirstRowNumbering::kParts;
          if (next[p] == batches.size()) continue;
          auto& batch = batches[next[p]++];
          numbering.look_up(*batch.spread, p, batch.numbers.data());
          --left;
        }
      }
      numbering.finish(n);
      ASSERT_EQ(numbering.size(), one.size());
      const auto distinct = numbering.texts();
      for (std::size_t k = 0; k < distinct.size(); ++k) {
        ASSERT_EQ(distinct[k], one[static_cast<Encoding::Int>(k)].view()) << k;
      }
      // Codes that are the numbers shifted, as an encoding that knows a
      // few texts gives them.
      std::vector<std::int32_t> code_of(numbering.size());
      for (std::size_t k = 0; k < code_of.size(); ++k)
        code_of[k] = static_cast<std::int32_t>(k) + 5;
      numbering.set_codes(code_of);
      std::vector<std::int32_t> got(n);
      for (const auto& batch : batches) {
        for (std::size_t r = 0; r < batch.rows; ++r) {
          const auto item = batch.entries
                                ? static_cast<std::size_t>(batch.item_of_row[r])
                                : r;
          const auto v = batch.numbers[item];
          got[batch.begin + r] = v < 0 ? -1 : numbering.code(v) - 5;
        }
      }
      EXPECT_EQ(got, expected) << threads << " threads, pool " << pool;
    }
  }
}

/// What an encoding knows before a numbering's texts are coded by it.
struct Known {
  std::string name;
  /// Every row whose text it knows (0: none).
  std::size_t every;
  /// Whether it is a local encoding over a global one that knows the
  /// texts (else it knows them itself).
  bool parent;
};

TEST(FirstRowNumbering, PartTextsCodedByAnEncodingLikeOneByOne) {
  // The texts of a numbering handed part by part to an encoding that knows
  // none, a few, most of them (its new texts then copied instead of taken
  // over), or whose parent knows some: the rows' codes and the encoding's
  // texts are those of coding the rows one by one, also after the numbering
  // is gone. Few texts take the way of texts in the order of their numbers.
  const std::vector<Known> knowns = {{"none", 0, false},
                                     {"a few", 97, false},
                                     {"most", 1, false},
                                     {"a parent's", 5, true}};
  for (const std::size_t n : {std::size_t(300), std::size_t(200000)}) {
    const auto texts = rows_of_texts(n);
    for (const auto& known : knowns) {
      for (const std::size_t threads : {1, 16}) {
        ThreadLimit limit(threads);
        // The same texts known by both, in the same order.
        const auto make = [&]() {
          auto global = std::make_shared<Encoding>();
          for (const char* s : {"t1", "a text that no row holds", ""})
            (*global)[std::string(s)];
          for (std::size_t i = 0; known.every > 0 && i < n; i += known.every) {
            // "most": the texts of every row but every fourth one.
            if (known.every == 1 && i % 4 == 0) continue;
            if (texts[i]) (*global)[*texts[i]];
          }
          return known.parent ? std::make_shared<Encoding>(nullptr, global)
                              : global;
        };
        const auto one = make();
        const auto got = make();
        std::vector<std::int32_t> expected(n);
        for (std::size_t i = 0; i < n; ++i)
          expected[i] = texts[i] ? (*one)[*texts[i]] : -1;

        std::vector<std::int32_t> numbers(n, -7);
        SpreadTexts spread;
        spread.spread(
            n,
            [&](std::size_t _i) {
              return texts[_i] ? std::optional<std::string_view>(*texts[_i])
                               : std::optional<std::string_view>();
            },
            numbers.data(), 0);
        auto numbering = std::make_unique<FirstRowNumbering>();
        multithreading::WorkerPool::instance().run(
            FirstRowNumbering::kParts, [&](std::size_t _p) {
              numbering->look_up(spread, _p, numbers.data());
            });
        numbering->finish(n);
        const FirstRowNumbering::PartTexts parts(*numbering);
        auto storage = numbering->take_storage();
        std::vector<std::int32_t> code_of(numbering->size());
        engine::containers::code_numbered_texts(
            parts, code_of.size(), got.get(), code_of.data(), &storage);
        numbering->set_codes(code_of);
        std::vector<std::int32_t> codes(n);
        for (std::size_t i = 0; i < n; ++i)
          codes[i] = numbers[i] < 0 ? -1 : numbering->code(numbers[i]);
        numbering.reset();
        const std::string what = std::to_string(n) + " rows, knows " +
                                 known.name + ", " + std::to_string(threads) +
                                 " threads";
        EXPECT_EQ(codes, expected) << what;
        ASSERT_EQ(got->size(), one->size()) << what;
        EXPECT_EQ(got->to_vector(), one->to_vector()) << what;
        // Every text is found where coding one by one put it.
        for (std::size_t i = 0; i < n; i += 7) {
          if (!texts[i]) continue;
          ASSERT_EQ((*got)[std::string_view(*texts[i])], expected[i]) << what;
        }
      }
    }
  }
}

}  // namespace
