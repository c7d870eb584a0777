// Tests of src/io/StatementMaker.hpp: SQLite; quotes are doubled; PostgreSQL
// splits schema.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

#include "io/StatementMaker.hpp"

namespace {

using io::StatementMaker;
using transpilation::Datatype;

// The lengths differ on purpose, so that the padding between name and type becomes visible.
const std::vector<std::string> kNames = {"a", "bcd", "t"};
// Runs parallel to kNames. The unknown type shows what a dialect does with a column whose type was
// never determined.
const std::vector<Datatype> kTypes = {
    Datatype::double_precision, Datatype::integer, Datatype::unknown_type};

std::string make(const std::string& table, const std::string& dialect,
                 const Poco::JSON::Object& desc = Poco::JSON::Object()) {
  return StatementMaker::make_statement(table, dialect, desc, kNames, kTypes);
}

TEST(StatementMaker, Sqlite) {
  // Names are padded to the longest one, "bcd", so the types line up. The unknown type is written
  // as nothing, which leaves only the padding after "t".
  EXPECT_EQ(make("tab", "sqlite3"),
            "DROP TABLE IF EXISTS \"tab\";\n\n"
            "CREATE TABLE \"tab\"(\n"
            "    \"a\"   REAL,\n"
            "    \"bcd\" INTEGER,\n"
            "    \"t\"   );\n");
}

TEST(StatementMaker, QuotesAreDoubled) {
  // Doubling the inner quote keeps the rest of the name inside the identifier, so the text after
  // it is not run as a second statement.
  const auto s = StatementMaker::make_statement("x\"; DROP TABLE y; --",
                                                "sqlite3", Poco::JSON::Object(),
                                                {"c\"d"}, {Datatype::string});
  EXPECT_EQ(s,
            "DROP TABLE IF EXISTS \"x\"\"; DROP TABLE y; --\";\n\n"
            "CREATE TABLE \"x\"\"; DROP TABLE y; --\"(\n"
            "    \"c\"\"d\" TEXT);\n");
  // MySQL identifiers are quoted with backticks, so here the backtick is the character to double.
  const auto m = StatementMaker::make_statement_mysql("a`b", {"c"},
                                                      {Datatype::time_stamp});
  EXPECT_EQ(m,
            "DROP TABLE IF EXISTS `a``b`;\n\nCREATE TABLE `a``b`(\n"
            "    `c` TIMESTAMP);\n");
}

TEST(StatementMaker, PostgresSplitsSchema) {
  EXPECT_EQ(
      StatementMaker::make_statement_postgres("s.t", {"x"}, {Datatype::string}),
      "DROP TABLE IF EXISTS \"s\".\"t\";\n\n"
      "CREATE TABLE \"s\".\"t\"(\n    \"x\" TEXT);\n");
  // The first 26 characters reach up to the closing backtick. Unlike PostgreSQL, the MySQL
  // statement keeps "s.t" as one identifier and does not split it at the dot.
  EXPECT_EQ(make("s.t", "mysql").substr(0, 26), "DROP TABLE IF EXISTS `s.t`");
}

TEST(StatementMaker, Bigquery) {
  Poco::JSON::Object desc;
  desc.set("database_id", "ds");
  try {
    // project_id is required even though it does not appear in the statement below, where
    // database_id alone qualifies the table.
    make("t", "bigquery", desc);
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()), "Value named 'project_id' not found!");
  }
  desc.set("project_id", "p");
  EXPECT_EQ(StatementMaker::make_statement("t", "bigquery", desc, {"x"},
                                           {Datatype::double_precision}),
            "DROP TABLE IF EXISTS `ds`.`t`;\n\nCREATE TABLE `ds`.`t`(\n"
            "    `x` FLOAT64);\n");
}

TEST(StatementMaker, Odbc) {
  Poco::JSON::Object desc;
  desc.set("double_precision", "FLOAT");
  desc.set("integer", "INT");
  desc.set("text", "VARCHAR(100)");
  // The first character opens an identifier and the second closes it.
  desc.set("escape_chars", "[]");
  // Type names come from the description. There is no entry for time stamps, so y gets the text
  // type. No DROP statement is written for this dialect.
  EXPECT_EQ(
      StatementMaker::make_statement("s.t", "odbc", desc, {"x", "y"},
                                     {Datatype::integer, Datatype::time_stamp}),
      "CREATE TABLE [s].[t](\n    [x] INT,\n    [y] VARCHAR(100));\n");
  // A blank means that no character is written on that side; the string still has two characters.
  desc.set("escape_chars", "  ");
  EXPECT_EQ(StatementMaker::make_statement("s.t", "odbc", desc, {"x"},
                                           {Datatype::double_precision}),
            "CREATE TABLE s.t(\n    x FLOAT);\n");
  // The two sides are handled separately: with a blank first, only the closing character is
  // written.
  desc.set("escape_chars", " \"");
  EXPECT_EQ(StatementMaker::make_statement("s.t", "odbc", desc, {"x"},
                                           {Datatype::double_precision}),
            "CREATE TABLE s.t\"(\n    x\" FLOAT);\n");
}

