// Tests of src/transpilation/ServerGenerator.hpp: quotes names and literals for
// its dialect; shifts a time stamp by one day; splits long shifts into days
// seconds and fractions.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/MappingGenerator.hpp"
#include "transpilation/SQLDialectParser.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ServerGenerator.hpp"
#include "transpilation/TrimmingGenerator.hpp"

// What the five server dialects share and where they differ, as text.

namespace {

using schema::enums::Aggregation;
using transpilation::SQLDialectGenerator;
using transpilation::SQLDialectParser;
using transpilation::TranspilationParams;

// Builds the generator through the same parser that picks a dialect by name. An empty _schema
// means no schema prefix. The shared pointer owns the generator, so a caller that keeps a
// reference or a helper object taken from it must keep the pointer too.
std::shared_ptr<const SQLDialectGenerator> make(
    const std::string& _dialect, const std::string& _schema = "") {
  TranspilationParams params;
  params.dialect_ = _dialect;
  // These lengths show up in the expected texts: 128 as VARCHAR(128) for categorical columns and
  // T-SQL trimming keys, 32 as VARCHAR(32) for join keys. Changing them here breaks those
  // comparisons.
  params.nchar_categorical_ = 128;
  params.nchar_join_key_ = 32;
  params.nchar_text_ = 4096;
  params.schema_ = _schema;
  return SQLDialectParser::parse(params).ptr();
}

// Gives access to the members that only ServerGenerator has, such as replace_separators and
// create_index. The cast to a reference throws std::bad_cast for a generator of another type. The
// result is valid only while a shared pointer holds the generator.
const transpilation::ServerGenerator& server(
    const std::shared_ptr<const SQLDialectGenerator>& _gen) {
  return dynamic_cast<const transpilation::ServerGenerator&>(*_gen);
}

// Returns the message of the exception that _f throws, or an empty text if it throws none, so
// comparing with the expected message also fails when nothing was thrown. Exceptions not derived
// from std::exception pass through to the test framework.
std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

const std::vector<std::string> kDialects = {"bigquery", "mysql", "postgres",
                                            "spark sql", "tsql"};

// The sample name holds every character that closes or escapes a quoted name in some dialect. Each
// dialect changes just its own: PostgreSQL doubles the double quote, MySQL and Spark the backtick,
// T-SQL the closing bracket, while BigQuery puts a backslash before the backtick and the
// backslash.
TEST(ServerGenerator, QuotesNamesAndLiteralsForItsDialect) {
  struct Case {
    std::string dialect_;
    std::string name_;
    std::string literal_;
    std::string schema_;
  };
  // The name a"b`c]d\e and the text it's \ as each dialect writes them.
  const std::vector<Case> cases = {
      {"bigquery", "`a\"b\\`c]d\\\\e`", "'it\\'s \\\\'", "`sales`."},
      // MySQL's backslash reads alike whether or not the server takes it
      // as an escape (NO_BACKSLASH_ESCAPES).
      {"mysql", "`a\"b``c]d\\e`",
       "CONCAT( 'it''s ', CHAR( 92 USING utf8mb4 ), '' )", "`sales`."},
      {"postgres", "\"a\"\"b`c]d\\e\"", "'it''s \\'", "\"sales\"."},
      {"spark sql", "`a\"b``c]d\\e`", "'it\\'s \\\\'", "`sales`."},
      {"tsql", "[a\"b`c]]d\\e]", "'it''s \\'", "[sales]."},
  };
  for (const auto& c : cases) {
    const auto gen = make(c.dialect_, "sales");
    EXPECT_EQ(gen->quote_identifier("a\"b`c]d\\e"), c.name_) << c.dialect_;
    EXPECT_EQ(gen->quote_literal("it's \\"), c.literal_) << c.dialect_;
    // The schema text carries its own quotes and its trailing dot, so statements can put it
    // straight before a table name, as the DROP check below does.
    EXPECT_EQ(gen->schema(), c.schema_) << c.dialect_;
    EXPECT_EQ(gen->drop_table_if_exists("FEATURES_1"),
              "DROP TABLE IF EXISTS " + c.schema_ +
                  gen->quote_identifier("FEATURES_1") + ";\n\n")
        << c.dialect_;
    EXPECT_EQ(gen->rowid(), gen->rownum());
    // Without a schema the prefix is empty, not a lone dot or a pair of empty quotes, either of
    // which would spoil every table name.
    EXPECT_EQ(make(c.dialect_)->schema(), "");
  }
}

TEST(ServerGenerator, ShiftsATimeStampByOneDay) {
  // The column name stands between the two markers and the shift follows as a quoted number with
  // its unit. One day becomes 1 * 86400 = 86400 seconds in the dialects that count in seconds,
  // while BigQuery and T-SQL keep the day as a unit of its own.
  const std::string name =
      "$KELTO_GENERATED_TSts$KELTO_DIFFSTR, '+1.000000 days'";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bigquery", "TIMESTAMP_ADD( t1.`ts`, INTERVAL 1 DAY )"},
      {"mysql", "t1.`ts` + INTERVAL 86400 SECOND"},
      {"postgres", "t1.\"ts\" + INTERVAL '86400 seconds'"},
      {"spark sql", "t1.`ts` + INTERVAL 86400 SECONDS"},
      {"tsql", "DATEADD( day, 1, t1.[ts] )"},
  };
  for (const auto& [dialect, expected] : cases) {
    EXPECT_EQ(make(dialect)->make_staging_table_column(name, "t1"), expected)
        << dialect;
  }
}

