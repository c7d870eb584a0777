// Tests of src/transpilation/MappingGenerator.hpp: header and insert of the
// SQLite3 dialect; plain join of the SQLite3 dialect; text join averages
// distinct known words.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/SQLiteFunctions.hpp"
#include "transpilation/GenericMappingGenerator.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/MappingParams.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using transpilation::GenericMappingGenerator;
using transpilation::MappingParams;
using transpilation::SQLite3Generator;

/// The configuration that the SQLite3 dialect passes, as a starting point
/// for the other forms.
MappingParams sqlite3_params(const SQLite3Generator* _dialect) {
  // The dialect is handed on as a pointer, so it must outlive the generators made from these
  // parameters; the fixture's dialect_ does. A null create_index_ means that no index statements
  // are written.
  return MappingParams{.add_column_ = "ADD COLUMN",
                       .create_index_ = nullptr,
                       .int_type_ = "INTEGER",
                       .double_type_ = "REAL",
                       .table_prefix_ = "",
                       .generator_ = _dialect,
                       .text_type_ = "TEXT",
                       .update_from_ = true,
                       .select_into_ = false};
}

/// Index statements that say what they index.
std::string index_of(const std::string& _table, const std::string& _column) {
  // The marker is no SQL, so a script that holds it can be compared as text but not run. Its
  // closing line break lets two markers, or a marker and a statement, be joined into one expected
  // string.
  return "[INDEX " + _table + " " + _column + "]\n";
}

/// Whether _first occurs in _text, and _second after it.
bool in_order(const std::string& _text, const std::string& _first,
              const std::string& _second) {
  // The test for npos must come first, as adding a length to npos would wrap round to a small
  // position. The second search starts behind the whole first match, so overlapping text doesn't
  // count: "ab" followed by "b" is not found in "ab".
  const auto a = _text.find(_first);
  return a != std::string::npos &&
         _text.find(_second, a + _first.size()) != std::string::npos;
}

class MappingGenerator : public ::testing::Test {
 protected:
  SQLite3Generator dialect_;
};

// The flag chooses only the type of the key, INTEGER for true and TEXT for false; the value is
// REAL in both. The insert ends right after VALUES, and the caller appends the pairs and the
// semicolon, as mapping_script does.
TEST_F(MappingGenerator, HeaderAndInsertOfTheSQLite3Dialect) {
  const auto mapping = dialect_.mapping();
  EXPECT_EQ(mapping->make_header("AGE__MAPPING_TARGET_1_AVG", true),
            "DROP TABLE IF EXISTS \"AGE__MAPPING_TARGET_1_AVG\";\n\n"
            "CREATE TABLE \"AGE__MAPPING_TARGET_1_AVG\"(\"key\" INTEGER, "
            "\"value\" REAL);\n\n");
  EXPECT_EQ(mapping->make_header("COLOR__MAPPING_TARGET_1_AVG", false),
            "DROP TABLE IF EXISTS \"COLOR__MAPPING_TARGET_1_AVG\";\n\n"
            "CREATE TABLE \"COLOR__MAPPING_TARGET_1_AVG\"(\"key\" TEXT, "
            "\"value\" REAL);\n\n");
  EXPECT_EQ(mapping->make_insert_into("COLOR__MAPPING_TARGET_1_AVG"),
            "INSERT INTO \"COLOR__MAPPING_TARGET_1_AVG\" (\"key\", "
            "\"value\")\nVALUES");
}

// The order of the statements carries the result: the new column is set to 0.0 first, so rows
// whose key is NULL or has no pair keep that value when the UPDATE changes the matching ones. The
// mapping table is dropped last, because the UPDATE reads it.
TEST_F(MappingGenerator, PlainJoinOfTheSQLite3Dialect) {
  EXPECT_EQ(
      dialect_.mapping()->join("population", "COLOR__MAPPING_TARGET_1_AVG",
                               false),
      "ALTER TABLE \"POPULATION\" ADD COLUMN \"color__mapping_target_1_avg\" "
      "REAL;\n\n"
      "UPDATE \"POPULATION\" SET \"color__mapping_target_1_avg\" = 0.0;\n\n"
      "UPDATE \"POPULATION\"\n"
      "SET \"color__mapping_target_1_avg\" = "
      "\"COLOR__MAPPING_TARGET_1_AVG\".\"value\"\n"
      "FROM \"COLOR__MAPPING_TARGET_1_AVG\"\n"
      "WHERE \"POPULATION\".\"color\" = "
      "\"COLOR__MAPPING_TARGET_1_AVG\".\"key\";\n\n"
      "DROP TABLE IF EXISTS \"COLOR__MAPPING_TARGET_1_AVG\";\n\n\n");
}

