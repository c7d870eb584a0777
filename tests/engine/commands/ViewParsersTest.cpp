// Tests of view parsers: parser messages; numerical values; constants accept
// any type.

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/commands/AggOpParser.hpp"
#include "engine/commands/BoolOpParser.hpp"
#include "engine/commands/CatOpParser.hpp"
#include "engine/commands/MT19937.hpp"
#include "engine/commands/NumOpParser.hpp"
#include "engine/commands/ViewParser.hpp"
#include "support/TextChecks.hpp"
#include "jsonutils/JSON.hpp"
#include "util/Time.hpp"
#include "fct/Ref.hpp"

namespace {

using engine::commands::AggOpParser;
using engine::commands::BoolOpParser;
using engine::commands::CatOpParser;
using engine::commands::NumOpParser;
using engine::commands::ViewParser;
using engine::containers::ColumnView;
using engine::containers::DataFrame;
using engine::containers::Encoding;
using kelto::test::error_of;
using kelto::test::parse_object;

using Map = std::map<std::string, DataFrame>;

// Feeds JSON expressions to the view parsers and checks the values, lengths, units and error
// messages that result. The helpers un, bin and konst paste the JSON text together, parse_object
// reads it, and a parser over the fixture's frames and encodings turns it into a column view, a
// data frame or, for aggregations, a number. A view may have no end, as constants and row numbers
// do. Its rows can be read singly through value_func(), while all() collects a whole column and is
// used on views that end.
template <class T>
std::vector<T> all(const ColumnView<T>& v) {
  return *v.to_vector(0, std::nullopt, false);
}

const double nan = std::numeric_limits<double>::quiet_NaN();

/// One data frame "df" of 4 rows: numerical x = 1..4, target y, time stamp
/// ts, categorical c (a, b, a, missing), text t (u, NULL, w, ""); and a frame
/// "other" of 3 rows.
class ViewParsers : public ::testing::Test {
 protected:
  // Runs again before each test, so strings and frames that one test adds are not seen by the
  // next.
  void SetUp() override {
    DataFrame df("df", categories_.ptr(), join_keys_.ptr(), nullptr);
    df.add_float_vectors({"x"},
                         {std::make_shared<std::vector<double>>(
                             std::vector<double>{1, 2, 3, 4})},
                         "numerical");
    df.add_float_vectors({"y"},
                         {std::make_shared<std::vector<double>>(
                             std::vector<double>{0, 1, 0, 1})},
                         "target");
    // Seconds since the start of 1970. The -1 lies just before that start, the third value is a
    // leap day and the last falls on day 366 of its year.
    df.add_float_vectors(
        {"ts"},
        {std::make_shared<std::vector<double>>(
            std::vector<double>{0, -1, 951782400, 1735646400})},
        "time_stamp");
    auto codes = std::make_shared<std::vector<std::int32_t>>();
    // On the empty encoding "a" gets the code 0 and "b" the code 1, so with the null code pushed
    // below the column holds 0, 1, 0, -1.
    for (const auto* s : {"a", "b", "a"}) {
      codes->push_back((*categories_)[std::string(s)]);
    }
    codes->push_back(-1);
    df.add_int_vectors({"c"}, {codes}, "categorical");
    // A default-made String is the null value, while String("") is a text of length zero; the
    // tests rely on the two being different.
    df.add_string_vectors({"t"},
                          {std::make_shared<std::vector<strings::String>>(
                              std::vector<strings::String>{
                                  strings::String("u"), strings::String(),
                                  strings::String("w"), strings::String("")})},
                          "text");
    data_frames_->emplace("df", df);

    // Three rows against the four of "df", so an expression that mixes the two frames runs into
    // the row count checks.
    DataFrame other("other", categories_.ptr(), join_keys_.ptr(), nullptr);
    other.add_float_vectors(
        {"z"},
        {std::make_shared<std::vector<double>>(std::vector<double>{5, 6, 7})},
        "numerical");
    data_frames_->emplace("other", other);
  }

  // A new parser for each call, which shares the fixture's encodings and frames. Strings and
  // frames added in the course of a test are therefore known to it.
  NumOpParser num() const {
    return NumOpParser(categories_, join_keys_, data_frames_);
  }
  BoolOpParser boolean() const {
    return BoolOpParser(categories_, join_keys_, data_frames_);
  }
  CatOpParser cat() const {
    return CatOpParser(categories_, join_keys_, data_frames_);
  }
  AggOpParser agg() const {
    return AggOpParser(categories_, join_keys_, data_frames_);
  }

  fct::Ref<Encoding> categories_ = fct::Ref<Encoding>::make();
  fct::Ref<Encoding> join_keys_ = fct::Ref<Encoding>::make();
  fct::Ref<Map> data_frames_ = fct::Ref<Map>::make();
};

// JSON text for stored columns. The type_ must fit the kind of the column: asking for "c" as a
// FloatColumn or for "x" as a StringColumn is an error, as ParserMessages shows.
const std::string x =
    R"({"type_": "FloatColumn", "name_": "x", "df_name_": "df"})";
const std::string z =
    R"({"type_": "FloatColumn", "name_": "z", "df_name_": "other"})";
const std::string c =
    R"({"type_": "StringColumn", "name_": "c", "df_name_": "df"})";

// The operand is pasted in as raw JSON, without quotes, so it can be another expression. Operators
// that take no operand, such as rowid, get "{}".
std::string un(const std::string& op, const std::string& operand) {
  return R"({"type_": "FloatColumnView", "operator_": ")" + op +
         R"(", "operand1_": )" + operand + "}";
}

// The type is up to the caller because it has to suit the parser: BooleanColumnView for
// comparisons, FloatColumnView for arithmetic, StringColumnView for text operators.
std::string bin(const std::string& type, const std::string& op,
                const std::string& a, const std::string& b) {
  return R"({"type_": ")" + type + R"(", "operator_": ")" + op +
         R"(", "operand1_": )" + a + R"(, "operand2_": )" + b + "}";
}

