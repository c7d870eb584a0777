// Tests of server script: PostgreSQL features equal the hand values; PostgreSQL
// in a schema; MariaDB features equal the hand values.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "transpilation/ServerClients.hpp"
#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/PostgreSQLGenerator.hpp"
#include "transpilation/ServerGenerator.hpp"

// Scripts of the PostgreSQL and MySQL dialects run on the private servers
// that scripts/test-services/databases.sh starts; its env.sh names them.
// The feature statements are put together the way the feature learners do:
// the dialect's head, one aggregation over the peripheral rows that are not
// later than the population row, the dialect's closing clause.

namespace {

using schema::enums::Aggregation;
using transpilation::ServerGenerator;
using transpilation::TranspilationParams;
using namespace kelto::test::servers;  // NOLINT

// Returns the common base class, so the helpers below build their statements without knowing the
// dialect. An empty _schema means that table names go unqualified.
std::unique_ptr<ServerGenerator> make_generator(const std::string& _dialect,
                                                const std::string& _schema) {
  TranspilationParams params;
  params.dialect_ = _dialect;
  params.nchar_categorical_ = 64;
  params.nchar_join_key_ = 64;
  params.nchar_text_ = 512;
  params.schema_ = _schema;
  if (_dialect == "postgres") {
    return std::make_unique<transpilation::PostgreSQLGenerator>(params);
  }
  return std::make_unique<transpilation::MySQLGenerator>(params);
}

/// The source tables: two population rows at 00:01:40 and four peripheral
/// rows of id 1 at 00:00:10, 00:00:40, 00:01:10 and 00:01:30 (x 3, 1, 3,
/// NULL).
std::string fixture(const ServerGenerator& _gen) {
  // schema() is set directly before the quoted name, so it brings its own separator or is empty.
  const auto t = [&](const std::string& _name) {
    return _gen.schema() + _gen.quote_identifier(_name);
  };
  // Only the generator is passed in, so the dialect is told by its quote character.
  const bool pg = _gen.quotechar1() == "\"";
  const std::string ts = pg ? "TIMESTAMP" : "DATETIME(6)";
  std::string sql = pg ? "SET client_min_messages TO WARNING;\n" : "";
  // The schema has to exist before the first table is created in it, and it stays on the server
  // between runs.
  if (!_gen.params().schema_.empty()) {
    sql += "CREATE SCHEMA IF NOT EXISTS " +
           _gen.quote_identifier(_gen.params().schema_) + ";\n";
  }
  sql += "DROP TABLE IF EXISTS " + t("population") + ";\n";
  sql += "DROP TABLE IF EXISTS " + t("peripheral") + ";\n";
  sql += "CREATE TABLE " + t("population") + " ( " +
         _gen.quote_identifier("id") + " VARCHAR(10), " +
         _gen.quote_identifier("ts") + " " + ts + " );\n";
  sql += "CREATE TABLE " + t("peripheral") + " ( " +
         _gen.quote_identifier("id") + " VARCHAR(10), " +
         _gen.quote_identifier("ts") + " " + ts + ", " +
         _gen.quote_identifier("x") + " DOUBLE PRECISION );\n";
  // Id 2 has no peripheral rows on purpose: it must still appear in FEATURES, with 0 in every
  // column.
  sql += "INSERT INTO " + t("population") +
         " VALUES ( '1', '2024-03-05 00:01:40' ), ( '2', '2024-03-05 "
         "00:01:40' );\n";
  // Seen from 00:01:40 the rows are 90, 60, 30 and 10 seconds old. The NULL sits in the latest
  // row, so a statement that fails to leave it out shows up in "last" and in the times since an
  // extreme.
  sql += "INSERT INTO " + t("peripheral") +
         " VALUES ( '1', '2024-03-05 00:00:10', 3 ), ( '1', '2024-03-05 "
         "00:00:40', 1 ), ( '1', '2024-03-05 00:01:10', 3 ), ( '1', "
         "'2024-03-05 00:01:30', NULL );\n";
  return sql;
}

// An aggregation and its expected value for id 1. The position in cases() fixes the names: entry i
// becomes table FEATURE_1_(i+1) and column i of the result.
struct Case {
  Aggregation agg_;
  double id1_;
};

/// The values of id 1 worked out by hand; id 2 has no peripheral rows.
const std::vector<Case>& cases() {
  // The NULL is left out, so the values are 3, 1, 3 with mean 7/3. The variance divides by n: (4/9
  // + 16/9 + 4/9) / 3 = 8/9, and the kurtosis is not reduced by 3. q25 interpolates in 1, 3, 3 at
  // position 0.5, giving 2. ewma_1m halves the weight every 60 seconds: weights 2^-1.5, 2^-1 and
  // 2^-0.5. The trend is the fitted line's value at age 0; as 3, 1, 3 is symmetric in time, its
  // slope is 0 and the mean remains.
  static const std::vector<Case> c = {
      {Aggregation::avg, 7.0 / 3.0},
      {Aggregation::count, 3.0},
      {Aggregation::sum, 7.0},
      {Aggregation::max, 3.0},
      {Aggregation::min, 1.0},
      {Aggregation::num_max, 2.0},
      {Aggregation::num_min, 1.0},
      {Aggregation::mode, 3.0},
      {Aggregation::first, 3.0},
      {Aggregation::last, 3.0},
      {Aggregation::time_since_first_maximum, 90.0},
      {Aggregation::time_since_last_maximum, 30.0},
      {Aggregation::time_since_first_minimum, 60.0},
      {Aggregation::time_since_last_minimum, 60.0},
      {Aggregation::ewma_1m, 2.3592455179659186},
      // Weights 2^-90, 2^-60 and 2^-30 for the values 3, 1 and 3.
      {Aggregation::ewma_1s,
       (3.0 * std::ldexp(1.0, -90) + std::ldexp(1.0, -60) +
        3.0 * std::ldexp(1.0, -30)) /
           (std::ldexp(1.0, -90) + std::ldexp(1.0, -60) +
            std::ldexp(1.0, -30))},
      {Aggregation::skew, -1.0 / std::sqrt(2.0)},
      {Aggregation::kurtosis, 1.5},
      {Aggregation::count_above_mean, 2.0},
      {Aggregation::count_below_mean, 1.0},
      {Aggregation::median, 3.0},
      {Aggregation::q25, 2.0},
      {Aggregation::trend, 7.0 / 3.0},
      {Aggregation::var, 8.0 / 9.0},
      {Aggregation::stddev, std::sqrt(8.0 / 9.0)},
      {Aggregation::count_distinct, 2.0},
      {Aggregation::count_distinct_over_count, 2.0 / 3.0},
      {Aggregation::count_minus_count_distinct, 1.0},
  };
  return c;
}

/// The whole script: staging, one table per aggregation, FEATURES.
std::string script(const ServerGenerator& _gen,
                   std::vector<std::string>* _features) {
  const std::string pop = "population$KELTO_STAGING_TABLE_NUM1";
  const std::string per = "peripheral$KELTO_STAGING_TABLE_NUM2";
  // The population needs only its key and time stamp; x is a numerical column of the peripheral
  // table alone.
  const schema::Schema population({}, {}, {"id"}, pop, {}, {}, {}, {"ts"}, {},
                                  {});
  const schema::Schema peripheral({}, {}, {"id"}, per, {"x"}, {}, {}, {"ts"},
                                  {}, {});
  // The staging statements come first in the list and the feature statements are appended, as the
  // features read the staging tables.
  std::vector<std::string> statements =
      _gen.make_staging_tables(false, {false}, population, {peripheral});

  const auto x = _gen.make_staging_table_column("x", "t2");
  // The age of a peripheral row at the time of its population row, in seconds, as the expected 90,
  // 60 and 30 show.
  const auto diff = _gen.make_staging_table_column("ts", "t1") + " - " +
                    _gen.make_staging_table_column("ts", "t2");
  const auto t2_ts = _gen.make_staging_table_column("ts", "t2");

  for (size_t i = 0; i < cases().size(); ++i) {
    const auto agg = cases()[i].agg_;
    const auto num = std::to_string(i + 1);
    // The second argument of the aggregation. First and last order the rows by the time stamp
    // itself; trend, the moving averages and the times since an extreme work on the age; the
    // others take none. A new time-based aggregation in cases() must be added to one of these
    // branches.
    std::optional<std::string> extra;
    if (agg == Aggregation::first || agg == Aggregation::last) {
      extra = t2_ts;
    } else if (agg == Aggregation::trend || agg == Aggregation::ewma_1m ||
               agg == Aggregation::ewma_1s ||
               agg == Aggregation::time_since_first_maximum ||
               agg == Aggregation::time_since_first_minimum ||
               agg == Aggregation::time_since_last_maximum ||
               agg == Aggregation::time_since_last_minimum) {
      extra = diff;
    }
    const auto name = "feature_1_" + num;
    std::string sql = _gen.drop_table_if_exists("FEATURE_1_" + num);
    sql += _gen.create_table(agg, "1_", num);
    sql += "SELECT " + _gen.aggregation(agg, x, extra) + " AS " +
           _gen.quote_identifier(name) + ",\n";
    // Keeps the population row's id under the name rownum, so that a feature value can be matched
    // to its row when FEATURES is put together.
    sql += "       t1." + _gen.rowid() + " AS " + _gen.rownum() + "\n";
    sql += _gen.make_joins(pop, per, "id", "id");
    // The empty third name means that there is no column ending a row's validity; only peripheral
    // rows later than the population row are left out.
    sql += "WHERE " + _gen.make_time_stamps("ts", "ts", "", "t1", "t2", "t1");
    sql += _gen.group_by(agg, x) + ";\n\n\n";
    statements.push_back(sql);
    // Hands the name to the caller too, which selects the columns in this same order.
    _features->push_back(name);
  }
  return _gen.make_sql(pop, *_features, statements, {}, {}, {});
}

void check_features(const std::optional<Server>& _server,
                    const std::string& _schema) {
  if (!_server) {
    GTEST_SKIP() << kNoServer;
  }
  const auto gen = make_generator(_server->name_, _schema);
  std::vector<std::string> features;
  // script() fills features, so this line must stand before the SELECT is built from them. The
  // fixture goes first in the text because the staging statements read its tables.
  const auto sql = fixture(*gen) + script(*gen, &features);

  std::string select = "SELECT ";
  // Naming the columns one by one, instead of using *, ties result column i to cases()[i].
  for (size_t i = 0; i < features.size(); ++i) {
    select += (i == 0 ? "" : ", ") + gen->quote_identifier(features[i]);
  }
  select += " FROM " + gen->schema() + gen->quote_identifier("FEATURES") +
            " ORDER BY " + gen->rowid() + ";\n";

  const auto output = run(*_server, sql + select);
  const auto table = rows(output, _server->name_ == "postgres" ? '|' : '\t');
  // Both population rows must be there; an inner join to the feature tables would lose id 2. The
  // raw output is printed on failure.
  ASSERT_EQ(table.size(), 2u) << output;
  for (size_t row = 0; row < 2; ++row) {
    ASSERT_EQ(table[row].size(), cases().size()) << output;
    for (size_t i = 0; i < cases().size(); ++i) {
      // Sorted by rowid, row 0 is id 1 and row 1 is id 2, whose features all have to be 0.
      const double expected = row == 0 ? cases()[i].id1_ : 0.0;
      const double actual = std::stod(table[row][i]);
      // The tolerance is absolute up to 1 and relative above it: 1e-9 for 2/3, but 9e-8 for 90.
      EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected)))
          << schema::enums::Parser<Aggregation>::to_str(cases()[i].agg_)
          << " of row " << row + 1 << " on " << _server->name_;
    }
  }
}

