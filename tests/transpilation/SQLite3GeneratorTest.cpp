// Tests of src/transpilation/SQLite3Generator.hpp: demangle colname; markers
// that do not nest are refused; marker values must be numbers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "schema/Macros.hpp"
#include "schema/Schema.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/enums/Aggregation.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using schema::enums::Aggregation;
using transpilation::SQLite3Generator;

// Checks how SQLite3Generator reads the markers in column names and writes the statements of a
// SQLite script. The marked names below run through several tests, as split parts, as staged
// column names and as SQL expressions, so a change to one marker can show up in more than one
// place. Later tests cover whole pieces: staging tables, indices, the feature table and its
// updates, joins and aggregations. Nearly all results are compared as exact text, spaces and line
// breaks included.
const std::string kDummy = "$KELTO_DUMMY_BEGINAge$KELTO_DUMMY_END";
// The number between the replacement and end markers becomes the second argument of COALESCE.
const std::string kImputed =
    "$KELTO_IMPUTATION_BEGINAge$KELTO_IMPUTATION_REPLACEMENT3.5"
    "$KELTO_IMPUTATION_END";
const std::string kSubstring =
    "$KELTO_SUBSTRINGName$KELTO_BEGIN1$KELTO_LENGTH5$KELTO_CLOSE_BRACKET";
// What follows the difference marker is SQL text that begins with a comma, so that it can be
// appended to a column as a further argument of a date function.
const std::string kLagged = "$KELTO_GENERATED_TSdate$KELTO_DIFFSTR, '+1 days'";

// The name comes first here but fourth in the constructor, and the lists share one type, so
// swapped arguments would still compile. The function can share its name with the namespace
// because a lookup before :: ignores functions.
schema::Schema schema(const std::string& _name,
                      const std::vector<std::string>& _join_keys,
                      const std::vector<std::string>& _numerical,
                      const std::vector<std::string>& _targets,
                      const std::vector<std::string>& _time_stamps) {
  return schema::Schema({}, {}, _join_keys, _name, _numerical, _targets, {},
                        _time_stamps, {}, {});
}

// Returning the message lets a test compare it as text, and a call that does not throw shows up as
// "no error" in the failure. Exceptions not derived from std::exception pass through.
std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Prefix, inner name and postfix, put together in this order, form the expression. The inner name
// stands apart so that a table alias and quotes can be put around it alone.
struct DemangleCase {
  std::string name_;
  std::string prefix_;
  std::string inner_;
  std::string postfix_;
};

// With nested markers the outer one opens first and closes last: COALESCE stands at the end of the
// prefix, and its closing part at the start of the postfix. A shift keeps the number as written,
// so '+1.000000 days' is not shortened. The table and alias of a full column name appear in none
// of the three parts.
TEST(SQLite3Generator, DemangleColname) {
  const SQLite3Generator gen;
  const std::vector<DemangleCase> cases = {
      {"Age", "", "Age", ""},
      {kDummy, "( CASE WHEN ", "Age", " IS NULL THEN 1 ELSE 0 END )"},
      {kImputed, "COALESCE( ", "Age", ", 3.5 )"},
      {kSubstring, "substr( ", "Name", ", 1, 5 )"},
      {"$KELTO_DUMMY_BEGIN" + kImputed + "$KELTO_DUMMY_END",
       "( CASE WHEN COALESCE( ", "Age", ", 3.5 ) IS NULL THEN 1 ELSE 0 END )"},
      {"$KELTO_HOUR_BEGINDate$KELTO_HOUR_END", "strftime('%H', ", "Date", " )"},
      {"$KELTO_EMAIL_DOMAINMail$KELTO_EMAIL_END", "email_domain( ", "Mail",
       " )"},
      {kLagged, "", "date", ", '+1 days'"},
      {"$KELTO_GENERATED_TSdate$KELTO_DIFFSTR, '+1.000000 days'", "", "date",
       ", '+1.000000 days'"},
      {schema::Macros::make_colname("tab", "t3", "Amount"), "", "Amount", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gen.demangle_colname(c.name_),
              std::make_tuple(c.prefix_, c.inner_, c.postfix_))
        << c.name_;
  }
}