// std::to_string writes six decimals: 2 becomes 2.000000 and 0.00001 becomes 0.000010, while a
// value below half a millionth would turn into zero.
std::string konst(double v) {
  return R"({"type_": "FloatColumnView", "operator_": "const", "value_": )" +
         std::to_string(v) + "}";
}

// Parsing alone has to throw in these cases, since no row of a result is read. The messages are
// compared in full, so any change of wording shows up here.
TEST_F(ViewParsers, ParserMessages) {
  struct Case {
    std::string kind;
    std::string expr;
    std::string message;
  };
  // The presence of operand2_ separates unary from binary operators: "plus" with one operand and
  // "sqrt" with two are both unknown, each with its own wording. An arange from 0 to 5 by -1 would
  // move away from its end, hence the rule about signs. In the update case the four rows of the
  // condition meet the three rows of "z".
  const std::vector<Case> cases = {
      {"num", un("plus", x),
       "Operator 'plus' not recognized for numerical columns."},
      {"num", bin("FloatColumnView", "sqrt", x, x),
       "Operator 'sqrt' not recognized."},
      {"num",
       R"({"type_": "StringColumnView", "operator_": "abs", "operand1_": )" +
           x + "}",
       "Column of type 'StringColumnView' not recognized for numerical "
       "columns."},
      {"num",
       R"({"type_": "FloatColumnView", "operator_": "plus", "operand2_": {"type_": "FloatColumn"}})",
       "Object named 'operand1_' not found!"},
      {"num",
       R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": 5, "step_": 0})",
       "arange: step cannot be zero."},
      {"num",
       R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": 5, "step_": -1})",
       "arange: stop - start must have the same sign as step."},
      {"num", R"({"type_": "FloatColumn", "name_": "x", "df_name_": "nope"})",
       "Column 'x' is from DataFrame 'nope', but no such DataFrame exists."},
      {"num", R"({"type_": "FloatColumn", "name_": "c", "df_name_": "df"})",
       "Column 'c' from DataFrame 'df' is expected to be a FloatColumn, but it "
       "appears to be a StringColumn. You have most likely changed the type "
       "when "
       "assigning a new role."},
      {"num", bin("FloatColumnView", "plus", x, z),
       "Number of rows between two columns do not match, which is necessary "
       "for "
       "binary operations to be possible: 4 vs. 3."},
      {"num",
       R"({"type_": "FloatColumnView", "operator_": "update", "operand1_": )" +
           z + R"(, "operand2_": )" + konst(1) + R"(, "condition_": )" +
           bin("BooleanColumnView", "greater", x, konst(2)) + "}",
       "Number of rows between two columns do not match, which is necessary "
       "for "
       "ternary operations to be possible."},
      {"num", R"({"type_": "FloatColumnView", "operator_": "as_ts"})",
       "Array named 'time_formats_' not found!"},
      {"num",
       R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
           x + R"(, "operand2_": {"operator_": "const"}})",
       "Value named 'type_' not found!"},
      {"bool", bin("BooleanColumnView", "equal_to", x, c),
       "You are trying to compare two different column types: FloatColumn vs. "
       "StringColumn."},
      {"bool",
       R"({"type_": "BooleanColumnView", "operator_": "foo", "operand1_": )" +
           x + "}",
       "Operator 'foo' not recognized for boolen columns."},
      {"bool", bin("BooleanColumnView", "foo", x, x),
       "Operator 'foo' not recognized for boolean columns."},
      {"bool",
       R"({"type_": "StringColumnView", "operator_": "not", "operand1_": {}})",
       "Column of type 'StringColumnView' not recognized for boolean columns."},
      // Ordering operators hand string operands to the numerical parser.
      {"bool", bin("BooleanColumnView", "greater", c, c),
       "Value named 'operator_' not found!"},
      {"cat", R"({"type_": "StringColumn", "name_": "x", "df_name_": "df"})",
       "Column 'x' from DataFrame 'df' is expected to be a StringColumn, but "
       "it "
       "appears to be a FloatColumn. You have most likely changed the type "
       "when "
       "assigning a new role."},
      {"cat", R"({"type_": "StringColumn", "name_": "c", "df_name_": "nope"})",
       "Column 'c' is from DataFrame 'nope', but such a DataFrame is not "
       "known."},
      {"cat",
       R"({"type_": "StringColumnView", "operator_": "lower", "operand1_": )" +
           c + "}",
       "Operator 'lower' not recognized for categorical columns."},
      {"cat", bin("StringColumnView", "glue", c, c),
       "Operator 'glue' not recognized for categorical columns."},
      {"cat",
       R"({"type_": "FloatColumnView", "operator_": "substr", "operand1_": )" +
           c + "}",
       "Column of type 'FloatColumnView' not recognized for categorical "
       "columns."},
      {"cat",
       R"({"type_": "StringColumnView", "operator_": "with_subroles", "operand1_": )" +
           c + R"(, "subroles_": ["no such subrole"]})",
       "Unknown subrole: 'no such subrole'."},
  };
  for (const auto& tc : cases) {
    const auto obj = parse_object(tc.expr);
    std::string msg;
    // Selects the parser by kind; whatever is neither "num" nor "bool" goes to the categorical
    // one.
    if (tc.kind == "num") {
      msg = error_of([&] { num().parse(*obj); });
    } else if (tc.kind == "bool") {
      msg = error_of([&] { boolean().parse(*obj); });
    } else {
      msg = error_of([&] { cat().parse(*obj); });
    }
    EXPECT_EQ(msg, tc.message) << tc.expr;
  }
}