TEST(ServerGenerator, SplitsLongShiftsIntoDaysSecondsAndFractions) {
  struct Case {
    std::string dialect_;
    std::string diff_;
    std::string expected_;
  };
  // A shift is split into whole days, whole seconds and a fraction, and parts that are zero are
  // left out: 1.5 days is 1 day and 0.5 * 86400 = 43200 seconds, and 0.5 seconds is 500000
  // microseconds or 500000000 nanoseconds. The nesting order differs: BigQuery adds the days
  // innermost, T-SQL outermost. A zero shift leaves the bare column in BigQuery, but PostgreSQL
  // still adds an interval of 0 seconds. 36500 days would be 3153600000 seconds, more than the
  // 32-bit number that DATEADD takes.
  const std::vector<Case> cases = {
      {"bigquery", "+1.500000 days",
       "TIMESTAMP_ADD( TIMESTAMP_ADD( ts, INTERVAL 1 DAY ), INTERVAL 43200 "
       "SECOND )"},
      {"tsql", "+1.500000 days",
       "DATEADD( day, 1, DATEADD( second, 43200, ts ) )"},
      {"bigquery", "-1.000000 days", "TIMESTAMP_ADD( ts, INTERVAL -1 DAY )"},
      {"tsql", "-1.000000 days", "DATEADD( day, -1, ts )"},
      {"bigquery", "+0.500000 seconds",
       "TIMESTAMP_ADD( ts, INTERVAL 500000 MICROSECOND )"},
      {"tsql", "+0.500000 seconds", "DATEADD( nanosecond, 500000000, ts )"},
      {"bigquery", "+0.000000 seconds", "ts"},
      {"postgres", "+0.000000 seconds", "ts + INTERVAL '0 seconds'"},
      // A century: beyond 32 bits of seconds.
      {"tsql", "+36500.000000 days", "DATEADD( day, 36500, ts )"},
  };
  for (const auto& c : cases) {
    const auto name = "$KELTO_GENERATED_TSts$KELTO_DIFFSTR, '" + c.diff_ + "'";
    // With an empty alias the column comes out bare and unquoted, as ts, whereas the alias t1 in
    // the test above gives a quoted name such as t1.[ts].
    EXPECT_EQ(make(c.dialect_)->make_staging_table_column(name, ""),
              c.expected_)
        << c.dialect_ << " " << c.diff_;
  }
  // The row-id form keeps its plain addition in every dialect.
  for (const auto& d : kDialects) {
    // Here the text after the difference marker is a plain number without a unit, so it must not
    // be turned into an interval: a row number is shifted by adding to it.
    EXPECT_EQ(make(d)->make_staging_table_column(
                  "$KELTO_OPEN_BRACKETrowid$KELTO_DIFFSTR + "
                  "5.000000$KELTO_CLOSE_BRACKET",
                  ""),
              "( rowid + 5.000000 )")
        << d;
  }
}

TEST(ServerGenerator, RendersMarkedColumns) {
  const auto pg = make("postgres");
  EXPECT_EQ(pg->make_staging_table_column(
                "$KELTO_DUMMY_BEGIN$KELTO_EMAIL_DOMAINmail$KELTO_EMAIL_END$"
                "KELTO_DUMMY_END",
                "t1"),
            "( CASE WHEN NULLIF( CAST( SUBSTRING( CAST( t1.\"mail\" AS TEXT "
            ") FROM '@.*[.].*$' ) AS DOUBLE PRECISION ), CAST( 'NaN' AS DOUBLE "
            "PRECISION ) ) IS NULL THEN 1 ELSE 0 END )");
  // The numbers after the begin and length markers become the last two arguments. The cast comes
  // first because SQL Server's SUBSTRING does not take numbers, and a zip code may well be stored
  // as one.
  EXPECT_EQ(make("tsql")->make_staging_table_column(
                "$KELTO_SUBSTRINGzip$KELTO_BEGIN1$KELTO_LENGTH3$KELTO_CLOSE_"
                "BRACKET",
                "t1"),
            "substring( CAST( t1.[zip] AS NVARCHAR(MAX) ), 1, 3 )");
  // SQL Server numbers weekdays by its DATEFIRST setting, and subtracting the number of a known
  // Sunday, 2007-04-22, cancels that setting. For a Monday the result is ( 2 - 1 + 7 ) % 7 = 1
  // when weeks start on Sunday and ( 1 - 7 + 7 ) % 7 = 1 when they start on Monday. Adding 7 keeps
  // the left side of the remainder from going negative.
  EXPECT_EQ(make("tsql")->make_staging_table_column(
                "$KELTO_WEEKDAY_BEGINts$KELTO_WEEKDAY_END", "t1"),
            "( datepart( weekday, t1.[ts] ) - datepart( weekday, '2007-04-22' "
            ") + 7 ) % 7");
  // Markers nest: the shifted time stamp is rendered first and the hour is taken from the result.
  // The leading zero makes the hour two characters wide: 7 gives '07', and 15 gives '015', of
  // which RIGHT keeps '15'.
  EXPECT_EQ(pg->make_staging_table_column(
                "$KELTO_HOUR_BEGIN$KELTO_GENERATED_TSts$KELTO_DIFFSTR, "
                "'+1.000000 hours'$KELTO_HOUR_END",
                "t1"),
            "RIGHT( '0' || CAST( EXTRACT( HOUR FROM t1.\"ts\" + INTERVAL "
            "'3600 seconds' ) AS VARCHAR(2) ), 2 )");
  // Names are lower-cased, and the space and the opening bracket each become an underscore, hence
  // two in a row; the closing bracket at the end leaves none. With join markers, as in the next
  // check, the alias and two underscores go in front, so equal columns of different tables keep
  // different names.
  EXPECT_EQ(pg->make_staging_table_colname("Price (EUR)"), "price__eur");
  EXPECT_EQ(pg->make_staging_table_colname(
                "$KELTO_JOIN_PARAM_ALIAS=t2$KELTO_JOIN_PARAM_COLUMN=Price "
                "(EUR)$KELTO_JOIN_PARAM_END"),
            "t2__price__eur");
  // The marker for a missing join key names no real column, so it is rendered as the constant 1,
  // without the alias.
  EXPECT_EQ(pg->make_staging_table_column("$KELTO_NO_JOIN_KEY", "t1"), "1");
}

// The first name closes a marker before opening it; the second holds two pairs, each well formed
// on its own. Both must be refused, since the text to wrap could not be told from the rest.
TEST(ServerGenerator, RefusesMarkersInTheWrongOrder) {
  for (const std::string name :
       {"$KELTO_DUMMY_ENDx$KELTO_DUMMY_BEGIN",
        "$KELTO_DUMMY_BEGINa$KELTO_DUMMY_END$KELTO_DUMMY_BEGINb$KELTO_DUMMY_"
        "END"}) {
    for (const auto& d : kDialects) {
      EXPECT_EQ(error_of([&] { make(d)->make_staging_table_colname(name); }),
                "Error: Macros in colname do not make sense!")
          << d;
    }
  }
}

