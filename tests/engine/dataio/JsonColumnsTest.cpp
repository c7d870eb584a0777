// Tests of src/engine/dataio/JsonColumns.hpp: reads as the document tree does;
// numbers are the nearest doubles; leaves other forms to the document tree.

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/TestUtils.hpp"
#include "engine/dataio/FrameBuilder.hpp"
#include "engine/dataio/JsonColumns.hpp"
#include "schema/Schema.hpp"

namespace {

using engine::containers::DataFrame;
using engine::dataio::from_json;
using engine::dataio::from_json_text;
using kelto::test::new_frame;

// Checks the one-pass JSON reader, from_json_text, against the general path, which parses with
// Poco and hands the object to from_json, and checks single numbers against std::from_chars.
// expect_as_document loads one text both ways into fresh frames, and expect_all pairs their
// columns and passes each pair to the comparison for its type. The other tests cover texts the
// one-pass reader declines by returning false with frame and encodings left empty, nulls that go
// to the general path, and columns of uneven length, which throw.
const std::vector<std::string> formats = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d"};

/// Columns c (categorical), k (join key), n (numerical), y (target, may be
/// missing), t (text), ts (time stamp), u (unused float), s (unused string).
schema::Schema full_schema() {
  // Roles are told apart by position alone: two neighbouring lists swapped would still compile and
  // give the columns other roles.
  return schema::Schema({"c"}, {}, {"k"}, "", {"n"}, {"y"}, {"t"}, {"ts"},
                        {"u"}, {"s"});
}

schema::Schema numbers_only(std::vector<std::string> numerical) {
  // With the other roles empty, a text needs no columns besides the numerical ones. An empty list
  // asks for nothing, and a name may be passed twice to test that case.
  return schema::Schema({}, {}, {}, "", numerical, {}, {}, {}, {}, {});
}

/// Floats equal bit for bit, NaN equal to NaN.
void expect_same(const DataFrame::FloatColumn& a,
                 const DataFrame::FloatColumn& b) {
  EXPECT_EQ(a.name(), b.name());
  // A failed ASSERT returns from this helper alone. That keeps the loop from reading past the
  // shorter column, while the calling test goes on.
  ASSERT_EQ(a.nrows(), b.nrows());
  for (std::size_t i = 0; i < a.nrows(); ++i) {
    const double x = a[i];
    const double y = b[i];
    // With == a NaN read from null would differ from itself and -0.0 would pass for 0.0. Comparing
    // the bytes settles both, provided the two paths write the same NaN.
    EXPECT_EQ(std::memcmp(&x, &y, sizeof(double)), 0)
        << a.name() << "[" << i << "]: " << x << " vs " << y;
  }
}

void expect_same(const DataFrame::StringColumn& a,
                 const DataFrame::StringColumn& b) {
  EXPECT_EQ(a.name(), b.name());
  ASSERT_EQ(a.nrows(), b.nrows());
  for (std::size_t i = 0; i < a.nrows(); ++i) {
    // The null flag is compared by itself, so that a null on one side cannot pass just because the
    // texts agree.
    EXPECT_EQ(a[i].is_null(), b[i].is_null());
    EXPECT_EQ(a[i].str(), b[i].str());
  }
}

void expect_same_codes(const DataFrame::IntColumn& a,
                       const engine::containers::Encoding& ea,
                       const DataFrame::IntColumn& b,
                       const engine::containers::Encoding& eb) {
  EXPECT_EQ(a.name(), b.name());
  ASSERT_EQ(a.nrows(), b.nrows());
  for (std::size_t i = 0; i < a.nrows(); ++i) {
    EXPECT_EQ(a[i], b[i]);
    // The two frames have separate encodings, so equal codes could still stand for different
    // texts. Looking each code up in its own encoding rules that out.
    EXPECT_EQ(ea[a[i]].str(), eb[b[i]].str());
  }
}

template <class Columns, class Compare>
void expect_all(const Columns& a, const Columns& b, const Compare& compare) {
  // Columns are paired by position, so both readers must also add them to the frame in the same
  // order.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    compare(a[i], b[i]);
  }
}

