// Black-box tests of the column, view and plot commands: a real engine on
// loopback, data frames loaded with "DataFrame.from_json".

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/containers/Encoding.hpp"
#include "engine/handlers/ArrowHandler.hpp"
#include "support/TextChecks.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"

namespace {

using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::parse_object;

// JSON text of a reference to a stored column. It is spliced unquoted into operators and commands
// wherever they take a column. The values are 1, 2, 3 and 4.
const std::string x =
    R"({"type_": "FloatColumn", "name_": "x", "df_name_": "df"})";
// Its role is time stamp, so pages show its values as dates and not as numbers.
const std::string ts =
    R"({"type_": "FloatColumn", "name_": "ts", "df_name_": "df"})";
const std::string c =
    R"({"type_": "StringColumn", "name_": "c", "df_name_": "df"})";

// Takes the number as text and writes it without quotes. The view has no length of its own: alone
// it counts as infinite, and next to a stored column it takes that column's length.
std::string konst(const std::string& v) {
  return R"({"type_": "FloatColumnView", "operator_": "const", "value_": )" +
         v + "}";
}

// The type names the result, not the operands: x > 2 is a BooleanColumnView over numerical
// columns. Both operands must be complete JSON values.
std::string bin(const std::string& type, const std::string& op,
                const std::string& a, const std::string& b) {
  return R"({"type_": ")" + type + R"(", "operator_": ")" + op +
         R"(", "operand1_": )" + a + R"(, "operand2_": )" + b + "}";
}

// The result is always numerical. Boolean and string expressions are brought into it with
// "boolean_as_num" and "as_num".
std::string un(const std::string& op, const std::string& a) {
  return R"({"type_": "FloatColumnView", "operator_": ")" + op +
         R"(", "operand1_": )" + a + "}";
}

// One engine serves the whole suite, so frames and columns that a test creates stay there for the
// tests after it. Tests that change something therefore mostly use frames of their own, such as
// "units", "v" or "fresh".
class ViewCommands : public ::testing::Test {
 protected:
  // Runs once before the first test. The engine has to be up before load(), which connects to its
  // port.
  static void SetUpTestSuite() {
    engine_ = new EngineProcess();
    // Four rows. ts counts seconds since 1970 and includes a value before that, -1. In t, both the
    // text "NULL" and the empty text are treated as missing, which the aggregations rely on.
    load("df", R"({"x": [1, 2, 3, 4], "y": [0, 1, 0, 1],
                   "ts": [0, -1, 951782400, 1735646400],
                   "c": ["a", "b", "a", "c"], "t": ["u", "NULL", "u", ""]})",
         R"("numerical_": ["x"], "targets_": ["y"], "time_stamps_": ["ts"],
            "categorical_": ["c"], "text_": ["t"])");
    // Three rows against the four of "df", which gives the tests a column whose length does not
    // fit.
    load("other", R"({"z": [5, 6, 7]})", R"("numerical_": ["z"])");
  }

  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }

  // Sends two strings, the command and then the data, and reads one reply. The command lists every
  // role as empty and appends _roles_ after that, so a key like "numerical_" occurs twice and the
  // later one has to win. Callers thus name just the roles they use.
  static void load(const std::string& name, const std::string& data,
                   const std::string& roles) {
    Connection conn(engine_->port());
    conn.send_string(R"({"type_": "DataFrame.from_json", "name_": ")" + name +
                     R"(", "append_": false, "time_formats_": [],
                       "categorical_": [], "discrete_": [], "join_keys_": [],
                       "numerical_": [], "targets_": [], "text_": [],
                       "time_stamps_": [], "unused_floats_": [],
                       "unused_strings_": [], )" +
                     roles.substr(0) + "}");
    conn.send_string(data);
    ASSERT_EQ(conn.recv_reply(), "Success!");
  }

  /// Sends the command text and returns every string until the engine
  /// closes the connection.
  static std::vector<std::string> all(const std::string& cmd) {
    // Reading up to the close shows the number and order of the strings as well, so comparing with
    // a list of one also proves that nothing followed.
    Connection conn(engine_->port());
    conn.send_string(cmd);
    return conn.recv_all();
  }

  // Reads a single reply and drops the connection; strings sent after it go unnoticed. Use all()
  // where they matter.
  static std::string first(const std::string& cmd) {
    Connection conn(engine_->port());
    conn.send_string(cmd);
    return conn.recv_reply();
  }

  // Returns the count when the engine answers "Found!" and a second string, otherwise the first
  // string, which is the error message. That lets RowCounts and ParserMessages share this helper.
  static std::string nrows(const std::string& col) {
    const auto replies =
        all(R"({"type_": "FloatColumn.get_nrows", "name_": "", "col_": )" +
            col + "}");
    if (replies.size() == 2 && replies[0] == "Found!") {
      return replies[1];
    }
    // An engine that closes without a word gives an empty text, which matches no expected reply.
    return replies.empty() ? "" : replies[0];
  }

  // Asks for one page of a column, with start counted from zero. The fixed draw number 3 comes
  // back in the reply, hence "draw":3 in the expected texts. The command in _type_ has to fit the
  // kind of the column.
  static std::string content(const std::string& type, const std::string& col,
                             int start, int length) {
    return first(R"({"type_": ")" + type +
                 R"(", "name_": "", "draw_": 3, "start_": )" +
                 std::to_string(start) + R"(, "length_": )" +
                 std::to_string(length) + R"(, "col_": )" + col + "}");
  }

  // Shared by all tests of the suite and valid only between SetUpTestSuite() and
  // TearDownTestSuite().
  static EngineProcess* engine_;
};

