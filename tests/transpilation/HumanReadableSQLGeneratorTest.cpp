// Tests of src/transpilation/HumanReadableSQLGenerator.hpp: readable names;
// aggregations; time stamps stay time stamps.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "schema/Macros.hpp"
#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using schema::enums::Aggregation;
using transpilation::HumanReadableSQLGenerator;

// One input name and the three texts it must turn into. The test sends name_ through
// make_staging_table_colname once and through make_staging_table_column twice, with and without an
// alias, so a new row needs all three results.
struct ReadableCase {
  std::string name_;
  // Lower case throughout, and a name that carries its own alias keeps it as a prefix: t3 and
  // Amount give t3__amount.
  std::string colname_;
  // The source column keeps its case and is quoted behind an alias. An alias inside the name wins
  // over the t1 passed in, so Amount of t3 stays t3."Amount".
  std::string with_t1_;
  // An empty alias drops both the prefix and the quotes, even where the name itself carries t3.
  std::string bare_;
};

TEST(HumanReadableSQLGenerator, ReadableNames) {
  const HumanReadableSQLGenerator gen;
  // The dummy around a year checks that nested markers are resolved from the inside out: the year
  // call ends up within the IS NULL test. Both join key markers become the constant 1 as columns
  // but keep their lower-cased marker as a name.
  const std::vector<ReadableCase> cases = {
      {"Age", "age", "t1.\"Age\"", "Age"},
      {"$KELTO_HOUR_BEGINDate$KELTO_HOUR_END", "hour( date )",
       "hour( t1.\"Date\" )", "hour( Date )"},
      {"$KELTO_WEEKDAY_BEGINDate$KELTO_WEEKDAY_END", "weekday( date )",
       "weekday( t1.\"Date\" )", "weekday( Date )"},
      {"$KELTO_DUMMY_BEGINAge$KELTO_DUMMY_END",
       "( CASE WHEN age IS NULL THEN 1 ELSE 0 END )",
       "( CASE WHEN t1.\"Age\" IS NULL THEN 1 ELSE 0 END )",
       "( CASE WHEN Age IS NULL THEN 1 ELSE 0 END )"},
      {"$KELTO_DUMMY_BEGIN$KELTO_YEAR_BEGINDate$KELTO_YEAR_END"
       "$KELTO_DUMMY_END",
       "( CASE WHEN year( date ) IS NULL THEN 1 ELSE 0 END )",
       "( CASE WHEN year( t1.\"Date\" ) IS NULL THEN 1 ELSE 0 END )",
       "( CASE WHEN year( Date ) IS NULL THEN 1 ELSE 0 END )"},
      {schema::Macros::make_colname("tab", "t3", "Amount"), "t3__amount",
       "t3.\"Amount\"", "Amount"},
      {schema::Macros::make_colname("tab", "$KELTO_T1_OR_T2", "Amount"),
       "amount", "t1.\"Amount\"", "Amount"},
      {"$KELTO_NO_JOIN_KEY", "$kelto_no_join_key", "1", "1"},
      {"$KELTO_SELF_JOIN_KEY", "$kelto_self_join_key", "1", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gen.make_staging_table_colname(c.name_), c.colname_) << c.name_;
    EXPECT_EQ(gen.make_staging_table_column(c.name_, "t1"), c.with_t1_)
        << c.name_;
    EXPECT_EQ(gen.make_staging_table_column(c.name_, ""), c.bare_) << c.name_;
  }
}