/// The one-pass reading equals reading through the document tree.
void expect_as_document(const std::string& text, const schema::Schema& schema) {
  // The comparisons fail several calls deep, where the message shows just the values; the trace
  // adds the JSON text they came from.
  SCOPED_TRACE(text);
  auto fast = new_frame("df");
  // False means the reader declined the text. The test stops here, since an empty frame would tell
  // nothing about the values.
  ASSERT_TRUE(from_json_text(text, formats, schema, &fast));
  auto slow = new_frame("df");
  Poco::JSON::Parser parser;
  // Poco's extract throws if the top-level value is not an object, so the helper suits texts that
  // hold one.
  const auto obj = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
  from_json(*obj, formats, schema, &slow);

  ASSERT_EQ(fast.nrows(), slow.nrows());
  // An overloaded name cannot be passed as a template argument. The generic lambda puts the choice
  // between the float and the string comparison off until the column type is known.
  const auto same = [](const auto& x, const auto& y) { expect_same(x, y); };
  expect_all(fast.numericals(), slow.numericals(), same);
  expect_all(fast.targets(), slow.targets(), same);
  expect_all(fast.time_stamps(), slow.time_stamps(), same);
  expect_all(fast.unused_floats(), slow.unused_floats(), same);
  expect_all(fast.text(), slow.text(), same);
  expect_all(fast.unused_strings(), slow.unused_strings(), same);
  expect_all(fast.categoricals(), slow.categoricals(),
             [&](const auto& x, const auto& y) {
               expect_same_codes(x, *fast.categories(), y, *slow.categories());
             });
  expect_all(fast.join_keys(), slow.join_keys(),
             [&](const auto& x, const auto& y) {
               expect_same_codes(x, *fast.join_keys_encoding(), y,
                                 *slow.join_keys_encoding());
             });
  // Equal codes in the rows would not show an extra entry that no row uses; the sizes do.
  EXPECT_EQ(fast.categories()->size(), slow.categories()->size());
  EXPECT_EQ(fast.join_keys_encoding()->size(),
            slow.join_keys_encoding()->size());
}

TEST(JsonColumns, ReadsAsTheDocumentTreeDoes) {
  // Every role, escapes, non-ASCII text, nulls as missing numbers and time
  // stamps, integers and floats in all their written forms, blanks.
  expect_as_document(
      R"( { "c" : ["a", "b\"q", "a", "\u00e9\ud83d\ude00"],
            "k": ["x","y","x","Zürich"],
            "n": [1, -0, 2.5e3, null], "y": [0, 1, 1.0, -1E-2],
            "t": ["", "line\nnext\t\\/", "ü", "NULL"],
            "ts": ["2020-01-02", "2020-01-02 03:04:05", null, "2021-12-31"],
            "u": [123456789012345678, 0.1, -1.7976931348623157e308, 5e-324],
            "s": ["a", "b", "c", "d"], "other": [1, "x", null, 2] } )",
      full_schema());
  // A missing target is left out; empty columns and objects.
  expect_as_document(R"({"c":[],"k":[],"n":[],"t":[],"ts":[],"u":[],"s":[]})",
                     full_schema());
  expect_as_document("{}", numbers_only({}));
  // 9007199254740993 is 2^53 + 1, which no double holds, so both paths must round it to
  // 9007199254740992.
  expect_as_document(R"({"n":[0.30000000000000004, 1e22, 9007199254740993]})",
                     numbers_only({"n"}));
}

/// A number's text read as the engine reads numbers: integers through 64
/// bits, everything else as the nearest double.
double reference_number(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  // Without a point or an exponent the text counts as an integer. This decides the sign of zero:
  // "-0" becomes the integer 0 and then 0.0, while "-0.0" stays negative.
  if (text.find_first_of(".eE") == std::string::npos) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars reports success as soon as some leading characters fit, so the end pointer must
    // show that the whole text was used.
    EXPECT_TRUE(ec == std::errc() && ptr == last) << text;
    // Beyond 2^53 the cast rounds: 9223372036854775807 becomes the double 9223372036854775808.
    return static_cast<double>(value);
  }
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  EXPECT_TRUE(ec == std::errc() && ptr == last) << text;
  return value;
}