TEST_F(MappingGenerator, TextJoinAveragesDistinctKnownWords) {
  const auto sql = dialect_.mapping()->join(
      "population", "COMMENT__MAPPING_TARGET_1_AVG", true);
  // The expected splitting statements come from the dialect itself, so this test pins where they
  // stand in the join and not how they are worded.
  const auto split = dialect_.split_text_fields(
      std::make_shared<schema::ColumnDescription>("", "POPULATION", "comment"),
      true);
  const std::string head =
      "ALTER TABLE \"POPULATION\" ADD COLUMN "
      "\"comment__mapping_target_1_avg\" REAL;\n\n"
      "UPDATE \"POPULATION\" SET \"comment__mapping_target_1_avg\" = "
      "0.0;\n\n";
  // SELECT DISTINCT makes a repeated word count once per row: with red as 1 and blue as 4, "red
  // red blue" gives 2.5 and not 2.0. The inner join leaves out rows without a known word, which
  // therefore keep the 0.0 set in the head, and COALESCE covers rows whose known words all have
  // NULL values. The word table must exist before the grouping, and the helper tables go once the
  // UPDATE has read them.
  EXPECT_EQ(
      sql, head + split +
               "CREATE TABLE \"COMMENT__MAPPING_TARGET_1_AVG__GROUPED\" AS\n"
               "SELECT t1.\"rownum\",\n"
               "       COALESCE( AVG( t2.value ), 0.0 ) AS value\n\n"
               "FROM ( SELECT DISTINCT \"rownum\", \"comment\" FROM "
               "\"POPULATION__COMMENT\" ) t1\n"
               "INNER JOIN \"COMMENT__MAPPING_TARGET_1_AVG\" t2\n"
               "ON t1.\"comment\" = t2.\"key\"\n"
               "GROUP BY t1.\"rownum\";\n\n"
               "UPDATE \"POPULATION\"\n"
               "SET \"comment__mapping_target_1_avg\" = "
               "\"COMMENT__MAPPING_TARGET_1_AVG__GROUPED\".\"value\"\n"
               "FROM \"COMMENT__MAPPING_TARGET_1_AVG__GROUPED\"\n"
               "WHERE \"POPULATION\".rowid = "
               "\"COMMENT__MAPPING_TARGET_1_AVG__GROUPED\".\"rownum\";\n\n"
               "DROP TABLE IF EXISTS "
               "\"COMMENT__MAPPING_TARGET_1_AVG__GROUPED\";\n\n"
               "DROP TABLE IF EXISTS \"POPULATION__COMMENT\";\n\n"
               "DROP TABLE IF EXISTS \"COMMENT__MAPPING_TARGET_1_AVG\";\n\n\n");
}

TEST_F(MappingGenerator, FormsOfTheJoin) {
  struct Case {
    std::string what_;
    std::string table_;
    std::string mapping_;
    bool is_text_;
    bool grouped_;  // the text form
  };
  // The last case is text too, but its table name carries the marker of the text-field splitter,
  // so it takes the plain join without a grouped table. The flag alone therefore doesn't decide
  // the form.
  const std::vector<Case> cases = {
      {"categorical", "population", "COLOR__MAPPING_TARGET_1_AVG", false,
       false},
      {"text", "population", "COMMENT__MAPPING_TARGET_1_AVG", true, true},
      {"a table of the text-field splitter",
       "population$KELTO_STAGING_TABLE_NUM1$KELTO_TEXT_FIELDcomment",
       "COMMENT__MAPPING_TARGET_1_AVG", true, false},
  };
  for (const auto& c : cases) {
    const auto sql = dialect_.mapping()->join(c.table_, c.mapping_, c.is_text_);
    // The suffix of the helper table serves as the sign of the text form, since the plain form
    // makes no such table.
    EXPECT_EQ(sql.find("__GROUPED") != std::string::npos, c.grouped_)
        << c.what_;
  }
  // Without "__mapping_" the whole name, lower-cased, is the source column.
  EXPECT_NE(dialect_.mapping()
                ->join("t", "ABC", false)
                .find("WHERE \"T\".\"abc\" = \"ABC\".\"key\";"),
            std::string::npos);
  // The staging table of a table of the text-field splitter.
  EXPECT_NE(
      dialect_.mapping()
          ->join("population$KELTO_STAGING_TABLE_NUM1$KELTO_TEXT_FIELDcomment",
                 "COMMENT__MAPPING_TARGET_1_AVG", true)
          .find("UPDATE \"POPULATION__STAGING_TABLE_1__COMMENT\"\n"),
      std::string::npos);
}

