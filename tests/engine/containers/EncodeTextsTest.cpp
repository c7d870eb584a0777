// Texts coded together on the worker pool get the codes that coding them
// one by one gives: known texts their codes, new texts codes in the order
// of their first rows, on 1 and 16 threads, with few and many distinct
// texts; texts numbered in runs of rows get the numbers of one run, and
// texts coded in runs the codes of one by one.

#include "engine/containers/EncodeTexts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/containers/Encoding.hpp"
#include "multithreading/WorkerPool.hpp"
#include "support/AwkwardTexts.hpp"
#include "support/ThreadLimit.hpp"

namespace {

using engine::containers::Encoding;

using kelto::test::ThreadLimit;

/// A global encoding that knows some texts and a local one over it, as a
/// load uses them.
struct Encodings {
  Encodings() : global(std::make_shared<Encoding>()) {
    for (const auto* s : {"known-1", "v7", "known-2", ""}) {
      (*global)[std::string(s)];
    }
    local = std::make_shared<Encoding>(nullptr, global);
  }
  std::shared_ptr<Encoding> global;
  std::shared_ptr<Encoding> local;
};

struct Case {
  std::string name;
  std::size_t rows;
  /// The number of distinct texts drawn for row i.
  std::size_t (*distinct)(std::size_t i);
};

TEST(EncodeTexts, CodesAreThoseOfOneByOne) {
  const std::vector<Case> cases = {
      {"few", 200000, [](std::size_t) -> std::size_t { return 12; }},
      {"many", 200000, [](std::size_t) -> std::size_t { return 150000; }},
      {"few, then many", 300000,
       [](std::size_t i) -> std::size_t { return i < 200000 ? 5 : 100000; }},
      {"small", 1000, [](std::size_t) -> std::size_t { return 30; }},
  };
  for (const auto& c : cases) {
    std::mt19937 rng(3);
    std::vector<std::optional<std::string>> texts;
    for (std::size_t i = 0; i < c.rows; ++i) {
      const auto k = rng() % (c.distinct(i) + 1);
      if (k == 0) {
        texts.emplace_back(std::nullopt);
      } else if (k == 1) {
        // Texts end at a zero byte: "v7" and "v7\0x" are one text.
        texts.emplace_back(std::string("v7\0x", 4));
      } else {
        texts.emplace_back("v" + std::to_string(k));
      }
    }
    const auto text_of = [&](std::size_t i) -> std::optional<std::string_view> {
      if (!texts[i]) {
        return std::nullopt;
      }
      return std::string_view(*texts[i]);
    };

    Encodings expected;
    std::vector<std::int32_t> expected_codes(c.rows);
    for (std::size_t i = 0; i < c.rows; ++i) {
      expected_codes[i] =
          texts[i] ? (*expected.local)[std::string_view(texts[i]->c_str())]
                   : -1;
    }

    for (const std::size_t threads : {1, 16}) {
      ThreadLimit limit(threads);
      Encodings got;
      std::vector<std::int32_t> codes(c.rows, -7);
      engine::containers::encode_texts(c.rows, text_of, got.local.get(), -1,
                                       codes.data());
      EXPECT_TRUE(codes == expected_codes) << c.name << ", " << threads;
      EXPECT_EQ(got.local->to_vector(), expected.local->to_vector())
          << c.name << ", " << threads;
    }
  }
}

TEST(FirstSeenNumbering, RunsOfAnyLengthNumberLikeOneRun) {
  // Texts with nulls and a zero byte, many of them new in every run; the
  // rows split into runs at uneven places, numbered on 1 and 16 threads.
  // Some texts share their first 16 bytes, some are as long as that or one
  // byte longer, some have 0 to 3 bytes: the texts that a lookup compares
  // by their first bytes, by their hashes or in full.
  constexpr std::size_t n = 300000;
  auto texts = kelto::test::awkward_texts({.rows_ = n,
                                           .values_ = 120000,
                                           .seed_ = 11,
                                           .null_every_ = 97,
                                           .kinds_ = 7});
  texts[0] = "first";
  // The numbers of coding the rows one by one.
  std::vector<std::int32_t> expected(n);
  Encoding one;
  for (std::size_t i = 0; i < n; ++i)
    expected[i] = texts[i] ? one[*texts[i]] : -1;
  const std::vector<std::vector<std::size_t>> splits = {
      {n}, {1, 65535, 65536, n - 131072}, {100000, 100000, 100000}};
  for (const std::size_t threads : {1, 16}) {
    ThreadLimit limit(threads);
    for (const auto& split : splits) {
      engine::containers::FirstSeenNumbering numbering;
      std::vector<std::int32_t> got(n);
      std::size_t begin = 0;
      for (const auto len : split) {
        numbering.add(
            len,
            [&](std::size_t i) -> std::optional<std::string_view> {
              const auto& t = texts[begin + i];
              if (!t) return std::nullopt;
              return std::string_view(*t);
            },
            got.data() + begin);
        begin += len;
      }
      ASSERT_EQ(begin, n);
      EXPECT_EQ(got, expected) << threads << " threads";
      const auto distinct = numbering.texts();
      ASSERT_EQ(distinct.size(), numbering.size());
      EXPECT_EQ(distinct[static_cast<std::size_t>(expected[0])], *texts[0]);
      for (std::size_t k = 0; k < distinct.size(); ++k) {
        ASSERT_EQ(distinct[k], one[static_cast<Encoding::Int>(k)].view()) << k;
      }
      EXPECT_EQ(numbering.size(),
                static_cast<std::size_t>(
                    *std::max_element(expected.begin(), expected.end()) + 1));
    }
  }
}

TEST(FirstSeenNumbering, EncodingTakesOverTheTextsOfTwoColumns) {
  // Two columns numbered by numberings of their own and coded one after the
  // other into the same encoding, which takes over a numbering's memory
  // when most of its texts are new: the second column shares a few texts
  // with the first (its memory taken over), a third repeats most of them
  // (its new texts copied). The codes and the encoding's texts are those of
  // coding the rows one by one, also after the numberings are gone.
  const std::vector<std::pair<std::size_t, std::size_t>> columns = {
      {0, 50000}, {49000, 99000}, {60000, 120000}};
  Encoding one;
  std::vector<std::vector<std::int32_t>> expected;
  const auto text = [](std::size_t _k) {
    return (_k % 3 == 0 ? "a long text shared by many of the rows " : "t") +
           std::to_string(_k);
  };
  for (const auto& [from, to] : columns) {
    expected.emplace_back();
    for (std::size_t k = from; k < to; ++k)
      expected.back().push_back(one[text(k * 7 % (to - from) + from)]);
  }
  for (const std::size_t threads : {1, 16}) {
    ThreadLimit limit(threads);
    Encoding got;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const auto [from, to] = columns[c];
      std::vector<std::string> rows;
      for (std::size_t k = from; k < to; ++k)
        rows.push_back(text(k * 7 % (to - from) + from));
      std::vector<std::int32_t> numbers(rows.size());
      auto numbering =
          std::make_unique<engine::containers::FirstSeenNumbering>();
      numbering->add(
          rows.size(),
          [&](std::size_t i) -> std::optional<std::string_view> {
            return std::string_view(rows[i]);
          },
          numbers.data());
      numbering->finish();
      const auto texts = numbering->texts();
      auto storage = numbering->take_storage();
      numbering.reset();
      std::vector<std::int32_t> code_of(texts.size());
      engine::containers::code_distinct_texts(texts, &got, code_of.data(),
                                              &storage);
      for (auto& n : numbers) n = code_of[static_cast<std::size_t>(n)];
      EXPECT_EQ(numbers, expected[c]) << "column " << c << ", " << threads;
    }
    EXPECT_EQ(got.to_vector(), one.to_vector()) << threads << " threads";
    EXPECT_EQ(got[std::string_view(text(49500))],
              one[std::string_view(text(49500))]);
  }
}

}  // namespace