// An arange has as many rows as steps begin before the stop: from 0 to 1 by 0.3 that is 4. Row i
// is start plus i times step, not a running sum. With a step of 0.1 a sum would give
// 0.7999999999999999 instead of 0.8 in row 8, and would still be below 1 after ten additions,
// which makes an eleventh row.
TEST_F(ViewParsers, NumericalValues) {
  struct Case {
    std::string expr;
    std::vector<double> values;
    // A row count, "infinite" for a view without an end, or "unknown" if the count depends on how
    // many rows meet a condition.
    std::string length;
  };
  // A view without an end takes the length of its partner: x plus rowid is 1+0, 2+1, 3+2, 4+3. A
  // subselection by a condition keeps the rows where it holds, so x > 2 leaves 3 and 4. A
  // subselection by numbers reads them as row numbers, so x - 1 picks rows 0 to 3 and the length
  // is known. An update takes operand2_ where the condition holds: with x < 3, the values 1 and 2
  // become 0.
  const std::vector<Case> cases = {
      {R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": 5, "step_": 1})",
       {0, 1, 2, 3, 4},
       "5"},
      {R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 5, "stop_": 0, "step_": -1})",
       {5, 4, 3, 2, 1},
       "5"},
      {R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": 1, "step_": 0.3})",
       {0, 0.3, 0.6, 0.8999999999999999},
       "4"},
      {R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": 1, "step_": 0.1})",
       {0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001,
        0.7000000000000001, 0.8, 0.9},
       "10"},
      {R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 2, "stop_": 2, "step_": 1})",
       {},
       "0"},
      {bin("FloatColumnView", "plus", x, un("rowid", "{}")), {1, 3, 5, 7}, "4"},
      {bin("FloatColumnView", "fmod", konst(-7), konst(2)), {}, "infinite"},
      {bin("FloatColumnView", "divides", x, konst(0)),
       {INFINITY, INFINITY, INFINITY, INFINITY},
       "4"},
      {R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
           x + R"(, "operand2_": )" +
           bin("BooleanColumnView", "greater", x, konst(2)) + "}",
       {3, 4},
       "unknown"},
      {R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
           x + R"(, "operand2_": )" +
           bin("FloatColumnView", "minus", x, konst(1)) + "}",
       {1, 2, 3, 4},
       "4"},
      {un("boolean_as_num",
          bin("BooleanColumnView", "greater_equal", x, konst(3))),
       {0, 0, 1, 1},
       "4"},
      {R"({"type_": "FloatColumnView", "operator_": "update", "operand1_": )" +
           x + R"(, "operand2_": )" + konst(0) + R"(, "condition_": )" +
           bin("BooleanColumnView", "less", x, konst(3)) + "}",
       {0, 0, 3, 4},
       "4"},
  };
  for (const auto& tc : cases) {
    const auto view = num().parse(*parse_object(tc.expr));
    EXPECT_EQ(view.length_to_string(), tc.length) << tc.expr;
    // A view without an end cannot be collected into a vector, so the fmod case is checked by a
    // single row further down.
    if (!view.is_infinite()) {
      EXPECT_EQ(all(view), tc.values) << tc.expr;
    }
  }

  const auto fm = num().parse(
      *parse_object(bin("FloatColumnView", "fmod", konst(-7), konst(2))));
  // The remainder has the sign of the dividend: -7 is -3 times 2 with -1 left over, not -4 times 2
  // with 1 left over.
  EXPECT_EQ(*fm.value_func()(0), -1.0);
  const auto pw = num().parse(*parse_object(bin(
      "FloatColumnView", "pow",
      un("as_num",
         R"({"type_": "StringColumnView", "operator_": "const", "value_": "abc"})"),
      konst(0))));
  // The text "abc" converts to NaN, yet pow gives 1 for any base with the exponent 0, NaN
  // included. A missing base therefore does not make this result missing.
  EXPECT_EQ(*pw.value_func()(0), 1.0);
}

// For a constant, the parser that is asked decides the type of the result and type_ is not held
// against it. The same operator thus gives a number, a truth value or a text, although each type_
// here names another kind.
TEST_F(ViewParsers, ConstantsAcceptAnyType) {
  const auto v = num().parse(*parse_object(
      R"({"type_": "StringColumnView", "operator_": "const", "value_": 2})"));
  EXPECT_TRUE(v.is_infinite());
  // The row number makes no difference to a constant; 7 is as good as any other.
  EXPECT_EQ(*v.value_func()(7), 2.0);
  const auto b = boolean().parse(*parse_object(
      R"({"type_": "FloatColumnView", "operator_": "const", "value_": true})"));
  EXPECT_TRUE(*b.value_func()(3));
  const auto s = cat().parse(*parse_object(
      R"({"type_": "FloatColumn", "operator_": "const", "value_": "NULL"})"));
  EXPECT_EQ(s.value_func()(0)->str(), "NULL");
  // The four letters NULL given as a constant are an ordinary text. The null value is a separate
  // state of the string.
  EXPECT_FALSE(s.value_func()(0)->is_null());
}

// SetUp gives the column no unit, so "time stamp" comes with its role. The operator "value" passes
// the unit on, whereas abs and year drop it, as their results are no longer points in time.
TEST_F(ViewParsers, UnitsFollowTheOperators) {
  const std::string ts =
      R"({"type_": "FloatColumn", "name_": "ts", "df_name_": "df"})";
  EXPECT_EQ(num().parse(*parse_object(un("value", ts))).unit(), "time stamp");
  EXPECT_EQ(num().parse(*parse_object(un("abs", ts))).unit(), "");
  EXPECT_EQ(num().parse(*parse_object(un("year", ts))).unit(), "");
}

