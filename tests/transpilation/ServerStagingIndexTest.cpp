// MariaDB's staging of a peripheral table: its index over the join key and
// the time stamp carries the staged columns, so that a feature statement
// reads the rows of a key from the index alone and fetches none from the
// table, which is clustered by the row number (the source's order, which
// scatters a key's rows); run on the private server that
// scripts/test-services/databases.sh starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ServerClients.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace {

using schema::enums::Aggregation;
using namespace kelto::test::servers;  // NOLINT

/// The peripheral table's columns besides its keys and texts, and whether
/// its time stamps are staged (else the features read every row of a key).
struct Columns {
  size_t numerical_;
  size_t categorical_;
  std::uint64_t nchar_categorical_;
  bool time_stamps_;
  std::uint64_t nchar_join_key_ = 64;
};

std::string num(const size_t _i) { return "x" + std::to_string(_i); }
std::string cat(const size_t _i) { return "c" + std::to_string(_i); }

/// Population: 60 rows of keys k0 to k49 (ten of them twice, at another
/// time), one without a key and one whose key no peripheral row has.
/// Peripheral: 3,000 rows over 48 keys, time stamps with minutes, some rows
/// from 1901, a key of one row, rows without a key, a time stamp or values
/// (NULL and the words of a missing text), and a second key and an upper
/// time stamp that no feature below reads.
std::string fixture(const Columns& _columns, const std::string& _population,
                    const std::string& _peripheral) {
  std::string sql =
      "DROP TABLE IF EXISTS \"" + _population +
      "\";\n"
      "DROP TABLE IF EXISTS \"" +
      _peripheral +
      "\";\n"
      "CREATE TABLE \"" +
      _population +
      "\" AS SELECT CONCAT( 'k', seq % 50 ) AS "
      "\"id\", CAST( '2024-03-01 12:00:00' AS DATETIME ) + INTERVAL seq DAY "
      "AS \"ts\" FROM seq_0_to_59;\n"
      "INSERT INTO \"" +
      _population +
      "\" VALUES ( NULL, '2024-03-01 12:00:00' ), ( "
      "'nowhere', '2024-03-01 12:00:00' );\n"
      "CREATE TABLE \"" +
      _peripheral +
      "\" AS SELECT CASE WHEN seq % 97 = 0 THEN "
      "NULL WHEN seq = 7 THEN 'k48' ELSE CONCAT( 'k', ( seq * 7 ) % 47 ) END "
      "AS \"id\", CONCAT( 'j', seq % 3 ) AS \"jd\", CASE WHEN seq % 89 = 0 "
      "THEN NULL WHEN seq % 31 = 0 THEN CAST( '1901-05-17 08:13:00' AS "
      "DATETIME ) ELSE CAST( '2024-01-01 00:00:00' AS DATETIME ) + INTERVAL "
      "( seq * 37 ) % 120000 MINUTE END AS \"ts\", CAST( '2024-06-01 "
      "00:00:00' AS DATETIME ) AS \"until\", CONCAT( 'w', seq % 11, ' ', "
      "seq % 5 ) AS \"txt\"";
  for (size_t i = 0; i < _columns.numerical_; ++i) {
    sql += ", CASE WHEN seq % 13 = " + std::to_string(i % 13) +
           " THEN NULL ELSE ( seq * " + std::to_string(i + 3) +
           " ) % 101 / 4.0e0 END AS \"" + num(i) + "\"";
  }
  for (size_t i = 0; i < _columns.categorical_; ++i) {
    sql +=
        ", CASE seq % 7 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN 'NA' "
        "ELSE CONCAT( 'v', seq % " +
        std::to_string(i + 4) + " ) END AS \"" + cat(i) + "\"";
  }
  return sql + " FROM seq_0_to_2999;\n";
}

/// The EXPLAIN of the feature statement of _agg over _value (a staged
/// column of t2) on the staged tables of fixture(); MariaDB prints a line
/// per table: id, select_type, table, type, possible_keys, key, key_len,
/// ref, rows, Extra.
std::string feature_statement(const transpilation::MySQLGenerator& _gen,
                              const std::string& _population,
                              const std::string& _peripheral,
                              const Aggregation _agg, const std::string& _value,
                              const bool _time_stamps) {
  const auto v = _gen.make_staging_table_column(_value, "t2");
  // LAST orders by the time stamp, EWMA weighs by the time between them.
  const auto t2_ts = _gen.make_staging_table_column("ts", "t2");
  std::optional<std::string> extra;
  if (_agg == Aggregation::last) {
    extra = t2_ts;
  } else if (_agg == Aggregation::ewma_1d) {
    extra = _gen.make_staging_table_column("ts", "t1") + " - " + t2_ts;
  }
  // The statement as a feature learner writes it, less the head of its
  // CREATE TABLE: EXPLAIN takes the SELECT alone.
  const auto head = _gen.create_table(_agg, "1_", "1");
  return "EXPLAIN " + head.substr(head.find("SELECT ")) + "SELECT " +
         _gen.aggregation(_agg, v, extra) + " AS \"feature_1_1\",\n       t1." +
         _gen.rowid() + " AS " + _gen.rownum() + "\n" +
         _gen.make_joins(_population, _peripheral, "id", "id") +
         (_time_stamps ? "WHERE " + _gen.make_time_stamps("ts", "ts", "", "t1",
                                                          "t2", "t1")
                       : std::string()) +
         _gen.group_by(_agg, v) + ";\n";
}