EngineProcess* ViewCommands::engine_ = nullptr;

// A length is a number, "infinite" or "unknown". A constant has no end, and a subselection is
// unknown because its length depends on evaluating the condition.
TEST_F(ViewCommands, RowCounts) {
  struct Case {
    std::string col;
    std::string reply;
  };
  // The range from 0 to 250000 leaves out its end and so has 250000 values. In the last case x
  // supplies the count of 4; the row id gets an empty object as operand because un() always writes
  // one.
  const std::vector<Case> cases = {
      {R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": 250000, "step_": 1})",
       "250000"},
      {konst("1"), "infinite"},
      {R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
           x + R"(, "operand2_": )" +
           bin("BooleanColumnView", "greater", x, konst("2")) + "}",
       "unknown"},
      {x, "4"},
      {bin("FloatColumnView", "plus", x, un("rowid", "{}")), "4"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(nrows(tc.col), tc.reply) << tc.col;
  }
  // The commands for boolean and string columns answer in the same form, "Found!" and then the
  // length.
  const auto bools =
      all(R"({"type_": "BooleanColumn.get_nrows", "name_": "", "col_": )" +
          bin("BooleanColumnView", "less", x, konst("3")) + "}");
  EXPECT_EQ(bools, (std::vector<std::string>{"Found!", "4"}));
  const auto strs = all(
      R"({"type_": "StringColumn.get_nrows", "name_": "", "col_": )" +
      std::string(
          R"({"type_": "StringColumnView", "operator_": "const", "value_": "a"})") +
      "}");
  EXPECT_EQ(strs, (std::vector<std::string>{"Found!", "infinite"}));
}

// Each faulty expression is sent through the row count command, which has to parse it first. The
// messages are compared letter for letter, so a change of wording in the engine needs the same
// change here.
TEST_F(ViewCommands, ParserMessages) {
  struct Case {
    std::string col;
    std::string message;
  };
  // The operands present decide how an operator is looked up: "plus" with one operand fails among
  // the unary operators, "sqrt" with two among the binary ones. An unknown frame is worded
  // differently for numerical and for string columns. In the last arange case, 5 - 0 is positive
  // while the step is -1.
  const std::vector<Case> cases = {
      {un("plus", x), "Operator 'plus' not recognized for numerical columns."},
      {bin("FloatColumnView", "sqrt", x, x), "Operator 'sqrt' not recognized."},
      {R"({"type_": "FloatColumnView", "operator_": "plus", "operand2_": )" +
           x + "}",
       "Object named 'operand1_' not found!"},
      {bin("FloatColumnView", "plus", x,
           R"({"type_": "FloatColumn", "name_": "z", "df_name_": "other"})"),
       "Number of rows between two columns do not match, which is necessary "
       "for "
       "binary operations to be possible: 4 vs. 3."},
      {un("boolean_as_num", bin("BooleanColumnView", "equal_to", x, c)),
       "You are trying to compare two different column types: FloatColumn vs. "
       "StringColumn."},
      {R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": 5, "step_": 0})",
       "arange: step cannot be zero."},
      {R"({"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": 5, "step_": -1})",
       "arange: stop - start must have the same sign as step."},
      {R"({"type_": "FloatColumn", "name_": "x", "df_name_": "nope"})",
       "Column 'x' is from DataFrame 'nope', but no such DataFrame exists."},
      {R"({"type_": "FloatColumnView", "operator_": "as_num", "operand1_": {"type_": "StringColumn", "name_": "c", "df_name_": "nope"}})",
       "Column 'c' is from DataFrame 'nope', but such a DataFrame is not "
       "known."},
      {un("boolean_as_num",
          R"({"type_": "BooleanColumnView", "operator_": "maybe", "operand1_": )" +
              x + "}"),
       "Operator 'maybe' not recognized for boolen columns."},
      {un("as_num",
          R"({"type_": "StringColumnView", "operator_": "upper", "operand1_": )" +
              c + "}"),
       "Operator 'upper' not recognized for categorical columns."},
      {R"({"type_": "FloatColumnView", "operator_": "update", "operand1_": )" +
           x +
           R"(, "operand2_": {"type_": "FloatColumn", "name_": "z", "df_name_": "other"}, "condition_": )" +
           bin("BooleanColumnView", "less", x, konst("3")) + "}",
       "Number of rows between two columns do not match, which is necessary "
       "for "
       "ternary operations to be possible."},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(nrows(tc.col), tc.message) << tc.col;
  }
}

// Checks the aggregations over x = 1, 2, 3, 4 and over string columns with missing texts, then two
// requests that are refused.
TEST_F(ViewCommands, Aggregations) {
  struct Case {
    std::string type;
    std::string col;
    double value;
  };
  // Not the stored column t of "df", but c with its second value replaced by the text "nan", since
  // x equals 2 there.
  const std::string t =
      R"({"type_": "StringColumnView", "operator_": "update", "operand1_": )" +
      c +
      R"(, "operand2_": {"type_": "StringColumnView", "operator_": "const", "value_": "nan"},
                           "condition_": )" +
      bin("BooleanColumnView", "equal_to", x, konst("2")) + "}";
  // The median is the mean of the two middle values, (2 + 3) / 2 = 2.5. The variance divides by n:
  // the squared deviations 2.25 + 0.25 + 0.25 + 2.25 add up to 5, and 5 / 4 = 1.25, where n - 1
  // would give 1.67.
  const std::vector<Case> cases = {
      {"count", x, 4},
      {"sum", x, 10},
      {"avg", x, 2.5},
      {"median", x, 2.5},
      {"var", x, 1.25},
      {"min", x, 1},
      {"max", x, 4},
      {"stddev", x, std::sqrt(1.25)},
      {"count_categorical", c, 4},
      {"count_distinct", c, 3},
      // a, "nan", a, c: the text nan is not counted.
      {"count_categorical", t, 3},
      {"count_distinct", t, 2},
      // u, NULL, u, "": neither NULL nor the empty text is counted.
      {"count_categorical",
       R"({"type_": "StringColumn", "name_": "t", "df_name_": "df"})", 2},
      {"count_distinct",
       R"({"type_": "StringColumn", "name_": "t", "df_name_": "df"})", 1},
  };
  for (const auto& tc : cases) {
    Connection conn(engine_->port());
    conn.send_string(
        R"({"type_": "FloatColumn.aggregate", "name_": "", "aggregation_": {"type_": ")" +
        tc.type + R"(", "col_": )" + tc.col + "}}");
    // The value follows "Success!" on the same connection, so the reply has to be read first;
    // otherwise its bytes would be taken for the column.
    ASSERT_EQ(conn.recv_reply(), "Success!") << tc.type;
    const auto col = kelto::test::recv_float_column(conn.socket());
    // An aggregation comes back as a column of one value; the check protects the access to col[0].
    ASSERT_EQ(col.size(), 1U);
    EXPECT_DOUBLE_EQ(col[0], tc.value) << tc.type;
  }
  // Errors take the place of "Success!", so the first string is the message. A sum over a constant
  // has no end to stop at.
  EXPECT_EQ(
      first(
          R"({"type_": "FloatColumn.aggregate", "name_": "", "aggregation_": {"type_": "sum", "col_": )" +
          konst("1") + "}}"),
      "The length of the column view is infinite. You can look at it, but it "
      "cannot be transformed into an actual column unless the length can be "
      "inferred from somewhere else.");
  EXPECT_EQ(
      first(
          R"({"type_": "FloatColumn.aggregate", "name_": "", "aggregation_": {"type_": "mean", "col_": )" +
          x + "}}"),
      "Aggregation 'mean' not recognized for a numerical column.");
}

