// The SQL conditions of the tree learners' splits, run in SQLite: the two
// sides of a split take every row exactly once.
#include "learners/SplitConditions.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/TextChecks.hpp"

namespace {

using learners::SplitForSQL;
using learners::SplitSQLContext;
using learners::enums::DataUsed;

// Makes a table with one categorical, discrete, numerical and time stamp column, named by the
// prefix plus c, d, n and ts. The row texts in the tests must use these same names, or the
// conditions would refer to columns that do not exist.
schema::Schema schema(const std::string& _name, const std::string& _prefix) {
  return schema::Schema({_prefix + "c"}, {_prefix + "d"}, {}, _name,
                        {_prefix + "n"}, {}, {}, {_prefix + "ts"}, {}, {});
}

/// Evaluates a condition over t1 and t2 rows given as SQL values.
class Conditions : public ::testing::Test {
 protected:
  // Each test gets its own in-memory database. No tables are created, because holds() puts the
  // rows into the query itself.
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  // Joins one t1 row with one t2 row, so the count is 1 if the condition is true and 0 otherwise.
  // A condition that evaluates to NULL also counts 0, because WHERE keeps only true rows.
  bool holds(const std::string& _condition, const std::string& _t1,
             const std::string& _t2) {
    const auto sql = "SELECT COUNT(*) FROM ( SELECT " + _t1 +
                     " ) t1, ( SELECT " + _t2 + " ) t2 WHERE " + _condition;
    sqlite3_stmt* stmt = nullptr;
    // A failed check here does not end the function: the SQL and SQLite's message are reported,
    // and the call goes on to return a value.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr),
              SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sql;
    const auto n = sqlite3_column_int(stmt, 0);
    // An unfinalized statement would keep sqlite3_close from closing the database in TearDown.
    sqlite3_finalize(stmt);
    return n == 1;
  }

