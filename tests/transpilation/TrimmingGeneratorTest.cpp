// Tests of src/transpilation/TrimmingGenerator.hpp: header and insert of the
// SQLite3 dialect; join of the SQLite3 dialect; table prefix and text type.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/SQLiteFunctions.hpp"
#include "transpilation/GenericTrimming.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using transpilation::SQLite3Generator;

// Checks the SQL that trims a staged column to its kept categories, first as exact text and then
// by what it does to rows in SQLite. A trimming comes from a dialect generator and writes the
// script in three steps: the header creates a table of kept keys, the insert opens the statement
// that fills it, and the join builds a replacement table, updates the staging table from it and
// drops both helper tables. The text tests share one SQLite3 generator, and a derived fixture adds
// a database to run whole scripts in.
class TrimmingGenerator : public ::testing::Test {
 protected:
  SQLite3Generator dialect_;
};

TEST_F(TrimmingGenerator, HeaderAndInsertOfTheSQLite3Dialect) {
  const auto trimming = dialect_.trimming();
  EXPECT_EQ(trimming->make_header("POPULATION__STAGING_TABLE_1", "color"),
            "DROP TABLE IF EXISTS "
            "\"POPULATION__STAGING_TABLE_1__TRIMMING_COLOR\";\n\n"
            "CREATE TABLE \"POPULATION__STAGING_TABLE_1__TRIMMING_COLOR\"(key "
            "TEXT);\n\n");
  // The text ends at VALUES, with neither a row nor a semicolon: the caller has to append both.
  EXPECT_EQ(trimming->make_insert_into("POPULATION__STAGING_TABLE_1", "color"),
            "INSERT INTO \"POPULATION__STAGING_TABLE_1__TRIMMING_COLOR\" "
            "(key)\nVALUES");
}

// The LEFT JOIN keeps categories that have no kept key; their t2.key is NULL, which the CASE turns
// into the replacement. MAX with GROUP BY leaves one row per category, so the UPDATE finds one
// value for each. With "a" kept, the categories a, b and NULL map to a, (trimmed) and (trimmed).
TEST_F(TrimmingGenerator, JoinOfTheSQLite3Dialect) {
  // Lower case stays in the staging table's names and goes up in the
  // trimming and replacement tables; NULL matches NULL in the UPDATE.
  EXPECT_EQ(
      dialect_.trimming()->join("Pop", "color", "(trimmed)"),
      "DROP TABLE IF EXISTS \"POP__REPLACE_COLOR\";\n\n"
      "CREATE TABLE \"POP__REPLACE_COLOR\" AS\n"
      "SELECT t1.\"color\" AS \"key\",\n"
      "MAX( CASE WHEN t2.key IS NULL THEN '(trimmed)' ELSE t2.key END ) AS "
      "\"value\"\n"
      "FROM \"Pop\" t1\n"
      "LEFT JOIN \"POP__TRIMMING_COLOR\" t2\n"
      "ON t1.\"color\" = t2.\"key\"\n"
      "GROUP BY t1.\"color\";\n\n"
      "UPDATE \"Pop\"\n"
      "SET \"color\" = t2.\"value\"\n"
      "FROM \"POP__REPLACE_COLOR\" AS t2\n"
      "WHERE ( \"Pop\".\"color\" = t2.\"key\" OR ( \"Pop\".\"color\" IS NULL "
      "AND t2.\"key\" IS NULL ) );\n\n"
      "DROP TABLE IF EXISTS \"POP__REPLACE_COLOR\";\n\n"
      "DROP TABLE IF EXISTS \"POP__TRIMMING_COLOR\";\n\n\n");
}

TEST_F(TrimmingGenerator, TablePrefixAndTextType) {
  // The prefix brings its own quotes and dot and goes in front of the quoted table name as it
  // stands.
  const transpilation::GenericTrimming trimming("\"s\".", &dialect_,
                                                "VARCHAR(12)");
  EXPECT_EQ(trimming.make_insert_into("P", "c"),
            "INSERT INTO \"s\".\"P__TRIMMING_C\" (key)\nVALUES");
  const auto header = trimming.make_header("P", "c");
  EXPECT_NE(header.find("CREATE TABLE \"s\".\"P__TRIMMING_C\"(key "
                        "VARCHAR(12));\n\n"),
            std::string::npos)
      << header;
  // The pieces cover the places where join names a table to create, read or update, since a prefix
  // left out of one of them would address a different table.
  const auto join = trimming.join("P", "c", "x");
  for (const std::string piece :
       {"CREATE TABLE \"s\".\"P__REPLACE_C\" AS\n", "FROM \"s\".\"P\" t1\n",
        "LEFT JOIN \"s\".\"P__TRIMMING_C\" t2\n", "UPDATE \"s\".\"P\"\n",
        "FROM \"s\".\"P__REPLACE_C\" AS t2\n",
        "WHERE ( \"s\".\"P\".\"c\" = t2.\"key\""}) {
    EXPECT_NE(join.find(piece), std::string::npos) << piece << "\n" << join;
  }
}

