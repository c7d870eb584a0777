// Tests of SQLite3 script: features of a whole script; the staging keeps the
// row order of an indexed source; only the rows that a window reaches are
// staged.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema/Macros.hpp"
#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "transpilation/SQLiteFamily.hpp"

// Scripts of the SQLite3 dialect run in a real sqlite3 connection on tables
// that the test loads; the values are worked out by hand.

namespace {

using schema::enums::Aggregation;
using transpilation::SQLite3Generator;

/// An in-memory database that runs scripts and reads one column of doubles.
class Database {
 public:
  Database() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) {
      throw std::runtime_error("Could not open an in-memory database.");
    }
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close(db_); }

  /// The functions of the extension that the scripts load.
  void load_extension() { kelto::test::register_sql_functions(db_); }

  void exec(const std::string& _sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, _sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      const std::string text = msg ? msg : "unknown error";
      sqlite3_free(msg);
      throw std::runtime_error(text + "\nin:\n" + _sql);
    }
  }

  /// The first column of every row of the query; NULL reads as NaN.
  std::vector<double> doubles(const std::string& _query) {
    std::vector<double> result;
    for_each_row(_query, [&](sqlite3_stmt* _stmt) {
      result.push_back(sqlite3_column_type(_stmt, 0) == SQLITE_NULL
                           ? std::nan("")
                           : sqlite3_column_double(_stmt, 0));
    });
    return result;
  }

  std::vector<std::string> texts(const std::string& _query) {
    std::vector<std::string> result;
    for_each_row(_query, [&](sqlite3_stmt* _stmt) {
      const auto* text = sqlite3_column_text(_stmt, 0);
      result.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    });
    return result;
  }

 private:
  template <class F>
  void for_each_row(const std::string& _query, const F& _f) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, _query.c_str(), -1, &stmt, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " +
                               _query);
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(
        stmt, &sqlite3_finalize);
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      _f(stmt);
    }
    if (rc != SQLITE_DONE) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " +
                               _query);
    }
  }

  sqlite3* db_ = nullptr;
};

/// The name of a source table as the pipelines mark it for staging.
std::string staged(const std::string& _name, const int _number) {
  return _name + "$KELTO_STAGING_TABLE_NUM" + std::to_string(_number);
}

schema::Schema schema(const std::string& _name,
                      const std::vector<std::string>& _numerical,
                      const std::vector<std::string>& _time_stamps) {
  return schema::Schema({}, {}, {"id"}, _name, _numerical, {}, {}, _time_stamps,
                        {}, {});
}

/// One feature statement as the learners assemble it from the pieces.
std::string feature(const SQLite3Generator& _gen, const Aggregation _agg,
                    const std::string& _number,
                    const std::optional<std::string>& _second,
                    const std::string& _upper_time_stamp = "") {
  const auto value = _gen.make_staging_table_column("x", "t2");
  return _gen.drop_table_if_exists("FEATURE_1_" + _number) +
         _gen.create_table(_agg, "1_", _number) + "SELECT " +
         _gen.aggregation(_agg, value, _second) + " AS " +
         _gen.quote_identifier("feature_1_" + _number) + ",\n       t1." +
         _gen.rowid() + " AS " + _gen.rownum() + "\n" +
         _gen.make_joins(staged("population", 1), staged("peripheral", 2), "id",
                         "id") +
         "WHERE ( " +
         _gen.make_time_stamps("time", "time", _upper_time_stamp, "t1", "t2",
                               "t1") +
         ") " + _gen.group_by(_agg, value) + ";\n\n\n";
}

void load_fixture(Database* _db) {
  _db->exec(
      "CREATE TABLE population (id TEXT, time TEXT);"
      "INSERT INTO population VALUES ('1', '2021-01-01 00:00:10'),"
      " ('2', '2021-01-01 00:00:10'), ('3', '2021-01-01 00:00:10');"
      "CREATE TABLE peripheral (id TEXT, time TEXT, x REAL);"
      "INSERT INTO peripheral VALUES ('1', '2021-01-01 00:00:00', 2),"
      " ('1', '2021-01-01 00:00:04', 4), ('1', '2021-01-01 00:00:20', 100),"
      " ('2', '2021-01-01 00:00:01', NULL), ('2', '2021-01-01 00:00:03', 6);");
}