  sqlite3* db_ = nullptr;
  // The prefixes are easy to confuse: the input table is called "p" but its columns start with q_
  // and are read from t2, while p_ marks the output table's columns, read from t1.
  const schema::Schema input_ = schema("p", "q_");
  const schema::Schema output_ = schema("pop", "p_");
  // Must be declared after input_ and output_, since members are initialized in declaration order
  // and this one is built from both. Its colname yields names such as t1.p_n, which match the
  // aliases in holds().
  const SplitSQLContext context_{
      .learner = "Tree",
      .input = input_,
      .output = output_,
      .delta_t = 10.0,
      .colname = [](const std::string& _c,
                    const std::string& _t) { return _t + "." + _c; },
      .categories = [] { return std::string("( 1, 2 )"); },
      .words = nullptr};
};

TEST_F(Conditions, EveryRowFallsOnExactlyOneSideOfEveryKind) {
  // The values cover NULL, both sides of the critical value 2.0, and 2.0 itself, which is also in
  // the category list ( 1, 2 ). Paired as time stamps they reach the window's upper edge, 14.0 -
  // 2.0 = 12, and pass it with 14.0 - (-1.0) = 15.
  const std::vector<std::string> values = {"NULL", "-1.0", "2.0",
                                           "2.5",  "3.0",  "14.0"};
  const std::vector<DataUsed> kinds = {DataUsed::categorical_input,
                                       DataUsed::categorical_output,
                                       DataUsed::discrete_input,
                                       DataUsed::discrete_input_is_nan,
                                       DataUsed::discrete_output,
                                       DataUsed::numerical_output_is_nan,
                                       DataUsed::numerical_input,
                                       DataUsed::same_units_categorical,
                                       DataUsed::same_units_discrete,
                                       DataUsed::same_units_numerical_ts,
                                       DataUsed::same_units_discrete_is_nan,
                                       DataUsed::time_stamps_window};
  for (const auto kind : kinds) {
    const SplitForSQL split{
        .kind = kind, .column = 0, .column_input = 0, .critical_value = 2.0};
    // The flag selects the side of the split; both conditions come from the same split, so they
    // differ in nothing else.
    const auto greater = learners::split_condition(split, true, context_);
    const auto smaller = learners::split_condition(split, false, context_);
    for (const auto& a : values) {
      for (const auto& b : values) {
        // Gives every column of a row the same value, so whichever column a kind reads, it sees
        // the value under test.
        const auto row = [](const std::string& _p, const std::string& _v) {
          return _v + " AS " + _p + "c, " + _v + " AS " + _p + "d, " + _v +
                 " AS " + _p + "n, " + _v + " AS " + _p + "ts";
        };
        const auto t1 = row("p_", a);
        const auto t2 = row("q_", b);
        // Inequality of the two results rules out both faults: a row taken twice (true and true)
        // and a row lost (false and false). NULL is the hard case, since a plain comparison and
        // its negation are both NULL and would lose the row.
        EXPECT_NE(holds(greater, t1, t2), holds(smaller, t1, t2))
            << learners::enums::DataUsedNames::stringify(kind) << " " << a
            << " " << b << ": " << greater;
      }
    }
  }
}

TEST_F(Conditions, ThresholdsAndWindowsSplitWhereTheLearnerDoes) {
  const auto greater = [&](const DataUsed _kind) {
    return learners::split_condition(SplitForSQL{.kind = _kind,
                                                 .column = 0,
                                                 .column_input = 0,
                                                 .critical_value = 2.0},
                                     true, context_);
  };
  // The category stays 0 while the other columns vary. All of t2 is 0, so the time stamp
  // difference equals the value passed here.
  const auto t1 = [](const std::string& _v) {
    return "0 AS p_c, " + _v + " AS p_d, " + _v + " AS p_n, " + _v + " AS p_ts";
  };
  const std::string t2 = "0 AS q_c, 0 AS q_d, 0 AS q_n, 0.0 AS q_ts";
  // The threshold is strict: 2.0 is not greater than 2.0, so a row at the critical value belongs
  // to the smaller side.
  EXPECT_FALSE(holds(greater(DataUsed::numerical_output), t1("2.0"), t2));
  EXPECT_TRUE(holds(greater(DataUsed::numerical_output), t1("2.1"), t2));
  // A window holds the differences in (2, 12].
  EXPECT_FALSE(holds(greater(DataUsed::time_stamps_window), t1("2.0"), t2));
  // The upper edge is the critical value plus delta_t, 2.0 + 10.0 = 12.0, and belongs to the
  // window; 12.5 lies past it.
  EXPECT_TRUE(holds(greater(DataUsed::time_stamps_window), t1("12.0"), t2));
  EXPECT_FALSE(holds(greater(DataUsed::time_stamps_window), t1("12.5"), t2));
}

TEST_F(Conditions, WhatTheLearnerCannotWriteIsAnErrorNamingIt) {
  using kelto::test::error_of;
  // The text before the colon is the learner named in context_, so the message tells which learner
  // met the split.
  EXPECT_EQ(error_of([&] {
              learners::split_condition(
                  SplitForSQL{.kind = DataUsed::text_input,
                              .column = 0,
                              .column_input = 0,
                              .critical_value = 0.0},
                  true, context_);
            }),
            "Tree: splits of the kind 'text_input' can not be written as SQL.");
  EXPECT_EQ(error_of([&] {
              // The kind and column are ones that can be written, as the tests above show, so only
              // the infinite critical value can cause this error.
              learners::split_condition(
                  SplitForSQL{.kind = DataUsed::numerical_input,
                              .column = 0,
                              .column_input = 0,
                              .critical_value = INFINITY},
                  true, context_);
            }),
            "Tree: an infinite number can not be written as SQL.");
  // Unlike infinity, NaN has a counterpart in SQL and is written as NULL instead of failing.
  EXPECT_EQ(learners::sql_number("Tree", std::nan("")), "NULL");
}

}  // namespace