// Reads calendar parts through pages, which deliver them as text.
TEST_F(ViewCommands, CalendarOperatorsInPages) {
  struct Case {
    std::string op;
    std::vector<std::string> values;
  };
  // 1970-01-01, 1969-12-31 23:59:59, 2000-02-29 and 2024-12-31 12:00.
  const std::vector<Case> cases = {
      {"year", {"1970", "1969", "2000", "2024"}},
      {"weekday", {"4", "3", "2", "2"}},
      {"yearday", {"1", "365", "60", "366"}},
      {"second", {"0", "59", "0", "0"}},
  };
  for (const auto& tc : cases) {
    // Asks for ten rows of a column that has four; the page holds just the rows that exist.
    const auto page =
        parse_object(content("FloatColumn.get_content", un(tc.op, ts), 0, 10));
    EXPECT_EQ(page->getValue<int>("recordsTotal"), 4);
    const auto data = page->getArray("data");
    ASSERT_EQ(data->size(), 4U);
    // Each row of "data" is an array of its own with one cell, since one column was asked for.
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(data->getArray(i)->getElement<std::string>(0), tc.values[i])
          << tc.op;
    }
  }
}

// A page starts at the zero-based start and is cut at the end of the column: start 2 with length 5
// gives the two rows 3 and 4. The boolean page covers 2 < 3 and 3 < 3. In the last case the
// condition keeps two rows, yet an empty page of a view of unknown length reports 0 for both
// totals.
TEST_F(ViewCommands, ColumnPages) {
  EXPECT_EQ(
      content("FloatColumn.get_content", un("value", x), 2, 5),
      R"({"data":[["3"],["4"]],"draw":3,"recordsFiltered":4,"recordsTotal":4})");
  EXPECT_EQ(
      content("StringColumn.get_content", c, 0, 2),
      R"({"data":[["a"],["b"]],"draw":3,"recordsFiltered":4,"recordsTotal":4})");
  EXPECT_EQ(
      content("BooleanColumn.get_content",
              bin("BooleanColumnView", "less", x, konst("3")), 1, 2),
      R"({"data":[["true"],["false"]],"draw":3,"recordsFiltered":4,"recordsTotal":4})");
  EXPECT_EQ(
      content(
          "FloatColumn.get_content",
          R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
              x + R"(, "operand2_": )" +
              bin("BooleanColumnView", "greater", x, konst("2")) + "}",
          0, 0),
      R"({"data":[],"draw":3,"recordsFiltered":0,"recordsTotal":0})");
}