TEST(SQLite3Generator, MarkersThatDoNotNestAreRefused) {
  const SQLite3Generator gen;
  // In the first name one pair closes before the next one opens, and in the second the end comes
  // before the beginning. Neither gives a single inner name with all the other text around it.
  for (const std::string name :
       {"$KELTO_HOUR_BEGINa$KELTO_HOUR_END$KELTO_MINUTE_BEGINb"
        "$KELTO_MINUTE_END",
        "$KELTO_DUMMY_ENDa$KELTO_DUMMY_BEGIN"}) {
    EXPECT_EQ(error_of([&] { gen.make_staging_table_colname(name); }),
              "Error: helpers::Macros in colname do not make sense!");
    EXPECT_EQ(error_of([&] { gen.make_staging_table_column(name, "t1"); }),
              "Error: helpers::Macros in colname do not make sense!");
  }
}

TEST(SQLite3Generator, MarkerValuesMustBeNumbers) {
  const SQLite3Generator gen;
  // These values go into the SQL without quotes, so anything but a plain number would change the
  // statement. "nan" is refused although number parsers commonly accept it, and so are a negative
  // length, an unknown unit and text after a valid shift.
  const std::vector<std::string> names = {
      "$KELTO_IMPUTATION_BEGINAge$KELTO_IMPUTATION_REPLACEMENT1 ); DROP TABLE "
      "x; --$KELTO_IMPUTATION_END",
      "$KELTO_IMPUTATION_BEGINAge$KELTO_IMPUTATION_REPLACEMENTnan"
      "$KELTO_IMPUTATION_END",
      "$KELTO_SUBSTRINGName$KELTO_BEGIN1)$KELTO_LENGTH5$KELTO_CLOSE_BRACKET",
      "$KELTO_SUBSTRINGName$KELTO_BEGIN1$KELTO_LENGTH-5$KELTO_CLOSE_BRACKET",
      "$KELTO_GENERATED_TSdate$KELTO_DIFFSTR, '+1 days' ) --",
      "$KELTO_GENERATED_TSdate$KELTO_DIFFSTR, '+1 fortnights'",
      "$KELTO_GENERATED_TSdate$KELTO_DIFFSTR + 1; DROP TABLE x",
  };
  for (const auto& name : names) {
    EXPECT_THROW(gen.make_staging_table_column(name, "t1"), std::runtime_error)
        << name;
  }
  // A plus followed by a negative number is valid SQL and has to pass the same check.
  EXPECT_NO_THROW(gen.make_staging_table_column(
      "$KELTO_GENERATED_TSrowid$KELTO_DIFFSTR + -1.5", "t1"));
}

// The expected texts are the name of the staged column, the expression with the alias t1, and the
// expression with an empty alias, which also drops the quotes.
struct ColumnCase {
  std::string name_;
  std::string colname_;
  std::string with_t1_;
  std::string bare_;
};

