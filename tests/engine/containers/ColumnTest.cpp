// Tests of src/engine/containers/Column.hpp: where checks mask length; where
// keeps flagged rows and metadata; where rejects unknown subroles.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/containers/TestUtils.hpp"

namespace {

using engine::containers::Column;
using kelto::test::make_column;
using kelto::test::make_strings;
using kelto::test::read_bytes;
using kelto::test::TempDir;

// Two flags for three rows must throw. FAIL() marks the test as failed if where returns normally.
TEST(Column, WhereChecksMaskLength) {
  const auto col = make_column<double>({1, 2, 3}, "x");
  try {
    col.where({true, false});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Size of keys must be identical to number of rows!");
  }
}

// A mask that keeps no row still gives a column with name, unit and subroles, so callers need no
// special case for an empty result.
TEST(Column, WhereKeepsFlaggedRowsAndMetadata) {
  auto col = make_column<double>({1, 2, 3}, "x", "m");
  col.set_subroles({"exclude imputation"});
  const auto none = col.where({false, false, false});
  EXPECT_EQ(none.nrows(), 0u);
  EXPECT_EQ(none.name(), "x");
  EXPECT_EQ(none.unit(), "m");
  EXPECT_EQ(none.subroles(), col.subroles());
  const auto some = col.where({true, false, true});
  ASSERT_EQ(some.nrows(), 2u);
  EXPECT_EQ(some[0], 1.0);
  EXPECT_EQ(some[1], 3.0);
}

// set_subroles takes the unknown name without complaint; the error comes only when where is
// called.
TEST(Column, WhereRejectsUnknownSubroles) {
  auto col = make_column<double>({1}, "x");
  col.set_subroles({"no such subrole"});
  EXPECT_THROW(col.where({true}), std::runtime_error);
}

// Key i names the source row for result row i. Keys {2, 0, 5} on {10, 11, 12} give 12, 10 and a
// null value, since row 5 does not exist. Null is NaN for doubles, -1 for 32-bit integers and a
// null string for text; nothing is thrown.
TEST(Column, SortByKeyFillsOutOfRangeWithTheNullValue) {
  const auto f = make_column<double>({10, 11, 12}, "f");
  const auto fs = f.sort_by_key({2, 0, 5});
  ASSERT_EQ(fs.nrows(), 3u);
  EXPECT_EQ(fs[0], 12.0);
  EXPECT_EQ(fs[1], 10.0);
  EXPECT_TRUE(std::isnan(fs[2]));

  const auto i = make_column<std::int32_t>({4, 5, 6}, "i");
  const auto is = i.sort_by_key({2, 0, 5});
  EXPECT_EQ(is[0], 6);
  EXPECT_EQ(is[1], 4);
  EXPECT_EQ(is[2], -1);

  const auto s = make_strings({"a", "b", "c"}, "s");
  const auto ss = s.sort_by_key({2, 0, 5});
  EXPECT_EQ(ss[0].str(), "c");
  EXPECT_EQ(ss[1].str(), "a");
  EXPECT_TRUE(ss[2].is_null());

  // With no keys there are no rows, but the metadata still comes along.
  auto named = make_column<double>({1}, "n", "u");
  named.set_subroles({"exclude mapping"});
  const auto empty = named.sort_by_key({});
  EXPECT_EQ(empty.nrows(), 0u);
  EXPECT_EQ(empty.name(), "n");
  EXPECT_EQ(empty.unit(), "u");
  EXPECT_EQ(empty.subroles(), named.subroles());
}

// A copy refers to the same values, so writing through it changes the source. A clone has its own
// values and keeps name and unit, but starts without subroles.
TEST(Column, CopySharesCloneDoesNot) {
  auto col = make_column<double>({1, 2}, "x", "u");
  col.set_subroles({"exclude mapping"});
  auto copy = col;
  EXPECT_EQ(copy.subroles(), col.subroles());
  copy[0] = 42.0;
  EXPECT_EQ(col[0], 42.0);

  auto clone = col.clone();
  EXPECT_EQ(clone.name(), "x");
  EXPECT_EQ(clone.unit(), "u");
  EXPECT_TRUE(clone.subroles().empty());
  clone[1] = -1.0;
  EXPECT_EQ(col[1], 2.0);
}

// Index 2 is the first one past two rows. The message carries the column's name so that a failure
// can be traced to its column.
TEST(Column, AtChecksBounds) {
  const auto col = make_column<double>({1, 2}, "age");
  EXPECT_EQ(col.at(1), 2.0);
  try {
    col.at(2);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Out-of-bounds access to column 'age'");
  }
}

// A String made from "" is a text of length zero, while a default String is null; storing them
// must not merge the two.
TEST(Column, InMemoryKeepsEmptyAndNullApart) {
  Column<strings::String> col;
  col.push_back(strings::String(std::string("")));
  col.push_back(strings::String());
  EXPECT_FALSE(col[0].is_null());
  EXPECT_TRUE(col[1].is_null());
}

// A null entry prints as "NULL", so str() alone cannot tell it from that very text; is_null can.
TEST(Column, StringIteration) {
  const auto col = make_strings({"a", nullptr, "c"}, "s");
  std::vector<std::string> seen;
  for (auto it = col.begin(); it != col.end(); ++it) {
    seen.push_back(it->str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "NULL", "c"}));
}

