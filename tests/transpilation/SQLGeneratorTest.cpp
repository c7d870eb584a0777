// Tests of src/transpilation/SQLGenerator.hpp: replace non alphanumeric keeps
// letters beyond ASCII; case touches ASCII letters only and keeps strftime
// fields; include column.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema/Macros.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using transpilation::SQLGenerator;

// Checks the string functions of SQLGenerator, which turn marked names into SQL text and read
// values back out of them. Most tests walk a table of inputs and expected results and print the
// input when a row fails. The join tests also pass in a SQLite3Generator, because the SQL they
// expect holds identifiers quoted for a dialect. The expected texts are exact, so a changed space
// or line break fails a test.
struct NameCase {
  std::string in_;
  std::string out_;
};

// A run of replaced characters shrinks to two underscores, as in "a---b", and double underscores
// at either end go away, as in "__x__y__". Single outer underscores stay in "_a_", and a name of
// underscores alone still leaves "__" rather than nothing.
TEST(SQLGenerator, ReplaceNonAlphanumericKeepsLettersBeyondAscii) {
  const std::vector<NameCase> cases = {
      {"Price (USD)", "Price__USD"},
      {"__x__y__", "x__y"},
      {"a---b", "a__b"},
      {"_a_", "_a_"},
      {"a____b", "a__b"},
      {"", ""},
      {"___", "__"},
      {"a_b", "a_b"},
      {"\xc3\xa4x", "\xc3\xa4x"},
      {"\xe6\xbc\xa2\xe5\xad\x97", "\xe6\xbc\xa2\xe5\xad\x97"},
      {"\xe4\xbb\xb7 (\xe6\xa0\xbc)", "\xe4\xbb\xb7__\xe6\xa0\xbc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLGenerator::replace_non_alphanumeric(c.in_), c.out_) << c.in_;
  }
}

TEST(SQLGenerator, CaseTouchesAsciiLettersOnlyAndKeepsStrftimeFields) {
  // In strftime %m is the month and %M the minute, so changing the case of a field would still run
  // but return another value. The letter after a percent sign is therefore left alone.
  EXPECT_EQ(SQLGenerator::to_upper("strftime('%m', x)"), "STRFTIME('%m', X)");
  EXPECT_EQ(SQLGenerator::to_lower("STRFTIME('%M', X)"), "strftime('%M', x)");
  // Here the percent sign ends the text, so there is no field letter after it to keep.
  EXPECT_EQ(SQLGenerator::to_upper("ab%"), "AB%");
  // Bytes of other characters are left as they are.
  EXPECT_EQ(SQLGenerator::to_upper("\xc3\xa4z"), "\xc3\xa4Z");
  // A hex escape takes in every hex digit that follows it, so the letter after the bytes has to
  // lie outside A to F, as Z does.
  EXPECT_EQ(SQLGenerator::to_lower("\xc3\x84Z"), "\xc3\x84z");
}

TEST(SQLGenerator, IncludeColumn) {
  EXPECT_FALSE(SQLGenerator::include_column("$KELTO_NO_JOIN_KEY"));
  EXPECT_FALSE(SQLGenerator::include_column("$KELTO_SELF_JOIN_KEY"));
  // Finding the marker somewhere inside a name is not enough to leave the column out.
  EXPECT_TRUE(SQLGenerator::include_column("x$KELTO_NO_JOIN_KEY"));
  EXPECT_FALSE(SQLGenerator::include_column("a__mapping_1_target_1_avg"));
  // The end marker is absent here, and the combined key is still left out.
  EXPECT_FALSE(SQLGenerator::include_column(
      "$KELTO_MULTIPLE_JOIN_KEYS_BEGINa$KELTO_JOIN_KEY_SEPb"));
  EXPECT_TRUE(SQLGenerator::include_column("age"));
}

// The seconds are both the input and the value expected back from the text. The text omits the
// leading marker, which the test adds, and the flag selects plain arithmetic instead of a date
// modifier.
struct DiffCase {
  double seconds_;
  bool numeric_;
  std::string text_;
};

// The unit is the largest one in which the amount is at least 1, whatever its sign: 7200 / 3600
// gives 2 hours and 86400 * 1.25 gives 1.25 days, while 59.5 stays in seconds. Zero is written as
// +0 seconds even when it is negative.
TEST(SQLGenerator, TimeStampDiffsInShortFormAndBack) {
  const std::vector<DiffCase> cases = {
      {7200.0, false, ", '+2 hours'"},
      {-90.0, false, ", '-1.5 minutes'"},
      {0.0, false, ", '+0 seconds'"},
      {-0.0, false, ", '+0 seconds'"},
      {3600.0, false, ", '+1 hours'"},
      {59.5, false, ", '+59.5 seconds'"},
      {60.0, false, ", '+1 minutes'"},
      {-86400.0, false, ", '-1 days'"},
      {86400.0 * 1.25, false, ", '+1.25 days'"},
      {2.0, true, " + 2"},
      {-1.5, true, " + -1.5"},
  };
  for (const auto& c : cases) {
    const auto text =
        SQLGenerator::make_time_stamp_diff(c.seconds_, c.numeric_);
    EXPECT_EQ(text, "$KELTO_DIFFSTR" + c.text_) << c.seconds_;
    // Negative zero comes back from "+0" and still passes, since the two zeros compare equal.
    EXPECT_EQ(SQLGenerator::parse_time_stamp_diff(text), c.seconds_) << text;
  }
  // An odd number of seconds survives the round trip exactly.
  const double odd = 1.0 / 3.0 * 86400.0 * 7.0;
  // The value is about 201600 seconds, or 2.333... days, which has no finite decimal form. Six
  // decimals would give 2.333333 * 86400 = 201599.9712, so the text needs enough digits to restore
  // the double.
  EXPECT_EQ(SQLGenerator::parse_time_stamp_diff(
                SQLGenerator::make_time_stamp_diff(odd, false)),
            odd);
}

TEST(SQLGenerator, ParsesTheSixDecimalFormOfSavedNames) {
  EXPECT_EQ(
      SQLGenerator::parse_time_stamp_diff("$KELTO_DIFFSTR, '+2.000000 hours'"),
      7200.0);
  EXPECT_EQ(SQLGenerator::parse_time_stamp_diff(
                "$KELTO_DIFFSTR, '-1.500000 minutes'"),
            -90.0);
  // Without a unit the number already counts seconds and is not scaled.
  EXPECT_EQ(
      SQLGenerator::parse_time_stamp_diff("$KELTO_DIFFSTR + 86400.000000"),
      86400.0);
}

TEST(SQLGenerator, BadTimeStampDiffs) {
  // The exception tells the failures apart: no number to be found, a sign without digits, and a
  // number too large for a double. Neither type derives from std::runtime_error, so a handler for
  // that one does not catch them.
  EXPECT_THROW(SQLGenerator::parse_time_stamp_diff("no number"),
               std::out_of_range);
  EXPECT_THROW(SQLGenerator::parse_time_stamp_diff("-x"),
               std::invalid_argument);
  EXPECT_THROW(SQLGenerator::parse_time_stamp_diff("1e999 seconds'"),
               std::out_of_range);
  // A value that is not finite has no usable text in either form and is refused before a name is
  // built from it.
  EXPECT_THROW(SQLGenerator::make_time_stamp_diff(NAN, false),
               std::runtime_error);
  EXPECT_THROW(SQLGenerator::make_time_stamp_diff(INFINITY, true),
               std::runtime_error);
}

// The memory is in seconds and stays empty when the two names do not yield one.
struct WindowCase {
  std::string lower_;
  std::string upper_;
  std::optional<double> memory_;
};

// The memory of a window from the names of its ends: the upper end the
// lower moved later, or, with a horizon, both moved from one time stamp by
// whole seconds.
TEST(SQLGenerator, WindowMemoryFromTheNamesOfItsEnds) {
  // The second argument needs its own sign and unit, because it goes between the quotes unchanged.
  const auto moved = [](const std::string& _ts, const std::string& _by) {
    return "$KELTO_GENERATED_TS" + _ts + "$KELTO_DIFFSTR, '" + _by + "'";
  };
  // Both shifts are taken from the same time stamp and subtracted: 7.5 days less 12 hours is
  // 648000 - 43200 = 604800. There is no memory if the time stamps differ, the upper end comes
  // first, or the seconds are not whole, as with 10 - 0.5.
  const std::vector<WindowCase> cases = {
      {"ts", moved("ts", "+7 days"), 604800.0},
      {"ts", moved("other", "+7 days"), std::nullopt},
      {"ts", "ts", std::nullopt},
      {"ts", "upper", std::nullopt},
      {moved("ts", "+12 hours"), moved("ts", "+7.5 days"), 604800.0},
      {moved("ts", "+2 days"), moved("ts", "+3 days"), 86400.0},
      {moved("ts", "+0.5 seconds"), moved("ts", "+10 seconds"), std::nullopt},
      {moved("ts", "+8 days"), moved("ts", "+1 days"), std::nullopt},
      {moved("other", "+1 days"), moved("ts", "+8 days"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLGenerator::window_memory(c.lower_, c.upper_), c.memory_)
        << c.lower_ << " / " << c.upper_;
  }
  // A horizon's start is a shift of the time stamp too, but no bound.
  const std::vector<std::string> stamps = {"ts", moved("ts", "+1 days"),
                                           moved("ts", "+8 days")};
  // The answers depend on the whole list. The stamp moved by 1 day is a start because the one
  // moved by 8 days lies 7 days after it, and only that later one is a bound.
  EXPECT_FALSE(SQLGenerator::is_memory_bound(stamps[0], stamps));
  EXPECT_FALSE(SQLGenerator::is_memory_bound(stamps[1], stamps));
  EXPECT_TRUE(SQLGenerator::is_memory_bound(stamps[2], stamps));
  EXPECT_TRUE(SQLGenerator::is_window_start(stamps[1], stamps));
  EXPECT_FALSE(SQLGenerator::is_window_start(stamps[2], stamps));
}

TEST(SQLGenerator, TableNames) {
  EXPECT_EQ(SQLGenerator::make_staging_table_name("orders"), "ORDERS");
  EXPECT_EQ(
      SQLGenerator::make_staging_table_name("orders$KELTO_STAGING_TABLE_NUM2"),
      "ORDERS__STAGING_TABLE_2");
  EXPECT_EQ(SQLGenerator::make_staging_table_name(
                "orders$KELTO_STAGING_TABLE_NUM2$KELTO_TEXT_FIELDcomment"),
            "ORDERS__STAGING_TABLE_2__COMMENT");
  // Without digits after the marker the number is left empty, and the suffix is still written.
  EXPECT_EQ(
      SQLGenerator::make_staging_table_name("orders$KELTO_STAGING_TABLE_NUMx"),
      "ORDERS__STAGING_TABLE_");
  // The name ends at the first join marker, so a text that begins with one has an empty table
  // name.
  EXPECT_EQ(SQLGenerator::get_table_name(
                "$KELTO_JOIN_PARAM_DELIMITER$KELTO_JOIN_PARAM_NAME=b"),
            "");
  EXPECT_EQ(SQLGenerator::get_table_name("$KELTO_POPULATIONpop"
                                         "$KELTO_PERIPHERAL"
                                         "$KELTO_STAGING_TABLE_NUM1"),
            "pop");
  // The index counts from zero, the identifier from one.
  EXPECT_EQ(SQLGenerator::make_subfeature_identifier("s_", 0), "s_1");
}

TEST(SQLGenerator, JoinKeys) {
  const transpilation::SQLite3Generator gen;
  // Keys are paired by position, and with the flag false they are written in lower case, so C
  // becomes "c". The next call passes true and "Id" keeps its case.
  EXPECT_EQ(SQLGenerator::handle_multiple_join_keys(
                "$KELTO_MULTIPLE_JOIN_KEYS_BEGINa$KELTO_JOIN_KEY_SEP"
                "b$KELTO_MULTIPLE_JOIN_KEYS_END",
                "$KELTO_MULTIPLE_JOIN_KEYS_BEGINC$KELTO_JOIN_KEY_SEP"
                "D$KELTO_MULTIPLE_JOIN_KEYS_END",
                "t1", "t2", false, &gen),
            "ON t1.\"a\" = t2.\"c\"\nAND t1.\"b\" = t2.\"d\"\n");
  EXPECT_EQ(SQLGenerator::handle_multiple_join_keys("Id", "Id", "t1", "t3",
                                                    true, &gen),
            "ON t1.\"Id\" = t3.\"Id\"\n");
  // The message carries both counts, which EXPECT_THROW could not compare. FAIL keeps a call that
  // does not throw from passing unnoticed.
  try {
    SQLGenerator::handle_multiple_join_keys(
        "a$KELTO_JOIN_KEY_SEPb", "a$KELTO_JOIN_KEY_SEPb$KELTO_JOIN_KEY_SEPc",
        "t1", "t2", false, &gen);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Error while handling multiple join keys: Number of join "
                 "keys does not match: 2 vs. 3");
  }
  EXPECT_EQ(SQLGenerator::handle_many_to_one_joins("plain", "t1", &gen), "");
  const auto joined = "pop" + schema::Macros::make_table_name(
                                  "id", "cid", "ts", "ts2", "", "cust\"omers",
                                  "t2", "population", "t1", false);
  // The time condition lets in only joined rows that are no later than the row they are joined to.
  // The quote inside the table name is doubled.
  EXPECT_EQ(SQLGenerator::handle_many_to_one_joins(joined, "t1", &gen),
            "LEFT JOIN \"cust\"\"omers\" t2\n"
            "ON t1.\"id\" = t2.\"cid\"\n"
            "AND t2.\"ts2\" <= t1.\"ts\"\n");
  // Without both time stamps there is no time condition.
  EXPECT_EQ(SQLGenerator::handle_many_to_one_joins(
                "pop" + schema::Macros::make_table_name(
                            "id", "cid", "ts", "", "", "c", "t2", "population",
                            "t1", false),
                "t1", &gen),
            "LEFT JOIN \"c\" t2\nON t1.\"id\" = t2.\"cid\"\n");
}

TEST(SQLGenerator, Postprocessing) {
  // Only the leading DROP statement of each text is kept, so the tables made on the way can be
  // removed once the script is done.
  EXPECT_EQ(SQLGenerator::make_postprocessing(
                {"DROP TABLE IF EXISTS \"X\";\n\nCREATE TABLE \"X\" AS ...;\n",
                 "DROP TABLE IF EXISTS \"Y\";\n\n"}),
            "DROP TABLE IF EXISTS \"X\";\nDROP TABLE IF EXISTS \"Y\";\n");
  // A quote inside a name does not end the statement early.
  EXPECT_EQ(SQLGenerator::make_postprocessing(
                {"DROP TABLE IF EXISTS \"A\"\";\nB\";\n\n"}),
            "DROP TABLE IF EXISTS \"A\"\";\nB\";\n");
  try {
    // A text without that leading statement is an error and is not skipped.
    SQLGenerator::make_postprocessing({"CREATE TABLE x;"});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Could not find end of DROP TABLE IF EXISTS statement.");
  }
}

}  // namespace