TEST(SQLite3Generator, StagingNamesAndExpressions) {
  const SQLite3Generator gen;
  // An alias stored in the name wins over the one passed in, so t3 stays t3, while $KELTO_T1_OR_T2
  // gives way to t1. The two key markers become the constant 1, as there is no column to read.
  // Names such as rowid_2 stay unquoted, but merely containing rowid is not enough, as the last
  // row shows.
  const std::vector<ColumnCase> cases = {
      {"Age", "age", "t1.\"Age\"", "Age"},
      {kDummy, "( CASE WHEN age IS NULL THEN 1 ELSE 0 END )",
       "( CASE WHEN t1.\"Age\" IS NULL THEN 1 ELSE 0 END )",
       "( CASE WHEN Age IS NULL THEN 1 ELSE 0 END )"},
      {schema::Macros::make_colname("tab", "t3", "Age"), "t3__age",
       "t3.\"Age\"", "Age"},
      {schema::Macros::make_colname("tab", "$KELTO_T1_OR_T2", "Age"), "age",
       "t1.\"Age\"", "Age"},
      {"rowid", "rowid", "t1.rowid", "rowid"},
      {"$KELTO_NO_JOIN_KEY", "$kelto_no_join_key", "1", "1"},
      {"$KELTO_SELF_JOIN_KEY", "$kelto_self_join_key", "1", "1"},
      {kLagged, "date, '+1 days'", "t1.\"date\", '+1 days'", "date, '+1 days'"},
      {"$KELTO_MINUTE_BEGINDate$KELTO_MINUTE_END", "minute( date )",
       "strftime('%M', t1.\"Date\" )", "strftime('%M', Date )"},
      {"$KELTO_MONTH_BEGINDate$KELTO_MONTH_END", "month( date )",
       "strftime('%m', t1.\"Date\" )", "strftime('%m', Date )"},
      {"Cat__mapping_1_target_1_avg", "cat__mapping_1_target_1_avg",
       "t1.\"cat__mapping_1_target_1_avg\"", "cat__mapping_1_target_1_avg"},
      {"a\"b", "a\"b", "t1.\"a\"\"b\"", "a\"b"},
      {"rowid_2", "rowid_2", "t1.rowid_2", "rowid_2"},
      {"x rowid); --", "x rowid); --", "t1.\"x rowid); --\"", "x rowid); --"},
  };
  for (const auto& c : cases) {
    // The name and the expressions are checked side by side because one labels what the other
    // computes. Lower case applies to the staged name, while the expression keeps the source's
    // spelling in "Age".
    EXPECT_EQ(gen.make_staging_table_colname(c.name_), c.colname_) << c.name_;
    EXPECT_EQ(gen.make_staging_table_column(c.name_, "t1"), c.with_t1_)
        << c.name_;
    EXPECT_EQ(gen.make_staging_table_column(c.name_, ""), c.bare_) << c.name_;
  }
}

TEST(SQLite3Generator, StagingTable) {
  const SQLite3Generator gen;
  // The flag is false, so the target y is left out. Values already stored as numbers are cast at
  // once, and only others are compared with the spellings of a missing value. COLLATE BINARY keeps
  // a column's own collation out of that comparison, and NOT INDEXED makes SQLite read the table
  // itself and not an index in its order.
  EXPECT_EQ(gen.make_staging_table(false, schema("pop$KELTO_STAGING_TABLE_NUM1",
                                                 {}, {"Age"}, {"y"}, {})),
            "DROP TABLE IF EXISTS \"POP__STAGING_TABLE_1\";\n\n"
            "CREATE TABLE \"POP__STAGING_TABLE_1\" AS\n"
            "SELECT CASE WHEN typeof( t1.\"Age\" ) IN ( 'integer', 'real' ) "
            "THEN CAST( t1.\"Age\" AS REAL ) "
            "WHEN CAST( t1.\"Age\" AS TEXT ) COLLATE BINARY IN "
            "( '', 'nan', 'NaN', 'NA', 'NULL', 'none', 'None' ) THEN NULL ELSE "
            "CAST( t1.\"Age\" AS REAL ) END AS \"age\"\n"
            "FROM \"pop\" t1 NOT INDEXED\n"
            ";\n\n\n");
  const auto with_targets =
      gen.make_staging_columns(true, schema("pop", {"$KELTO_NO_JOIN_KEY", "id"},
                                            {"Age"}, {"y"}, {"rowid", "ts"}));
  // The columns come as targets, join keys, numerical columns and time stamps, and the marker for
  // no join key yields none. For a time stamp with a point, %f less the whole seconds of %S leaves
  // the fraction: 1.25 - 1 adds 0.25 to the whole seconds of unixepoch.
  const std::vector<std::string> expected = {
      "CASE WHEN typeof( t1.\"y\" ) IN ( 'integer', 'real' ) THEN CAST( "
      "t1.\"y\" AS REAL ) "
      "WHEN CAST( t1.\"y\" AS TEXT ) COLLATE BINARY IN ( '', 'nan', "
      "'NaN', 'NA', 'NULL', 'none', 'None' ) THEN NULL ELSE CAST( t1.\"y\" AS "
      "REAL ) END AS \"y\"",
      "CAST( t1.\"id\" AS TEXT ) AS \"id\"",
      "CASE WHEN typeof( t1.\"Age\" ) IN ( 'integer', 'real' ) THEN CAST( "
      "t1.\"Age\" AS REAL ) "
      "WHEN CAST( t1.\"Age\" AS TEXT ) COLLATE BINARY IN ( '', 'nan', "
      "'NaN', 'NA', 'NULL', 'none', 'None' ) THEN NULL ELSE CAST( t1.\"Age\" "
      "AS REAL ) END AS \"age\"",
      "CAST( t1.rowid AS REAL ) AS \"rowid\"",
      "CASE WHEN typeof( t1.\"ts\" ) IN ( 'integer', 'real' ) THEN CAST( "
      "t1.\"ts\" AS REAL ) ELSE "
      "CASE WHEN instr( t1.\"ts\", '.' ) = 0 THEN CAST( unixepoch( t1.\"ts\" ) "
      "AS REAL ) ELSE "
      "CAST( unixepoch( t1.\"ts\" ) + ( CAST( strftime( '%f', t1.\"ts\" ) AS "
      "REAL ) - CAST( strftime( '%S', t1.\"ts\" ) AS INTEGER ) ) AS REAL ) END "
      "END AS "
      "\"ts\""};
  EXPECT_EQ(with_targets, expected);
  // The marker for no join key leads to an index on the time stamp alone. With a real key the key
  // comes first, which suits a search for one key and a range of times. Each index is dropped
  // before it is created, so the script can run again.
  EXPECT_EQ(gen.create_indices(
                "P", schema("p", {"$KELTO_NO_JOIN_KEY", "id"}, {}, {}, {"ts"})),
            "DROP INDEX IF EXISTS \"P__ts\";\n"
            "CREATE INDEX \"P__ts\" ON \"P\" (\"ts\");\n\n"
            "DROP INDEX IF EXISTS \"P__id__ts\";\n"
            "CREATE INDEX \"P__id__ts\" ON \"P\" (\"id\", \"ts\");\n\n");
  // The staging marker is needed here, since a source name without it is refused with a different
  // exception.
  const auto table = [](const std::string& _name) {
    return schema(_name + "$KELTO_STAGING_TABLE_NUM1", {}, {}, {}, {});
  };
  // One flag is given for two peripheral tables, so the lookup for the second one fails.
  EXPECT_THROW(gen.make_staging_tables(false, {true}, table("p"),
                                       {table("a"), table("b")}),
               std::out_of_range);
}

