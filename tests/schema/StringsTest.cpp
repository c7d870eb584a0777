// Tests of strings: keeps empty pieces; replaces left to right without
// rescanning; produces on demand and checks bounds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "schema/StringIterator.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/SeparatorSplitter.hpp"

namespace {

using Pieces = std::vector<std::string>;

// These table-driven tests call the splitter and the replacer with edge cases and then check an
// iterator that fetches its elements through a function. For the splitter, n separators give n + 1
// pieces, so a separator at either end gives an empty piece and empty text gives one. Matches do
// not overlap: "aaa" split at "aa" leaves "" and "a". An empty separator returns the text whole.
TEST(SeparatorSplitterTest, KeepsEmptyPieces) {
  const std::vector<std::tuple<std::string, std::string, Pieces>> cases = {
      {"a,,b", ",", {"a", "", "b"}},
      {"a,", ",", {"a", ""}},
      {",a", ",", {"", "a"}},
      {"", ",", {""}},
      {"aaa", "aa", {"", "a"}},
      {"abc", ",", {"abc"}},
      {"x$SEPy$SEPz", "$SEP", {"x", "y", "z"}},
      {"abc", "", {"abc"}},
  };
  for (const auto& [text, sep, expected] : cases) {
    EXPECT_EQ(schema::SeparatorSplitter::split(text, sep), expected)
        << "text '" << text << "' sep '" << sep << "'";
  }
}

TEST(StringReplacerTest, ReplacesLeftToRightWithoutRescanning) {
  // In the first case the replacement contains the searched text, so rescanning would never end.
  // In the second, "aaaa" holds two separate matches of "aa", not three overlapping ones. An empty
  // search text changes nothing.
  const std::vector<
      std::tuple<std::string, std::string, std::string, std::string>>
      cases = {
          {"aaa", "a", "aa", "aaaaaa"},
          {"aaaa", "aa", "b", "bb"},
          {"abc", "", "x", "abc"},
          {"a.b.c", ".", "", "abc"},
          {"none here", "zz", "y", "none here"},
      };
  for (const auto& [text, from, to, expected] : cases) {
    EXPECT_EQ(schema::StringReplacer::replace_all(text, from, to), expected);
  }
}

TEST(StringIteratorTest, ProducesOnDemandAndChecksBounds) {
  const auto words = std::make_shared<std::vector<strings::String>>(
      std::vector<strings::String>{"a", "b", strings::String(), "d", "e"});
  int calls = 0;
  // The shared pointer is captured by value, so the words live as long as any copy of the
  // function, while the counter is captured by reference.
  const schema::StringIterator it(
      [words, &calls](size_t i) {
        ++calls;
        return words->at(i);
      },
      words->size());
  EXPECT_EQ(it.size(), 5u);
  EXPECT_EQ(it.at(4), strings::String("e"));
  EXPECT_TRUE(it.at(2).is_null());
  // Two elements were read, so two calls: neither building the iterator nor asking for its size
  // produces anything.
  EXPECT_EQ(calls, 2);
  try {
    it.at(5);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Index out of bounds. _i: 5, size_: 5");
  }
  // Copies share what the producer captured.
  const auto copy = it;
  EXPECT_EQ(copy.at(0), strings::String("a"));
}

}  // namespace
