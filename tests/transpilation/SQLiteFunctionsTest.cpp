// Tests of SQLite functions: value aggregations on hand computed lists; time
// aggregations on hand computed pairs; empty groups give zero for counts and
// times else null.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "schema/enums/Parser.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLiteFamily.hpp"

namespace {

/// Runs single expressions and aggregates in a database with the test
/// functions registered.
class SQLiteFunctions : public ::testing::Test {
 protected:
  /// The first value of the first row as text; nullopt for NULL. An error
  /// of the statement fails the test.
  std::optional<std::string> text(const std::string& _sql) {
    try {
      const auto rows = db_.query(_sql);
      EXPECT_EQ(rows.size(), 1u) << _sql;
      return rows.empty() ? std::nullopt : rows.front().at(0);
    } catch (const std::exception& e) {
      ADD_FAILURE() << _sql << ": " << e.what();
      return std::nullopt;
    }
  }

  std::optional<double> number(const std::string& _sql) {
    const auto t = text(_sql);
    return t ? std::optional<double>(std::stod(*t)) : std::nullopt;
  }

  /// The error message of a statement that must fail.
  std::string error(const std::string& _sql) {
    try {
      db_.execute(_sql);
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << "no error: " << _sql;
    return "";
  }

  kelto::test::SQLiteTestDatabase db_;
};

struct AggregateCase {
  std::string sql_;
  std::optional<double> expected_;
};

void expect_value(const std::optional<double>& _actual,
                  const std::optional<double>& _expected,
                  const std::string& _sql) {
  ASSERT_EQ(_actual.has_value(), _expected.has_value()) << _sql;
  if (_expected) {
    EXPECT_NEAR(*_actual, *_expected, 1e-12 * (1.0 + std::abs(*_expected)))
        << _sql;
  }
}

TEST_F(SQLiteFunctions, ValueAggregationsOnHandComputedLists) {
  const auto over = [](const std::string& _f, const std::string& _values) {
    return "SELECT " + _f + "( column1 ) FROM ( VALUES " + _values + " )";
  };
  const std::vector<AggregateCase> cases = {
      {over("MEDIAN", "(4), (1), (3), (2)"), 2.5},
      {over("MEDIAN", "(4), (1), (3)"), 3.0},
      {over("MODE", "(2), (1), (2), (1)"), 1.0},
      {over("MODE", "(3), (2), (3)"), 3.0},
      {over("Q25", "(1), (2), (3), (4), (5)"), 2.0},
      {over("Q90", "(1), (2), (3), (4)"), 3.7},
      {over("Q99", "(7)"), 7.0},
      {over("Q1", "(10), (0)"), 0.1},
      {over("VAR", "(2), (4), (6)"), 8.0 / 3.0},
      {over("STDDEV", "(2), (4), (6)"), std::sqrt(8.0 / 3.0)},
      {over("VARIATION_COEFFICIENT", "(2), (4), (6)"), 2.0 / 3.0},
      {over("VARIATION_COEFFICIENT", "(-1), (1)"), std::nullopt},
      {over("KURTOSIS", "(1), (2), (3), (4)"), 1.64},
      {over("SKEW", "(1), (2), (3), (4)"), 0.0},
      {over("SKEW", "(1), (1), (4)"), 1.0 / std::sqrt(2.0)},
      {over("KURTOSIS", "(5), (5), (5)"), 0.0},
      {over("SKEW", "(5)"), 0.0},
      {over("COUNT_ABOVE_MEAN", "(1), (2), (3), (10)"), 1.0},
      {over("COUNT_BELOW_MEAN", "(1), (2), (3), (10)"), 3.0},
      {over("COUNT_ABOVE_MEAN", "(5), (5), (5)"), 0.0},
      {over("COUNT_BELOW_MEAN", "(5)"), 0.0},
      {over("NUM_MAX", "(3), (1), (3)"), 2.0},
      {over("NUM_MIN", "(3), (1), (3)"), 1.0},
      // NULL and infinite values are left out; 0.0 and -0.0 are one value.
      {over("COUNT_DISTINCT_OVER_COUNT", "(1), (1), (2), (NULL), (9e999)"),
       2.0 / 3.0},
      {over("COUNT_DISTINCT_OVER_COUNT", "(0.0), (-0.0)"), 0.5},
      {over("MEDIAN", "(-9e999), (1)"), 1.0},
      // Numbers as text count; integers too.
      {over("MEDIAN", "('2.5'), (1)"), 1.75},
  };
  for (const auto& c : cases) {
    expect_value(number(c.sql_), c.expected_, c.sql_);
  }
}

TEST_F(SQLiteFunctions, TimeAggregationsOnHandComputedPairs) {
  const auto over = [](const std::string& _f, const std::string& _pairs) {
    return "SELECT " + _f + "( column1, column2 ) FROM ( VALUES " + _pairs +
           " )";
  };
  const std::vector<AggregateCase> cases = {
      // (value, time stamp): ties in time go to the row fed first.
      {over("FIRST", "(1, 100), (2, 50), (3, 50)"), 2.0},
      {over("LAST", "(1, 50), (2, 100), (3, 100)"), 2.0},
      {over("FIRST", "(NULL, 1), (4, 2)"), 4.0},
      {over("LAST", "(5, 3), (6, NULL)"), 5.0},
      // (value, age)
      {over("TIME_SINCE_FIRST_MAXIMUM", "(7, 10), (7, 30), (1, 50)"), 30.0},
      {over("TIME_SINCE_LAST_MAXIMUM", "(7, 10), (7, 30), (1, 50)"), 10.0},
      {over("TIME_SINCE_FIRST_MINIMUM", "(1, 10), (1, 30), (7, 50)"), 30.0},
      {over("TIME_SINCE_LAST_MINIMUM", "(1, 10), (1, 30), (7, 50)"), 10.0},
      {over("EWMA_1D", "(10, 0), (20, 86400)"), 40.0 / 3.0},
      {over("EWMA_1H", "(10, 0), (20, 3600), (40, 7200)"),
       (10.0 + 10.0 + 10.0) / 1.75},
      {over("EWMA_1S", "(10, 1100), (20, 1200)"), std::nullopt},
      {over("EWMA_365D", "(3, 0)"), 3.0},
      {over("TREND", "(5, 0), (3, 10), (1, 20)"), 5.0},
      {over("TREND", "(1, 10), (2, 20), (4, 30)"), -2.0 / 3.0},
      {over("TREND", "(4, 10)"), 4.0},
      {over("TREND", "(4, 10), (6, 10)"), 5.0},
  };
  for (const auto& c : cases) {
    expect_value(number(c.sql_), c.expected_, c.sql_);
  }
}

TEST_F(SQLiteFunctions, EmptyGroupsGiveZeroForCountsAndTimesElseNull) {
  // A group whose values are all NULL, and no rows at all.
  for (const std::string from :
       {"( VALUES (NULL, 1) )", "( VALUES (1, 1) ) WHERE 0"}) {
    for (const auto& name : kelto::test::sql_function_names()) {
      if (name == "contains" || name == "get_word" || name == "num_words" ||
          name == "email_domain" || name == "window_reaches") {
        continue;
      }
      const bool pairs = name.rfind("FIRST", 0) == 0 ||
                         name.rfind("LAST", 0) == 0 ||
                         name.rfind("EWMA", 0) == 0 ||
                         name.rfind("TIME_SINCE", 0) == 0 || name == "TREND";
      const bool zero = pairs || name.rfind("COUNT_ABOVE", 0) == 0 ||
                        name.rfind("COUNT_BELOW", 0) == 0 ||
                        name.rfind("NUM_", 0) == 0;
      const std::string sql = "SELECT " + name +
                              (pairs ? "( column1, column2 )" : "( column1 )") +
                              " FROM " + from;
      expect_value(number(sql),
                   zero ? std::optional<double>(0.0) : std::nullopt, sql);
    }
  }
}

TEST_F(SQLiteFunctions, RowNumbersBreakTiesInTimeOfFirstAndLast) {
  // (value, time stamp, row number), fed in another order than the rows'.
  const auto over = [](const std::string& _f, const std::string& _rows) {
    return "SELECT " + _f + "( column1, column2, column3 ) FROM ( VALUES " +
           _rows + " )";
  };
  const std::vector<AggregateCase> cases = {
      {over("FIRST", "(1, 50, 3), (2, 50, 1), (3, 50, 2), (4, 60, 0)"), 2.0},
      {over("LAST", "(1, 50, 3), (2, 50, 1), (3, 50, 2), (4, 40, 9)"), 1.0},
      {over("FIRST", "(NULL, 50, 0), (2, 50, 1)"), 2.0},
      {over("LAST", "(1, 50, NULL), (2, 50, 7)"), 1.0},
      {over("LAST", "(1, 70, 1), (2, 50, 7)"), 1.0},
  };
  for (const auto& c : cases) {
    expect_value(number(c.sql_), c.expected_, c.sql_);
  }
}

TEST_F(SQLiteFunctions, GroupsAreReducedApart) {
  db_.execute(
      "CREATE TABLE t ( g TEXT, x REAL, ts REAL );"
      "INSERT INTO t VALUES ('a', 1, 10), ('b', 100, 1), ('a', 3, 20),"
      "('b', 200, 2), ('a', 8, 5);");
  EXPECT_EQ(text("SELECT group_concat( m, '|' ) FROM ( SELECT g, MEDIAN( x ) "
                 "|| ',' || LAST( x, ts ) AS m FROM t GROUP BY g ORDER BY g )"),
            "3.0,3.0|150.0,200.0");
}

TEST_F(SQLiteFunctions, TextThatIsNoNumberFailsTheStatement) {
  EXPECT_EQ(error("SELECT MEDIAN( column1 ) FROM ( VALUES (1), ('abc') )"),
            "MEDIAN: 'abc' is not a number.");
  EXPECT_EQ(error("SELECT FIRST( column1, column2 ) FROM ( VALUES (1, '2021-"
                  "01-05') )"),
            "FIRST: '2021-01-05' is not a number.");
}

TEST_F(SQLiteFunctions, EveryAggregationTheScriptsCallIsRegistered) {
  // Written with SQLite's built-ins: AVG, COUNT, MAX, MIN, SUM, and the
  // expressions of AVG TIME BETWEEN, COUNT DISTINCT and COUNT MINUS COUNT
  // DISTINCT; every other one is the extension's, and the scripts know it
  // as such (a script of built-ins alone runs in a bare SQLite).
  const auto registered = kelto::test::sql_function_names();
  size_t checked = 0;
  for (const std::string name :
       schema::enums::Parser<schema::enums::Aggregation>::names_) {
    if (name.empty()) {
      continue;
    }
    std::string sql_name = name;
    std::replace(sql_name.begin(), sql_name.end(), ' ', '_');
    const bool extension = transpilation::SQLiteFamily::calls_extension(
        {"SELECT " + sql_name + "( x ) FROM t"});
    EXPECT_EQ(extension, std::find(registered.begin(), registered.end(),
                                   sql_name) != registered.end())
        << name;
    if (!extension) {
      continue;
    }
    const bool pairs = name.rfind("FIRST", 0) == 0 ||
                       name.rfind("LAST", 0) == 0 ||
                       name.rfind("EWMA", 0) == 0 ||
                       name.rfind("TIME SINCE", 0) == 0 || name == "TREND";
    const std::string sql = "SELECT " + sql_name +
                            (pairs ? "( column1, column2 )" : "( column1 )") +
                            " FROM ( VALUES (1, 2) )";
    EXPECT_TRUE(number(sql).has_value()) << sql;
    ++checked;
  }
  EXPECT_EQ(checked, 35u);
  EXPECT_EQ(registered.size(), 35u + 5u);
}

struct TextCase {
  std::string expression_;
  std::optional<std::string> expected_;
};

TEST_F(SQLiteFunctions, WordsAndDomains) {
  const std::string all_whitespace =
      "'a' || char(9) || 'b' || char(10) || 'c' || char(11) || 'd' || "
      "char(12) || 'e' || char(13) || 'f'";
  const std::vector<TextCase> cases = {
      {"num_words( 'Hello, World!' )", "2"},
      {"get_word( 'Hello, World!', 1 )", "hello"},
      {"get_word( 'Hello, World!', 2 )", "world"},
      {"get_word( 'Hello, World!', 3 )", std::nullopt},
      {"get_word( 'Hello, World!', 0 )", std::nullopt},
      {"num_words( '' )", "0"},
      {"num_words( ' ;,.!?-|\"%''()[]{}' )", "0"},
      {"num_words( " + all_whitespace + " )", "6"},
      {"get_word( " + all_whitespace + ", 6 )", "f"},
      {"num_words( 'red red' )", "2"},
      {"num_words( 'well-known it''s 50%' )", "5"},
      {"get_word( 'well-known it''s 50%', 5 )", "50"},
      // Slashes, colons, underscores and digits stay inside words.
      {"num_words( '/usr/bin 10:30 snake_case' )", "3"},
      {"get_word( '/usr/bin 10:30 snake_case', 2 )", "10:30"},
      // Only ASCII letters are lowered.
      {"get_word( 'ÄBc', 1 )", "Äbc"},
      // A NULL text is the word NULL, in capitals; the text NULL is lowered.
      {"num_words( NULL )", "1"},
      {"get_word( NULL, 1 )", "NULL"},
      {"contains( NULL, 'NULL' )", "1"},
      {"contains( 'NULL', 'null' )", "1"},
      {"contains( 'NULL', 'NULL' )", "0"},
      {"contains( 'Red red blue', 'red' )", "1"},
      {"contains( 'Redblue', 'red' )", "0"},
      {"contains( 'Red', 'Red' )", "0"},
      {"contains( 'x', NULL )", std::nullopt},
      {"email_domain( 'Max@Example.COM' )", "@Example.COM"},
      {"email_domain( 'a@b@c.d' )", "@b@c.d"},
      {"email_domain( 'a.b@cd' )", std::nullopt},
      {"email_domain( 'abc.de' )", std::nullopt},
      {"email_domain( NULL )", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text("SELECT " + c.expression_), c.expected_) << c.expression_;
  }
}

}  // namespace

// The population's windows: keys "a" (time stamps 100 and 200), "1" (50),
// "b" (a time stamp that is no number) and rows with NULL that reach
// nothing; a memory of 30.
TEST_F(SQLiteFunctions, WindowReachesTheRowsOfAJoinInTime) {
  db_.execute(
      "CREATE TABLE \"POP\"\"S\" ( \"k\" TEXT, \"t s\" REAL );"
      "INSERT INTO \"POP\"\"S\" VALUES ( 'a', 100.0 ), ( 'a', 200.0 ), "
      "( '1', 50.0 ), ( 'b', 'soon' ), ( NULL, 10.0 ), ( 'c', NULL );");
  const auto reaches = [](const std::string& _key, const std::string& _x) {
    return "SELECT window_reaches( 'POP\"S', 'k', 't s', " + _key + ", " + _x +
           ", 30 )";
  };
  const std::vector<TextCase> cases = {
      // The join's window: after p - 30, up to p itself.
      {reaches("'a'", "100.0"), "1"},
      {reaches("'a'", "70.0"), "0"},
      {reaches("'a'", "70.000001"), "1"},
      {reaches("'a'", "100.5"), "0"},
      {reaches("'a'", "171.0"), "1"},
      {reaches("'a'", "200.0"), "1"},
      {reaches("'a'", "200.1"), "0"},
      {reaches("'a'", "-1e308"), "0"},
      // Keys compare as the bytes of their texts, as the staged keys do.
      {reaches("'A'", "100.0"), "0"},
      {reaches("1", "40.0"), "1"},
      {reaches("1.0", "40.0"), "0"},
      {reaches("'1 '", "40.0"), "0"},
      {reaches("'x'", "100.0"), "0"},
      // NULL reaches nothing, on either side.
      {reaches("NULL", "10.0"), "0"},
      {reaches("'c'", "1.0"), "0"},
      {reaches("'a'", "NULL"), "0"},
      // A time stamp that is no number compares as a text: the row is kept.
      {reaches("'b'", "1e9"), "1"},
      {reaches("'a'", "'later'"), "1"},
      {reaches("'x'", "'later'"), "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.expression_), c.expected_) << c.expression_;
  }
  // Every row of a statement against one read of the table.
  db_.execute(
      "CREATE TABLE rows ( k TEXT, t REAL );"
      "INSERT INTO rows VALUES ( 'a', 90.0 ), ( 'a', 60.0 ), ( 'a', 190.0 ), "
      "( 'b', 0.0 ), ( NULL, 100.0 );");
  EXPECT_EQ(text("SELECT group_concat( t, ',' ) FROM rows WHERE "
                 "window_reaches( 'POP\"S', 'k', 't s', k, t, 30 )"),
            "90.0,190.0,0.0");
}

TEST_F(SQLiteFunctions, WindowReachesSaysWhatIsWrong) {
  db_.execute("CREATE TABLE p ( k TEXT, t REAL );");
  EXPECT_EQ(error("SELECT window_reaches( 'missing', 'k', 't', 'a', 1, 30 )"),
            "window_reaches: could not read the windows (SELECT w.\"k\", "
            "w.\"t\" FROM \"missing\" AS w): no such table: missing");
  // A name that is no column is not read as a text.
  EXPECT_EQ(error("SELECT window_reaches( 'p', 'k', 'nope', 'a', 1, 30 )"),
            "window_reaches: could not read the windows (SELECT w.\"k\", "
            "w.\"nope\" FROM \"p\" AS w): no such column: w.nope");
  EXPECT_EQ(error("SELECT window_reaches( 1, 'k', 't', 'a', 1, 30 )"),
            "window_reaches: the table, its join key and its time stamp are "
            "named by texts");
  EXPECT_EQ(error("SELECT window_reaches( 'p', 'k', 't', 'a', 1, '30' )"),
            "window_reaches: the memory is a number");
  // Only for a script's own statements, not inside a view.
  db_.execute(
      "CREATE VIEW v AS SELECT window_reaches( 'p', 'k', 't', 'a', 1, 30 ) "
      "AS r;");
  EXPECT_NE(error("SELECT r FROM v").find("unsafe use of window_reaches"),
            std::string::npos);
}