TEST(SQLite3Generator, LaggedTimeStampIsShiftedInEveryCall) {
  const SQLite3Generator gen;
  const auto columns =
      gen.make_staging_columns(false, schema("p", {}, {}, {}, {kLagged}));
  // The next check reads the first element, so the test has to stop here if there is none.
  ASSERT_EQ(columns.size(), 1u);
  // For a stored number the shift is the difference of two unixepoch calls, which leaves its
  // fraction intact: 1.5 becomes 1.5 + 86400. For a text the modifier stands in all three calls,
  // so that whole seconds and fraction belong to the same shifted moment.
  EXPECT_EQ(
      columns[0],
      "CASE WHEN typeof( t1.\"date\" ) IN ( 'integer', 'real' ) THEN "
      "CAST( t1.\"date\" AS REAL ) + ( unixepoch( t1.\"date\", "
      "'unixepoch', '+1 days' ) - unixepoch( t1.\"date\", 'unixepoch' ) ) "
      "ELSE CASE WHEN instr( t1.\"date\", '.' ) = 0 THEN CAST( unixepoch( "
      "t1.\"date\", '+1 days' ) AS REAL ) "
      "ELSE CAST( unixepoch( t1.\"date\", '+1 days' ) + ( CAST( strftime( "
      "'%f', t1.\"date\", '+1 days' ) AS REAL ) - CAST( strftime( '%S', "
      "t1.\"date\", '+1 days' ) AS INTEGER ) ) AS REAL ) END END AS \"date, "
      "'+1 "
      "days'\"");
  // A shift of rowid is plain arithmetic inside the cast, without any date function.
  EXPECT_EQ(
      gen.make_staging_columns(
             false, schema("p", {}, {}, {},
                           {"$KELTO_GENERATED_TSrowid$KELTO_DIFFSTR + 2"}))
          .at(0),
      "CAST( t1.rowid + 2 AS REAL ) AS \"rowid + 2\"");
}