// load() passes no unit for ts, so "time stamp" comes from the engine. A subrole the engine does
// not know is refused by name.
TEST_F(ViewCommands, UnitAndSubroles) {
  EXPECT_EQ(all(R"({"type_": "FloatColumn.get_unit", "name_": "", "col_": )" +
                ts + "}"),
            (std::vector<std::string>{"Success!", "time stamp"}));
  EXPECT_EQ(
      first(
          R"({"type_": "FloatColumn.set_subroles", "name_": "x", "role_": "numerical", "df_name_": "df", "subroles_": ["no such subrole"]})"),
      "Unknown subrole: 'no such subrole'.");
}

// Works on a frame of its own, so the columns of "df" keep their units and subroles for the other
// tests.
TEST_F(ViewCommands, UnitsAndSubrolesOfStoredColumns) {
  load("units", R"({"x": [1, 2], "c": ["a", "b"], "t": ["u", "w"]})",
       R"("numerical_": ["x"], "categorical_": ["c"], "text_": ["t"])");
  struct Case {
    std::string kind;
    std::string name;
    std::string role;
  };
  const std::vector<Case> cases = {
      {"FloatColumn", "x", "numerical"},
      {"StringColumn", "c", "categorical"},
      {"StringColumn", "t", "text"},
  };
  for (const auto& tc : cases) {
    // The part that set_unit and set_subroles have in common: a stored column is addressed by
    // name, role and frame.
    const std::string target = R"("name_": ")" + tc.name + R"(", "role_": ")" +
                               tc.role + R"(", "df_name_": "units")";
    EXPECT_EQ(first(R"({"type_": ")" + tc.kind + R"(.set_unit", )" + target +
                    R"(, "unit_": "m"})"),
              "Success!")
        << tc.name;
    EXPECT_EQ(first(R"({"type_": ")" + tc.kind + R"(.set_subroles", )" +
                    target + R"(, "subroles_": ["only email"]})"),
              "Success!")
        << tc.name;
    // get_unit takes a column expression instead. It is asked after the subroles were set, which
    // also shows that this leaves the unit in place.
    const std::string col = R"({"type_": ")" + tc.kind + R"(", "name_": ")" +
                            tc.name + R"(", "df_name_": "units"})";
    EXPECT_EQ(all(R"({"type_": ")" + tc.kind +
                  R"(.get_unit", "name_": "", "col_": )" + col + "}"),
              (std::vector<std::string>{"Success!", "m"}))
        << tc.name;
  }
}