TEST(SQLite3Script, FeaturesOfAWholeScript) {
  Database db;
  load_fixture(&db);
  const SQLite3Generator gen;
  auto statements = gen.make_staging_tables(
      false, {false}, schema(staged("population", 1), {}, {"time"}),
      {schema(staged("peripheral", 2), {"x"}, {"time"})});
  statements.push_back(feature(gen, Aggregation::avg, "1", std::nullopt));
  statements.push_back(feature(gen, Aggregation::count, "2", std::nullopt));
  statements.push_back(feature(gen, Aggregation::avg_time_between, "3",
                               gen.make_staging_table_column("time", "t2")));
  const std::vector<std::string> names = {"feature_1_1", "feature_1_2",
                                          "feature_1_3"};
  db.exec(gen.make_sql(staged("population", 1), names, statements, {}, {}, {}));

  EXPECT_EQ(db.doubles("SELECT feature_1_1 FROM FEATURES ORDER BY rowid"),
            (std::vector<double>{3.0, 6.0, 0.0}));
  EXPECT_EQ(db.doubles("SELECT feature_1_2 FROM FEATURES ORDER BY rowid"),
            (std::vector<double>{2.0, 1.0, 0.0}));
  EXPECT_EQ(db.doubles("SELECT feature_1_3 FROM FEATURES ORDER BY rowid"),
            (std::vector<double>{4.0, 2.0, 0.0}));
  EXPECT_EQ(db.texts("SELECT name FROM sqlite_master WHERE type = 'table' "
                     "AND name NOT IN ('population', 'peripheral')"),
            (std::vector<std::string>{"FEATURES"}));
}

// An index that holds every column the staging reads lets SQLite scan the
// index instead of the table, in the index's order: the staging table, and
// "FEATURES" with it, must keep the source's own order of rows (the one in
// which the engine reads the table), whatever indices the source has.
TEST(SQLite3Script, TheStagingKeepsTheRowOrderOfAnIndexedSource) {
  const SQLite3Generator gen;
  for (const std::string index : {"id, time", "time, id", "id"}) {
    Database db;
    load_fixture(&db);
    // A column that no statement reads makes the index narrower than the
    // table, so that SQLite prefers to scan the index.
    db.exec(
        "DROP TABLE population;"
        "CREATE TABLE population (id TEXT, time TEXT, note TEXT);"
        "INSERT INTO population VALUES"
        " ('3', '2021-01-01 00:00:10', printf( '%.500c', 'a' )),"
        " ('1', '2021-01-01 00:00:30', printf( '%.500c', 'b' )),"
        " ('2', '2021-01-01 00:00:20', printf( '%.500c', 'c' ));"
        "ALTER TABLE peripheral ADD COLUMN note TEXT;"
        "UPDATE peripheral SET note = printf( '%.500c', id );"
        "CREATE INDEX population_index ON population (" +
        index +
        ");"
        "CREATE INDEX peripheral_index ON peripheral (" +
        index + ", x);");
    auto statements = gen.make_staging_tables(
        false, {false}, schema(staged("population", 1), {}, {"time"}),
        {schema(staged("peripheral", 2), {"x"}, {"time"})});
    statements.push_back(feature(gen, Aggregation::sum, "1", std::nullopt));
    statements.push_back(feature(gen, Aggregation::max, "2", std::nullopt));
    db.exec(gen.make_sql(staged("population", 1),
                         {"feature_1_1", "feature_1_2"}, statements, {}, {},
                         {}));
    EXPECT_EQ(db.doubles("SELECT feature_1_1 FROM FEATURES ORDER BY rowid"),
              (std::vector<double>{0.0, 106.0, 6.0}))
        << index;
    EXPECT_EQ(db.doubles("SELECT feature_1_2 FROM FEATURES ORDER BY rowid"),
              (std::vector<double>{0.0, 100.0, 6.0}))
        << index;
  }
}

