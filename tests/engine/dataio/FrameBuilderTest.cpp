// Tests of src/engine/dataio/FrameBuilder.hpp: CSV values by role; corrupted
// and empty lines; missing column names file and column.

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/TestUtils.hpp"
#include "engine/dataio/FrameBuilder.hpp"
#include "schema/Schema.hpp"

namespace {

using engine::containers::DataFrame;
using engine::dataio::from_csv;
using engine::dataio::from_json;
using kelto::test::error_of;
using kelto::test::new_frame;
using kelto::test::TempDir;
using kelto::test::write_file;

// The argument order differs from the constructor's: discrete comes last here so that most tests
// can omit it, but it is passed second.
schema::Schema schema(std::vector<std::string> categorical,
                      std::vector<std::string> join_keys,
                      std::vector<std::string> numerical,
                      std::vector<std::string> targets = {},
                      std::vector<std::string> text = {},
                      std::vector<std::string> time_stamps = {},
                      std::vector<std::string> discrete = {}) {
  return schema::Schema(categorical, discrete, join_keys, "", numerical,
                        targets, text, time_stamps, {}, {});
}

/// Captures standard output while alive.
class CaptureStdout {
 public:
  // rdbuf(new) installs the new buffer and returns the previous one, so one call both redirects
  // std::cout and saves what the destructor needs.
  CaptureStdout() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  // The body runs before buffer_ is destroyed, so std::cout never points to a dead buffer.
  ~CaptureStdout() { std::cout.rdbuf(old_); }
  std::string str() const { return buffer_.str(); }