TEST(SQLite3Generator, Select) {
  const SQLite3Generator gen;
  // The row id is selected as long as no target, categorical or numerical column is given. Once
  // there are any, as in the third call, it is left out.
  EXPECT_EQ(gen.make_select("pop", {}, {}, {}, {}),
            "SELECT t1.rowid AS \"rownum\"\n");
  // Features start as 0.0 and get their values from the updates later.
  EXPECT_EQ(gen.make_select("pop", {"feature_1_1", "feature_1_2"}, {}, {}, {}),
            "SELECT t1.rowid AS \"rownum\",\n"
            "       CAST( 0.0 AS REAL ) AS \"feature_1_1\",\n"
            "       CAST( 0.0 AS REAL ) AS \"feature_1_2\"\n");
  // The arguments are targets, categorical and numerical columns, but the numerical ones are
  // written before the categorical ones.
  EXPECT_EQ(gen.make_select("pop", {"feature_1_1"}, {"Y"}, {"C"}, {"N"}),
            "SELECT CAST( 0.0 AS REAL ) AS \"feature_1_1\",\n"
            "       CAST( t1.\"y\" AS REAL ) AS \"y\",\n"
            "       CAST( t1.\"n\" AS REAL ) AS \"n\",\n"
            "       CAST( t1.\"c\" AS TEXT ) AS \"c\"\n");
  // ORDER BY t1.rowid gives the new table the row order of the population, which the updates rely
  // on when they match row ids.
  EXPECT_EQ(gen.make_sql("pop", {}, {}, {}, {}, {"N"}),
            "DROP TABLE IF EXISTS \"FEATURES\";\n\n"
            "CREATE TABLE \"FEATURES\" AS\n"
            "SELECT        CAST( t1.\"n\" AS REAL ) AS \"n\"\n"
            "FROM \"POP\" t1\n"
            "ORDER BY t1.rowid;\n\n");
  // The row number stored with a feature is matched to the row id in "FEATURES". A NULL result
  // becomes 0.0, and a row without a result keeps the 0.0 it started with.
  EXPECT_EQ(gen.make_updates({"feature_2_10"}, ""),
            "UPDATE \"FEATURES\"\n"
            "SET \"feature_2_10\" = COALESCE( t2.\"feature_2_10\", 0.0 )\n"
            "FROM \"FEATURE_2_10\" AS t2\n"
            "WHERE \"FEATURES\".rowid = t2.\"rownum\";\n\n");
}