TEST_F(ViewParsers, CalendarOperators) {
  const std::string ts =
      R"({"type_": "FloatColumn", "name_": "ts", "df_name_": "df"})";
  // 1970-01-01 00:00:00, 1969-12-31 23:59:59, 2000-02-29 00:00:00,
  // 2024-12-31 12:00:00.
  const std::map<std::string, std::vector<double>> expected = {
      {"year", {1970, 1969, 2000, 2024}}, {"month", {1, 12, 2, 12}},
      {"day", {1, 31, 29, 31}},           {"hour", {0, 23, 0, 12}},
      {"minute", {0, 59, 0, 0}},          {"second", {0, 59, 0, 0}},
      {"weekday", {4, 3, 2, 2}},          {"yearday", {1, 365, 60, 366}}};
  // Months and days of the year count from 1, weekdays from 0 for Sunday. 1970-01-01 was a
  // Thursday, hence 4. 2000-02-29 is day 31 + 29 = 60, and the last day of the leap year 2024 is
  // day 366.
  for (const auto& [op, values] : expected) {
    EXPECT_EQ(all(num().parse(*parse_object(un(op, ts)))), values) << op;
  }
  using util::Time;
  // Fractions of a second are cut towards zero: -0.5 counts as 0 and so falls in 1970, whereas the
  // full -1 in the table above falls in 1969. In the same way 86399.9 is still in hour 23.
  EXPECT_EQ(Time::second(-0.5), 0.0);
  EXPECT_EQ(Time::year(-0.5), 1970.0);
  EXPECT_EQ(Time::hour(86399.9), 23.0);
  EXPECT_EQ(Time::weekday(1700000000.0), 2.0);
  // This moment is in 2023-11-14, a Tuesday: the ten months before it have 304 days, and 304 + 14
  // = 318.
  EXPECT_EQ(Time::yearday(1700000000.0), 318.0);
  // NaN and both infinities have no calendar date and give NaN; converting them to an integer
  // would be undefined behaviour.
  EXPECT_TRUE(std::isnan(Time::year(NAN)));
  EXPECT_TRUE(std::isnan(Time::month(INFINITY)));
  EXPECT_TRUE(std::isnan(Time::yearday(-INFINITY)));
}

// Row i of a random column must equal draw i of std::mt19937 with the same seed, bit for bit, so
// the expected values are worked out here from the standard generator.
TEST_F(ViewParsers, RandomNumbersFollowTheStandardTwister) {
  std::mt19937 reference(42);
  const auto view = num().parse(*parse_object(
      R"({"type_": "FloatColumnView", "operator_": "random", "seed_": 42})"));
  EXPECT_TRUE(view.is_infinite());
  std::vector<double> expected;
  for (int i = 0; i < 2000; ++i) {
    // One value uses two 32-bit outputs, the first as the low half and the second as the high half
    // of a 64-bit number, which is then divided by 2 to the power 64. The draws are separate
    // statements because their order within one expression would not be fixed.
    const double o1 = reference();
    const double o2 = reference();
    double r = (o1 + o2 * 4294967296.0) / 18446744073709551616.0;
    // If nearly all 64 bits are set, rounding to a double gives exactly 1. The largest double
    // below 1 then takes its place, which keeps the range half open.
    if (r >= 1.0) {
      r = std::nextafter(1.0, 0.0);
    }
    expected.push_back(r);
  }
  const auto& f = view.value_func();
  for (int i = 0; i < 2000; ++i) {
    const auto v = *f(i);
    EXPECT_EQ(v, expected[i]);
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 1.0);
  }
  // Out of order, on a fresh copy, and backwards.
  const auto copy = num().parse(*parse_object(
      R"({"type_": "FloatColumnView", "operator_": "random", "seed_": 42})"));
  // A row's value must not depend on which rows were read before. Row 1500 skips the 3000 outputs
  // of the rows ahead of it, row 3 goes back, and row 4 follows on from there.
  EXPECT_EQ(*copy.value_func()(1500), expected[1500]);
  EXPECT_EQ(*copy.value_func()(3), expected[3]);
  EXPECT_EQ(*copy.value_func()(4), expected[4]);

  engine::commands::MT19937 mine(7);
  std::mt19937 theirs(7);
  // The generator's state has 624 words, so 5000 outputs run through several renewals of it. The
  // assertion stops at the first difference, since the outputs after it would tell nothing new.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(mine(), theirs());
  }
}

TEST_F(ViewParsers, ConversionsOfText) {
  // Makes a constant from the first entry, so the list must not be empty. The text is pasted in
  // without escaping and must not contain quotes.
  const auto texts = [&](std::vector<std::string> v) {
    std::string expr =
        R"({"type_": "StringColumnView", "operator_": "const", "value_": ")" +
        v[0] + R"("})";
    return expr;
  };
  struct Case {
    std::string text;
    double value;
  };
  // Blanks around a number are ignored and "true" counts as 1. A text that is no number gives NaN
  // instead of an error, and the exponent form "1E5" is treated as such a text.
  for (const auto& tc : std::vector<Case>{
           {"3.5", 3.5}, {" 7 ", 7}, {"true", 1}, {"abc", NAN}, {"1E5", NAN}}) {
    const auto v = num().parse(*parse_object(un("as_num", texts({tc.text}))));
    const auto got = *v.value_func()(0);
    // NaN is unequal to itself, so a plain comparison with the expected value would fail.
    if (std::isnan(tc.value)) {
      EXPECT_TRUE(std::isnan(got)) << tc.text;
    } else {
      EXPECT_EQ(got, tc.value) << tc.text;
    }
  }
  // Reads row 0 of the converted constant. A text that does not fit the time format is still taken
  // as a plain number, so "12.5" gives 12.5; if that fails too, the result is NaN.
  const auto as_ts = [&](const std::string& text) {
    return *num()
                .parse(*parse_object(
                    R"({"type_": "FloatColumnView", "operator_": "as_ts", "time_formats_": ["%Y-%m-%d"], "operand1_": )" +
                    texts({text}) + "}"))
                .value_func()(0);
  };
  EXPECT_EQ(as_ts("1970-01-02"), 86400.0);
  EXPECT_EQ(as_ts("12.5"), 12.5);
  EXPECT_TRUE(std::isnan(as_ts("abc")));
}