 private:
  // Must stay declared before old_: members are initialised in declaration order, and the
  // initialiser of old_ already uses buffer_.
  std::stringstream buffer_;
  std::streambuf* old_;
};

const std::vector<std::string> formats = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d"};

TEST(DataFrameBuild, CsvValuesByRole) {
  TempDir dir;
  write_file(dir.str() + "a.csv",
             "k,c,n,y,t,ts,extra\n"
             "k1,red,1.5,1,hello,2020-01-02,x\n"
             "k2,,abc,0,NULL,12.5,x\n"
             "k1,NULL,,1,,2020-01-02 00:00:01,x\n"
             "k3,blue,true,0,\"a,b\",junk,x\n"
             "k3,blue,False,0,z,junk,x\n");
  auto df = new_frame("df");
  from_csv(std::nullopt, {dir.str() + "a.csv"}, "\"", ",", 0, 0, formats,
           schema({"c"}, {"k"}, {"n"}, {"y"}, {"t"}, {"ts"}, {"extra"}), &df);

  ASSERT_EQ(df.nrows(), 5u);
  EXPECT_EQ(df.name(), "df");
  const auto& n = df.numericals()[0];
  // Words for truth values count as numbers, "true" as 1 and "False" as 0. Text that is no number,
  // like "abc" or an empty field, becomes NaN and does not stop the load.
  EXPECT_EQ(n[0], 1.5);
  EXPECT_TRUE(std::isnan(n[1]));
  EXPECT_TRUE(std::isnan(n[2]));
  EXPECT_EQ(n[3], 1.0);
  EXPECT_EQ(n[4], 0.0);

  // Categories have no null detection: "" and "NULL" get codes of their own.
  const auto& c = df.categoricals()[0];
  EXPECT_EQ((*df.categories())[c[1]].str(), "");
  EXPECT_EQ((*df.categories())[c[2]].str(), "NULL");
  // -1 is the code of a missing category, which the text "NULL" must not get.
  EXPECT_NE(c[2], -1);
  EXPECT_EQ(c[3], c[4]);
  // Equal keys share one code, and the index maps that code to its rows: "k1" stands in rows 0 and
  // 2, hence two hits.
  EXPECT_EQ(df.join_keys()[0][0], df.join_keys()[0][2]);
  EXPECT_EQ(df.indices()[0].find(df.join_keys()[0][0]).size(), 2u);

  const auto& t = df.text()[0];
  // Unlike categories, text columns read "NULL" and an empty field as null. The quotes around
  // "a,b" keep its comma from splitting the field.
  EXPECT_EQ(t[0].str(), "hello");
  EXPECT_TRUE(t[1].is_null());
  EXPECT_TRUE(t[2].is_null());
  EXPECT_EQ(t[3].str(), "a,b");

  const auto& ts = df.time_stamps()[0];
  // 1577923200 is 2020-01-02 00:00:00 UTC, and the row with the time 00:00:01 is one second later.
  // "12.5" fits neither format and is taken as a plain number, while "junk" becomes NaN.
  EXPECT_EQ(ts[0], 1577923200.0);
  EXPECT_EQ(ts[1], 12.5);
  EXPECT_EQ(ts[2], 1577923201.0);
  EXPECT_TRUE(std::isnan(ts[3]));
  EXPECT_EQ(ts.unit(), "time stamp");

  // Discrete columns are not loaded.
  EXPECT_EQ(df.ncols(), 6u);
}

// The reported number counts the header and the empty line: header 1, "1,2,3" 2, empty 3, "4,5,6"
// 4, "7,8" 5. The empty line is skipped silently, the short one with a message, and loading goes
// on to "9,10,11".
TEST(DataFrameBuild, CorruptedAndEmptyLines) {
  TempDir dir;
  write_file(dir.str() + "a.csv", "a,b,c\n1,2,3\n\n4,5,6\n7,8\n9,10,11\n");
  auto df = new_frame("df");
  CaptureStdout out;
  from_csv(std::nullopt, {dir.str() + "a.csv"}, "\"", ",", 0, 0, {},
           schema({}, {}, {"a", "c"}), &df);
  EXPECT_EQ(out.str(), "Corrupted line: 5. Expected 3 fields, saw 2.\n");
  ASSERT_EQ(df.nrows(), 3u);
  EXPECT_EQ(df.numericals()[1][2], 11.0);
}

// The first file is good and only the second lacks 'a', yet the frame still holds its old column
// afterwards: a load that fails part way leaves the target as it was.
TEST(DataFrameBuild, MissingColumnNamesFileAndColumn) {
  TempDir dir;
  write_file(dir.str() + "a.csv", "a,b\n1,2\n");
  write_file(dir.str() + "b.csv", "b\n3\n");
  auto df = new_frame("df");
  df.add_float_column(kelto::test::make_column<double>({1}, "old"),
                      "numerical");
  EXPECT_EQ(error_of([&] {
              from_csv(std::nullopt, {dir.str() + "a.csv", dir.str() + "b.csv"},
                       "\"", ",", 0, 0, {}, schema({}, {}, {"a"}), &df);
            }),
            "'" + dir.str() + "b.csv' contains no column named 'a'.");
  EXPECT_EQ(df.numericals()[0].name(), "old");
}

// Columns are matched by name in each file, not by position: the second file has b before a and an
// additional x, and still yields a = 3 and b = 4.
TEST(DataFrameBuild, SeveralFilesInFileOrder) {
  TempDir dir;
  write_file(dir.str() + "a.csv", "a,b\n1,2\n");
  write_file(dir.str() + "b.csv", "x,b,a\n0,4,3\n");
  auto df = new_frame("df");
  from_csv(std::nullopt, {dir.str() + "a.csv", dir.str() + "b.csv"}, "\"", ",",
           0, 0, {}, schema({}, {}, {"a", "b"}), &df);
  ASSERT_EQ(df.nrows(), 2u);
  EXPECT_EQ(df.numericals()[0][1], 3.0);
  EXPECT_EQ(df.numericals()[1][1], 4.0);
}

TEST(DataFrameBuild, LineLimitAndSkip) {
  TempDir dir;
  std::string content = "a\n";
  for (int i = 0; i < 30; ++i) content += std::to_string(i) + "\n";
  write_file(dir.str() + "a.csv", content);
  auto df = new_frame("df");
  // The limit is 10 and the skip is 2. The header is consumed first, then the rows 0 and 1 are
  // skipped, so the result runs from 2 to 11.
  from_csv(std::nullopt, {dir.str() + "a.csv"}, "\"", ",", 10, 2, {},
           schema({}, {}, {"a"}), &df);
  ASSERT_EQ(df.nrows(), 10u);
  EXPECT_EQ(df.numericals()[0][0], 2.0);

  // With column names given, the header is data.
  from_csv(std::vector<std::string>{"a"}, {dir.str() + "a.csv"}, "\"", ",", 10,
           2, {}, schema({}, {}, {"a"}), &df);
  ASSERT_EQ(df.nrows(), 10u);
  EXPECT_EQ(df.numericals()[0][0], 1.0);

  // A limit of 0 means no limit, so all 30 rows arrive.
  from_csv(std::nullopt, {dir.str() + "a.csv"}, "\"", ",", 0, 0, {},
           schema({}, {}, {"a"}), &df);
  EXPECT_EQ(df.nrows(), 30u);
}

// Both arguments are wrong in the first call, and the quotechar is the one reported, so it is
// checked first. The checks also come before any complaint about the file "x".
TEST(DataFrameBuild, QuoteAndSeparatorChecks) {
  auto df = new_frame("df");
  EXPECT_EQ(error_of([&] {
              from_csv(std::nullopt, {"x"}, "", ",,", 0, 0, {},
                       schema({}, {}, {}), &df);
            }),
            "The quotechar must contain exactly one character!");
  EXPECT_EQ(error_of([&] {
              from_csv(std::nullopt, {"x"}, "\"", "", 0, 0, {},
                       schema({}, {}, {}), &df);
            }),
            "The separator must contain exactly one character!");
}

TEST(DataFrameBuild, EncodesThroughLocalEncodings) {
  TempDir dir;
  write_file(dir.str() + "a.csv", "c\nold\nnew\n");
  auto global = kelto::test::new_encoding();
  (*global)[std::string("old")];
  // The local encoding sits on top of the global one: "old" keeps its global code 0, and "new"
  // gets the next code, 1, without the global encoding growing.
  auto local = std::make_shared<engine::containers::Encoding>(
      std::shared_ptr<memmap::Pool>(), global);
  auto df = new_frame("df", local, kelto::test::new_encoding());
  from_csv(std::nullopt, {dir.str() + "a.csv"}, "\"", ",", 0, 0, {},
           schema({"c"}, {}, {}), &df);
  EXPECT_EQ(global->size(), 1u);
  EXPECT_EQ(df.categoricals()[0][0], 0);
  EXPECT_EQ(df.categoricals()[0][1], 1);
  // Appending hands "new" to the global encoding under the same code 1, so codes already stored in
  // the frame stay valid there.
  global->append(*local, false);
  EXPECT_EQ((*global)[1].str(), "new");
}

Poco::JSON::Object::Ptr parse(const std::string& text) {
  Poco::JSON::Parser parser;
  // extract() demands exactly the held type, so a text whose top level is not an object throws
  // here.
  return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

TEST(DataFrameBuild, Json) {
  auto df = new_frame("df");
  const auto obj = parse(
      "{\"c\":[\"a\",\"b\",\"a\"],\"n\":[1,2.5,\"3\"],\"t\":[\"NULL\",\"x\","
      "\"\"],"
      "\"ts\":[\"2020-01-02\",5,\"7.5\"],\"k\":[1,2,1]}");
  // The target "y" is named in the schema but absent from the object. That is accepted and gives
  // no target column, whereas a missing numerical column throws further down.
  from_json(*obj, formats, schema({"c"}, {"k"}, {"n"}, {"y"}, {"t"}, {"ts"}),
            &df);
  ASSERT_EQ(df.nrows(), 3u);
  EXPECT_EQ(df.num_targets(), 0u);
  EXPECT_EQ(df.categoricals()[0][0], df.categoricals()[0][2]);
  // Join keys given as numbers are encoded by their text, so the integer 2 is found as "2".
  EXPECT_EQ((*df.join_keys_encoding())[df.join_keys()[0][1]].str(), "2");
  EXPECT_EQ(df.numericals()[0][2], 3.0);
  // Here the JSON loader differs from the CSV loader: "NULL" and the empty text remain real texts
  // in a text column.
  EXPECT_FALSE(df.text()[0][0].is_null());
  EXPECT_EQ(df.text()[0][0].str(), "NULL");
  EXPECT_FALSE(df.text()[0][2].is_null());
  EXPECT_EQ(df.time_stamps()[0][0], 1577923200.0);
  EXPECT_EQ(df.time_stamps()[0][1], 5.0);
  EXPECT_EQ(df.time_stamps()[0][2], 7.5);

  EXPECT_EQ(error_of([&] {
              from_json(*obj, formats, schema({}, {}, {"missing"}), &df);
            }),
            "Array named 'missing' not found!");
  EXPECT_EQ(df.nrows(), 3u);

  // A string that is no number throws in JSON, where the CSV loader would store NaN.
  const auto bad = parse("{\"n\":[1,\"abc\"]}");
  EXPECT_THROW(from_json(*bad, formats, schema({}, {}, {"n"}), &df),
               std::exception);
  // JSON has no NaN: null is a missing number.
  const auto null = parse("{\"n\":[1,null]}");
  // A separate frame keeps this successful load from replacing df, whose contents are checked at
  // the end.
  auto with_null = new_frame("with_null");
  from_json(*null, formats, schema({}, {}, {"n"}), &with_null);
  EXPECT_TRUE(std::isnan(with_null.numericals()[0][1]));
  const auto uneven = parse("{\"a\":[1],\"b\":[1,2]}");
  EXPECT_THROW(from_json(*uneven, formats, schema({}, {}, {"a", "b"}), &df),
               std::runtime_error);
  // Still the single column n of the first load: none of the failed loads has touched the frame.
  EXPECT_EQ(df.num_numericals(), 1u);
  EXPECT_EQ(df.numericals()[0].name(), "n");
}

// The same category texts through the CSV and the JSON loaders: the empty
// text and the words that a text column reads as missing are categories of
// their own in both (a JSON null alone is the missing category), so that
// the frames of one file agree whichever way it is loaded.
TEST(DataFrameBuild, CategoriesOfEveryLoaderKeepEmptyTextsAndNullWords) {
  const std::vector<std::string> texts = {"",     "NA",  "None", "nan",
                                          "NULL", "NaN", "none", "red"};
  TempDir dir;
  std::string csv = "c\n";
  std::string json = "{\"c\":[";
  for (const auto& t : texts) {
    // The quotes matter for the empty text: in a one-column file it would otherwise be an empty
    // line, which the loader skips, and every later row would shift.
    csv += "\"" + t + "\"\n";
    // A comma goes before each element except the first, which is recognised by the opening
    // bracket still being the last character.
    json += (json.back() == '[' ? "\"" : ",\"") + t + "\"";
  }
  write_file(dir.str() + "a.csv", csv);
  auto from_file = new_frame("from_file");
  from_csv(std::nullopt, {dir.str() + "a.csv"}, "\"", ",", 0, 0, {},
           schema({"c"}, {}, {}), &from_file);
  auto from_records = new_frame("from_records");
  // The null is appended only here, so the JSON frame has one row more than the CSV frame.
  from_json(*parse(json + ",null]}"), {}, schema({"c"}, {}, {}), &from_records);

  ASSERT_EQ(from_file.nrows(), texts.size());
  ASSERT_EQ(from_records.nrows(), texts.size() + 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (const auto* df : {&from_file, &from_records}) {
      const auto code = df->categoricals()[0][i];
      EXPECT_GE(code, 0) << df->name() << ": '" << texts[i] << "'";
      // Codes are compared through their texts, each looked up in the frame's own categories, so
      // the test does not depend on which code a text got.
      EXPECT_EQ((*df->categories())[code].str(), texts[i]) << df->name();
    }
  }
  EXPECT_EQ(from_records.categoricals()[0][texts.size()], -1);
}

}  // namespace