TEST(SQLite3Generator, FeatureStatementPieces) {
  const SQLite3Generator gen;
  // Index 0 appears as 1 in both the table name and the alias. With the suffix in the next call
  // the index is dropped and the alias begins with p_.
  EXPECT_EQ(
      gen.make_subfeature_joins("s_", 0, "t2", ""),
      "LEFT JOIN \"FEATURES_s_1\" f_s_1\nON t2.rowid = f_s_1.\"rownum\"\n");
  EXPECT_EQ(gen.make_subfeature_joins("s_", 0, "t1", "_PROPOSITIONALIZATION"),
            "LEFT JOIN \"FEATURES_s_PROPOSITIONALIZATION\" p_s\n"
            "ON t1.rowid = p_s.\"rownum\"\n");
  // A key that is the marker itself joins every pair of rows. In the next call the marker is only
  // part of a name, so it is compared like any other column.
  EXPECT_EQ(gen.make_joins("pop", "per", "$KELTO_SELF_JOIN_KEY", "x"),
            "FROM \"POP\" t1\nINNER JOIN \"PER\" t2\nON 1 = 1\n");
  EXPECT_EQ(gen.make_joins("pop", "per", "x$KELTO_SELF_JOIN_KEY", "id"),
            "FROM \"POP\" t1\nINNER JOIN \"PER\" t2\n"
            "ON t1.\"x$kelto_self_join_key\" = t2.\"id\"\n");
  // An empty upper time stamp leaves out the second condition.
  EXPECT_EQ(gen.make_time_stamps("ts", "Ts", "", "t1", "t2", "t1"),
            "t2.\"ts\" <= t1.\"ts\"\n");
  // The lower end is inclusive and the upper end exclusive, so a row no longer counts at the very
  // moment its upper time stamp is reached. A NULL upper end means that it never expires.
  EXPECT_EQ(gen.make_time_stamps("ts", "lo", "up", "t1", "t2", "t1"),
            "t2.\"lo\" <= t1.\"ts\"\n"
            "AND ( t2.\"up\" > t1.\"ts\" OR t2.\"up\" IS NULL )\n");
  EXPECT_EQ(gen.create_table(Aggregation::avg, "1_", "2"),
            "CREATE TABLE \"FEATURE_1_2\" AS\n");
  EXPECT_EQ(gen.group_by(Aggregation::avg, "x"), "GROUP BY t1.rowid");
  EXPECT_EQ(gen.string_contains("t2.\"text\"", "word", false),
            "( contains( t2.\"text\", 'word' ) == 0 )");
  // The quote in the word is doubled so that it does not end the SQL text early.
  EXPECT_EQ(gen.string_contains("c", "it's", true),
            "( contains( c, 'it''s' ) > 0 )");
  const auto desc =
      std::make_shared<schema::ColumnDescription>("", "pop", "Comment");
  const auto split = gen.split_text_fields(desc, false);
  // Searching backwards from position 0 can only match at the start, so this checks how the
  // statement begins.
  EXPECT_EQ(split.rfind("DROP TABLE IF EXISTS \"POP__COMMENT\";\n\n"
                        "CREATE TABLE \"POP__COMMENT\" AS\n",
                        0),
            0u);
  EXPECT_EQ(split.substr(split.size() - 4), ";\n\n\n");
  // The splitter's word table reads a missing text as the word "null", as
  // the engine's learners read it; a mapping of the text keeps "NULL".
  const auto for_mapping = gen.split_text_fields(desc, true);
  // Swapping the word expression and adding one line break has to turn the mapping's text into the
  // splitter's, which shows that the two differ in nothing else.
  EXPECT_EQ(schema::StringReplacer::replace_all(
                for_mapping, "get_word(field, 1)",
                "CASE WHEN field IS NULL THEN 'null' ELSE get_word(field, 1) "
                "END") +
                "\n",
            split);
}

TEST(SQLite3Generator, Aggregations) {
  const SQLite3Generator gen;
  // The second value becomes a further operand of DISTINCT, so pairs are counted and not single
  // values.
  EXPECT_EQ(gen.aggregation(Aggregation::count_distinct, "x", "y"),
            "COUNT( DISTINCT x, y )");
  EXPECT_EQ(gen.aggregation(Aggregation::count_minus_count_distinct, "x",
                            std::nullopt),
            "COUNT( x  ) - COUNT( DISTINCT x )");
  EXPECT_EQ(gen.aggregation(Aggregation::count_above_mean, "x", std::nullopt),
            "COUNT_ABOVE_MEAN( x )");
  EXPECT_EQ(gen.aggregation(Aggregation::q25, "x", std::nullopt), "Q25( x )");
  EXPECT_EQ(gen.aggregation(Aggregation::ewma_1d, "x", "age"),
            "EWMA_1D( x, age )");
  // The average gap needs only the ends: times 0, 4 and 10 give (10 - 0) / 2 = 5, the mean of 4
  // and 6. The test for more than one row keeps the divisor from being zero.
  EXPECT_EQ(gen.aggregation(Aggregation::avg_time_between, "x", "t"),
            "CASE WHEN COUNT( * ) > 1 THEN ( MAX( t ) - MIN ( t ) ) / ( "
            "COUNT( * ) - 1 )  ELSE 0 END");
  // This aggregation cannot do without the time stamp, so an empty second value throws instead of
  // yielding incomplete SQL.
  EXPECT_THROW(
      gen.aggregation(Aggregation::avg_time_between, "x", std::nullopt),
      std::bad_optional_access);
}

}  // namespace
