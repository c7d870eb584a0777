// Tests of src/strings/String.hpp: default is null and reads as NULL; empty
// std::string is not null; parse null.

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "strings/String.hpp"

namespace {

using strings::String;

// The tests fix how String treats null: it is a state of its own for is_null(), but it compares
// and hashes like empty text. A default String has no buffer, so c_str() gives nullptr while str()
// gives the word "NULL"; code that prints must choose between them with care.
TEST(String, DefaultIsNullAndReadsAsNULL) {
  const String s;
  EXPECT_TRUE(s.is_null());
  EXPECT_EQ(s.c_str(), nullptr);
  EXPECT_EQ(s.str(), "NULL");
  EXPECT_EQ(s.size(), 0u);
}

TEST(String, EmptyStdStringIsNotNull) {
  const String s(std::string(""));
  EXPECT_FALSE(s.is_null());
  EXPECT_EQ(s.str(), "");
}

TEST(String, ParseNull) {
  // The list is exact about letter case: "nan" and "NaN" are null, but "NAN" and "null" are
  // ordinary text. A single space is not trimmed to an empty text.
  for (const char* text : {"", "nan", "NaN", "NA", "NULL", "none", "None"}) {
    EXPECT_TRUE(String::parse_null(text).is_null()) << text;
  }
  for (const char* text : {"null", "NAN", "N/A", " ", "0", "x"}) {
    const auto s = String::parse_null(text);
    EXPECT_FALSE(s.is_null()) << text;
    EXPECT_EQ(s.str(), text);
  }
}

TEST(String, NullComparesAsEmptyText) {
  const String null;
  const String empty(std::string(""));
  EXPECT_EQ(null, empty);
  EXPECT_FALSE(null < empty);
  EXPECT_LT(null, String("a"));
  // Equal strings must have equal hashes, or a hash set could hold both null and empty.
  EXPECT_EQ(strings::StringHasher()(null), strings::StringHasher()(empty));
  EXPECT_TRUE(std::equal_to<String>()(null, empty));
  EXPECT_TRUE(std::less<String>()(String("a"), String("b")));
}

TEST(String, CopyIsDeep) {
  String a("abc");
  const String b = a;
  // Different addresses show that the copy has its own buffer, so assigning to a below cannot
  // change b.
  EXPECT_NE(a.c_str(), b.c_str());
  a = String("x");
  EXPECT_EQ(b.str(), "abc");
  const String null;
  const String c = null;
  EXPECT_TRUE(c.is_null());
  String d("y");
  d = null;
  EXPECT_TRUE(d.is_null());
}

TEST(String, EmbeddedZeroCutsText) {
  // The length 5 is needed to get the zero byte and "cd" into raw; without it the constructor
  // would stop at "ab".
  const std::string raw("ab\0cd", 5);
  const String s(raw);
  EXPECT_EQ(s.str(), "ab");
  EXPECT_EQ(s, String("ab"));
  EXPECT_EQ(strings::StringHasher()(s), strings::StringHasher()(String("ab")));
  const String copy = s;
  EXPECT_EQ(copy.size(), 2u);
}

TEST(String, WorksAsHashKey) {
  std::unordered_set<String, strings::StringHasher> set;
  set.insert(String("a"));
  set.insert(String("a"));
  set.insert(String());
  set.insert(String(std::string("")));
  // The two "a" collapse into one entry, and null and empty text into the other.
  EXPECT_EQ(set.size(), 2u);
}

TEST(String, KeepsUtf8Bytes) {
  // The literal is split before the "e" because it is a hex digit and would otherwise be read as
  // part of the escape \x9f.
  const std::string text =
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x82\xac";
  EXPECT_EQ(String(text).str(), text);
}

}  // namespace