// A page of a view has one cell per entry of "cols_", in that order. Start 1 with length 2 gives
// the second and third row: 2 / 8 = 0.25 and 3 / 8 = 0.375. A stamp at midnight is shown as a bare
// date.
TEST_F(ViewCommands, ViewPages) {
  EXPECT_EQ(
      first(
          R"({"type_": "View.get_content", "name_": "", "draw_": 5, "start_": 1, "length_": 2, "cols_": [)" +
          x + ", " + c + ", " +
          bin("FloatColumnView", "divides", x, konst("8")) + ", " + ts + "]}"),
      R"({"data":[["2","b","0.25","1969-12-31 23:59:59"],["3","a","0.375","2000-02-29"]],"draw":5,"recordsFiltered":4,"recordsTotal":4})");
  // Keeps the rows with x > 1. The length is known only once the condition has been evaluated.
  const std::string open =
      R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
      x + R"(, "operand2_": )" +
      bin("BooleanColumnView", "greater", x, konst("1")) + "}";
  // Without "force_" the view is not counted, and the reply leaves out both totals.
  EXPECT_EQ(
      first(
          R"({"type_": "View.get_nrows", "name_": "", "force_": false, "cols_": [)" +
          open + "]}"),
      R"({"data":[],"draw":1})");
  // With "force_" the rows are counted: 2, 3 and 4 pass the condition.
  EXPECT_EQ(
      first(
          R"({"type_": "View.get_nrows", "name_": "", "force_": true, "cols_": [)" +
          open + "]}"),
      R"({"data":[],"draw":1,"recordsFiltered":3,"recordsTotal":3})");
  EXPECT_EQ(
      first(
          R"({"type_": "View.get_nrows", "name_": "", "force_": true, "cols_": [1]})"),
      "Element 0 in array 'cols_' is not a proper JSON object.");
}

// Turns a view into a stored frame, reads it back, concatenates the view with itself and ends with
// a column whose role does not fit its type.
TEST_F(ViewCommands, DataFrameFromView) {
  // Two views are nested: the inner one adds k and drops y, the outer one adds x10, drops ts and
  // keeps the rows where x is not 2. The condition refers to x of "df" and so covers all four
  // rows. The 7 among the dropped names is no string, and the command still succeeds.
  const std::string view =
      R"({
    "type_": "View",
    "base_": {"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"},
              "added_": {"col_": {"type_": "StringColumnView", "operator_": "const", "value_": "brand new"},
                         "name_": "k", "role_": "categorical", "subroles_": [], "unit_": ""},
              "dropped_": ["y"]},
    "added_": {"col_": )" +
      bin("FloatColumnView", "multiplies", x, konst("10")) + R"(,
               "name_": "x10", "role_": "numerical", "subroles_": [], "unit_": "m"},
    "dropped_": ["ts", 7],
    "subselection_": )" +
      bin("BooleanColumnView", "not_equal_to", x, konst("2")) + "}";
  EXPECT_EQ(
      all(R"({"type_": "DataFrame.from_view", "name_": "v", "append_": false, "view_": )" +
          view + "}"),
      (std::vector<std::string>{"Success!"}));
  // The rows 1, 3 and 4 remain, multiplied by 10.
  EXPECT_EQ(
      content("FloatColumn.get_content",
              R"({"type_": "FloatColumn", "name_": "x10", "df_name_": "v"})", 0,
              10),
      R"({"data":[["10"],["30"],["40"]],"draw":3,"recordsFiltered":3,"recordsTotal":3})");
  // The constant has no length of its own and takes the three rows of the frame.
  EXPECT_EQ(
      content("StringColumn.get_content",
              R"({"type_": "StringColumn", "name_": "k", "df_name_": "v"})", 0,
              10),
      R"({"data":[["brand new"],["brand new"],["brand new"]],"draw":3,"recordsFiltered":3,"recordsTotal":3})");
  // Lists the columns of "v" by role: y and ts are gone, x and x10 are numerical, c and k
  // categorical.
  const auto refresh =
      parse_object(first(R"({"type_": "DataFrame.refresh", "name_": "v"})"));
  EXPECT_EQ(refresh->getArray("target")->size(), 0U);
  EXPECT_EQ(refresh->getArray("time_stamp")->size(), 0U);
  // Holds while x is the only numerical column of "df". AddColumnWarnsAboutNulls adds n and x2 to
  // that frame and therefore has to run after this test, as it does in the order of definition.
  EXPECT_EQ(refresh->getArray("numerical")->size(), 2U);
  EXPECT_EQ(refresh->getArray("categorical")->size(), 2U);

  // Concatenated views share the global encodings after the commit.
  EXPECT_EQ(
      all(R"({"type_": "DataFrame.concat", "name_": "cc", "data_frames_": [)" +
          view + ", " + view + "]}"),
      (std::vector<std::string>{"Success!"}));
  EXPECT_EQ(first(R"({"type_": "DataFrame.nrows", "name_": "cc"})"), "Found!");
  // Two copies of three rows make six; start 5 reaches just the last one.
  EXPECT_EQ(
      content("StringColumn.get_content",
              R"({"type_": "StringColumn", "name_": "k", "df_name_": "cc"})", 5,
              10),
      R"({"data":[["brand new"]],"draw":3,"recordsFiltered":6,"recordsTotal":6})");
  EXPECT_EQ(
      first(
          R"({"type_": "DataFrame.concat", "name_": "cc", "data_frames_": []})"),
      "You should provide at least one data frame or view to concatenate!");

  // c holds strings, which cannot take the role "numerical".
  const std::string bad_role =
      R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"}, "dropped_": [],
    "added_": {"col_": )" +
      c +
      R"(, "name_": "s", "role_": "numerical", "subroles_": [], "unit_": ""}})";
  const auto msg = first(
      R"({"type_": "DataFrame.from_view", "name_": "w", "append_": false, "view_": )" +
      bad_role + "}");
  // Checks only that the message names the column and the role, so its wording may change.
  EXPECT_NE(msg.find("'s'"), std::string::npos) << msg;
  EXPECT_NE(msg.find("'numerical'"), std::string::npos) << msg;
}