// Where every feature reads the peripheral table through one window with a
// memory (here 8 seconds: after 00:00:02, up to 00:00:10), the staging
// keeps only the rows that some population row's window reaches, in the
// source's order, and the features are those of the whole table.
TEST(SQLite3Script, OnlyTheRowsThatAWindowReachesAreStaged) {
  const SQLite3Generator gen;
  const std::string end = "$KELTO_GENERATED_TStime$KELTO_DIFFSTR, '+8 seconds'";
  using Windows = std::vector<std::optional<transpilation::StagingWindow>>;
  const Windows window = {
      transpilation::StagingWindow{"id", "time", "id", "time", end}};
  const auto population = schema(staged("population", 1), {}, {"time"});
  const auto peripheral = schema(staged("peripheral", 2), {"x"}, {"time", end});
  const auto load = [](Database* _db) {
    _db->load_extension();
    load_fixture(_db);
    // The window's two ends, a row without a key, one without a time stamp
    // and a key that no population row has.
    _db->exec(
        "INSERT INTO peripheral VALUES ('1', '2021-01-01 00:00:02', 1000),"
        " ('1', '2021-01-01 00:00:10', 10000), (NULL, '2021-01-01 00:00:05',"
        " 7), ('3', NULL, 8), ('4', '2021-01-01 00:00:09', 9);");
  };
  const auto staged_x = [&](const Windows& _windows) {
    Database db;
    load(&db);
    for (const auto& statement : gen.make_staging_tables(
             false, {false}, population, {peripheral}, _windows)) {
      db.exec(statement);
    }
    return db.doubles(
        "SELECT COALESCE( x, -1 ) FROM PERIPHERAL__STAGING_TABLE_2 ORDER BY "
        "rowid");
  };
  EXPECT_EQ(staged_x(window), (std::vector<double>{4.0, 6.0, 10000.0}));
  EXPECT_EQ(staged_x({}).size(), 10u);

  for (const auto& windows : {window, Windows()}) {
    Database db;
    load(&db);
    auto statements = gen.make_staging_tables(false, {false}, population,
                                              {peripheral}, windows);
    statements.push_back(
        feature(gen, Aggregation::sum, "1", std::nullopt, end));
    statements.push_back(
        feature(gen, Aggregation::count, "2", std::nullopt, end));
    statements.push_back(feature(gen, Aggregation::last, "3",
                                 gen.make_staging_table_column("time", "t2"),
                                 end));
    db.exec(gen.make_sql(staged("population", 1),
                         {"feature_1_1", "feature_1_2", "feature_1_3"},
                         statements, {}, {}, {}));
    EXPECT_EQ(db.doubles("SELECT feature_1_1 FROM FEATURES ORDER BY rowid"),
              (std::vector<double>{10004.0, 6.0, 0.0}));
    EXPECT_EQ(db.doubles("SELECT feature_1_2 FROM FEATURES ORDER BY rowid"),
              (std::vector<double>{2.0, 1.0, 0.0}));
    EXPECT_EQ(db.doubles("SELECT feature_1_3 FROM FEATURES ORDER BY rowid"),
              (std::vector<double>{10000.0, 6.0, 0.0}));
  }

  // Every row is staged where the window cannot be tested so.
  const std::vector<transpilation::StagingWindow> untested = {
      {"id", "time", "id", "time", ""},
      {"id", "time", "id", "time", "upper"},
      {"$KELTO_NO_JOIN_KEY", "time", "$KELTO_NO_JOIN_KEY", "time", end},
      {"id", "rowid", "id", "time", end},
      {"other", "time", "id", "time", end},
      {"id", "time", "id", "other", end}};
  for (const auto& w : untested) {
    const auto sql =
        gen.make_staging_tables(false, {false}, population, {peripheral}, {w})
            .at(1);
    EXPECT_EQ(sql.find("window_reaches"), std::string::npos)
        << w.population_join_key_ << " " << w.population_time_stamp_ << " "
        << w.upper_time_stamp_ << "\n"
        << sql;
  }
  EXPECT_EQ(
      transpilation::HumanReadableSQLGenerator()
          .make_staging_tables(false, {false}, population, {peripheral}, window)
          .at(1)
          .find("window_reaches"),
      std::string::npos);
}

struct CallCase {
  std::string sql_;
  bool calls_;
};

// A script that calls none of the extension's functions runs in a bare
// SQLite: names in quotes, texts and comments are no calls.
TEST(SQLite3Script, CallsOfTheExtensionAreFoundOutsideQuotes) {
  const std::vector<CallCase> cases = {
      {"SELECT MEDIAN( t2.\"x\" ) FROM t", true},
      {"SELECT get_word( x, 1 ) FROM t", true},
      {"SELECT EWMA_1H( x, ts ) FROM t", true},
      {"SELECT last\n  ( x, ts ) FROM t", true},
      {"SELECT AVG( x ), COUNT( DISTINCT x ), MAX( x ) FROM t", false},
      {"SELECT CAST( unixepoch( ts ) AS REAL ), strftime( '%f', ts ) FROM t",
       false},
      {"SELECT \"MEDIAN( x )\", \"a\"\"MODE( \" FROM t", false},
      {"SELECT 'it''s FIRST( a )' FROM t", false},
      {"-- MEDIAN( x )\nSELECT 1 /* MODE( x ) */", false},
      {"SELECT myMEDIAN( x ), MEDIAN_X( y ), FIRST_VALUE( z ) OVER () FROM t",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        transpilation::SQLiteFamily::calls_extension({"SELECT 1;", c.sql_}),
        c.calls_)
        << c.sql_;
  }
}