TEST_F(ViewParsers, StringExpressions) {
  const std::string t =
      R"({"type_": "StringColumn", "name_": "t", "df_name_": "df"})";
  const auto categorical = all(cat().parse(*parse_object(c)));
  ASSERT_EQ(categorical.size(), 4U);
  // The null code is the null value, which the text "NULL" is not.
  EXPECT_TRUE(categorical[3].is_null());
  const auto text = all(cat().parse(*parse_object(t)));
  EXPECT_TRUE(text[1].is_null());

  // A null on one side makes the result null, while the empty text is simply joined: row 1 stays
  // null and row 3 becomes "x". The constant has no end and takes the four rows of "t".
  const auto concat = all(cat().parse(*parse_object(bin(
      "StringColumnView", "concat", t,
      R"({"type_": "StringColumnView", "operator_": "const", "value_": "x"})"))));
  EXPECT_EQ(concat[0].str(), "ux");
  EXPECT_TRUE(concat[1].is_null());
  EXPECT_EQ(concat[3].str(), "x");

  // The start may be at most the length of the text. For "u" position 1 is its end, which gives an
  // empty text, and a null stays null. For the empty text position 1 is past the end.
  const auto substr = cat().parse(*parse_object(
      R"({"type_": "StringColumnView", "operator_": "substr", "begin_": 1, "len_": 10, "operand1_": )" +
      t + "}"));
  EXPECT_EQ(substr.value_func()(0)->str(), "");
  EXPECT_TRUE(substr.value_func()(1)->is_null());
  // The error comes when the row is read, not when the expression is parsed, so the rows before it
  // could still be used.
  EXPECT_FALSE(error_of([&] { substr.value_func()(3); }).empty());

  const auto as_str = all(cat().parse(*parse_object(
      R"({"type_": "StringColumnView", "operator_": "as_str", "operand1_": )" +
      bin("FloatColumnView", "plus", x, konst(0.00001)) + "}")));
  // The sum is 1.00001, but the conversion to text keeps too few digits to show the difference.
  EXPECT_EQ(as_str[0].str(), "1");
  const auto ts_str = all(cat().parse(*parse_object(
      R"({"type_": "StringColumnView", "operator_": "as_str", "operand1_": {"type_": "FloatColumn", "name_": "ts", "df_name_": "df"}})")));
  // A time stamp column is written as a date and time in UTC with six decimals, not as the number
  // of seconds.
  EXPECT_EQ(ts_str[0].str(), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(ts_str[1].str(), "1969-12-31T23:59:59.000000Z");

  const auto is_null = all(boolean().parse(*parse_object(
      R"({"type_": "BooleanColumnView", "operator_": "is_null", "operand1_": )" +
      c + "}")));
  EXPECT_EQ(is_null, (std::vector<bool>{false, false, false, true}));
  const auto eq = all(boolean().parse(*parse_object(bin(
      "BooleanColumnView", "equal_to", t,
      R"({"type_": "StringColumnView", "operator_": "const", "value_": ""})"))));
  // A missing text equals no text, the empty text included.
  EXPECT_EQ(eq, (std::vector<bool>{false, false, false, true}));
  const auto contains = all(boolean().parse(*parse_object(bin(
      "BooleanColumnView", "contains", t,
      R"({"type_": "StringColumnView", "operator_": "const", "value_": ""})"))));
  // Every text contains the empty one, so the missing value in row 1 is the one row left out.
  EXPECT_EQ(contains, (std::vector<bool>{true, false, true, true}));
}

/// A comparison of texts is SQL's = and <>: a missing value (the null code
/// of a category or join key, the null string of a text) is neither equal
/// nor unequal to any text, nor to another missing value; the texts "" and
/// "NULL" are texts like any other. Each case is the rows a filter keeps.
TEST_F(ViewParsers, MissingValuesCompareAsInSql) {
  using Values = std::vector<std::optional<std::string>>;
  // Both "a" and the missing value occur twice, so a filter that loses a repeated row or lets a
  // missing one through changes the result.
  const Values values = {"a", "", std::nullopt, "NULL", "a", std::nullopt};
  DataFrame df("vals", categories_.ptr(), join_keys_.ptr(), nullptr);
  auto cats = std::make_shared<std::vector<std::int32_t>>();
  auto keys = std::make_shared<std::vector<std::int32_t>>();
  auto texts = std::make_shared<std::vector<strings::String>>();
  // Stores the same six rows as category codes, as join key codes and as strings. The codes come
  // from two separate encodings, and a missing row is the null code in one form and the null
  // string in the other.
  for (const auto& v : values) {
    cats->push_back(v ? (*categories_)[*v] : Encoding::null_code);
    keys->push_back(v ? (*join_keys_)[*v] : Encoding::null_code);
    texts->push_back(v ? strings::String(*v) : strings::String());
  }
  df.add_int_vectors({"c"}, {cats}, "categorical");
  df.add_int_vectors({"k"}, {keys}, "join_key");
  df.add_string_vectors({"t"}, {texts}, "text");
  df.add_string_vectors({"u"}, {texts}, "unused_string");
  data_frames_->emplace("vals", df);

  const auto column = [](const std::string& name) {
    return R"({"type_": "StringColumn", "name_": ")" + name +
           R"(", "df_name_": "vals"})";
  };
  const auto text = [](const std::string& value) {
    return R"({"type_": "StringColumnView", "operator_": "const", "value_": ")" +
           value + R"("})";
  };
  struct Case {
    std::string op;
    // JSON of the right-hand side, or empty for the column itself. The two cannot be confused, as
    // even text("") gives a JSON object and not an empty string.
    std::string operand;
    Values kept;
  };
  const std::vector<Case> cases = {
      {"equal_to", text(""), {""}},
      {"equal_to", text("NULL"), {"NULL"}},
      {"equal_to", text("a"), {"a", "a"}},
      {"not_equal_to", text(""), {"a", "NULL", "a"}},
      {"not_equal_to", text("a"), {"", "NULL"}},
      {"not_equal_to", text("NULL"), {"a", "", "a"}},
      // A column against itself: a missing value is not equal to itself.
      {"equal_to", "", {"a", "", "NULL", "a"}},
      {"not_equal_to", "", {}}};
  for (const auto* name : {"c", "k", "t", "u"}) {
    for (const auto& [op, operand, kept] : cases) {
      const auto other = operand.empty() ? column(name) : operand;
      SCOPED_TRACE(std::string(name) + " " + op + " " + other);
      const auto mask = all(boolean().parse(
          *parse_object(bin("BooleanColumnView", op, column(name), other))));
      // Stops here if the lengths differ, because the loop below indexes the mask by the rows of
      // values.
      ASSERT_EQ(mask.size(), values.size());
      Values got;
      // Applies the mask to the original list. For not_equal_to "a" this keeps rows 1 and 3, that
      // is "" and "NULL": rows 0 and 4 are equal, and rows 2 and 5 are missing.
      for (size_t row = 0; row < values.size(); ++row) {
        if (mask[row]) {
          got.push_back(values[row]);
        }
      }
      EXPECT_EQ(got, kept);
    }
  }
}

