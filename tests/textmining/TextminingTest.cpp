// Tests of text mining: splits at every separator byte; words of one text;
// document frequencies choose the vocabulary.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helpers/Column.hpp"
#include "textmining/RowIndex.hpp"
#include "textmining/WordSplitter.hpp"
#include "textmining/Vocabulary.hpp"
#include "textmining/WordIndex.hpp"

namespace {

using textmining::Vocabulary;
using Words = std::vector<std::string>;

// Copies the texts into a shared vector, so a braced list that dies at the end of the call can be
// passed in.
helpers::Column<strings::String> text_column(
    const std::vector<strings::String>& _texts) {
  return helpers::Column<strings::String>(
      std::make_shared<const std::vector<strings::String>>(_texts), "text");
}

// Keeps the stored order, so comparing the result checks the order of the vocabulary as well as
// its members.
std::vector<std::string> as_std(const textmining::VocabForDf& _vocab) {
  std::vector<std::string> out;
  for (const auto& w : *_vocab) {
    out.push_back(w.str());
  }
  return out;
}

TEST(WordSplitterTest, SplitsAtEverySeparatorByte) {
  // A text with n separators gives n + 1 pieces, empty ones included: "" gives one, "a,,b" three.
  EXPECT_EQ(textmining::WordSplitter::split(""), Words{""});
  EXPECT_EQ(textmining::WordSplitter::split("a,"), (Words{"a", ""}));
  EXPECT_EQ(textmining::WordSplitter::split("a,,b"), (Words{"a", "", "b"}));
  const std::string separators = " !\"%'(),-.;?[]{|}\t\n\v\f\r";
  // Guards the escaped literal: a character lost from it would silently shrink the loop below.
  EXPECT_EQ(separators.size(), 22u);
  for (const char c : separators) {
    EXPECT_EQ(textmining::WordSplitter::split(std::string("x") + c + "y"),
              (Words{"x", "y"}))
        << static_cast<int>(c);
  }
  // None of these bytes separates, so the text stays in one piece.
  for (const char c : std::string(":/\\_0#&*+<=>@^`~$")) {
    EXPECT_EQ(
        textmining::WordSplitter::split(std::string("x") + c + "y").size(), 1u)
        << c;
  }
}

TEST(VocabularyTest, WordsOfOneText) {
  EXPECT_TRUE(Vocabulary::split_text_field(strings::String("")).empty());
  // Five separators split into six empty pieces, and none of them counts as a word.
  EXPECT_TRUE(Vocabulary::split_text_field(strings::String(" ,; ,")).empty());
  EXPECT_EQ(Vocabulary::split_text_field(strings::String("Hello World")),
            Vocabulary::split_text_field(strings::String("hello, world!")));
  EXPECT_EQ(Vocabulary::split_text_field(strings::String("Hello World")),
            (Words{"hello", "world"}));
  // Accented letters stay as they are.
  EXPECT_EQ(Vocabulary::split_text_field(strings::String("\xC3\x89t\xC3\xA9")),
            (Words{"\xC3\x89t\xC3\xA9"}));
  // Words keep the order of the text. The apostrophe cuts "don't" in two, and the empty piece
  // after "50%" is dropped.
  EXPECT_EQ(
      Vocabulary::split_text_field(
          strings::String("well-known 50% don't a/b 12:30 snake_case")),
      (Words{"well", "known", "50", "don", "t", "a/b", "12:30", "snake_case"}));
  // A null gives the upper-case word, which no real text can give because words are lowered: the
  // text "NULL" becomes "null".
  EXPECT_EQ(Vocabulary::split_text_field(strings::String()), Words{"NULL"});
  EXPECT_EQ(Vocabulary::split_text_field(strings::String("NULL")),
            Words{"null"});
  // The set drops the second "b", so a word repeated within one text is there once.
  EXPECT_EQ(Vocabulary::process_text_field(strings::String("b a b")),
            (std::set<std::string>{"a", "b"}));
}

TEST(VocabularyTest, DocumentFrequenciesChooseTheVocabulary) {
  // Frequencies: a 5, b 4, c 3, d 1. "a a" counts once.
  const auto col = text_column(
      {"a a b c", "a b c", "a b c d", "a b", "a", strings::String("")});
  const auto df = Vocabulary::make_map(col);
  EXPECT_EQ(df.at(strings::String("a")), 5u);
  EXPECT_EQ(df.at(strings::String("d")), 1u);
  // The empty text reads as null: the word "NULL".
  EXPECT_EQ(df.at(strings::String("NULL")), 1u);

  const auto ranked = Vocabulary::count_df(col);
  EXPECT_EQ(ranked.front().first, strings::String("a"));

  // The first argument is the lowest document frequency kept, the second the largest size, with 0
  // for no limit. The result is sorted by bytes, so "NULL" precedes the lower-case words.
  EXPECT_EQ(as_std(Vocabulary::generate(0, 0, col)),
            (Words{"NULL", "a", "b", "c", "d"}));
  // The limit keeps the most frequent words, a (5) and b (4); cutting the sorted list instead
  // would have kept "NULL".
  EXPECT_EQ(as_std(Vocabulary::generate(1, 2, col)), (Words{"a", "b"}));
  EXPECT_EQ(as_std(Vocabulary::generate(4, 0, col)), (Words{"a", "b"}));
  EXPECT_EQ(as_std(Vocabulary::generate(2, 10, col)), (Words{"a", "b", "c"}));
  // Without rows there is not even the word "NULL".
  EXPECT_TRUE(Vocabulary::generate(1, 0, text_column({}))->empty());
}

TEST(WordIndexTest, RowsToWordsAndBack) {
  const auto col = text_column(
      {"The cat", "the dog the end", strings::String(), "", "bird", "cat"});
  // A word's number is its position here: NULL 0, cat 1, dog 2, the 3.
  const auto vocab = std::make_shared<const std::vector<strings::String>>(
      std::vector<strings::String>{"NULL", "cat", "dog", "the"});
  const textmining::WordIndex wi(col, vocab);
  EXPECT_EQ(wi.nrows(), 6u);
  // Null and empty text both give "NULL"; "bird" and "end" are not in the
  // vocabulary; "the" is listed once.
  EXPECT_EQ(wi.indptr(), (std::vector<size_t>{0, 2, 4, 5, 6, 6, 7}));
  // Row r owns the entries from indptr[r] up to, but not including, indptr[r + 1], in ascending
  // word number: "The cat" gives 1, 3, and "bird" an empty range.
  EXPECT_EQ(wi.words(), (std::vector<std::int32_t>{1, 3, 2, 3, 0, 0, 1}));
  // Equal pointers show that the vocabulary is shared, not copied.
  EXPECT_EQ(wi.vocabulary().get(), vocab.get());

  const textmining::RowIndex ri(wi);
  EXPECT_EQ(ri.size(), 4u);
  EXPECT_EQ(ri.indptr(), (std::vector<size_t>{0, 2, 4, 5, 7}));
  // The same layout with the roles swapped: word 1, "cat", owns entries 2 and 3, which are rows 0
  // and 5.
  EXPECT_EQ(ri.rownums(), (std::vector<size_t>{2, 3, 0, 5, 1, 0, 1}));
  EXPECT_EQ(ri.rownums().size(), wi.words().size());
  EXPECT_EQ(ri.vocabulary().get(), vocab.get());
  // Transposing the row index gives back the word index.
  std::vector<std::vector<std::int32_t>> back(wi.nrows());
  // Visiting the words in ascending order fills each row in ascending order too, as the comparison
  // below needs.
  for (size_t w = 0; w < ri.size(); ++w) {
    for (const auto r : ri.range(w)) {
      back[r].push_back(static_cast<std::int32_t>(w));
    }
  }
  for (size_t r = 0; r < wi.nrows(); ++r) {
    const auto range = wi.range(r);
    EXPECT_EQ(back[r], std::vector<std::int32_t>(range.begin(), range.end()));
  }
}

TEST(WordIndexTest, EmptyVocabularyAndEmptyColumn) {
  const auto empty_vocab =
      std::make_shared<const std::vector<strings::String>>();
  const textmining::WordIndex wi(text_column({"a", "b"}), empty_vocab);
  // Rows without known words still get their offsets: two rows, three zeros.
  EXPECT_EQ(wi.indptr(), (std::vector<size_t>{0, 0, 0}));
  EXPECT_TRUE(wi.words().empty());
  const textmining::RowIndex ri(wi);
  EXPECT_EQ(ri.indptr(), std::vector<size_t>{0});
  EXPECT_TRUE(ri.rownums().empty());

  const auto vocab = std::make_shared<const std::vector<strings::String>>(
      std::vector<strings::String>{"a", "b"});
  const textmining::WordIndex none(text_column({}), vocab);
  EXPECT_EQ(none.indptr(), std::vector<size_t>{0});
  // The offsets follow the vocabulary, not the rows: two words give three zeros even without a
  // row.
  EXPECT_EQ(textmining::RowIndex(none).indptr(),
            (std::vector<size_t>{0, 0, 0}));
}

}  // namespace