TEST_F(MappingGenerator, CommaFormSelectIntoAndIndices) {
  // Starts from SQLite's configuration and changes five settings at once, so each expectation
  // below shows the effect of one or more of them. The scripts are compared as text and never run.
  auto params = sqlite3_params(&dialect_);
  params.add_column_ = "ADD";
  params.table_prefix_ = "\"s\".";
  params.update_from_ = false;
  params.select_into_ = true;
  params.create_index_ = index_of;
  const GenericMappingGenerator mapping(params);

  const auto plain = mapping.join("population", "COLOR__MAPPING_X", false);
  // A plain join holds no SELECT, so a line starting with FROM could only belong to the UPDATE,
  // which here lists both tables after the keyword instead.
  EXPECT_EQ(plain.find("\nFROM "), std::string::npos) << plain;
  EXPECT_NE(plain.find("ALTER TABLE \"s\".\"POPULATION\" ADD "
                       "\"color__mapping_x\" REAL;"),
            std::string::npos)
      << plain;
  // One unbroken string is searched for, so this also pins the order: the indices on both sides of
  // the comparison stand directly before the UPDATE that uses them.
  EXPECT_NE(
      plain.find(index_of("POPULATION", "color") +
                 index_of("COLOR__MAPPING_X", "key") +
                 "UPDATE \"s\".\"POPULATION\", \"s\".\"COLOR__MAPPING_X\"\n"
                 "SET \"color__mapping_x\" = "
                 "\"s\".\"COLOR__MAPPING_X\".\"value\"WHERE "
                 "\"s\".\"POPULATION\".\"color\" = "
                 "\"s\".\"COLOR__MAPPING_X\".\"key\";\n\n"),
      std::string::npos)
      << plain;

  const auto text = mapping.join("population", "COMMENT__MAPPING_X", true);
  // SELECT INTO creates the grouped table by itself, so a CREATE TABLE for the same name must not
  // appear as well.
  EXPECT_EQ(text.find("CREATE TABLE \"s\".\"COMMENT__MAPPING_X__GROUPED\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("       COALESCE( AVG( t2.value ), 0.0 ) AS value\n\n"
                      "INTO \"COMMENT__MAPPING_X__GROUPED\"\n"
                      "FROM ( SELECT DISTINCT \"rownum\", \"comment\" FROM "
                      "\"s\".\"POPULATION__COMMENT\" ) t1\n"),
            std::string::npos)
      << text;
  // The indices must follow the filling of the word table and stand directly before the grouping
  // SELECT. The rest of the splitting statements lies between the two places, so the order is
  // tested rather than one whole string.
  EXPECT_TRUE(in_order(text, "SELECT rownum, word AS",
                       index_of("POPULATION", "comment") +
                           index_of("COMMENT__MAPPING_X", "key") +
                           "SELECT t1."))
      << text;
  // The grouped table gets its index on the row number after it is filled and right before the
  // UPDATE that joins on that number.
  EXPECT_NE(text.find(index_of("COMMENT__MAPPING_X__GROUPED", "rownum") +
                      "UPDATE \"s\".\"POPULATION\", "
                      "\"s\".\"COMMENT__MAPPING_X__GROUPED\"\n"),
            std::string::npos)
      << text;

  // Without an index writer there are no index statements.
  params.create_index_ = nullptr;
  const GenericMappingGenerator without(params);
  EXPECT_EQ(
      without.join("population", "COMMENT__MAPPING_X", true).find("[INDEX"),
      std::string::npos);
}