// The variance divides by the number of rows, not by one less: the squared distances from 2.5 add
// up to 5, and 5 / 4 = 1.25. With an even number of rows the median is the mean of the middle two,
// here 2 and 3.
TEST_F(ViewParsers, NumericalAggregations) {
  const std::map<std::string, double> expected = {
      {"count", 4},  {"sum", 10},
      {"avg", 2.5},  {"min", 1},
      {"max", 4},    {"median", 2.5},
      {"var", 1.25}, {"stddev", std::sqrt(1.25)}};
  for (const auto& [type, value] : expected) {
    const auto obj =
        parse_object(R"({"type_": ")" + type + R"(", "col_": )" + x + "}");
    EXPECT_DOUBLE_EQ(agg().aggregate(*obj), value) << type;
  }
  EXPECT_EQ(error_of([&] {
              agg().aggregate(
                  *parse_object(R"({"type_": "mean", "col_": )" + x + "}"));
            }),
            "Aggregation 'mean' not recognized for a numerical column.");
  // The constant 5 plus rowid has no last row. The aggregation has to refuse it with the message
  // for infinite lengths, as it could not finish otherwise.
  EXPECT_EQ(error_of([&] {
              agg().aggregate(*parse_object(
                  R"({"type_": "assert_equal", "col_": )" +
                  bin("FloatColumnView", "plus", konst(5), un("rowid", "{}"))
                      .replace(0, 0, "") +
                  "}"));
            }),
            ColumnView<double>::infinite_length_message());
  // A bare constant has no end, so a finite column of fives is made by picking rows: x - x gives 0
  // four times, and row 0 of the constant is taken for each. Rows may thus be picked repeatedly.
  const auto equal =
      R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
      konst(5) + R"(, "operand2_": )" + bin("FloatColumnView", "minus", x, x) +
      "}";
  EXPECT_EQ(agg().aggregate(*parse_object(
                R"({"type_": "assert_equal", "col_": )" + equal + "}")),
            5.0);
  const auto empty =
      R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 1, "stop_": 1, "step_": 1})";
  // Without rows these results have no value and are NaN; even assert_equal accepts an empty
  // column. The count is checked apart below, because it is 0 and not NaN.
  for (const auto* type :
       {"avg", "max", "min", "median", "var", "stddev", "assert_equal"}) {
    EXPECT_TRUE(std::isnan(
        agg().aggregate(*parse_object(std::string(R"({"type_": ")") + type +
                                      R"(", "col_": )" + empty + "}"))))
        << type;
  }
  EXPECT_EQ(agg().aggregate(*parse_object(
                std::string(R"({"type_": "count", "col_": )") + empty + "}")),
            0.0);
  EXPECT_EQ(error_of([&] {
              agg().aggregate(*parse_object(R"({"col_": )" + x + "}"));
            }),
            "Value named 'type_' not found!");
  EXPECT_EQ(
      error_of([&] { agg().aggregate(*parse_object(R"({"type_": "sum"})")); }),
      "Object named 'col_' not found!");
}

TEST_F(ViewParsers, CategoricalAggregations) {
  // a, b, a, NULL (categorical NULL decodes to the text "NULL").
  EXPECT_EQ(agg().aggregate(*parse_object(
                R"({"type_": "count_categorical", "col_": )" + c + "}")),
            3.0);
  // Counts "a" once although it occurs twice. The missing fourth row is left out here as in the
  // count above, which gives 3 for four rows.
  EXPECT_EQ(agg().aggregate(*parse_object(
                R"({"type_": "count_distinct", "col_": )" + c + "}")),
            2.0);
  // u, NULL, w, "".
  const std::string t =
      R"({"type_": "StringColumn", "name_": "t", "df_name_": "df"})";
  // Of the four rows just "u" and "w" count. For these aggregations the empty text is left out
  // like the null, although comparisons treat it as a text.
  EXPECT_EQ(agg().aggregate(*parse_object(
                R"({"type_": "count_categorical", "col_": )" + t + "}")),
            2.0);
  EXPECT_EQ(agg().aggregate(*parse_object(
                R"({"type_": "count_distinct", "col_": )" + t + "}")),
            2.0);
}

TEST_F(ViewParsers, ViewsOfDataFrames) {
  ViewParser parser(categories_, join_keys_, data_frames_,
                    engine::config::Options());
  // The new column is computed on the four rows of the base and then cut along with the others.
  // The condition x > 1 drops the first row, so x10 starts with 2 * 10 = 20. A name in dropped_
  // that does not exist is passed over.
  const auto view = parse_object(R"({
    "type_": "View",
    "base_": {"type_": "DataFrame", "name_": "df"},
    "added_": {"col_": )" + bin("FloatColumnView", "multiplies", x, konst(10)) +
                                 R"(,
               "name_": "x10", "role_": "numerical", "subroles_": [], "unit_": "m"},
    "dropped_": ["y", "t", "no such column"],
    "subselection_": )" + bin("BooleanColumnView", "greater", x, konst(1)) +
                                 "}");
  const auto df = parser.parse(*view);
  EXPECT_EQ(df.nrows(), 3U);
  EXPECT_EQ(df.role("x10"), "numerical");
  EXPECT_EQ(df.float_column("x10", "numerical").unit(), "m");
  EXPECT_EQ(df.float_column("x10", "numerical")[0], 20.0);
  EXPECT_EQ(df.float_column("x", "numerical")[2], 4.0);
  EXPECT_EQ(df.num_targets(), 0U);
  EXPECT_EQ(df.num_text(), 0U);
  // The view is a new frame: the base still has its four rows and the target column dropped from
  // the view.
  EXPECT_EQ(data_frames_->at("df").nrows(), 4U);
  EXPECT_EQ(data_frames_->at("df").num_targets(), 1U);

  const auto numerical = parse_object(
      R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"},
    "dropped_": [], "subselection_": {"type_": "FloatColumnView", "operator_": "arange", "start_": 3, "stop_": -1, "step_": -1.5}})");
  // Numbers in subselection_ are row numbers, in the order given. The arange yields 3, 1.5 and 0,
  // where 1.5 is cut to 1, so rows 3, 1 and 0 give x = 4, 2, 1.
  const auto reordered = parser.parse(*numerical);
  ASSERT_EQ(reordered.nrows(), 3U);
  EXPECT_EQ(reordered.float_column("x", "numerical")[0], 4.0);
  EXPECT_EQ(reordered.float_column("x", "numerical")[1], 2.0);
  EXPECT_EQ(reordered.float_column("x", "numerical")[2], 1.0);

  // The list dropped_ is required even if nothing is dropped, whereas the views around this one
  // leave out added_ or subselection_ without an error.
  const auto no_dropped = parse_object(
      R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"}})");
  EXPECT_EQ(error_of([&] { parser.parse(*no_dropped); }),
            "Array named 'dropped_' not found!");

  // A string column cannot take the role "numerical". The check looks just for the column's name
  // in quotes and leaves the rest of the wording open.
  const auto bad_role = parse_object(
      R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"}, "dropped_": [],
    "added_": {"col_": )" +
      c +
      R"(, "name_": "s", "role_": "numerical", "subroles_": [], "unit_": ""}})");
  EXPECT_NE(error_of([&] { parser.parse(*bad_role); }).find("'s'"),
            std::string::npos);

  // The added column must have as many rows as the base frame, and "z" has three where "df" has
  // four.
  const auto too_long = parse_object(
      R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"}, "dropped_": [],
    "added_": {"col_": )" +
      z +
      R"(, "name_": "s", "role_": "numerical", "subroles_": [], "unit_": ""}})");
  EXPECT_EQ(error_of([&] { parser.parse(*too_long); }),
            "Expected 4 nrows, but got 3.");

  const auto new_cat = parse_object(
      R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"}, "dropped_": [],
    "added_": {"col_": {"type_": "StringColumnView", "operator_": "const", "value_": "brand new"},
               "name_": "s", "role_": "categorical", "subroles_": [], "unit_": ""}})");
  // Taken before parsing because a new string gets the old size as its code. A parse therefore
  // changes the encoding that the other frames share.
  const auto size_before = categories_->size();
  const auto with_cat = parser.parse(*new_cat);
  EXPECT_EQ(categories_->size(), size_before + 1);
  // The constant has no end of its own and is given the length of the base frame.
  EXPECT_EQ(with_cat.int_column("s", "categorical")[0],
            static_cast<std::int32_t>(size_before));
  // Checked first, because the next line follows the pointer.
  ASSERT_TRUE(with_cat.build_history());
  EXPECT_TRUE(with_cat.build_history()->has("added_"));

  // A constant as subselection_ would be an endless list of the row number 4, so it is refused.
  const auto oob = parse_object(
      R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"}, "dropped_": [],
    "subselection_": )" +
      konst(4) + "}");
  EXPECT_EQ(error_of([&] { parser.parse(*oob); }),
            ColumnView<double>::infinite_length_message());
  // The name is looked up among the frames, and "x" is merely a column of one.
  EXPECT_EQ(
      error_of([&] {
        parser.parse(*parse_object(R"({"type_": "DataFrame", "name_": "x"})"));
      }),
      "'x' not found. ");
}