// Adds columns to existing and to new frames. A successful command answers with two strings, first
// the warnings and then "Success!".
TEST_F(ViewCommands, AddColumnWarnsAboutNulls) {
  // "abc" is not a number, so each converted value is NULL. The constant is infinite, but "df" has
  // columns already and fixes the length at four.
  const auto nan_col = un(
      "as_num",
      R"({"type_": "StringColumnView", "operator_": "const", "value_": "abc"})");
  EXPECT_EQ(
      all(R"({"type_": "DataFrame.add_column", "name_": "n", "df_name_": "df", "role_": "numerical", "unit_": "", "col_": )" +
          nan_col + "}"),
      (std::vector<std::string>{
          R"({"warnings_":["100.000000% of all entries of column 'n' are NULL values."]})",
          "Success!"}));
  // The list of warnings is sent even when it is empty.
  EXPECT_EQ(
      all(R"({"type_": "DataFrame.add_column", "name_": "x2", "df_name_": "df", "role_": "numerical", "unit_": "", "col_": )" +
          bin("FloatColumnView", "plus", x, x) + "}"),
      (std::vector<std::string>{R"({"warnings_":[]})", "Success!"}));
  // A frame that holds columns takes exactly its row count.
  EXPECT_EQ(
      first(
          R"({"type_": "DataFrame.add_column", "name_": "z", "df_name_": "df", "role_": "numerical", "unit_": "", "col_": {"type_": "FloatColumn", "name_": "z", "df_name_": "other"}})"),
      "Expected 4 nrows, but got 3.");
  // "fresh" has no columns yet, so nothing limits the constant. This has to come before the next
  // command, which gives the frame its first column.
  EXPECT_EQ(
      first(
          R"({"type_": "DataFrame.add_column", "name_": "n", "df_name_": "fresh", "role_": "numerical", "unit_": "", "col_": )" +
          konst("1") + "}"),
      "Column length could not be inferred! This is because you have tried to "
      "add "
      "an infinite length ColumnView to a data frame that does not contain any "
      "columns yet.");
  // A column with a length of its own may open a new frame; "fresh" gets the three rows of z as
  // text.
  EXPECT_EQ(
      all(R"({"type_": "DataFrame.add_categorical_column", "name_": "s", "df_name_": "fresh", "role_": "categorical", "unit_": "", "col_": )" +
          std::string(
              R"({"type_": "StringColumnView", "operator_": "as_str", "operand1_": {"type_": "FloatColumn", "name_": "z", "df_name_": "other"}})") +
          "}"),
      (std::vector<std::string>{R"({"warnings_":[]})", "Success!"}));
  EXPECT_EQ(
      content("StringColumn.get_content",
              R"({"type_": "StringColumn", "name_": "s", "df_name_": "fresh"})",
              0, 5),
      R"({"data":[["5"],["6"],["7"]],"draw":3,"recordsFiltered":3,"recordsTotal":3})");
}

// Compares the whole JSON of the histograms, with and without a target.
TEST_F(ViewCommands, ColumnPlots) {
  // Three bins over 1 to 4 are 1 wide: 1 and 2 fall into the first two, 3 and 4 share the last,
  // since the maximum belongs to it. The label is the mean of the values in the bin, (3 + 4) / 2 =
  // 3.5, and the average target of the last bin is (0 + 1) / 2 = 0.5.
  EXPECT_EQ(
      all(R"({"type_": "DataFrame.calc_column_plots", "name_": "x", "df_name_": "df", "num_bins_": 3, "role_": "numerical", "target_name_": "y", "target_role_": "target"})"),
      (std::vector<std::string>{
          "Success!",
          R"({"average_targets_":[[[0,1,0.5]]],"feature_densities_":[[1,1,2]],"labels_":[[1,2,3.5]]})"}));
  // Without a target the categories are ordered by frequency, "a" with two rows first. Ten bins
  // are allowed, but there are only three categories.
  EXPECT_EQ(
      all(R"({"type_": "DataFrame.calc_categorical_column_plots", "name_": "c", "df_name_": "df", "num_bins_": 10, "role_": "categorical", "target_name_": "", "target_role_": ""})"),
      (std::vector<std::string>{
          "Success!", R"({"data_":[2,1,1],"labels_":["a","b","c"]})"}));
  // With a target they are ordered by their average y, highest first: b and c have 1 with one row
  // each, a has 0 with two rows. The running row counts are therefore 1, 2 and 4.
  EXPECT_EQ(
      all(R"({"type_": "DataFrame.calc_categorical_column_plots", "name_": "c", "df_name_": "df", "num_bins_": 10, "role_": "categorical", "target_name_": "y", "target_role_": "target"})"),
      (std::vector<std::string>{
          "Success!",
          R"({"accumulated_frequencies_":[1,2,4],"data_":[1,1,0]})"}));
  EXPECT_EQ(
      first(
          R"({"type_": "DataFrame.calc_categorical_column_plots", "name_": "c", "df_name_": "df", "num_bins_": 0, "role_": "categorical", "target_name_": "", "target_role_": ""})"),
      "Number of bins cannot be 0!");
  EXPECT_EQ(
      first(
          R"({"type_": "DataFrame.calc_categorical_column_plots", "name_": "x", "df_name_": "df", "num_bins_": 3, "role_": "numerical", "target_name_": "", "target_role_": ""})"),
      "Role 'numerical' not known!");
}