TEST(HumanReadableSQLGenerator, Aggregations) {
  const HumanReadableSQLGenerator gen;
  EXPECT_EQ(gen.aggregation(Aggregation::avg_time_between, "x", std::nullopt),
            "AVG_TIME_BETWEEN( x )");
  EXPECT_EQ(gen.aggregation(Aggregation::avg_time_between, "x", "y"),
            "AVG_TIME_BETWEEN( x ORDER BY y )");
  // TREND takes the second expression as a plain argument, while the other aggregations here put
  // it behind ORDER BY.
  EXPECT_EQ(gen.aggregation(Aggregation::trend, "x", "y"), "TREND( x, y )");
  EXPECT_EQ(gen.aggregation(Aggregation::last, "x", "y"),
            "LAST( x ORDER BY y )");
  EXPECT_EQ(gen.aggregation(Aggregation::ewma_1d, "x", "y"),
            "EWMA_1D( x ORDER BY y )");
  // Texts are compared exactly, so the two spaces before the first closing parenthesis count.
  EXPECT_EQ(gen.aggregation(Aggregation::count_minus_count_distinct, "x", "y"),
            "COUNT( x ORDER BY y  ) - COUNT( DISTINCT x ORDER BY y )");

  // Without a second expression every aggregation but AVG TIME BETWEEN reads
  // as in the SQLite3 dialect.
  const transpilation::SQLite3Generator sqlite;
  const auto& names = schema::enums::Parser<Aggregation>::names_;
  for (size_t i = 0; i < names.size(); ++i) {
    // The cast needs the enumerators to be numbered from zero in the order of names_.
    const auto agg = static_cast<Aggregation>(i);
    // Empty names are skipped, and AVG TIME BETWEEN has its form without a second expression
    // checked above.
    if (std::string(names[i]).empty() || agg == Aggregation::avg_time_between) {
      continue;
    }
    EXPECT_EQ(gen.aggregation(agg, "x", std::nullopt),
              sqlite.aggregation(agg, "x", std::nullopt))
        << names[i];
  }
}

TEST(HumanReadableSQLGenerator, TimeStampsStayTimeStamps) {
  const HumanReadableSQLGenerator gen;
  const schema::Schema schema({}, {}, {}, "pop", {}, {}, {}, {"rowid", "Ts"},
                              {}, {});
  // rowid stays unquoted in the CAST, whereas Ts is quoted in its own case and lower-cased only in
  // the alias.
  const std::vector<std::string> expected = {
      "CAST( t1.rowid AS TIMESTAMP ) AS \"rowid\"",
      "CAST( t1.\"Ts\" AS TIMESTAMP ) AS \"ts\""};
  EXPECT_EQ(gen.make_staging_columns(false, schema), expected);
}

// A time stamp shifted by a memory or a lag: its shift is an interval added
// to the time stamp, not SQLite's modifier inside the CAST.
TEST(HumanReadableSQLGenerator, ShiftedTimeStampsAddAnInterval) {
  const HumanReadableSQLGenerator gen;
  // Both names shift the same column, date, by an offset held as text after the separator.
  const schema::Schema schema(
      {}, {}, {}, "pop", {}, {}, {},
      {"$KELTO_GENERATED_TSdate$KELTO_DIFFSTR, '+1 days'",
       "$KELTO_GENERATED_TSdate$KELTO_DIFFSTR, '-1.500000 hours'"},
      {}, {});
  // Offsets are converted to whole seconds: 1 day is 86400, and -1.5 hours times 3600 is -5400.
  // The alias retains the offset text, which keeps the two columns apart.
  const std::vector<std::string> expected = {
      "CAST( t1.\"date\" AS TIMESTAMP ) + INTERVAL '86400 seconds' AS "
      "\"date, '+1 days'\"",
      "CAST( t1.\"date\" AS TIMESTAMP ) + INTERVAL '-5400 seconds' AS "
      "\"date, '-1.500000 hours'\""};
  EXPECT_EQ(gen.make_staging_columns(false, schema), expected);
}

TEST(HumanReadableSQLGenerator, SplitTextFields) {
  const HumanReadableSQLGenerator gen;
  const auto desc =
      std::make_shared<schema::ColumnDescription>("", "pop", "Comment");
  // Splitting at single spaces yields an empty piece between two adjacent spaces, which the LEN
  // condition removes. The rownum column ties each remaining word to its source row.
  EXPECT_EQ(gen.split_text_fields(desc, true),
            "DROP TABLE IF EXISTS \"POP__COMMENT\";\n\n"
            "SELECT t1.rowid AS \"rownum\", value AS \"comment\"\n"
            "INTO \"POP__COMMENT\"\n"
            "FROM \"POP\" t1\n"
            "CROSS APPLY STRING_SPLIT( comment, ' ')\n"
            "WHERE LEN( value ) > 0;\n\n");
  // The flag changes nothing but the spacing: false appends one more line break to the same
  // statements.
  EXPECT_EQ(gen.split_text_fields(desc, false),
            gen.split_text_fields(desc, true) + "\n");
}

}  // namespace