// Only the values of b are taken over; its name and unit are ignored.
TEST(Column, AppendAddsValuesKeepsMetadata) {
  auto a = make_column<std::int32_t>({1}, "a", "ua");
  const auto b = make_column<std::int32_t>({2, 3}, "b", "ub");
  a.append(b);
  ASSERT_EQ(a.nrows(), 3u);
  EXPECT_EQ(a[2], 3);
  EXPECT_EQ(a.name(), "a");
  EXPECT_EQ(a.unit(), "ua");
}

// The pointer is fetched before the write and still shows 5.0, so it refers to the live values and
// not to a snapshot.
TEST(Column, ConstDataPtrSharesStorage) {
  auto col = make_column<double>({1, 2}, "x");
  const auto ptr = std::get<0>(col.const_data_ptr());
  col[0] = 5.0;
  EXPECT_EQ((*ptr)[0], 5.0);
  EXPECT_EQ(ptr->data(), col.data());
}

// The file holds an 8-byte row count, the values, then name and unit, each behind an 8-byte
// length. Despite the method's name, the most significant byte comes first: 1.0 starts with 3F F0.
TEST(ColumnFile, BigEndianLayout) {
  TempDir dir;
  const auto path = dir.str() + "f";
  make_column<double>({1.0, 2.0}, "ab", "u").save_little_endian(path);
  const auto bytes = read_bytes(path);
  const std::vector<unsigned char> expected = {
      0,    0,    0, 0, 0, 0, 0, 2,            // rows
      0x3F, 0xF0, 0, 0, 0, 0, 0, 0,            // 1.0
      0x40, 0x00, 0, 0, 0, 0, 0, 0,            // 2.0
      0,    0,    0, 0, 0, 0, 0, 2, 'a', 'b',  // name
      0,    0,    0, 0, 0, 0, 0, 1, 'u'};      // unit
  EXPECT_EQ(bytes, expected);

  const auto ipath = dir.str() + "i";
  make_column<std::int32_t>({1, -1}, "", "").save_little_endian(ipath);
  const auto ibytes = read_bytes(ipath);
  // 8 bytes of row count, two integers of 4 bytes, and two 8-byte lengths for the empty name and
  // unit make 32.
  ASSERT_EQ(ibytes.size(), 8u + 8u + 16u);
  EXPECT_EQ(std::vector<unsigned char>(ibytes.begin() + 8, ibytes.begin() + 16),
            (std::vector<unsigned char>{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ColumnFile, RoundTrips) {
  TempDir dir;
  const auto nan = std::nan("");
  const auto f =
      make_column<double>({1.5, nan, -0.0, 1e300}, "f", "time stamp");
  f.save_little_endian(dir.str() + "f");
  const auto f2 = Column<double>().load_little_endian(dir.str() + "f");
  ASSERT_EQ(f2.nrows(), 4u);
  EXPECT_EQ(f2[0], 1.5);
  EXPECT_TRUE(std::isnan(f2[1]));
  // -0.0 compares equal to 0.0, so only the sign bit shows that it survived.
  EXPECT_TRUE(std::signbit(f2[2]));
  EXPECT_EQ(f2[3], 1e300);
  EXPECT_EQ(f2.name(), "f");
  EXPECT_EQ(f2.unit(), "time stamp");

  const auto s = make_strings({"a", "", nullptr, "\xc3\xa9t\xc3\xa9"}, "s");
  s.save_little_endian(dir.str() + "s");
  const auto bytes = read_bytes(dir.str() + "s");
  // a (1 byte), empty (one zero byte), null (0), 5 bytes
  EXPECT_EQ(bytes.size(), 8u + (8 + 1) + (8 + 1) + 8 + (8 + 5) + (8 + 1) + 8);
  // The row count takes 8 bytes and "a" takes 9, so the second string starts at byte 17. Empty
  // text is stored as length 1 with one zero byte, which sets it apart from null, stored as length
  // 0.
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 17, bytes.begin() + 26),
            (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 1, 0}));
  const auto s2 = Column<strings::String>().load_little_endian(dir.str() + "s");
  ASSERT_EQ(s2.nrows(), 4u);
  EXPECT_EQ(s2[0].str(), "a");
  // The empty text stays a text; the null value stays null.
  EXPECT_FALSE(s2[1].is_null());
  EXPECT_EQ(s2[1].str(), "");
  EXPECT_TRUE(s2[2].is_null());
  EXPECT_EQ(s2[3].str(), "\xc3\xa9t\xc3\xa9");
}