TEST(ServerGenerator, ReportsJoinKeysThatDoNotPair) {
  const std::string two =
      "$KELTO_MULTIPLE_JOIN_KEYS_BEGINa$KELTO_JOIN_KEY_SEPb$KELTO_MULTIPLE_"
      "JOIN_KEYS_END";
  // Two separators make three keys, against two in the other list. Pairing only the first two
  // would drop a condition and join too many rows, so make_joins must throw, and its message gives
  // both counts.
  const std::string three =
      "$KELTO_MULTIPLE_JOIN_KEYS_BEGINa$KELTO_JOIN_KEY_SEPb$KELTO_JOIN_KEY_"
      "SEPc$KELTO_MULTIPLE_JOIN_KEYS_END";
  for (const auto& d : kDialects) {
    EXPECT_EQ(error_of([&] {
                make(d)->make_joins("POP$KELTO_STAGING_TABLE_NUM1",
                                    "PER$KELTO_STAGING_TABLE_NUM2", two, three);
              }),
              "Error while handling multiple join keys: Number of join keys "
              "does not match: 2 vs. 3")
        << d;
  }
}

// The script passed in is valid SQL but has no DROP TABLE IF EXISTS statement. make_sql looks for
// the end of that statement, so each script handed to it must contain one, as those of
// make_staging_tables do.
TEST(ServerGenerator, ScriptsNeedTheirDropStatements) {
  for (const auto& d : kDialects) {
    EXPECT_EQ(error_of([&] {
                make(d)->make_sql("POP$KELTO_STAGING_TABLE_NUM1", {},
                                  {"CREATE TABLE x AS SELECT 1;\n"}, {}, {},
                                  {});
              }),
              "Could not find end of DROP TABLE IF EXISTS statement.")
        << d;
  }
}

TEST(ServerGenerator, ReplacesEverySeparatorOfTheWordSplitter) {
  // Without an ampersand, auto copies the generator out of the returned reference. The copy is
  // needed: the temporary shared pointer from make ends with this statement, and a reference would
  // dangle. The calls below that chain on server(make(...)) are fine, as the temporary lives until
  // the full expression ends.
  const auto pg = server(make("postgres"));
  const auto sql = pg.replace_separators("X");
  // Starting at npos, rfind searches the whole text, so this only asks whether the part is
  // present. X stands directly inside the call for the semicolon, which makes it the innermost
  // REPLACE; the other separators wrap around it.
  EXPECT_EQ(sql.rfind("REPLACE( X, ';', ' ' )", std::string::npos) !=
                std::string::npos,
            true);
  EXPECT_NE(sql.find("CHR(9)"), std::string::npos);
  EXPECT_NE(sql.find("CHR(11)"), std::string::npos);
  EXPECT_NE(sql.find("'''', ' '"), std::string::npos);
  // Control characters must be written by their code, such as CHR(9) for the tab. In a standard
  // PostgreSQL literal a backslash and a t are two ordinary characters, so such a separator would
  // never match a tab.
  EXPECT_EQ(sql.find("\\t"), std::string::npos);
  EXPECT_NE(server(make("mysql")).replace_separators("X").find("CHAR(12)"),
            std::string::npos);
  const auto spark = server(make("spark sql")).replace_separators("X");
  EXPECT_NE(spark.find("chr(11)"), std::string::npos);
  EXPECT_NE(spark.find("'['"), std::string::npos);
  EXPECT_NE(spark.find("']'"), std::string::npos);
}

// A word is matched as it is: LIKE's wildcards and its escape character in
// it are escaped; MySQL's patterns name their escape character, since its
// backslash reads differently by the server's mode.
TEST(ServerGenerator, WordTestsTakeWildcardsAndBackslashesLiterally) {
  // The pattern finds the word between two spaces; the equality catches a text that consists of
  // that word alone. The negated form turns both tests round and joins them with AND instead of
  // OR. Only the pattern is escaped, since the equality compares the word as it stands.
  EXPECT_EQ(make("postgres")->string_contains("t1.\"t\"", "a_b", true),
            "( t1.\"t\" LIKE '% a\\_b %' OR t1.\"t\" = 'a_b' )");
  EXPECT_EQ(make("postgres")->string_contains("t1.\"t\"", "a\\b", false),
            "( t1.\"t\" NOT LIKE '% a\\\\b %' AND t1.\"t\" != 'a\\b' )");
  // MySQL uses the exclamation mark as its escape character, so one inside the word must be
  // doubled: a_b! becomes a!_b!! in the pattern.
  EXPECT_EQ(make("mysql")->string_contains("t1.`t`", "a_b!", false),
            "( t1.`t` NOT LIKE '% a!_b!! %' ESCAPE '!' AND t1.`t` != 'a_b!' )");
  EXPECT_EQ(make("mysql")->string_contains("t1.`t`", "a\\b", true),
            "( t1.`t` LIKE CONCAT( '% a', CHAR( 92 USING utf8mb4 ), 'b %' ) "
            "ESCAPE '!' OR t1.`t` = CONCAT( 'a', CHAR( 92 USING utf8mb4 ), "
            "'b' ) )");
  // Spark reads the backslash twice, once in the string literal and once in the pattern. One
  // backslash in the word therefore takes four in the LIKE text but only two in the equality.
  EXPECT_EQ(make("spark sql")->string_contains("t1.`t`", "a\\b", true),
            "( t1.`t` LIKE '% a\\\\\\\\b %' OR t1.`t` = 'a\\\\b' )");
  // T-SQL escapes a wildcard by putting it in brackets: the underscore becomes [_] and the opening
  // bracket [[]. Its test consists of the pattern alone, with no equality beside it.
  EXPECT_EQ(make("tsql")->string_contains("t1.[t]", "a_b[", true),
            "( t1.[t] LIKE '% a[_]b[[] %' )");
}

