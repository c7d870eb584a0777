// The trimming and mapping statements of the PostgreSQL and MySQL dialects
// run on the test servers over a staging table with a categorical column
// and a text field.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "schema/Schema.hpp"
#include "transpilation/MappingGenerator.hpp"
#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/PostgreSQLGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ServerClients.hpp"
#include "transpilation/TrimmingGenerator.hpp"

namespace {

using namespace kelto::test::servers;  // NOLINT

// Any name but "postgres" gets the MySQL generator, so the MariaDB server is served by that
// dialect.
std::shared_ptr<const transpilation::SQLDialectGenerator> make_generator(
    const std::string& _dialect) {
  transpilation::TranspilationParams params;
  params.dialect_ = _dialect;
  params.nchar_categorical_ = 64;
  params.nchar_join_key_ = 64;
  params.nchar_text_ = 512;
  if (_dialect == "postgres") {
    return std::make_shared<const transpilation::PostgreSQLGenerator>(params);
  }
  return std::make_shared<const transpilation::MySQLGenerator>(params);
}

// Collects everything in one script and sends it in a single run: source table, staging, trimming,
// mapping, and a final SELECT whose rows are compared.
void check(const std::optional<Server>& _server) {
  if (!_server) {
    GTEST_SKIP() << kNoServer;
  }
  const bool pg = _server->name_ == "postgres";
  const auto gen = make_generator(_server->name_);
  const auto q = [&](const std::string& _n) {
    return gen->quote_identifier(_n);
  };

  std::string sql = pg ? "SET client_min_messages TO WARNING;\n" : "";
  sql += "DROP TABLE IF EXISTS " + q("shop") + ";\n";
  sql += "CREATE TABLE " + q("shop") + " ( " + q("id") + " VARCHAR(10), " +
         q("c") + " VARCHAR(20), " + q("txt") + " VARCHAR(100) );\n";
  // Row 1 keeps its category, rows 2 and 3 have one that is not in the kept list, row 4 is NULL
  // throughout, and row 5 brings an apostrophe and a repeated word.
  sql += "INSERT INTO " + q("shop") +
         " VALUES ( '1', 'red', 'good stuff' ), ( '2', 'blue', 'bad stuff' "
         "), ( '3', 'green', 'unknown' ), ( '4', NULL, NULL ), ( '5', "
         "'it''s', 'good, good' );\n";

  // The suffix marks a staging table. The schema and the mapping joins take this raw name, the
  // trimming calls and the SELECT take the name that make_staging_table_name() derives from it.
  const std::string name = "shop$KELTO_STAGING_TABLE_NUM1";
  const schema::Schema shop({"c"}, {}, {"id"}, name, {}, {}, {"txt"}, {}, {},
                            {});
  sql += gen->make_staging_tables(false, {}, shop, {}).at(0);

  const auto staging =
      transpilation::SQLGenerator::make_staging_table_name(name);
  const auto trimming = gen->trimming();
  sql += trimming->make_header(staging, "c");
  // make_insert_into() gives only the head of the statement; the caller adds the values, here the
  // categories to keep.
  sql +=
      trimming->make_insert_into(staging, "c") + " ( 'red' ), ( 'it''s' );\n\n";
  // Trimming must come before the mapping: 'blue' and 'green' find the value -2 only once they
  // read "(trimmed)".
  sql += trimming->join(staging, "c", "(trimmed)");

  const auto mapping = gen->mapping();
  sql += mapping->make_header("C__MAPPING_1", false);
  sql += mapping->make_insert_into("C__MAPPING_1") +
         " ( 'red', 1.5 ), ( '(trimmed)', -2 ), ( 'it''s', 4 );\n\n";
  sql += mapping->join(name, "c__mapping_1", false);
  sql += mapping->make_header("TXT__MAPPING_1", false);
  sql += mapping->make_insert_into("TXT__MAPPING_1") +
         " ( 'good', 3 ), ( 'stuff', 1 ), ( 'bad', -1 );\n\n";
  // With true the column is mapped word by word: 'good stuff' gives (3 + 1) / 2 = 2 and 'bad
  // stuff' (-1 + 1) / 2 = 0. That 0 is a real mean, whereas 'unknown' and NULL get 0 because no
  // word matches.
  sql += mapping->join(name, "txt__mapping_1", true);

  sql += "SELECT " + q("id") + ", " + q("c") + ", " + q("c__mapping_1") + ", " +
         q("txt__mapping_1") + " FROM " + q(staging) + " ORDER BY " + q("id") +
         ";\n";

  // The clients separate columns differently, by | for PostgreSQL and by a tab for MariaDB.
  const auto table = rows(run(*_server, sql), pg ? '|' : '\t');
  ASSERT_EQ(table.size(), 5u);
  // Trimmed categories, NULL among them, become "(trimmed)"; a text maps to
  // the mean of its distinct known words, nothing known to 0.
  const std::vector<std::vector<std::string>> expected = {
      {"1", "red", "1.5", "2"},
      {"2", "(trimmed)", "-2", "0"},
      {"3", "(trimmed)", "-2", "0"},
      {"4", "(trimmed)", "-2", "0"},
      {"5", "it's", "4", "3"}};
  for (size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(table[r].size(), 4u);
    EXPECT_EQ(table[r][0], expected[r][0]);
    EXPECT_EQ(table[r][1], expected[r][1]) << "row " << r + 1;
    // Compared as numbers, since the servers may print the same value with different digits.
    EXPECT_DOUBLE_EQ(std::stod(table[r][2]), std::stod(expected[r][2]))
        << "row " << r + 1;
    EXPECT_DOUBLE_EQ(std::stod(table[r][3]), std::stod(expected[r][3]))
        << "row " << r + 1;
  }
}

TEST(ServerPreprocessor, PostgreSQLTrimsAndMaps) { check(postgres()); }

TEST(ServerPreprocessor, MariaDBTrimsAndMaps) { check(mariadb()); }

}  // namespace