// The full text is pinned for SQLite3 above, so equality is enough here.
TEST_F(TrimmingGenerator, HumanReadableDialectWritesTheSameTrimming) {
  const transpilation::HumanReadableSQLGenerator readable;
  EXPECT_EQ(readable.trimming()->make_header("P", "c"),
            dialect_.trimming()->make_header("P", "c"));
  EXPECT_EQ(readable.trimming()->make_insert_into("P", "c"),
            dialect_.trimming()->make_insert_into("P", "c"));
  EXPECT_EQ(readable.trimming()->join("P", "c", "(trimmed)"),
            dialect_.trimming()->join("P", "c", "(trimmed)"));
}

// ---- Runs in sqlite3 --------------------------------------------------------

class TrimmingRun : public TrimmingGenerator {
 protected:
  /// The trimming script of one column as the trimmer writes it: the kept
  /// categories as literals of the dialect, one block.
  std::string script(const std::string& _table, const std::string& _column,
                     const std::vector<std::string>& _kept,
                     const std::string& _replacement) {
    const auto trimming = dialect_.trimming();
    std::string sql = trimming->make_header(_table, _column);
    // VALUES without a row is no valid SQL, so with nothing kept the INSERT is left out. The key
    // table then stays empty and no category finds a match in the join.
    if (!_kept.empty()) {
      sql += trimming->make_insert_into(_table, _column);
      for (size_t i = 0; i < _kept.size(); ++i) {
        // Two kept categories a and b give ( 'a' ), and, on the next line, ( 'b' ); so only the
        // last row closes the statement.
        sql += (i == 0 ? "" : "      ") + std::string("( ") +
               dialect_.quote_literal(_kept[i]) + " )" +
               (i + 1 < _kept.size() ? ",\n" : ";\n\n");
      }
    }
    return sql + trimming->join(_table, _column, _replacement);
  }

  // Rows are SQL literals, pasted in unquoted: a text comes with its own quotes, as 'a', and a
  // bare NULL stages a real NULL.
  void stage(const std::string& _table, const std::string& _column,
             const std::vector<std::string>& _rows) {
    std::string sql = "CREATE TABLE " + dialect_.quote_identifier(_table) +
                      " ( " + dialect_.quote_identifier(_column) + " TEXT );\n";
    for (const auto& row : _rows) {
      sql += "INSERT INTO " + dialect_.quote_identifier(_table) + " VALUES ( " +
             row + " );\n";
    }
    db_.execute(sql);
  }

  std::vector<std::optional<std::string>> values(const std::string& _table,
                                                 const std::string& _column) {
    std::vector<std::optional<std::string>> result;
    // Row ids follow the order of the inserts in stage, so results line up with the staged rows.
    // The optional keeps a NULL apart from an empty text.
    for (const auto& row :
         db_.query("SELECT " + dialect_.quote_identifier(_column) + " FROM " +
                   dialect_.quote_identifier(_table) + " ORDER BY rowid")) {
      result.push_back(row.at(0));
    }
    return result;
  }

  kelto::test::SQLiteTestDatabase db_;
};

using Texts = std::vector<std::optional<std::string>>;

// NULL = NULL is not true in the join, so the NULL row gets the replacement like b and c; the IS
// NULL branch of the UPDATE then carries it back.
TEST_F(TrimmingRun, EverythingButTheKeptCategoriesNullIncludedIsReplaced) {
  stage("POPULATION", "cat", {"'a'", "'b'", "'c'", "NULL"});
  db_.execute(script("POPULATION", "cat", {"a"}, "(trimmed)"));
  EXPECT_EQ(values("POPULATION", "cat"),
            (Texts{"a", "(trimmed)", "(trimmed)", "(trimmed)"}));
  EXPECT_EQ(db_.tables(), std::vector<std::string>{"POPULATION"});
}

TEST_F(TrimmingRun, NothingKeptReplacesEverything) {
  stage("POPULATION", "cat", {"'a'", "NULL"});
  db_.execute(script("POPULATION", "cat", {}, "(trimmed)"));
  EXPECT_EQ(values("POPULATION", "cat"), (Texts{"(trimmed)", "(trimmed)"}));
}

TEST_F(TrimmingRun, QuotesInNamesCategoriesAndReplacementRun) {
  // The table pop"x with the column a"b, a kept category with a quote, a
  // backslash and a line break, a replacement with a quote.
  const std::string table = "POP\"X__STAGING_TABLE_1";
  // The rows are written as SQL with the quote doubled, while the kept categories below are raw
  // text that quote_literal has to turn into the same value. The second row lacks the backslash
  // and line break, so it is another category and is replaced.
  stage(table, "a\"b", {"'O''Brien\\\n'", "'O''Brien'", "'x'", "NULL"});
  db_.execute(script(table, "a\"b", {"O'Brien\\\n", "x"}, "it's gone"));
  EXPECT_EQ(values(table, "a\"b"),
            (Texts{"O'Brien\\\n", "it's gone", "x", "it's gone"}));
  // The helper tables carry the quote in their names too, and the script has to quote them alike
  // when it creates and drops them.
  EXPECT_EQ(db_.tables(), std::vector<std::string>{table});
}

}  // namespace