// The engine holds an empty text and its null words ("NA", "None", ...) as a
// missing one and reads a missing text as the word "NULL": the staged text
// says so in every dialect.
TEST(ServerGenerator, StagesMissingAndEmptyTextsAsTheWordNULL) {
  // Schema takes its column lists by position, so a list moved by one place changes how its
  // columns are staged. In these tests the first list holds categorical columns, the third join
  // keys, the seventh texts and the eighth time stamps.
  const schema::Schema docs({}, {}, {}, "docs$KELTO_STAGING_TABLE_NUM1", {}, {},
                            {"txt"}, {}, {}, {});
  for (const auto& dialect : kDialects) {
    const auto sql = make(dialect)->make_staging_tables(false, {}, docs, {});
    // An assertion rather than an expectation, because the checks below read sql[0], which does
    // not exist in an empty vector.
    ASSERT_FALSE(sql.empty()) << dialect;
    const auto txt = make(dialect)->quote_identifier("txt");
    EXPECT_NE(sql[0].find("CAST( COALESCE( REPLACE( "), std::string::npos)
        << dialect << "\n"
        << sql[0];
    EXPECT_NE(sql[0].find(" THEN NULL ELSE CAST( t1." + txt), std::string::npos)
        << dialect << "\n"
        << sql[0];
    // The inner CASE turns the engine's null words into NULL, and the outer COALESCE then replaces
    // NULL by the word. The spaces around it matter: the word tests look for a word between two
    // spaces.
    EXPECT_NE(sql[0].find(", ' NULL ' ) AS "), std::string::npos)
        << dialect << "\n"
        << sql[0];
  }
}

// The text-field splitter joins a word table on its join key "rownum": the
// table holds the row number under that name in every dialect.
TEST(ServerGenerator, WordTablesHoldTheRowNumberAsRownum) {
  const auto desc = std::make_shared<schema::ColumnDescription>(
      "", "docs$KELTO_STAGING_TABLE_NUM1", "txt");
  for (const auto& dialect : kDialects) {
    const auto gen = make(dialect);
    const auto sql = gen->split_text_fields(desc, false);
    // The alias must be rownum even though the staged column has another name, or the join on that
    // key would find no column.
    EXPECT_NE(sql.find(gen->rowid() + " AS " + gen->quote_identifier("rownum")),
              std::string::npos)
        << dialect << "\n"
        << sql;
  }
  // The splitter's words are read as the engine reads words, lower-cased:
  // a missing text's "NULL" becomes "null"; a mapping keeps "NULL".
  const auto pg = make("postgres");
  // TRANSLATE maps letter by letter, so only A to Z are lowered here. The second argument of
  // split_text_fields selects the form for a mapping, in which the word is passed on unchanged.
  EXPECT_NE(pg->split_text_fields(desc, false)
                .find("TRANSLATE( t2.word, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                      "'abcdefghijklmnopqrstuvwxyz' ) AS"),
            std::string::npos);
  EXPECT_NE(pg->split_text_fields(desc, true).find(", t2.word AS"),
            std::string::npos);
}