TEST(JsonColumns, NumbersAreTheNearestDoubles) {
  // Halfway cases, the ends of the normal and subnormal ranges, signed
  // zeros, long mantissas and integers beyond 2^53.
  const std::vector<std::string> numbers = {
      "0",
      "-0",
      "0.0",
      "-0.0",
      "0.1",
      "0.30000000000000004",
      "1e23",
      "8.98846567431158e307",
      "1.7976931348623157e308",
      "2.2250738585072011e-308",
      "2.2250738585072014e-308",
      "5e-324",
      "4.9406564584124654e-324",
      "2.4703282292062328e-324",
      "9007199254740993",
      "-9007199254740993",
      "1234567890123456789",
      "-9223372036854775808",
      "9223372036854775807",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203124",
      "123456789012345678901234567890e-10",
      "1E+2",
      "-1.5e-7"};
  // Two entries sit on or beside a tie. The long one ending in 125 is exactly 1 + 2^-53, halfway
  // to the next double, and goes to the even neighbour 1.0; 2.4703282292062328e-324 lies just
  // above half the smallest subnormal and must not become zero.
  for (const auto& number : numbers) {
    SCOPED_TRACE(number);
    auto df = new_frame("df");
    ASSERT_TRUE(from_json_text("{\"n\":[" + number + "]}", formats,
                               numbers_only({"n"}), &df));
    // Stops before the element access below if no row was read.
    ASSERT_EQ(df.nrows(), 1u);
    const double got = df.numericals().at(0)[0];
    const double want = reference_number(number);
    // Bytes are compared because == would accept either zero for "-0" and "-0.0", which must come
    // out with different signs.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(double)), 0)
        << got << " vs " << want;
  }
}

TEST(JsonColumns, LeavesOtherFormsToTheDocumentTree) {
  // Each of these is either an error, or a value the general path converts;
  // the one-pass reading declines and changes nothing.
  const std::vector<std::pair<std::string, schema::Schema>> cases = {
      {"", numbers_only({"n"})},
      {"[1]", numbers_only({"n"})},
      {R"({"n":[1,2]} x)", numbers_only({"n"})},
      {R"({"n":[1,2],})", numbers_only({"n"})},
      {R"({"n":[1,2,]})", numbers_only({"n"})},
      {R"({"n":[01]})", numbers_only({"n"})},
      {R"({"n":[1.]})", numbers_only({"n"})},
      {R"({"n":[NaN]})", numbers_only({"n"})},
      {R"({"n":[1e400]})", numbers_only({"n"})},
      {R"({"n":[12345678901234567890]})", numbers_only({"n"})},
      {R"({"n":["3"]})", numbers_only({"n"})},
      {R"({"n":[true]})", numbers_only({"n"})},
      {R"({"n":1})", numbers_only({"n"})},
      {R"({"n":[[1]]})", numbers_only({"n"})},
      {R"({"n":[1],"n":[2]})", numbers_only({"n"})},
      {R"({"m":[1]})", numbers_only({"n"})},
      {R"({"n":[1],"x":{"a":1}})", numbers_only({"n"})},
      {R"({"n":[1],"x":[1],"x":[2]})", numbers_only({"n"})},
      {R"({"n":[1]})", numbers_only({"n", "n"})},
      {R"({"c":["a",null],"k":[],"n":[],"t":[],"ts":[],"u":[],"s":[]})",
       full_schema()},
      {R"({"c":["a",1],"k":[],"n":[],"t":[],"ts":[],"u":[],"s":[]})",
       full_schema()},
      {R"({"c":["a\ud800"],"k":[],"n":[],"t":[],"ts":[],"u":[],"s":[]})",
       full_schema()},
      {R"({"c":["a\u0000"],"k":[],"n":[],"t":[],"ts":[],"u":[],"s":[]})",
       full_schema()},
      {R"({"c":["a\q"],"k":[],"n":[],"t":[],"ts":[],"u":[],"s":[]})",
       full_schema()},
      {"{\"c\":[\"a\xff\"],\"k\":[],\"n\":[],\"t\":[],\"ts\":[],\"u\":[],"
       "\"s\":[]}",
       full_schema()},
      {"{\"c\":[\"a\tb\"],\"k\":[],\"n\":[],\"t\":[],\"ts\":[],\"u\":[],"
       "\"s\":[]}",
       full_schema()},
      {R"({"c":["a"],"k":["x"],"n":[1],"t":["t"],"ts":[5],"u":[1],"s":["s"]})",
       full_schema()},
      {R"({"c":["a"],"k":["x"],"n":[1],"t":["t"],"ts":["7.5"],"u":[1],)"
       R"("s":["s"]})",
       full_schema()},
      {R"({"c":["a"],"k":["x"],"n":[1],"t":[null],"ts":[null],"u":[1],)"
       R"("s":["s"]})",
       full_schema()},
  };
  // Several of these texts are valid JSON: 12345678901234567890 is above the 64-bit maximum
  // 9223372036854775807, {"m":[1]} lacks the requested n, and a schema may ask for n twice. Unlike
  // a missing target, a missing numerical column is declined.
  for (const auto& [text, schema] : cases) {
    auto df = new_frame("df");
    // The encodings are fetched before the call, so the checks below look at the very objects the
    // frame started with.
    const auto categories = df.categories();
    const auto join_keys = df.join_keys_encoding();
    EXPECT_FALSE(from_json_text(text, formats, schema, &df)) << text;
    EXPECT_EQ(df.ncols(), 0u) << text;
    // In {"c":["a",null],...} the text "a" comes before the null that makes the reader decline.
    // Its code must not stay behind, or a later load by the general path would start from a
    // changed encoding.
    EXPECT_EQ(categories->size(), 0u) << text;
    EXPECT_EQ(join_keys->size(), 0u) << text;
  }
}

