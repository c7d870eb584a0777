// Tests of src/engine/dataio/DataFrameReader.hpp: empty frame; order types and
// texts; text leaves as valid UTF-8.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/dataio/DataFrameReader.hpp"
#include "engine/containers/TestUtils.hpp"

namespace {

using engine::dataio::DataFrameReader;
using kelto::test::make_column;
using kelto::test::make_strings;
using kelto::test::new_frame;

// A frame with no columns puts the reader at its end from the start, and next_line() then gives an
// empty vector instead of throwing.
TEST(DataFrameReader, EmptyFrame) {
  const auto df = new_frame("df");
  DataFrameReader r(df, df.categories(), df.join_keys_encoding(), '\a', '|');
  EXPECT_TRUE(r.eof());
  EXPECT_TRUE(r.next_line().empty());
  EXPECT_EQ(r.quotechar(), '\a');
  EXPECT_EQ(r.sep(), '|');
}

// Columns are added as ts, c, y, n, t but are read back by role: categorical, numerical, target,
// text, time stamp. The bell character in the name "c\ax" is the quotechar here, so it is dropped
// and the name reads "cx".
TEST(DataFrameReader, OrderTypesAndTexts) {
  auto df = new_frame("df");
  (*df.categories())[std::string("red")];
  (*df.categories())[std::string("")];
  df.add_float_column(make_column<double>({86400, 0.5, std::nan("")}, "ts"),
                      "time_stamp");
  // Codes index the categories added above: 0 is "red", 1 is the empty text, and -1 stands for a
  // missing value.
  df.add_int_column(make_column<std::int32_t>({0, -1, 1}, "c\ax"),
                    "categorical");
  df.add_float_column(make_column<double>({1.0 / 3.0, 0.1, 2.0}, "y"),
                      "target");
  // The unit "time stamp" makes this numerical column leave as date text, so its type is string,
  // while y without a unit stays double_precision.
  df.add_float_column(
      make_column<double>({86400, 1.25, std::nan("")}, "n", "time stamp"),
      "numerical");
  df.add_string_column(make_strings({"", nullptr, "t"}, "t"), "text");

  DataFrameReader r(df, df.categories(), df.join_keys_encoding(), '\a', '|');
  EXPECT_EQ(r.colnames(),
            (std::vector<std::string>{"cx", "n", "y", "t", "ts"}));
  EXPECT_EQ(r.coltypes(), (std::vector<transpilation::Datatype>{
                              transpilation::Datatype::string,
                              transpilation::Datatype::string,
                              transpilation::Datatype::double_precision,
                              transpilation::Datatype::string,
                              transpilation::Datatype::time_stamp}));

  // 86400 seconds after the epoch is exactly one day, so the text is the bare date. In the next
  // row 1.25 has a time of day and is written with microseconds.
  const auto l0 = r.next_line();
  EXPECT_EQ(l0[0], "red");
  EXPECT_EQ(l0[1], "1970-01-02");
  EXPECT_EQ(l0[2].substr(0, 8), "0.333333");
  EXPECT_EQ(l0[3], "");
  EXPECT_EQ(l0[4], "1970-01-02");

  const auto l1 = r.next_line();
  EXPECT_EQ(l1[0], "NULL");
  EXPECT_EQ(l1[1], "1970-01-01 00:00:01.250000");
  EXPECT_EQ(l1[2], "0.1");
  EXPECT_EQ(l1[3], "NULL");

  // Code 1 gives an empty text, whereas -1 in the row before gave "NULL". NaN also becomes "NULL"
  // in both date columns.
  const auto l2 = r.next_line();
  EXPECT_EQ(l2[0], "");
  EXPECT_EQ(l2[1], "NULL");
  EXPECT_EQ(l2[2], "2");
  EXPECT_EQ(l2[4], "NULL");
  EXPECT_TRUE(r.eof());
  EXPECT_TRUE(r.next_line().empty());
}

// Each invalid byte here, the stray \xff and the \xc3 without its second byte, becomes the three
// bytes ef bf bd (U+FFFD). Well-formed sequences pass unchanged, and column names get the same
// treatment as values.
TEST(DataFrameReader, TextLeavesAsValidUtf8) {
  auto df = new_frame("df");
  (*df.categories())[std::string("caf\xc3\xa9")];
  (*df.categories())[std::string("bad\xff")];
  df.add_int_column(make_column<std::int32_t>({0, 1}, "c\xc3"), "categorical");
  df.add_string_column(make_strings({"\xe2\x82\xac", "x\xc3"}, "t"), "text");
  DataFrameReader r(df, df.categories(), df.join_keys_encoding(), '"', ',');
  EXPECT_EQ(r.colnames()[0], "c\xef\xbf\xbd");
  EXPECT_EQ(r.next_line(),
            (std::vector<std::string>{"caf\xc3\xa9", "\xe2\x82\xac"}));
  EXPECT_EQ(r.next_line(),
            (std::vector<std::string>{"bad\xef\xbf\xbd", "x\xef\xbf\xbd"}));
}

TEST(DataFrameReader, KeepsValuesAliveAfterFrameGoes) {
  std::unique_ptr<DataFrameReader> r;
  {
    // The frame dies at the end of this block, before the first next_line(), so the reader must
    // itself keep alive whatever it reads from.
    auto df = new_frame("df");
    df.add_float_column(make_column<double>({2.5}, "x"), "numerical");
    r = std::make_unique<DataFrameReader>(df, df.categories(),
                                          df.join_keys_encoding(), '"', ',');
  }
  EXPECT_EQ(r->next_line(), (std::vector<std::string>{"2.5"}));
}

}  // namespace