TEST_F(ViewParsers, PagesOfExpressions) {
  ViewParser parser(categories_, join_keys_, data_frames_,
                    engine::config::Options());
  Poco::JSON::Array::Ptr cols(new Poco::JSON::Array());
  cols->add(parse_object(x));
  cols->add(parse_object(c));
  cols->add(parse_object(bin("FloatColumnView", "divides", x, konst(8))));
  cols->add(parse_object(
      R"({"type_": "FloatColumn", "name_": "ts", "df_name_": "df"})"));
  // Asks for two rows from row 1 on, with 7 handed back as draw. Those rows have x = 2 and 3, so
  // division by 8 gives 0.25 and 0.375. A time stamp at midnight is shown as the bare date, while
  // the other keeps its time.
  const auto page = parser.get_content(7, 1, 2, false, cols);
  EXPECT_EQ(
      jsonutils::JSON::stringify(page),
      R"({"data":[["2","b","0.25","1969-12-31 23:59:59"],["3","a","0.375","2000-02-29"]],"draw":7,"recordsFiltered":4,"recordsTotal":4})");

  Poco::JSON::Array::Ptr open(new Poco::JSON::Array());
  open->add(parse_object(
      R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
      x + R"(, "operand2_": )" +
      bin("BooleanColumnView", "greater", x, konst(1)) + "}"));
  // The length of this column is unknown until its condition is evaluated. With the flag false the
  // record counts are left out of the answer; with true, below, the rows are counted and the
  // counts are 3.
  EXPECT_EQ(
      jsonutils::JSON::stringify(parser.get_content(1, 0, 0, false, open)),
      R"({"data":[],"draw":1})");
  EXPECT_EQ(jsonutils::JSON::stringify(parser.get_content(1, 0, 0, true, open)),
            R"({"data":[],"draw":1,"recordsFiltered":3,"recordsTotal":3})");
  // Adds a column of two rows beside the one of three. With counting on, the two counts clash.
  open->add(parse_object(
      R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
      x + R"(, "operand2_": )" +
      bin("BooleanColumnView", "greater", x, konst(2)) + "}"));
  EXPECT_EQ(error_of([&] { parser.get_content(1, 0, 0, true, open); }),
            "Values not equal: 3.000000 vs. 2.000000.");
  // Without counting, the unequal lengths come to light when the page is put together, hence the
  // other message.
  EXPECT_EQ(error_of([&] { parser.get_content(1, 0, 5, false, open); }),
            "ViewParser: Resulting columns do not all have the same length!");
  EXPECT_EQ(
      jsonutils::JSON::stringify(parser.get_content(
          1, 0, 5, true, Poco::JSON::Array::Ptr(new Poco::JSON::Array()))),
      R"({"data":[],"draw":1,"recordsFiltered":0,"recordsTotal":0})");
}

}  // namespace