TEST(JsonColumns, NullsAreNullCategoriesAndTexts) {
  // The one-pass reading leaves nulls in code and text columns to the
  // document tree, which reads them as the null category and the null text.
  const std::string text =
      R"({"c":["a",null],"k":[null,"x"],"n":[1,2],"t":[null,"w"],)"
      R"("ts":[1,2],"u":[1,2],"s":["s",null]})";
  auto df = new_frame("df");
  Poco::JSON::Parser parser;
  const auto obj = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
  // The time stamps here are plain numbers, one more form the one-pass reader declines, so the
  // test calls the general path directly.
  ASSERT_NO_THROW(from_json(*obj, formats, full_schema(), &df));
  const auto& c = df.int_column("c", "categorical");
  EXPECT_GE(c[0], 0);
  // Null is coded as -1, below the codes of real texts, which start at 0. The join key has its
  // null first and the category has it second, so the order does not matter.
  EXPECT_EQ(c[1], -1);
  const auto& k = df.int_column("k", "join_key");
  EXPECT_EQ(k[0], -1);
  EXPECT_GE(k[1], 0);
  ASSERT_EQ(df.num_text(), 1u);
  EXPECT_TRUE(df.text()[0][0].is_null());
  EXPECT_EQ(df.text()[0][1].str(), "w");
  // "a" is the one entry: a null takes no place in the encoding.
  EXPECT_EQ(df.categories()->size(), 1u);
}

TEST(JsonColumns, UnevenColumnsFailAsTheDocumentTreeDoes) {
  auto df = new_frame("df");
  // Each column is well formed by itself, so the reader does not decline; one row against two is
  // an error, and it throws instead of returning false.
  EXPECT_THROW(from_json_text(R"({"a":[1],"b":[1,2]})", formats,
                              numbers_only({"a", "b"}), &df),
               std::runtime_error);
  // The first column, though complete, must not remain in the frame after the throw.
  EXPECT_EQ(df.num_numericals(), 0u);
}

}  // namespace