// The string has a stored length of 3 but reads back as "a". The explicit sizes are needed because
// a plain literal would itself end at its first zero byte.
TEST(ColumnFile, TextWithZeroByteIsCut) {
  TempDir dir;
  const std::string content = std::string("\0\0\0\0\0\0\0\x01", 8) +
                              std::string("\0\0\0\0\0\0\0\x03", 8) +
                              std::string("a\0b", 3) + std::string(8, '\0') +
                              std::string(8, '\0');
  kelto::test::write_file(dir.str() + "s", content);
  const auto s = Column<strings::String>().load_little_endian(dir.str() + "s");
  ASSERT_EQ(s.nrows(), 1u);
  EXPECT_EQ(s[0].str(), "a");
}

// The whole file is 56 bytes: 8 for the row count, 24 for the values, and 12 each for name and
// unit with their lengths. That gives 56 shortened files, from 0 to 55 bytes.
TEST(ColumnFile, TruncatedOrInconsistentFilesFailNamingTheFile) {
  TempDir dir;
  const auto path = dir.str() + "numerical_0";
  make_column<double>({1, 2, 3}, "name", "unit").save_little_endian(path);
  const auto full = read_bytes(path);

  // Cut at every length short of the whole, and add a trailing byte.
  std::vector<std::string> variants;
  for (std::size_t n = 0; n < full.size(); ++n) {
    variants.emplace_back(full.begin(), full.begin() + n);
  }
  // Extra bytes count as damage too, so the content must account for the exact file size.
  variants.emplace_back(std::string(full.begin(), full.end()) + "x");
  // A huge row count must not allocate.
  variants.emplace_back(std::string("\x7f\xff\xff\xff\xff\xff\xff\xff", 8));

  for (const auto& v : variants) {
    kelto::test::write_file(path, v);
    try {
      Column<double>().load_little_endian(path);
      // ADD_FAILURE records the problem and goes on, so the remaining variants still run; FAIL
      // would leave the test.
      ADD_FAILURE() << "loaded " << v.size() << " bytes";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos)
          << e.what();
    }
  }

  // A string length beyond the file.
  kelto::test::write_file(
      path, std::string("\0\0\0\0\0\0\0\x01", 8) +
                std::string("\x00\x00\x00\x01\x00\x00\x00\x00", 8));
  // The stored length is 2^32. Its lower 32 bits are all zero, so a length cut to 32 bits would
  // look like a null value and hide the damage.
  EXPECT_THROW(Column<strings::String>().load_little_endian(path),
               std::runtime_error);

  EXPECT_THROW(Column<double>().load_little_endian(dir.str() + "missing"),
               std::runtime_error);
}

// Saving does not create missing folders; it throws.
TEST(ColumnFile, UnwritableFileFails) {
  TempDir dir;
  EXPECT_THROW(make_column<double>({1}, "x").save_little_endian(
                   dir.str() + "no/such/folder/f"),
               std::runtime_error);
}

}  // namespace