TEST(ServerScript, PostgreSQLFeaturesEqualTheHandValues) {
  check_features(postgres(), "");
}

// The same values with source tables and FEATURES in a schema of their own, which fails if a
// statement leaves out the prefix.
TEST(ServerScript, PostgreSQLInASchema) { check_features(postgres(), "sales"); }

TEST(ServerScript, MariaDBFeaturesEqualTheHandValues) {
  check_features(mariadb(), "");
}

/// Texts split into words by the staging of text fields and the word
/// table: the words the engine's splitter finds, in lower case.
void check_words(const std::optional<Server>& _server) {
  if (!_server) {
    GTEST_SKIP() << kNoServer;
  }
  const auto gen = make_generator(_server->name_, "");
  const bool pg = _server->name_ == "postgres";
  const auto q = [&](const std::string& _name) {
    return gen->quote_identifier(_name);
  };
  const std::string tab = pg ? "CHR(9)" : "CHAR(9)";
  // || joins texts on PostgreSQL but is a logical OR in MySQL's default mode.
  const auto concat = [&](const std::string& _a, const std::string& _b) {
    return pg ? _a + " || " + _b : "CONCAT( " + _a + ", " + _b + " )";
  };

  std::string sql = pg ? "SET client_min_messages TO WARNING;\n" : "";
  sql += "DROP TABLE IF EXISTS " + q("docs") + ";\n";
  sql += "CREATE TABLE " + q("docs") + " ( " + q("id") + " VARCHAR(10), " +
         q("text") + " VARCHAR(200) );\n";
  // The three texts bring tab, semicolon, brackets, comma, space, apostrophe, double quote, braces
  // and exclamation mark as separators. The tab is written by a function, so no raw tab enters the
  // script.
  sql += "INSERT INTO " + q("docs") + " VALUES ( '1', " +
         concat(concat("'Tab'", tab), "'here;semi[x]'") +
         " ), ( '2', 'Hello, World' ), ( '3', 'It''s \"the_end\" {now}!' );\n";

  const std::string name = "docs$KELTO_STAGING_TABLE_NUM1";
  const schema::Schema docs({}, {}, {"id"}, name, {}, {}, {"text"}, {}, {}, {});
  // Without peripheral tables the statement at index 0 is the staging of docs itself; it has to
  // run before the split, which reads the staged text.
  sql += gen->make_staging_tables(false, {}, docs, {}).at(0);
  sql += gen->split_text_fields(
      std::make_shared<schema::ColumnDescription>("", name, "text"), false);
  // The word table holds one row per word, and its rownum points to the rowid of the staged text.
  // The table names are spelled out here, so a change in how they are derived from the raw name
  // breaks this query.
  sql += "SELECT t2." + q("id") + ", t1." + q("text") + " FROM " +
         q("DOCS__STAGING_TABLE_1__TEXT") + " t1 INNER JOIN " +
         q("DOCS__STAGING_TABLE_1") + " t2 ON t1." + q("rownum") + " = t2." +
         gen->rowid() + " ORDER BY t2." + q("id") + ", t1." + q("text") + ";\n";

  const auto table = rows(run(*_server, sql), pg ? '|' : '\t');
  // "It's" falls into "it" and "s", while "the_end" stays whole because the underscore is no
  // separator. The list is sorted by id and word, and the comparison is exact, so a word too many
  // or in upper case also fails.
  const std::vector<std::vector<std::string>> expected = {
      {"1", "here"},  {"1", "semi"},   {"1", "tab"}, {"1", "x"},
      {"2", "hello"}, {"2", "world"},  {"3", "it"},  {"3", "now"},
      {"3", "s"},     {"3", "the_end"}};
  EXPECT_EQ(table, expected);
}

