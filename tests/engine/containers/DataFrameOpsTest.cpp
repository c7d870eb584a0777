// Tests of src/engine/containers/DataFrameOps.cpp: append checks counts then
// names; append matches by name; clone is independent.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/TestUtils.hpp"

namespace {

using engine::containers::DataFrame;
using kelto::test::error_of;
using kelto::test::make_column;
using kelto::test::make_strings;
using kelto::test::new_frame;

// The values are all 1.0, because the callers care about column names and counts, not contents.
DataFrame frame(const std::string& name, std::vector<std::string> numericals,
                std::size_t nrows = 2) {
  auto df = new_frame(name);
  for (const auto& n : numericals) {
    df.add_float_column(make_column<double>(std::vector<double>(nrows, 1.0), n),
                        "numerical");
  }
  return df;
}

TEST(DataFrameOps, AppendChecksCountsThenNames) {
  auto df = frame("df", {"a", "b", "c"});
  // Three numerical columns on both sides, so the count check passes and the missing name is what
  // gets reported.
  const auto other = frame("other", {"a", "b", "x"});
  EXPECT_EQ(error_of([&] { df.append(other); }),
            "Can not append: Data frame 'other' has no numerical column named "
            "'c'!");
  // The checks run before any values are added, so a refused append leaves the row count as it
  // was.
  EXPECT_EQ(df.nrows(), 2u);

  // The numerical names match this time, which leaves the extra text column as the reason for the
  // refusal.
  auto more_text = frame("other", {"a", "b", "c"});
  more_text.add_string_column(make_strings({"x", "y"}, "t"), "text");
  EXPECT_EQ(error_of([&] { df.append(more_text); }),
            "Can not append: Number of text columns does not match!");

  auto more_us = frame("other", {"a", "b", "c"});
  more_us.add_string_column(make_strings({"x", "y"}, "u"), "unused_string");
  EXPECT_EQ(error_of([&] { df.append(more_us); }),
            "Can not append: Number of unused integers does not match!");
  EXPECT_EQ(df.nrows(), 2u);
}

TEST(DataFrameOps, AppendMatchesByName) {
  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1}, "a", "ua"), "numerical");
  df.add_float_column(make_column<double>({2}, "b"), "numerical");
  auto other = new_frame("o", df.categories(), df.join_keys_encoding());
  // The columns stand in the reverse order of those in df. Matching by position would put 20 into
  // "a"; matching by name puts 10 there.
  other.add_float_column(make_column<double>({20}, "b"), "numerical");
  other.add_float_column(make_column<double>({10}, "a", "other"), "numerical");
  Poco::JSON::Object::Ptr history(new Poco::JSON::Object());
  // Set so that the check below can show that append discards it: the history no longer describes
  // the grown frame.
  df.set_build_history(history);
  df.append(other);
  ASSERT_EQ(df.nrows(), 2u);
  EXPECT_EQ(df.numericals()[0][1], 10.0);
  EXPECT_EQ(df.numericals()[1][1], 20.0);
  // The unit of the receiving column wins over the "other" of the appended one.
  EXPECT_EQ(df.numericals()[0].unit(), "ua");
  EXPECT_EQ(df.build_history(), nullptr);

  // Appending a frame to itself (or to a copy sharing its values) doubles it.
  df.append(df);
  // The source grows while it is being read, so the row count must be taken beforehand. Two rows
  // become four, and row 3 repeats row 1.
  EXPECT_EQ(df.nrows(), 4u);
  EXPECT_EQ(df.numericals()[0][3], 10.0);
}

TEST(DataFrameOps, CloneIsIndependent) {
  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1, 2}, "a"), "numerical");
  df.add_int_column(make_column<std::int32_t>({3, 3}, "j"), "join_key");
  df.add_string_column(make_strings({"x", nullptr}, "t"), "text");
  auto c = df.clone("copy");
  EXPECT_EQ(c.name(), "copy");
  EXPECT_EQ(c.nrows(), 2u);
  // The encodings are shared with the original, not copied, so codes mean the same in both frames.
  EXPECT_EQ(c.categories(), df.categories());
  EXPECT_TRUE(c.text()[0][1].is_null());
  EXPECT_EQ(c.indices()[0].find(3).size(), 2u);
  // Writes through the read-only access to reach the clone's storage directly. If the two frames
  // shared it, df would show 99 below.
  const_cast<double&>(c.numericals()[0].data()[0]) = 99;
  EXPECT_EQ(df.numericals()[0][0], 1.0);
}

TEST(DataFrameOps, SortByKeyAndWhere) {
  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1, 2, 3}, "a"), "numerical");
  df.add_int_column(make_column<std::int32_t>({0, 1, 2}, "j"), "join_key");

  auto sorted = df;
  // The keys are row numbers in their new order: rows 2 and 0 are taken and row 1 is dropped,
  // giving the values 3 and 1.
  sorted.sort_by_key({2, 0});
  ASSERT_EQ(sorted.nrows(), 2u);
  EXPECT_EQ(sorted.numericals()[0][0], 3.0);
  // The index must follow the new order: join key 2 was in row 2 and is now in row 0.
  EXPECT_EQ(sorted.indices()[0].find(2)[0], 0u);
  // sorted began as a copy of df, and changing it must not reach the original.
  EXPECT_EQ(df.nrows(), 3u);

  auto none = df;
  // No keys means no rows, but the columns stay in place.
  none.sort_by_key({});
  EXPECT_EQ(none.nrows(), 0u);
  EXPECT_EQ(none.ncols(), 2u);

  auto filtered = df;
  filtered.where({false, true, true});
  ASSERT_EQ(filtered.nrows(), 2u);
  EXPECT_EQ(filtered.numericals()[0][0], 2.0);

  auto empty = df;
  empty.where({false, false, false});
  EXPECT_EQ(empty.nrows(), 0u);
  EXPECT_EQ(empty.ncols(), 2u);

  auto wrong = df;
  EXPECT_EQ(error_of([&] { wrong.where({true}); }),
            "Size of keys must be identical to number of rows!");
  // The size is checked before anything is filtered, so the frame keeps its three rows.
  EXPECT_EQ(wrong.nrows(), 3u);

  auto no_columns = new_frame("e");
  // Without columns there is no row count to compare with, so a mask of two entries is accepted.
  no_columns.where({true, false});
  EXPECT_EQ(no_columns.nrows(), 0u);
}

}  // namespace