// Texts that the descriptions of the dialects give in full.
TEST(ServerGenerator, WritesTheTextsOfItsDescription) {
  struct Case {
    std::string what_;
    std::string actual_;
    std::string expected_;
  };
  const auto pg = make("postgres");
  const auto words = std::make_shared<schema::ColumnDescription>(
      "", "reviews$KELTO_STAGING_TABLE_NUM2", "comment");
  // Each expected text need only occur somewhere in the actual one. PostgreSQL removes NaN with
  // NULLIF, which works because it holds NaN equal to itself; BigQuery does not, so there the
  // value is compared as the text 'nan'. For a median, PostgreSQL groups inside the subquery t0,
  // whereas MySQL closes the subquery first and groups its rows outside. The name of the BigQuery
  // imputation is compared with MySQL's, so both dialects must name a staged column alike.
  const std::vector<Case> cases = {
      {"drop", pg->drop_table_if_exists("FEATURES_1"),
       "DROP TABLE IF EXISTS \"FEATURES_1\";\n\n"},
      {"drop in a schema",
       make("postgres", "sales")->drop_table_if_exists("FEATURES_1"),
       "DROP TABLE IF EXISTS \"sales\".\"FEATURES_1\";\n\n"},
      {"dummy",
       pg->make_staging_table_column("$KELTO_DUMMY_BEGINage$KELTO_DUMMY_END",
                                     "t1"),
       "( CASE WHEN NULLIF( CAST( t1.\"age\" AS DOUBLE PRECISION ), CAST( "
       "'NaN' AS DOUBLE PRECISION ) ) IS NULL THEN 1 ELSE 0 END )"},
      {"imputation",
       pg->make_staging_table_column("$KELTO_IMPUTATION_BEGINage$KELTO_"
                                     "IMPUTATION_REPLACEMENT42.000000$KELTO_"
                                     "IMPUTATION_END",
                                     "t1"),
       "COALESCE( NULLIF( CAST( t1.\"age\" AS DOUBLE PRECISION ), CAST( "
       "'NaN' AS DOUBLE PRECISION ) ), 42.000000 )"},
      {"BigQuery imputation",
       make("bigquery")
           ->make_staging_table_column("$KELTO_IMPUTATION_BEGINage$KELTO_"
                                       "IMPUTATION_REPLACEMENT42.000000"
                                       "$KELTO_IMPUTATION_END",
                                       "t1"),
       "COALESCE( CASE WHEN LOWER( CAST( t1.`age` AS STRING ) ) = 'nan' THEN "
       "NULL ELSE t1.`age` END, 42.000000 )"},
      {"BigQuery dummy",
       make("bigquery")
           ->make_staging_table_column("$KELTO_DUMMY_BEGINage$KELTO_DUMMY_END",
                                       "t1"),
       "( CASE WHEN CASE WHEN LOWER( CAST( t1.`age` AS STRING ) ) = 'nan' "
       "THEN NULL ELSE t1.`age` END IS NULL THEN 1 ELSE 0 END )"},
      {"BigQuery imputation's name",
       make("bigquery")
           ->make_staging_table_colname("$KELTO_IMPUTATION_BEGINage$KELTO_"
                                        "IMPUTATION_REPLACEMENT42.000000"
                                        "$KELTO_IMPUTATION_END"),
       make("mysql")->make_staging_table_colname(
           "$KELTO_IMPUTATION_BEGINage$KELTO_IMPUTATION_REPLACEMENT42.000000"
           "$KELTO_IMPUTATION_END")},
      {"substring",
       pg->make_staging_table_column(
           "$KELTO_SUBSTRINGzip$KELTO_BEGIN1$KELTO_LENGTH3$KELTO_"
           "CLOSE_BRACKET",
           "t1"),
       "SUBSTRING( CAST( t1.\"zip\" AS TEXT ), 1, 3 )"},
      {"year",
       make("mysql")->make_staging_table_column(
           "$KELTO_YEAR_BEGINts$KELTO_YEAR_END", "t1"),
       "YEAR( t1.`ts` )"},
      {"T-SQL categorical",
       make("tsql")->make_staging_tables(
           false, {},
           schema::Schema({"Store"}, {}, {}, "shops", {}, {}, {}, {}, {}, {}),
           {})[0],
       "CAST( t1.[Store] AS VARCHAR(128) ) AS [store]"},
      {"words", pg->split_text_fields(words, true),
       "CREATE TABLE \"REVIEWS__STAGING_TABLE_2__COMMENT\" AS\nSELECT "
       "t1.\"rowid\" AS \"rownum\", t2.word AS \"comment\""},
      {"median, PostgreSQL", pg->group_by(Aggregation::median, "x"),
       "GROUP BY t1.\"rowid\"\n) t0"},
      {"median, MySQL", make("mysql")->group_by(Aggregation::median, "x"),
       ") t0\nGROUP BY t0.`rowid`"},
      {"no join key",
       pg->make_joins("pop$KELTO_STAGING_TABLE_NUM1",
                      "per$KELTO_STAGING_TABLE_NUM2", "$KELTO_NO_JOIN_KEY",
                      "id"),
       "ON 1 = 1"},
      {"composite key",
       pg->make_joins(
           "pop$KELTO_STAGING_TABLE_NUM1", "per$KELTO_STAGING_TABLE_NUM2",
           "$KELTO_MULTIPLE_JOIN_KEYS_BEGINa$KELTO_JOIN_KEY_SEPb$KELTO_"
           "MULTIPLE_JOIN_KEYS_END",
           "$KELTO_MULTIPLE_JOIN_KEYS_BEGINa$KELTO_JOIN_KEY_SEPb$KELTO_"
           "MULTIPLE_JOIN_KEYS_END"),
       "ON t1.\"a\" = t2.\"a\"\nAND t1.\"b\" = t2.\"b\"\n"},
      {"T-SQL head", make("tsql")->create_table(Aggregation::avg, "1_", "1"),
       "INTO [FEATURE_1_1] FROM (\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.actual_.find(c.expected_), std::string::npos)
        << c.what_ << ":\n"
        << c.actual_;
  }
  // The word table ends with two line breaks for the mapping, three else.
  const auto alone = pg->split_text_fields(words, false);
  EXPECT_EQ(alone.substr(alone.size() - 4), ";\n\n\n");
  const auto mapped = pg->split_text_fields(words, true);
  EXPECT_EQ(mapped.substr(mapped.size() - 3), ";\n\n");
}

TEST(ServerGenerator, StagesTheTSQLExample) {
  const schema::Schema population({}, {}, {"id"},
                                  "population$KELTO_STAGING_TABLE_NUM1", {},
                                  {"y"}, {}, {"ts"}, {}, {});
  // The script is copied out of the vector here, which is a temporary and gone after the
  // statement.
  const auto sql =
      make("tsql")->make_staging_tables(true, {}, population, {}).at(0);
  // The rows are numbered in the order SQL Server reads the source.
  EXPECT_EQ(sql,
            "DROP TABLE IF EXISTS [POPULATION__STAGING_TABLE_1];\n"
            "\n"
            "SELECT ROW_NUMBER() OVER( ORDER BY (SELECT NULL) ) AS [rowid],\n"
            "       CAST( t1.[y] AS DOUBLE PRECISION ) AS [y],\n"
            "       CAST( t1.[id] AS VARCHAR(32) ) AS [id],\n"
            "       CAST( DATEDIFF_BIG( microsecond, '1970-01-01', "
            "t1.[ts] ) / 1e6 AS DOUBLE PRECISION ) AS [ts]\n"
            "INTO [POPULATION__STAGING_TABLE_1]\n"
            "FROM [population] t1\n"
            ";\n"
            "\n"
            "DROP INDEX IF EXISTS [POPULATION__STAGING_TABLE_1__id] ON "
            "[POPULATION__STAGING_TABLE_1];\n"
            "\n"
            "CREATE INDEX [POPULATION__STAGING_TABLE_1__id] ON "
            "[POPULATION__STAGING_TABLE_1] ([id]);\n"
            "\n"
            "DROP INDEX IF EXISTS [POPULATION__STAGING_TABLE_1__ts] ON "
            "[POPULATION__STAGING_TABLE_1];\n"
            "\n"
            "CREATE INDEX [POPULATION__STAGING_TABLE_1__ts] ON "
            "[POPULATION__STAGING_TABLE_1] ([ts]);\n"
            "\n"
            "\n");
}

// MySQL and MariaDB number the staged rows through an AUTO_INCREMENT primary
// key filled in the order they read the source (a window over the whole table
// took MariaDB more than twice as long), so no index on the row number.
TEST(ServerGenerator, MySQLNumbersStagedRowsAsItInsertsThem) {
  const schema::Schema population({}, {}, {"id"},
                                  "population$KELTO_STAGING_TABLE_NUM1", {},
                                  {"y"}, {}, {"ts"}, {}, {});
  const auto sql =
      make("mysql")->make_staging_tables(true, {}, population, {}).at(0);
  // Selecting NULL for the AUTO_INCREMENT column makes the server fill in the next number. The
  // index covers the key and the time stamp together, so it serves a lookup by key with a range of
  // times. The nopad collation compares join keys byte by byte and counts trailing spaces, so 'a'
  // and 'a ' stay different.
  EXPECT_EQ(sql,
            "DROP TABLE IF EXISTS `POPULATION__STAGING_TABLE_1`;\n"
            "\n"
            "CREATE TABLE `POPULATION__STAGING_TABLE_1` ( `rowid` BIGINT NOT "
            "NULL AUTO_INCREMENT PRIMARY KEY ) AS\n"
            "SELECT NULL AS `rowid`,\n"
            "       CAST( t1.`y` AS DOUBLE ) AS `y`,\n"
            "       CAST( t1.`id` AS VARCHAR(32) CHARACTER SET utf8mb4 COLLATE "
            "utf8mb4_nopad_bin ) AS `id`,\n"
            "       CAST( TIMESTAMPDIFF( MICROSECOND, '1970-01-01 00:00:00', "
            "t1.`ts` ) / 1e6 AS DOUBLE ) AS `ts`\n"
            "FROM `population` t1\n"
            ";\n"
            "\n"
            "DROP INDEX IF EXISTS `POPULATION__STAGING_TABLE_1__id__ts` ON "
            "`POPULATION__STAGING_TABLE_1`;\n"
            "\n"
            "CREATE INDEX `POPULATION__STAGING_TABLE_1__id__ts` ON "
            "`POPULATION__STAGING_TABLE_1` (`id`, `ts`);\n"
            "\n"
            "\n");
  // Nothing to order by: the rows are numbered as they are read.
  const schema::Schema bare({}, {}, {"$KELTO_NO_JOIN_KEY"},
                            "t$KELTO_STAGING_TABLE_NUM1", {}, {}, {}, {}, {},
                            {});
  const auto plain =
      make("mysql")->make_staging_tables(false, {}, bare, {}).at(0);
  EXPECT_NE(plain.find("SELECT NULL AS `rowid`\nFROM `t` t1\n;"),
            std::string::npos)
      << plain;
}

// MySQL and MariaDB refuse names of more than 64 characters: the indices of
// a long table's columns keep distinct names within that length.
TEST(ServerGenerator, MySQLIndexNamesOfALongTableStayDistinct) {
  // At 70 characters the table name alone is over the limit. A plain cut would remove the endings,
  // the only place where the index names differ, and all three would become one.
  const std::string name(70, 'p');
  const schema::Schema population({}, {}, {"id", "jd", "kd"},
                                  name + "$KELTO_STAGING_TABLE_NUM1", {}, {"y"},
                                  {}, {"ts"}, {}, {});
  const auto sql =
      make("mysql")->make_staging_tables(true, {}, population, {}).at(0);
  std::vector<std::string> names;
  for (auto pos = sql.find("CREATE INDEX `"); pos != std::string::npos;
       pos = sql.find("CREATE INDEX `", pos + 1)) {
    // The search text is 14 characters long, including its backtick, so the index name starts at
    // pos + 14 and runs to the next backtick.
    const auto begin = pos + 14;
    names.push_back(sql.substr(begin, sql.find('`', begin) - begin));
  }
  // One index per join key is expected. The time stamp adds none of its own, as MySQL puts it into
  // the index of the key.
  ASSERT_EQ(names.size(), 3U) << sql;
  for (const auto& n : names) {
    EXPECT_LE(n.size(), 64U) << n;
  }
  // A set drops duplicates, so its size is 3 only if all names differ.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3U)
      << sql;
  // Names that fit stay as they are.
  EXPECT_EQ(transpilation::ServerGenerator::fit_identifier("T__id"), "T__id");
}

// PostgreSQL gets a time stamp's own index only for a table that some join
// reads without a key; the key's index serves the others.
TEST(ServerGenerator, PostgreSQLIndexesTimeStampsOnlyForJoinsWithoutAKey) {
  // Stages the same table with different join keys, so the time stamp's index can depend on
  // nothing else. The lambda returns the text by value, because the vector it comes from ends with
  // the call.
  const auto staged = [](const std::vector<std::string>& _join_keys) {
    const schema::Schema peripheral({}, {}, _join_keys,
                                    "p$KELTO_STAGING_TABLE_NUM2", {}, {}, {},
                                    {"ts"}, {}, {});
    return make("postgres")
        ->make_staging_tables(false, {}, peripheral, {})
        .at(0);
  };
  // The opening bracket directly before the column makes this match an index on the time stamp
  // alone, not one that lists it after a key.
  const std::string ts_index = "(\"ts\");";
  const auto keyed = staged({"id"});
  EXPECT_NE(keyed.find("(\"id\");"), std::string::npos) << keyed;
  EXPECT_EQ(keyed.find(ts_index), std::string::npos) << keyed;
  // One join without a key is enough to need the index, even if another join has a key.
  EXPECT_NE(staged({"id", "$KELTO_NO_JOIN_KEY"}).find(ts_index),
            std::string::npos);
  EXPECT_NE(staged({"$KELTO_NO_JOIN_KEY"}).find(ts_index), std::string::npos);
}

// PostgreSQL's staging compares join keys as bytes, reads epochs as doubles
// and gives every fresh table statistics before anything joins it.
TEST(ServerGenerator, PostgreSQLStagesForItsPlanner) {
  const schema::Schema peripheral({}, {}, {"id"}, "p$KELTO_STAGING_TABLE_NUM2",
                                  {}, {}, {}, {"ts"}, {}, {});
  const auto sql =
      make("postgres")->make_staging_tables(false, {}, peripheral, {}).at(0);
  for (const std::string part :
       {"CAST( t1.\"id\" AS VARCHAR(32) ) COLLATE \"C\" AS \"id\"",
        "date_part( 'epoch', t1.\"ts\" ) AS \"ts\"",
        "ANALYZE \"P__STAGING_TABLE_2\";"}) {
    EXPECT_NE(sql.find(part), std::string::npos) << part << "\n" << sql;
  }
  // The positions are compared because the order counts: the statistics are gathered on the filled
  // table before its indices are built.
  EXPECT_LT(sql.find("ANALYZE"), sql.find("CREATE INDEX")) << sql;
  const auto copy =
      make("postgres")->copy_feature_table("FEATURE_1_1_SHARED", "1_", "2");
  // The target's name is put together from the prefix 1_ and the number 2. A copied table is as
  // new to the planner as a staged one, so its ANALYZE must follow the copy.
  EXPECT_NE(copy.find("FROM \"FEATURE_1_1_SHARED\";\nANALYZE "
                      "\"FEATURE_1_2\";"),
            std::string::npos)
      << copy;
  // The other dialects keep their own forms.
  const auto mysql =
      make("mysql")->make_staging_tables(false, {}, peripheral, {}).at(0);
  EXPECT_EQ(mysql.find("COLLATE \"C\""), std::string::npos) << mysql;
  EXPECT_EQ(mysql.find("ANALYZE"), std::string::npos) << mysql;
}

TEST(ServerGenerator, WritesValidSQLWithoutColumns) {
  // Nothing to order by and nothing to stage but the row number.
  const schema::Schema bare({}, {}, {"$KELTO_NO_JOIN_KEY"},
                            "t$KELTO_STAGING_TABLE_NUM1", {}, {}, {}, {}, {},
                            {});
  // PostgreSQL's ctid is the physical place of a row, which every table has, so rows can be
  // numbered even when no column is staged. T-SQL demands an ORDER BY in this window, and (SELECT
  // NULL) meets that without naming a column. Neither list may end in a comma.
  EXPECT_NE(make("postgres")
                ->make_staging_tables(false, {}, bare, {})
                .at(0)
                .find("SELECT ROW_NUMBER() OVER ( ORDER BY t1.ctid ) AS "
                      "\"rowid\"\nFROM"),
            std::string::npos);
  EXPECT_NE(make("tsql")
                ->make_staging_tables(false, {}, bare, {})
                .at(0)
                .find("SELECT ROW_NUMBER() OVER( ORDER BY (SELECT NULL) ) AS "
                      "[rowid]\nINTO"),
            std::string::npos);
  for (const auto& d : kDialects) {
    const auto gen = make(d);
    EXPECT_EQ(gen->make_select("t", {}, {}, {}, {}),
              "SELECT t1." + gen->rowid() + " AS " + gen->rowid() + "\n")
        << d;
    const auto one = gen->make_select("t", {"feature_1_1"}, {}, {}, {});
    EXPECT_EQ(one.back(), '\n');
    // A comma after the last column, just before the line break, would make the FROM that follows
    // a syntax error.
    EXPECT_NE(one[one.size() - 2], ',') << d;
  }
}

TEST(ServerGenerator, MySQLCutsIndexAndTrimmingNames) {
  const auto mysql = make("mysql");
  // 63 characters stay whole (as PostgreSQL keeps them); a longer name keeps
  // its start and ends with a hash of the whole, so that the indices of one
  // table keep apart.
  const std::string table59(59, 'A');
  // 59 characters and the 4 of __id make 63, the longest name that stays whole.
  EXPECT_EQ(server(mysql).create_index(table59, "id"),
            "DROP INDEX IF EXISTS `" + table59 + "__id` ON `" + table59 +
                "`;\n\nCREATE INDEX `" + table59 + "__id` ON `" + table59 +
                "` (`id`);\n\n");
  const std::string table62(62, 'B');
  // 62 + 4 = 66 characters are cut to 63. The first 46 are kept, which leaves 17 for an ending
  // that depends on the whole name: the __id and __ts names below differ only behind character 62,
  // yet must not come out equal.
  const auto cut =
      transpilation::ServerGenerator::fit_identifier(table62 + "__id", 63);
  EXPECT_EQ(cut.size(), 63U);
  EXPECT_EQ(cut.substr(0, 46), table62.substr(0, 46));
  EXPECT_NE(cut, transpilation::ServerGenerator::fit_identifier(
                     table62 + "__ts", 63));
  EXPECT_NE(server(mysql).create_index(table62, "id").find("`" + cut + "` ON"),
            std::string::npos);

  const auto trimming = mysql->trimming();
  // "T" + "__TRIMMING_" + 51 characters: 63 stay whole; 64 are fitted, apart
  // from the 63.
  const std::string col51(51, 'c');
  const std::string col52(52, 'c');
  const auto whole = "T__TRIMMING_" + std::string(51, 'C');
  const auto fitted = transpilation::ServerGenerator::fit_identifier(
      "T__TRIMMING_" + std::string(52, 'C'), 63);
  // The first 63 characters of the longer name are exactly the shorter one, so a plain cut would
  // give two columns the same trimming table.
  EXPECT_NE(fitted, whole);
  EXPECT_NE(trimming->make_header("T", col51).find("`" + whole + "`( `key`"),
            std::string::npos);
  EXPECT_NE(trimming->make_header("T", col52).find("`" + fitted + "`( `key`"),
            std::string::npos);
  // The header, the insert and the join each work out the table's name for themselves. All three
  // must arrive at the same fitted name, or the values would go to a table that was never created.
  EXPECT_EQ(trimming->make_insert_into("T", col52),
            "INSERT INTO `" + fitted + "` ( `key` )\nVALUES");
  const auto join = trimming->join("T", col52, "(trimmed)");
  EXPECT_NE(join.find("DROP TABLE IF EXISTS `" + fitted + "`;"),
            std::string::npos);
  EXPECT_NE(join.find("UPDATE `T`, `T__REPLACE_"), std::string::npos);
}

TEST(ServerGenerator, TSQLTrimsWithSelectInto) {
  const auto tsql = make("tsql");  // must outlive its trimming generator
  const auto trimming = tsql->trimming();
  EXPECT_EQ(trimming->make_header("T", "c"),
            "DROP TABLE IF EXISTS [T__TRIMMING_C];\n\n"
            "CREATE TABLE [T__TRIMMING_C]( [key] VARCHAR(128) );\n\n");
  EXPECT_EQ(trimming->make_insert_into("T", "c"),
            "INSERT INTO [T__TRIMMING_C] ([key])\nVALUES");
  // A value without a partner in the trimming table has a NULL key and becomes the replacement
  // text; the others keep their own value. SELECT INTO creates the replacement table.
  EXPECT_NE(trimming->join("T", "c", "(trimmed)")
                .find("MAX( CASE WHEN t2.[key] IS NULL THEN '(trimmed)' ELSE "
                      "t2.[key] END ) AS [value]\nINTO [T__REPLACE_C]\n"),
            std::string::npos);
}

TEST(ServerGenerator, SparkWritesItsOwnAggregations) {
  const auto spark = make("spark sql");
  // Spark's KURTOSIS gives the excess over a normal distribution, which is 0 for normal data.
  // Adding 3.0 gives the plain kurtosis.
  EXPECT_EQ(spark->aggregation(Aggregation::kurtosis, "x", std::nullopt),
            "KURTOSIS( x ) + 3.0");
  // A position of 0 means that the text begins with the marker; finding it further on would not
  // do.
  EXPECT_EQ(
      spark->aggregation(Aggregation::first, "x", "ts").find(" /* FIRST*/"),
      0u);
  EXPECT_EQ(spark->aggregation(Aggregation::median, "x", std::nullopt),
            "PERCENTILE( x, 0.5 )");
}

TEST(ServerGenerator, SparkJoinsFeaturesInBatchesOfFifty) {
  const auto spark = make("spark sql");
  for (const size_t n : {50u, 51u, 120u}) {
    std::vector<std::string> features;
    for (size_t i = 0; i < n; ++i) {
      features.push_back("feature_1_" + std::to_string(i + 1));
    }
    const auto sql = spark->make_feature_table("POP$KELTO_STAGING_TABLE_NUM1",
                                               features, {}, {}, {}, "");
    // Rounds up: 50 features give 99 / 50 = 1 batch, 51 give 100 / 50 = 2 and 120 give 169 / 50 =
    // 3. The loop below checks up to batch 3 each time, so a batch too many fails as well as a
    // missing one.
    const size_t batches = (n + 49) / 50;
    for (size_t b = 1; b <= 3; ++b) {
      const auto create =
          "CREATE TABLE `FEATURES_BATCH_" + std::to_string(b) + "` AS";
      EXPECT_EQ(sql.find(create) != std::string::npos, b <= batches) << n;
    }
    // Every feature is read once from its own table and once from a batch.
    for (const auto& f : features) {
      // Dropping the 7 letters of "feature" leaves the number, so feature_1_7 is read from the
      // table FEATURE_1_7.
      const auto t = "`FEATURE" + f.substr(7) + "`";
      EXPECT_NE(sql.find("LEFT JOIN " + t + " "), std::string::npos) << f;
    }
    EXPECT_NE(sql.find("CREATE TABLE `FEATURES` AS"), std::string::npos);
    // The last feature must come from the last batch, b2 for 51 features, and stand directly
    // before FROM without a comma.
    EXPECT_NE(sql.find("b" + std::to_string(batches) + ".`feature_1_" +
                       std::to_string(n) + "`\nFROM"),
              std::string::npos)
        << n;
  }
}

TEST(ServerGenerator, GivesTheConnectorsTypeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bigquery", "FLOAT64 INTEGER STRING TIMESTAMP"},
      {"mysql", "DOUBLE INT TEXT TIMESTAMP"},
      {"postgres", "DOUBLE PRECISION INTEGER TEXT TIMESTAMP"},
  };
  for (const auto& [d, names] : cases) {
    const auto gen = make(d);
    // The four names are joined by spaces into one text per dialect. PostgreSQL's first type is
    // itself two words, DOUBLE PRECISION.
    EXPECT_EQ(gen->type_name(transpilation::Datatype::double_precision) + " " +
                  gen->type_name(transpilation::Datatype::integer) + " " +
                  gen->type_name(transpilation::Datatype::string) + " " +
                  gen->type_name(transpilation::Datatype::time_stamp),
              names);
    // An unknown type gives an empty name instead of an exception, so callers have to check for
    // it.
    EXPECT_EQ(gen->type_name(transpilation::Datatype::unknown_type), "");
  }
}

}  // namespace