// A view has neither a row id nor indices of its own; the staging reads it
// as it reads a table.
TEST(SQLite3Script, AViewIsStagedAsATable) {
  Database db;
  load_fixture(&db);
  db.exec(
      "ALTER TABLE population RENAME TO population_rows;"
      "CREATE VIEW population AS SELECT * FROM population_rows;");
  const SQLite3Generator gen;
  auto statements = gen.make_staging_tables(
      false, {false}, schema(staged("population", 1), {}, {"time"}),
      {schema(staged("peripheral", 2), {"x"}, {"time"})});
  statements.push_back(feature(gen, Aggregation::sum, "1", std::nullopt));
  db.exec(gen.make_sql(staged("population", 1), {"feature_1_1"}, statements, {},
                       {}, {}));
  EXPECT_EQ(db.doubles("SELECT feature_1_1 FROM FEATURES ORDER BY rowid"),
            (std::vector<double>{6.0, 6.0, 0.0}));
}

TEST(SQLite3Script, TimeStampValues) {
  Database db;
  db.exec(
      "CREATE TABLE p (id TEXT, t TEXT);"
      "INSERT INTO p VALUES ('a', '2021-01-01 00:00:01'),"
      " ('b', '2021-01-01 00:00:01.25'), ('c', '1969-12-31 23:59:59.5');");
  const SQLite3Generator gen;
  const std::string lag_day = "$KELTO_GENERATED_TSt$KELTO_DIFFSTR, '+1 days'";
  const std::string lag_back =
      "$KELTO_GENERATED_TSt$KELTO_DIFFSTR, '-1.5 minutes'";
  db.exec(gen.make_staging_table(
      false, schema(staged("p", 1), {}, {"t", lag_day, lag_back})));
  EXPECT_EQ(db.doubles("SELECT t FROM P__STAGING_TABLE_1 ORDER BY rowid"),
            (std::vector<double>{1609459201.0, 1609459201.25, -0.5}));
  EXPECT_EQ(db.doubles("SELECT \"" + gen.make_staging_table_colname(lag_day) +
                       "\" - t FROM P__STAGING_TABLE_1 ORDER BY rowid"),
            (std::vector<double>{86400.0, 86400.0, 86400.0}));
  EXPECT_EQ(db.doubles("SELECT \"" + gen.make_staging_table_colname(lag_back) +
                       "\" - t FROM P__STAGING_TABLE_1 ORDER BY rowid"),
            (std::vector<double>{-90.0, -90.0, -90.0}));
}