// Compares the two dialects with each other and not with fixed text, so a change to SQLite's
// header, insert or plain join must hold for the readable dialect too. The text join is not
// compared here.
TEST_F(MappingGenerator, HumanReadableDialectWritesTheSameMapping) {
  const transpilation::HumanReadableSQLGenerator readable;
  EXPECT_EQ(readable.mapping()->make_header("M", false),
            dialect_.mapping()->make_header("M", false));
  EXPECT_EQ(readable.mapping()->make_insert_into("M"),
            dialect_.mapping()->make_insert_into("M"));
  EXPECT_EQ(readable.mapping()->join("population", "C__MAPPING_X", false),
            dialect_.mapping()->join("population", "C__MAPPING_X", false));
}

// ---- Runs in sqlite3 --------------------------------------------------------

/// The mapping script of one column as the preprocessor writes it: header,
/// one block of pairs (keys as literals of the dialect), join.
std::string mapping_script(
    const transpilation::SQLDialectGenerator& _dialect,
    const std::string& _table, const std::string& _mapping_table,
    const std::vector<std::pair<std::string, std::string>>& _pairs,
    const bool _key_is_num, const bool _is_text) {
  // Needs at least one pair, because the semicolon that ends the INSERT is written with the last
  // one. The values are SQL text and not numbers, which lets a test pass NULL.
  std::string sql =
      _dialect.mapping()->make_header(_mapping_table, _key_is_num);
  sql += _dialect.mapping()->make_insert_into(_mapping_table);
  for (size_t i = 0; i < _pairs.size(); ++i) {
    const auto& [key, value] = _pairs[i];
    // The first pair follows VALUES directly and later ones are indented by its six letters, so
    // that the pairs line up. Red and blue give VALUES('red', 1), and on the next line ('blue',
    // 4); with the semicolon. Numeric keys stay unquoted.
    sql += (i == 0 ? "" : "      ") + std::string("(") +
           (_key_is_num ? key : _dialect.quote_literal(key)) + ", " + value +
           ")" + (i + 1 < _pairs.size() ? ",\n" : ";\n\n");
  }
  return sql + _dialect.mapping()->join(_table, _mapping_table, _is_text);
}

using Values = std::vector<std::optional<double>>;

// Adds a database to the generator's fixture: a test stages rows, runs a mapping script on them
// and reads the new column back. Each test has its own db_, so no tables carry over.
class MappingRun : public MappingGenerator {
 protected:
  /// A staging table with one column and the given rows (literals).
  void stage(const std::string& _table, const std::string& _column,
             const std::string& _type, const std::vector<std::string>& _rows) {
    // The names are quoted by the dialect, but the rows are inserted as they are, so a text must
    // bring its own quotes and NULL must come without them.
    std::string sql = "CREATE TABLE " + dialect_.quote_identifier(_table) +
                      " ( " + dialect_.quote_identifier(_column) + " " + _type +
                      " );\n";
    for (const auto& row : _rows) {
      sql += "INSERT INTO " + dialect_.quote_identifier(_table) + " VALUES ( " +
             row + " );\n";
    }
    db_.execute(sql);
  }

  Values mapped(const std::string& _table, const std::string& _column) {
    // Ordering by rowid returns the values in the order in which stage inserted the rows, so the
    // expected lists can be read beside the staged ones. A NULL would come back as an empty
    // optional and not equal 0.0.
    return db_.column("SELECT " + dialect_.quote_identifier(_column) +
                      " FROM " + dialect_.quote_identifier(_table) +
                      " ORDER BY rowid");
  }

  kelto::test::SQLiteTestDatabase db_;
};