/// Reads one Arrow stream from the connection.
engine::handlers::ArrowHandler::TablePtr recv_table(Connection* _conn) {
  // The handler lives only for this call, with empty encodings of its own. The caller must have
  // read the "Success!" before it, because the stream starts right after that string.
  const engine::handlers::ArrowHandler handler(
      std::make_shared<engine::containers::Encoding>(),
      std::make_shared<engine::containers::Encoding>(),
      engine::config::Options());
  return handler.recv_table(&_conn->socket());
}

// Every block opens its own connection, which closes at the end of the block. Some commands
// confirm once more after the stream and some do not, and the blocks check which.
TEST_F(ViewCommands, ColumnsAsArrowStreams) {
  {
    Connection conn(engine_->port());
    conn.send_string(
        R"({"type_": "FloatColumn.get", "name_": "", "col_": {"type_": "FloatColumnView", "operator_": "arange", "start_": 0, "stop_": 250000, "step_": 1}})");
    ASSERT_EQ(conn.recv_reply(), "Success!");
    const auto table = recv_table(&conn);
    ASSERT_EQ(table->num_columns(), 1);
    EXPECT_EQ(table->schema()->field(0)->name(), "column");
    const auto& col = table->column(0);
    // Long columns are sent in chunks of 100000 rows, so 250000 rows arrive as 100000, 100000 and
    // 50000. Index 49999 of the last chunk is the last value of the range, 249999.
    ASSERT_EQ(col->num_chunks(), 3);
    EXPECT_EQ(col->chunk(0)->length(), 100000);
    EXPECT_EQ(col->chunk(1)->length(), 100000);
    EXPECT_EQ(col->chunk(2)->length(), 50000);
    EXPECT_EQ(col->chunk(2)->values<double>()[49999], 249999.0);
    // Numerical columns are followed by a second "Success!" after the stream.
    EXPECT_EQ(conn.recv_string(), "Success!");
  }
  {
    Connection conn(engine_->port());
    conn.send_string(R"({"type_": "StringColumn.get", "name_": "", "col_": )" +
                     c + "}");
    ASSERT_EQ(conn.recv_reply(), "Success!");
    const auto table = recv_table(&conn);
    EXPECT_EQ(table->num_rows(), 4);
    EXPECT_EQ(table->column(0)->chunk(0)->binary_value(1), "b");
    // String columns are not: nothing more arrives after the stream.
    EXPECT_FALSE(conn.try_recv_string());
  }
  {
    // 0 * x is 0 in all four rows, so one distinct value is left; x gives the constant its length.
    Connection conn(engine_->port());
    conn.send_string(
        R"({"type_": "FloatColumn.unique", "name_": "", "col_": )" +
        bin("FloatColumnView", "multiplies", konst("0"), x) + "}");
    ASSERT_EQ(conn.recv_reply(), "Success!");
    const auto table = recv_table(&conn);
    EXPECT_EQ(table->num_rows(), 1);
    EXPECT_EQ(conn.recv_string(), "Success!");
  }
  {
    Connection conn(engine_->port());
    conn.send_string(R"({"type_": "BooleanColumn.get", "name_": "", "col_": )" +
                     bin("BooleanColumnView", "greater", x, konst("2")) + "}");
    ASSERT_EQ(conn.recv_reply(), "Success!");
    const auto table = recv_table(&conn);
    ASSERT_EQ(table->num_rows(), 4);
    // Row 1 holds 2, which is not greater than 2; row 2 holds 3, which is.
    EXPECT_FALSE(table->column(0)->chunk(0)->bool_value(1));
    EXPECT_TRUE(table->column(0)->chunk(0)->bool_value(2));
  }
  {
    // Time stamps travel as time stamps, a view of open length whole.
    Connection conn(engine_->port());
    conn.send_string(
        R"({"type_": "FloatColumn.get", "name_": "", "col_": {"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
        ts + R"(, "operand2_": )" +
        bin("BooleanColumnView", "greater", x, konst("1")) + "}}");
    ASSERT_EQ(conn.recv_reply(), "Success!");
    const auto table = recv_table(&conn);
    EXPECT_EQ(table->num_rows(), 3);
    EXPECT_EQ(table->schema()->field(0)->type()->name(), "timestamp");
    // The first row kept is the stamp -1 second. It arrives as a 64-bit integer in nanoseconds, so
    // -1 becomes -1000000000.
    EXPECT_EQ(table->column(0)->chunk(0)->values<std::int64_t>()[0],
              -1000000000LL);
    EXPECT_EQ(conn.recv_string(), "Success!");
  }
  // Infinite lengths: the client's messages, and no "Success!" before them.
  EXPECT_EQ(
      all(R"({"type_": "FloatColumn.get", "name_": "", "col_": )" + konst("1") +
          "}"),
      (std::vector<std::string>{
          "The length of the column view is infinite! You can look at the "
          "column view, but you cannot retrieve it."}));
  EXPECT_EQ(all(R"({"type_": "FloatColumn.unique", "name_": "", "col_": )" +
                konst("1") + "}"),
            (std::vector<std::string>{
                "You cannot retrieve unique values from an infinite column!"}));
  EXPECT_EQ(
      all(R"({"type_": "StringColumn.unique", "name_": "", "col_": {"type_": "StringColumnView", "operator_": "const", "value_": "a"}})"),
      (std::vector<std::string>{
          "You cannot retrieve unique values from an infinite column!"}));
}