namespace {

TEST(ServerGenerator, SparkRebuildsTablesToMapAndTrim) {
  const auto spark = make("spark sql");
  const auto mapping = spark->mapping();
  EXPECT_EQ(mapping->make_header("C__MAPPING_1", true),
            "DROP TABLE IF EXISTS `C__MAPPING_1`;\n\n"
            "CREATE TABLE `C__MAPPING_1`(key DOUBLE NOT NULL, value "
            "DOUBLE);\n\n");
  // The name c__mapping_1 yields both the column c to join on and the table C__MAPPING_1. Plain
  // Spark tables take no UPDATE, so the staging table is renamed and built anew from the renamed
  // one with the mapped column added. The left join keeps rows whose value has no mapping, and
  // COALESCE gives them 0.0.
  const auto join =
      mapping->join("t$KELTO_STAGING_TABLE_NUM1", "c__mapping_1", false);
  EXPECT_EQ(join.find("UPDATE"), std::string::npos);
  EXPECT_NE(join.find("ALTER TABLE `T__STAGING_TABLE_1` RENAME TO "
                      "`T__STAGING_TABLE_1__TEMP`;"),
            std::string::npos);
  EXPECT_NE(join.find("SELECT t1.*, COALESCE( t2.`value`, 0.0 ) AS "
                      "`c__mapping_1`\nFROM `T__STAGING_TABLE_1__TEMP` t1\n"
                      "LEFT JOIN `C__MAPPING_1` t2\nON t1.`c` = t2.`key`;"),
            std::string::npos);
  // With true as the last argument the column is a text: it is split at its spaces and a key
  // matches a whole word, not a part of one.
  EXPECT_NE(mapping->join("t$KELTO_STAGING_TABLE_NUM1", "txt__mapping_1", true)
                .find("ARRAY_CONTAINS( SPLIT( t4.`txt`, ' ' ), t3.`key` )"),
            std::string::npos);

  const auto trimming = spark->trimming();
  const auto trim = trimming->join("T", "c", "it's");
  EXPECT_NE(trim.find("THEN 'it\\'s' ELSE"), std::string::npos);
  // The quoted name is a regular expression that picks every column except c. The possessive (c)?+
  // takes the c and does not give it back, so .+ finds nothing left in "c" but still matches the
  // rest of "c2". The replaced column can then be added under the old name without appearing
  // twice.
  EXPECT_NE(trim.find("SELECT t1.`(c)?+.+`, t2.`value` AS `c`"),
            std::string::npos);
  EXPECT_EQ(trim.find("UPDATE"), std::string::npos);
}

}  // namespace

namespace {

// An imputation value is written into the SQL without quotes, like the 42.000000 above, so only a
// number may stand there. This one starts with a digit but goes on with other text, so checking
// the beginning alone would not be enough. The message repeats the whole value.
TEST(ServerGenerator, RefusesValuesThatAreNotWhatTheirMarkersPromise) {
  for (const auto& d : kDialects) {
    EXPECT_EQ(error_of([&] {
                make(d)->make_staging_table_column(
                    "$KELTO_IMPUTATION_BEGINage$KELTO_IMPUTATION_REPLACEMENT1 "
                    ") ; DROP TABLE x; --$KELTO_IMPUTATION_END",
                    "t1");
              }),
              "The column name carries an imputation value that is not "
              "valid: '1 ) ; DROP TABLE x; --'.")
        << d;
  }
}

}  // namespace