namespace {

// Takes over the frames and helpers of ViewParsers, and the new name gives these tests a suite of
// their own.
class ViewAggregationValues : public ViewParsers {};

TEST_F(ViewAggregationValues, NanRowsAndUnequalRows) {
  // Values through as_num of texts: "abc" reads as NaN.
  const auto values = [](const std::vector<std::string>& _texts) {
    // The list must not be empty, as the first text is the starting value for all rows.
    std::string expr =
        R"({"type_": "StringColumnView", "operator_": "const", "value_": ")" +
        _texts[0] + R"("})";
    // Each round wraps the expression so far and overwrites the rows from i on, so a later round
    // wins where they overlap. For "1", "abc", "3" the rows from 1 on become "abc", then those
    // from 2 on become "3". The rows past the last text repeat it and are cut off below.
    for (std::size_t i = 1; i < _texts.size(); ++i) {
      // Row i of the result takes text i: update where rowid == i.
      expr =
          R"({"type_": "StringColumnView", "operator_": "update", "operand1_": )" +
          expr +
          R"(, "operand2_": {"type_": "StringColumnView", "operator_": "const", "value_": ")" +
          _texts[i] +
          R"("}, "condition_": {"type_": "BooleanColumnView", "operator_": "greater_equal", "operand1_": {"type_": "FloatColumnView", "operator_": "rowid"}, "operand2_": {"type_": "FloatColumnView", "operator_": "const", "value_": )" +
          std::to_string(i) + "}}}";
    }
    // Cut to the number of texts.
    return R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": {"type_": "FloatColumnView", "operator_": "as_num", "operand1_": )" +
           expr +
           R"(}, "operand2_": {"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": )" +
           std::to_string(_texts.size()) + R"(, "step_": 1}})";
  };
  const auto agg_of = [&](const std::string& _type, const std::string& _col) {
    return agg().aggregate(*parse_object(R"({"type_": ")" + _type +
                                         R"(", "col_": )" + _col + "}"));
  };
  // NaN rows are left out of the count as well as of the sum. That leaves 1 and 3, with the
  // average 4 / 2 = 2 and the variance (1 + 1) / 2 = 1.
  const auto one_nan_three = values({"1", "abc", "3"});
  EXPECT_EQ(agg_of("count", one_nan_three), 2.0);
  EXPECT_EQ(agg_of("sum", one_nan_three), 4.0);
  EXPECT_EQ(agg_of("avg", one_nan_three), 2.0);
  EXPECT_EQ(agg_of("max", one_nan_three), 3.0);
  EXPECT_EQ(agg_of("min", one_nan_three), 1.0);
  EXPECT_EQ(agg_of("var", one_nan_three), 1.0);
  // Here a NaN is not skipped but counts as a value that differs from the others.
  EXPECT_EQ(error_of([&] { agg_of("assert_equal", one_nan_three); }),
            "Values not equal: 1.000000 vs. nan.");
  // With NaN in the first row, a search that started from that row would keep it, since
  // comparisons with NaN are false. The 5 must be found all the same.
  const auto nan_five = values({"abc", "5"});
  EXPECT_EQ(agg_of("max", nan_five), 5.0);
  EXPECT_EQ(agg_of("min", nan_five), 5.0);
  // The values are out of order, so the middle row, 1, is not the median; by size the middle one
  // is 2.
  EXPECT_EQ(agg_of("median", values({"3", "1", "2"})), 2.0);
  EXPECT_EQ(agg_of("assert_equal", values({"5", "5", "5"})), 5.0);
  EXPECT_EQ(error_of([&] {
              agg_of("assert_equal", values({"5", "6"}));
            }),
            "Values not equal: 5.000000 vs. 6.000000.");
}

}  // namespace