TEST_F(MappingRun, TextRowsAverageTheirDistinctKnownWords) {
  // The rows cover capitals, repeats, punctuation, an unknown word, an empty text and NULL, each
  // of which the splitter or the join must handle.
  stage("POPULATION__STAGING_TABLE_1", "comment", "TEXT",
        {"'Red red blue'", "'green'", "NULL", "'blue, BLUE!'", "''",
         "'green red'", "'grey'", "'grey red'"});
  // "grey" is known but its value is unknown (NaN in the engine): it counts
  // as no word, so a row of only unknown values keeps 0.0.
  db_.execute(mapping_script(dialect_, "population$KELTO_STAGING_TABLE_NUM1",
                             "COMMENT__MAPPING_TARGET_1_AVG",
                             {{"red", "1"}, {"blue", "4"}, {"grey", "NULL"}},
                             false, true));
  // The first row has red and blue once each, (1 + 4) / 2 = 2.5, and "blue, BLUE!" is one word
  // with 4. "green red" gives 1 because green has no pair, and "grey red" gives 1 because AVG
  // leaves out the NULL of grey.
  EXPECT_EQ(
      mapped("POPULATION__STAGING_TABLE_1", "comment__mapping_target_1_avg"),
      (Values{2.5, 0.0, 0.0, 4.0, 0.0, 1.0, 0.0, 1.0}));
  // The mapping, word and grouped tables are gone.
  EXPECT_EQ(db_.tables(),
            std::vector<std::string>{"POPULATION__STAGING_TABLE_1"});
}

TEST_F(MappingRun, CategoricalKeysAreLiteralsOfTheDialect) {
  // The first text holds a quote, a backslash and a line break, and the second is the same name
  // without the last two. Only an exact match of the whole text may take 2.5, so the second row
  // keeps 0.0.
  stage("POPULATION", "name", "TEXT",
        {"'O''Brien\\\n'", "'O''Brien'", "NULL", "'x'"});
  db_.execute(
      mapping_script(dialect_, "population", "NAME__MAPPING_TARGET_1_AVG",
                     {{"O'Brien\\\n", "2.5"}, {"x", "-1"}}, false, false));
  EXPECT_EQ(mapped("POPULATION", "name__mapping_target_1_avg"),
            (Values{2.5, 0.0, 0.0, -1.0}));
}

TEST_F(MappingRun, DiscreteKeys) {
  // The column is REAL while the mapping's key is INTEGER; SQLite compares them as numbers, so 7.0
  // finds the key 7. NULL and 5 match no key and keep 0.0.
  stage("POPULATION", "age", "REAL", {"7.0", "3", "NULL", "5"});
  db_.execute(mapping_script(dialect_, "population",
                             "AGE__MAPPING_TARGET_1_AVG",
                             {{"7", "1.5"}, {"3", "-2"}}, true, false));
  EXPECT_EQ(mapped("POPULATION", "age__mapping_target_1_avg"),
            (Values{1.5, -2.0, 0.0, 0.0}));
}

TEST_F(MappingRun, NamesWithQuoteCharactersRun) {
  // The table pop"x with the column a"b; the preprocessor names the mapping
  // table after the staging name of the column.
  const std::string table = "POP\"X__STAGING_TABLE_1";
  // Staged under the name that the generator derives from the engine's table name below:
  // upper-cased, with the staging number as a suffix.
  stage(table, "a\"b", "TEXT", {"'u v'", "'v'", "'w'"});
  db_.execute(mapping_script(dialect_, "pop\"x$KELTO_STAGING_TABLE_NUM1",
                             "A\"B__MAPPING_TARGET_1_AVG",
                             {{"u", "1"}, {"v", "3"}}, false, false));
  // Runs the text form on the same column after the categorical one. The mapping table needs
  // another name, since the added column is named after it and can't be added twice.
  db_.execute(mapping_script(dialect_, "pop\"x$KELTO_STAGING_TABLE_NUM1",
                             "A\"B__MAPPING_TARGET_1_COUNT",
                             {{"u", "1"}, {"v", "3"}}, false, true));
  // The categorical form compares the whole text, so 'u v' finds no key and keeps 0.0.
  EXPECT_EQ(mapped(table, "a\"b__mapping_target_1_avg"),
            (Values{0.0, 3.0, 0.0}));
  // The text form splits 'u v' into two known words, (1 + 3) / 2 = 2.0.
  EXPECT_EQ(mapped(table, "a\"b__mapping_target_1_count"),
            (Values{2.0, 3.0, 0.0}));
  // Both scripts must also drop their helper tables under the quoted names, so the staging table
  // alone is left.
  EXPECT_EQ(db_.tables(), std::vector<std::string>{table});
}

}  // namespace