// Dropping c, ts and y leaves x as the first column, and the condition x > 2 keeps the rows 3 and
// 4.
TEST_F(ViewCommands, ViewsAsArrowStreams) {
  Connection conn(engine_->port());
  conn.send_string(
      R"({"type_": "View.to_arrow", "name_": "", "view_": {"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"},
    "dropped_": ["c", "ts", "y"], "subselection_": )" +
      bin("BooleanColumnView", "greater", x, konst("2")) + "}}");
  ASSERT_EQ(conn.recv_reply(), "Success!");
  const auto table = recv_table(&conn);
  ASSERT_EQ(table->num_rows(), 2);
  EXPECT_EQ(table->column(0)->chunk(0)->values<double>()[0], 3.0);
}

// The constant text exists only in the view and not in a stored column, so the writer has to take
// it from the view.
TEST_F(ViewCommands, ViewsAsCsvFiles) {
  const auto base = engine_->root() + "/view_export";
  EXPECT_EQ(
      all(R"({"type_": "View.to_csv", "name_": "", "fname_": ")" + base +
          R"(", "batch_size_": 0, "quotechar_": "\"", "sep_": ",", "view_": {"type_": "View",
                  "base_": {"type_": "DataFrame", "name_": "df"}, "dropped_": ["ts", "y", "t"],
                  "added_": {"col_": {"type_": "StringColumnView", "operator_": "const", "value_": "only in the view"},
                             "name_": "k", "role_": "categorical", "subroles_": [], "unit_": ""},
                  "subselection_": )" +
          bin("BooleanColumnView", "greater", x, konst("2")) + "}}"),
      (std::vector<std::string>{"Success!"}));
  // The command gets the name without an extension; the engine appends ".csv".
  std::ifstream in(base + ".csv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  // A header and the two rows with x > 2. The check comes before the lines are accessed by index.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_NE(lines[1].find("only in the view"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("4"), std::string::npos) << lines[2];
}

// Both commands use the same file name, so the refused one has to come first: afterwards no file
// may exist, which could not be told once the second has written it.
TEST_F(ViewCommands, ViewsAsParquetFiles) {
  const auto fname = engine_->root() + "/view_export.parquet";
  const std::string view =
      R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"}, "dropped_": ["c", "t"]})";
  EXPECT_EQ(all(R"({"type_": "View.to_parquet", "name_": "", "fname_": ")" +
                fname + R"(", "compression_": "GZIP", "view_": )" + view + "}"),
            (std::vector<std::string>{"Unknown compression format: 'GZIP'."}));
  EXPECT_FALSE(std::filesystem::exists(fname));
  EXPECT_EQ(
      all(R"({"type_": "View.to_parquet", "name_": "", "fname_": ")" + fname +
          R"(", "compression_": "snappy", "view_": )" + view + "}"),
      (std::vector<std::string>{"Success!"}));
  EXPECT_GT(std::filesystem::file_size(fname), 0U);
}

}  // namespace