/// Names holding a double quote, a backquote and "]", a composite join key,
/// an upper time stamp and a table joined many-to-one to the peripheral
/// table, staged from the source tables and aggregated.
void check_joins(const std::optional<Server>& _server,
                 const std::string& _schema) {
  if (!_server) {
    GTEST_SKIP() << kNoServer;
  }
  const auto gen = make_generator(_server->name_, _schema);
  const bool pg = _server->name_ == "postgres";
  const auto q = [&](const std::string& _n) {
    return gen->quote_identifier(_n);
  };
  const auto t = [&](const std::string& _n) { return gen->schema() + q(_n); };
  const std::string ts = pg ? "TIMESTAMP" : "DATETIME";
  // The names hold the quote characters of both dialects, so each server meets one that
  // quote_identifier() has to escape.
  const std::string pop_name = "po\"p";
  const std::string per_name = "pe`r]i";
  const std::string value = "Val\"ue]";

  std::string sql = pg ? "SET client_min_messages TO WARNING;\n" : "";
  if (!_schema.empty()) {
    sql += "CREATE SCHEMA IF NOT EXISTS " + q(_schema) + ";\n";
  }
  for (const auto& n : {pop_name, per_name, std::string("shops")}) {
    sql += "DROP TABLE IF EXISTS " + t(n) + ";\n";
  }
  sql += "CREATE TABLE " + t(pop_name) + " ( " + q("k1") + " VARCHAR(5), " +
         q("k2") + " INTEGER, " + q("ts") + " " + ts + " );\n";
  // The rows are in no sorted order, which shows whether FEATURES keeps the order of insertion.
  sql += "INSERT INTO " + t(pop_name) +
         " VALUES ( 'b', 1, '2024-01-10' ), ( 'a', 2, '2024-01-10' ), ( "
         "'a', 1, '2024-01-10' );\n";
  sql += "CREATE TABLE " + t(per_name) + " ( " + q("k1") + " VARCHAR(5), " +
         q("k2") + " INTEGER, " + q("ts") + " " + ts + ", " + q("until") + " " +
         ts + ", " + q(value) + " DOUBLE PRECISION, " + q("s") +
         " VARCHAR(5) );\n";
  // The values 1, 10, 100 and 1000 of key (a, 1) let the sum tell which rows took part. At
  // 2024-01-10 the second has ended on the 8th and the fourth starts on the 11th, so 1 + 100 =
  // 101. For (b, 1) only k1 finds a partner, so a join on a part of the key would wrongly give 7.
  sql += "INSERT INTO " + t(per_name) +
         " VALUES ( 'a', 1, '2024-01-01', NULL, 1, 's1' ), ( 'a', 1, "
         "'2024-01-05', '2024-01-08', 10, 's2' ), ( 'a', 1, '2024-01-09', "
         "'2024-01-20', 100, 's2' ), ( 'a', 1, '2024-01-11', NULL, 1000, 's1' "
         "), ( 'a', 2, '2024-01-02', NULL, 5, 's3' ), ( 'b', 2, '2024-01-02', "
         "NULL, 7, 's1' );\n";
  sql += "CREATE TABLE " + t("shops") + " ( " + q("s") + " VARCHAR(5), " +
         q("weight") + " DOUBLE PRECISION );\n";
  // 's3' is left out, so the row of key (a, 2) finds no shop: its weight is NULL and the average
  // becomes 0, while its value 5 must still be summed.
  sql += "INSERT INTO " + t("shops") + " VALUES ( 's1', 0.5 ), ( 's2', 2 );\n";

  // One column name that carries both keys. The schemas list it beside k1 and k2, and make_joins()
  // gets it on both sides, so that the tables are matched on the pair.
  const std::string keys =
      "$KELTO_MULTIPLE_JOIN_KEYS_BEGINk1$KELTO_JOIN_KEY_SEPk2$KELTO_MULTIPLE_"
      "JOIN_KEYS_END";
  const std::string pop = pop_name + "$KELTO_STAGING_TABLE_NUM1";
  // The name itself describes the join: shops as t3, on s of both tables. The alias t1 means the
  // peripheral table within its own staging statement, not the population as in the feature
  // statements below.
  const std::string per =
      per_name +
      "$KELTO_STAGING_TABLE_NUM2$KELTO_JOIN_PARAM_DELIMITER$KELTO_JOIN_PARAM_"
      "NAME=shops$KELTO_JOIN_PARAM_ALIAS=t3$KELTO_JOIN_PARAM_JOIN_KEY=s$KELTO_"
      "JOIN_PARAM_OTHER_JOIN_KEY=s$KELTO_JOIN_PARAM_JOINED_TO_ALIAS=t1";
  const std::string weight =
      "$KELTO_JOIN_PARAM_TABLE=shops$KELTO_JOIN_PARAM_ALIAS=t3$KELTO_JOIN_"
      "PARAM_COLUMN=weight$KELTO_JOIN_PARAM_END";
  const schema::Schema population({}, {}, {"k1", "k2", keys}, pop, {}, {}, {},
                                  {"ts"}, {}, {});
  const schema::Schema peripheral({}, {}, {"k1", "k2", keys}, per,
                                  {value, weight}, {}, {}, {"ts", "until"}, {},
                                  {});
  auto statements =
      gen->make_staging_tables(false, {false}, population, {peripheral});

  // Both columns are read from t2, weight as well: the staging has already brought it over from
  // shops, so the feature statements do not join that table again.
  const std::vector<std::pair<Aggregation, std::string>> features = {
      {Aggregation::sum, "t2." + q(gen->make_staging_table_colname(value))},
      {Aggregation::avg, "t2." + q(gen->make_staging_table_colname(weight))}};
  std::vector<std::string> names;
  for (size_t i = 0; i < features.size(); ++i) {
    const auto num = std::to_string(i + 1);
    const auto& [agg, v] = features[i];
    std::string f = gen->drop_table_if_exists("FEATURE_1_" + num);
    f += gen->create_table(agg, "1_", num);
    f += "SELECT " + gen->aggregation(agg, v, std::nullopt) + " AS " +
         q("feature_1_" + num) + ",\n       t1." + gen->rowid() + " AS " +
         gen->rownum() + "\n";
    f += gen->make_joins(pop, per, keys, keys);
    // until ends a row's validity; a NULL there means that the row stays valid, as for the value
    // 1.
    f +=
        "WHERE " + gen->make_time_stamps("ts", "ts", "until", "t1", "t2", "t1");
    f += gen->group_by(agg, v) + ";\n\n\n";
    statements.push_back(f);
    names.push_back("feature_1_" + num);
  }
  // k1 and k2 are handed over so that FEATURES carries them next to the features, where the SELECT
  // reads them to identify the rows.
  sql += gen->make_sql(pop, names, statements, {}, {"k1"}, {"k2"});
  sql += "SELECT " + q("k1") + ", " + q("k2") + ", " + q("feature_1_1") + ", " +
         q("feature_1_2") + " FROM " + t("FEATURES") + " ORDER BY " +
         gen->rowid() + ";\n";

  const auto table = rows(run(*_server, sql), pg ? '|' : '\t');
  // The rows keep the population's order; of (a, 1) the row ending before
  // the population's time and the later row take no part.
  const std::vector<std::vector<std::string>> expected = {
      {"b", "1", "0", "0"}, {"a", "2", "5", "0"}, {"a", "1", "101", "1.25"}};
  ASSERT_EQ(table.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(table[r].size(), 4u);
    // The key is compared as text, the other columns as numbers, so that 5 and 5.0 are equal.
    EXPECT_EQ(table[r][0], expected[r][0]);
    EXPECT_DOUBLE_EQ(std::stod(table[r][1]), std::stod(expected[r][1]));
    EXPECT_DOUBLE_EQ(std::stod(table[r][2]), std::stod(expected[r][2]));
    EXPECT_DOUBLE_EQ(std::stod(table[r][3]), std::stod(expected[r][3]));
  }
}

TEST(ServerScript, PostgreSQLJoinsOddNamesInASchema) {
  check_joins(postgres(), "sales");
}

TEST(ServerScript, MariaDBJoinsOddNames) { check_joins(mariadb(), ""); }

TEST(ServerScript, PostgreSQLWordTables) { check_words(postgres()); }

TEST(ServerScript, MariaDBWordTables) { check_words(mariadb()); }

}  // namespace