TEST(StatementMaker, SapHanaQuotesLiterals) {
  Poco::JSON::Object desc;
  desc.set("default_schema", "S'1");
  const auto s = StatementMaker::make_statement("t", "sap_hana", desc, {"x"},
                                                {Datatype::string});
  // As a literal, the schema name has its single quote doubled: S'1 becomes 'S''1'.
  EXPECT_NE(s.find("WHERE SCHEMA_NAME = 'S''1' AND TABLE_NAME = 't';"),
            std::string::npos);
  // The DROP statement is itself a literal inside EXEC, so the single quote in the schema must be
  // doubled here too, although there it stands within a double-quoted identifier.
  EXPECT_NE(s.find("EXEC 'DROP TABLE \"S''1\".\"t\"';"), std::string::npos);
  EXPECT_NE(s.find("CREATE TABLE \"t\"(\n    \"x\" NVARCHAR(5000));\n"),
            std::string::npos);
}

TEST(StatementMaker, Python) {
  // This dialect gives JSON instead of SQL. Both numeric types go to unused_float, and the unknown
  // type goes to unused_string.
  EXPECT_EQ(make("t", "python"),
            "{\"unused_float\":[\"a\",\"bcd\"],\"unused_string\":[\"t\"]}");
  // Both keys are present even without columns, so a consumer can read them without a check.
  EXPECT_EQ(StatementMaker::make_statement_python({}, {}),
            "{\"unused_float\":[],\"unused_string\":[]}");
}

TEST(StatementMaker, EmptyColumnList) {
  EXPECT_EQ(StatementMaker::make_statement_sqlite("t", {}, {}),
            "DROP TABLE IF EXISTS \"t\";\n\nCREATE TABLE \"t\"(\n");
}

TEST(StatementMaker, Errors) {
  try {
    // Dialect names are matched with case: "sqlite3" is known, "SQLite3" is not.
    make("t", "SQLite3");
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()), "SQL dialect 'SQLite3' not known!");
  }
  // Two names with one type are refused, since names and types are paired by position.
  EXPECT_THROW(
      StatementMaker::make_statement("t", "sqlite3", Poco::JSON::Object(),
                                     {"a", "b"}, {Datatype::string}),
      std::runtime_error);
}

TEST(StatementMaker, TypeNamesOfEveryDialect) {
  using ToString = std::string (*)(Datatype);
  // The names stand in the order of the types list below. SAP HANA and SQLite write a time stamp
  // with their text type; the other three have a type of their own for it.
  const std::vector<std::pair<ToString, std::vector<std::string>>> cases = {
      {&StatementMaker::to_string_bigquery,
       {"FLOAT64", "INTEGER", "STRING", "TIMESTAMP"}},
      {&StatementMaker::to_string_mysql,
       {"DOUBLE", "INT", "TEXT", "TIMESTAMP"}},
      {&StatementMaker::to_string_postgres,
       {"DOUBLE PRECISION", "INTEGER", "TEXT", "TIMESTAMP"}},
      {&StatementMaker::to_string_sap_hana,
       {"REAL", "INTEGER", "NVARCHAR(5000)", "NVARCHAR(5000)"}},
      {&StatementMaker::to_string_sqlite, {"REAL", "INTEGER", "TEXT", "TEXT"}}};
  const std::vector<Datatype> types = {Datatype::double_precision,
                                       Datatype::integer, Datatype::string,
                                       Datatype::time_stamp};
  for (const auto& [to_string, names] : cases) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      EXPECT_EQ(to_string(types[i]), names[i]);
    }
    // An undetermined type gives an empty string in every dialect and does not throw.
    EXPECT_EQ(to_string(Datatype::undetermined), "");
  }
  for (std::size_t i = 0; i < types.size(); ++i) {
    // ODBC has no fixed names, so the caller passes them in. Strings and time stamps, at indices 2
    // and 3, share the text name.
    EXPECT_EQ(StatementMaker::to_string_odbc(types[i], "F", "I", "T"),
              std::string(i == 0   ? "F"
                          : i == 1 ? "I"
                                   : "T"));
  }
  EXPECT_EQ(
      StatementMaker::to_string_odbc(Datatype::undetermined, "F", "I", "T"),
      "");
}

TEST(StatementMaker, HandleSchema) {
  // Only the inner boundaries are written: each dot becomes closing quote, dot, opening quote. The
  // outermost pair is left to the caller.
  EXPECT_EQ(StatementMaker::handle_schema("a.b.c", "[", "]"), "a].[b].[c");
  EXPECT_EQ(StatementMaker::handle_schema("abc", "\"", "\""), "abc");
  // The quote in the name is doubled before the boundary is put in, so a".b turns into a""
  // followed by "." and b; the quotes of the boundary stay single.
  EXPECT_EQ(StatementMaker::handle_schema("a\".b", "\"", "\""), "a\"\"\".\"b");
  // Without names the width is 0, so an empty list is valid input.
  EXPECT_EQ(StatementMaker::find_max_size({}), 0u);
}

}  // namespace