/// Stages the tables of fixture(_columns) on MariaDB and checks, for each
/// aggregation and column, that the feature statement reads the
/// peripheral table (t2) from its index alone.
void check_reads_from_the_index(
    const std::string& _name, const Columns& _columns,
    const std::vector<std::pair<Aggregation, std::string>>& _features) {
  const auto server = mariadb();
  if (!server) {
    GTEST_SKIP() << kNoServer;
  }
  transpilation::TranspilationParams params;
  params.dialect_ = "mysql";
  params.nchar_categorical_ = _columns.nchar_categorical_;
  params.nchar_join_key_ = _columns.nchar_join_key_;
  params.nchar_text_ = 512;
  const transpilation::MySQLGenerator gen(params);

  std::vector<std::string> numerical;
  for (size_t i = 0; i < _columns.numerical_; ++i) {
    numerical.push_back(num(i));
  }
  std::vector<std::string> categorical;
  for (size_t i = 0; i < _columns.categorical_; ++i) {
    categorical.push_back(cat(i));
  }
  // Names of their own: ctest runs the cases side by side on one server.
  const auto pop_source = _name + "_population";
  const auto per_source = _name + "_peripheral";
  const auto pop = pop_source + "$KELTO_STAGING_TABLE_NUM1";
  const auto per = per_source + "$KELTO_STAGING_TABLE_NUM2";
  const schema::Schema population({}, {}, {"id"}, pop, {}, {}, {}, {"ts"}, {},
                                  {});
  const schema::Schema peripheral(
      categorical, {}, {"id", "jd"}, per, numerical, {}, {"txt"},
      _columns.time_stamps_ ? std::vector<std::string>{"ts", "until"}
                            : std::vector<std::string>(),
      {}, {});
  std::string sql = fixture(_columns, pop_source, per_source);
  for (const auto& staging :
       gen.make_staging_tables(false, {false}, population, {peripheral})) {
    sql += staging;
  }
  std::string out;
  ASSERT_NO_THROW(out = run(*server, sql)) << sql;

  for (const auto& [agg, value] : _features) {
    const auto explain =
        feature_statement(gen, pop, per, agg, value, _columns.time_stamps_);
    ASSERT_NO_THROW(out = run(*server, explain)) << explain;
    std::vector<std::string> t2;
    for (const auto& line : rows(out, '\t')) {
      if (line.size() == 10 && line[2] == "t2") {
        t2 = line;
      }
    }
    ASSERT_FALSE(t2.empty()) << out;
    // "Using index" alone, not "Using index condition", which still
    // fetches every row from the table.
    std::vector<std::string> notes;
    std::istringstream in(t2[9]);
    for (std::string note; std::getline(in, note, ';');) {
      notes.push_back(note.erase(0, note.find_first_not_of(' ')));
    }
    EXPECT_NE(std::find(notes.begin(), notes.end(), "Using index"), notes.end())
        << schema::enums::Parser<Aggregation>::to_str(agg) << " of " << value
        << ":\n"
        << out;
  }
  using transpilation::SQLGenerator;
  std::string drop;
  for (const auto& table :
       {SQLGenerator::to_upper(SQLGenerator::make_staging_table_name(pop)),
        SQLGenerator::to_upper(SQLGenerator::make_staging_table_name(per)),
        pop_source, per_source}) {
    drop += "DROP TABLE \"" + table + "\";\n";
  }
  run(*server, drop);
}

// With time stamps, through the index over the key and the time stamp;
// without, through the key's own.
TEST(ServerStagingIndex, MariaDBReadsAPeripheralTablesRowsFromItsIndexAlone) {
  check_reads_from_the_index("ix_stamped", {3, 2, 64, true},
                             {{Aggregation::avg, num(0)},
                              {Aggregation::sum, num(2)},
                              {Aggregation::median, num(1)},
                              {Aggregation::last, num(0)},
                              {Aggregation::ewma_1d, num(2)},
                              {Aggregation::count_distinct, cat(1)},
                              {Aggregation::count, "ts"}});
  check_reads_from_the_index(
      "ix_unstamped", {3, 2, 64, false},
      {{Aggregation::avg, num(0)}, {Aggregation::count_distinct, cat(0)}});
}

// MariaDB's limits of an index are 32 columns and 3,072 bytes: the index
// takes what fits of 40 numbers (the column limit) or of three categories of
// 255 characters, 1,020 bytes each (the byte limit), and the staging runs.
TEST(ServerStagingIndex, MariaDBIndexesAWideTableWithinItsLimits) {
  check_reads_from_the_index(
      "ix_numbers", {40, 3, 255, true},
      {{Aggregation::avg, num(0)}, {Aggregation::max, num(9)}});
  check_reads_from_the_index(
      "ix_categories", {10, 3, 255, true},
      {{Aggregation::avg, num(0)}, {Aggregation::max, num(9)}});
}

// MariaDB holds a category cast to a VARCHAR of more than 512 characters as
// TEXT, which no index of several columns takes: at 512 characters the index
// carries the categories (of the join key's 258 bytes, 2,050 bytes and the
// numbers' 48 beside them); at 513 and 700 it leaves them out and still
// carries the numbers, and the staging runs.
TEST(ServerStagingIndex, MariaDBIndexesNoCategoryItHoldsAsText) {
  check_reads_from_the_index(
      "ix_cat512", {3, 1, 512, true},
      {{Aggregation::avg, num(0)}, {Aggregation::count_distinct, cat(0)}});
  for (const std::uint64_t nchar : {513, 700}) {
    SCOPED_TRACE(nchar);
    check_reads_from_the_index(
        "ix_cat" + std::to_string(nchar), {3, 1, nchar, true},
        {{Aggregation::avg, num(0)}, {Aggregation::max, num(2)}});
  }
  // A join key held as TEXT is indexed alone (MariaDB takes its first 768
  // characters) and the staging runs.
  check_reads_from_the_index("ix_textkey", {3, 1, 64, true, 600}, {});
}

}  // namespace