TEST(SQLite3Script, TheEndOfAMemoryIsItsTimeStampPlusTheMemory) {
  // Time stamps as integers, reals, texts with and without a fraction of a
  // second, NULL and a text that is none; the staging table computes the
  // end of a 7-day memory from the staged time stamp, and it equals the
  // conversion of the shifted source value that the copy used to run.
  Database db;
  db.exec(
      "CREATE TABLE p (id TEXT, t, x REAL);"
      "INSERT INTO p VALUES ('a', 1609459201, 1), ('b', 1609459201.5, 2),"
      " ('a', '2021-01-01 00:00:01', 3), ('c', '2021-01-01 00:00:01.25', 4),"
      " ('a', NULL, 5), ('b', 'later', NULL), ('c', '1969-12-31 23:59:59.5',"
      " 'NA');");
  const SQLite3Generator gen;
  const std::string end = "$KELTO_GENERATED_TSt$KELTO_DIFFSTR, '+7 days'";
  const auto staging = schema(staged("p", 1), {"x"}, {"t", end});
  const auto table = gen.make_staging_table(false, staging);
  EXPECT_NE(table.find(" AS ( \"t\" + 604800 )"), std::string::npos) << table;
  db.exec(table);

  std::string copy;
  for (const auto& column : gen.make_staging_columns(false, staging)) {
    copy += (copy.empty() ? "SELECT " : ", ") + column;
  }
  db.exec("CREATE TABLE copied AS " + copy + " FROM p t1;");
  const auto ended = "\"" + gen.make_staging_table_colname(end) + "\"";
  EXPECT_EQ(db.texts("SELECT " + ended +
                     " FROM P__STAGING_TABLE_1 ORDER BY "
                     "rowid"),
            db.texts("SELECT " + ended + " FROM copied ORDER BY rowid"));
  EXPECT_EQ(db.texts("SELECT typeof( " + ended +
                     " ) || typeof( t ) || "
                     "COALESCE( x, 'null' ) FROM P__STAGING_TABLE_1 ORDER BY "
                     "rowid"),
            db.texts("SELECT typeof( " + ended +
                     " ) || typeof( t ) || "
                     "COALESCE( x, 'null' ) FROM copied ORDER BY rowid"));
  // The stored columns have the types that CREATE TABLE ... AS gives them.
  EXPECT_EQ(db.texts("SELECT name || ':' || type FROM pragma_table_xinfo( "
                     "'P__STAGING_TABLE_1' ) WHERE hidden = 0"),
            db.texts("SELECT name || ':' || type FROM pragma_table_xinfo( "
                     "'copied' ) WHERE name <> " +
                     gen.quote_literal(gen.make_staging_table_colname(end))));
  EXPECT_EQ(db.texts("SELECT COUNT( * ) FROM P__STAGING_TABLE_1"),
            (std::vector<std::string>{"7"}));

  // Two columns of one name (the join key read as a number as well): a
  // column list would fail, CREATE TABLE ... AS renames the second.
  const auto twice =
      gen.make_staging_table(false, schema(staged("p", 2), {"ID"}, {"t", end}));
  EXPECT_NE(twice.find("CREATE TABLE \"P__STAGING_TABLE_2\" AS\n"),
            std::string::npos)
      << twice;
  db.exec(twice);
  EXPECT_EQ(db.texts("SELECT COUNT( * ) FROM P__STAGING_TABLE_2"),
            (std::vector<std::string>{"7"}));
}

TEST(SQLite3Script, NamesWithQuotesRun) {
  Database db;
  db.exec(
      "CREATE TABLE \"pop\"\"x\" (id TEXT, \"a\"\"b\" REAL);"
      "INSERT INTO \"pop\"\"x\" VALUES ('1', 1.5), ('2', NULL);");
  const SQLite3Generator gen;
  const auto staging =
      gen.make_staging_table(false, schema(staged("pop\"x", 1), {"a\"b"}, {}));
  db.exec(gen.make_sql(staged("pop\"x", 1), {}, {staging}, {}, {}, {"a\"b"}));
  EXPECT_EQ(db.doubles("SELECT COALESCE( \"a\"\"b\", -1 ) FROM FEATURES "
                       "ORDER BY rowid"),
            (std::vector<double>{1.5, -1.0}));
  EXPECT_EQ(db.texts("SELECT name FROM sqlite_master WHERE type = 'table' "
                     "AND name <> 'pop\"x'"),
            (std::vector<std::string>{"FEATURES"}));
}

TEST(SQLite3Script, AStagingTableNeverReplacesItsSource) {
  const SQLite3Generator gen;
  EXPECT_THROW(gen.make_staging_table(false, schema("population", {}, {})),
               std::runtime_error);
}

TEST(SQLite3Script, TablesJoinedManyToOneAreMergedIntoTheStagingTable) {
  Database db;
  db.exec(
      "CREATE TABLE population (id TEXT, time TEXT);"
      "INSERT INTO population VALUES ('1', '2021-01-01 00:00:10'),"
      " ('2', '2021-01-01 00:00:10'), ('3', '2021-01-01 00:00:10');"
      "CREATE TABLE customers (cid TEXT, age REAL);"
      "INSERT INTO customers VALUES ('1', 30), ('2', 40);");
  const SQLite3Generator gen;
  const auto name =
      staged("population", 1) +
      schema::Macros::make_table_name("id", "cid", "", "", "", "customers",
                                      "t2", "population", "t1", false);
  const auto age = schema::Macros::make_colname("customers", "t2", "age");
  const schema::Schema merged({}, {}, {"id"}, name, {age}, {}, {}, {"time"}, {},
                              {});
  db.exec(gen.make_staging_table(false, merged));
  EXPECT_EQ(db.doubles("SELECT COALESCE( \"t2__age\", -1 ) FROM "
                       "POPULATION__STAGING_TABLE_1 ORDER BY rowid"),
            (std::vector<double>{30.0, 40.0, -1.0}));
}

}  // namespace
