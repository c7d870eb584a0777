// The SQLite3 script of three features (AVG, COUNT, SUM of one peripheral
// column over the rows of the same id and no later time) against one
// hand-written GROUP BY query that computes the same values, on generated
// tables in one database in memory. Usage:
//   bench_transpilation_feature_script [population rows] [peripheral rows]
// (default 20000 and 1000000). Prints the best of three runs of each and
// their ratio, and fails when the two disagree.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using schema::enums::Aggregation;

// Fills a database in memory with random rows, then times two ways of computing the same three
// aggregates per population row: the script that SQLite3Generator assembles and one grouped join.
// The script leaves its result in FEATURES and the query in HAND, and largest_difference joins the
// two by rowid, so both must have run before it. The exit code reports agreement and speed
// together. SQL errors raised through execute become exceptions, which main prints before it
// closes the database.
const std::string kPopulation = "population$KELTO_STAGING_TABLE_NUM1";
// Both names are used for the staging schemas in script() and for the joins in feature(), which
// therefore refer to the same tables.
const std::string kPeripheral = "peripheral$KELTO_STAGING_TABLE_NUM2";

void execute(sqlite3* _db, const std::string& _sql) {
  char* message = nullptr;
  if (sqlite3_exec(_db, _sql.c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK) {
    // The message belongs to SQLite, so it is copied and freed before the throw.
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

/// "2021-01-01 00:00:00" plus the given seconds, as ISO text.
std::string iso(const std::int64_t _seconds) {
  // Example: 100,000 seconds are day 1 and 13,600 seconds, giving "2021-01-02 03:46:40". The zero
  // padding makes text order equal time order, which the comparison q.time <= p.time relies on.
  // The month is fixed, so the input must stay below 31 days.
  const auto day = _seconds / 86400;
  const auto rest = _seconds % 86400;
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "2021-01-%02d %02d:%02d:%02d",
                static_cast<int>(1 + day), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buffer;
}

/// The population (id, time) and the peripheral table (id, time, x) with
/// random ids, times within 20 days, and x null now and then.
void generate(sqlite3* _db, const size_t _npop, const size_t _nper) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::int64_t> seconds(0, 20 * 86400 - 1);
  // Ids are drawn from the population's own range, so each peripheral row matches exactly one
  // population row. _npop must be at least 1, or the upper bound would wrap around.
  std::uniform_int_distribution<size_t> ids(0, _npop - 1);
  std::uniform_real_distribution<double> values(-100.0, 100.0);

  // The transaction opened here spans both insert loops, which saves a commit per row.
  execute(_db,
          "CREATE TABLE population ( id TEXT, time TEXT );"
          "CREATE TABLE peripheral ( id TEXT, time TEXT, x REAL );"
          "BEGIN;");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(_db, "INSERT INTO population VALUES ( ?, ? )", -1, &insert,
                     nullptr);
  for (size_t i = 0; i < _npop; ++i) {
    const auto id = std::to_string(i);
    const auto time = iso(seconds(rng));
    // SQLITE_TRANSIENT makes SQLite copy the text, as the binding outlasts the strings of this
    // iteration.
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, time.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_prepare_v2(_db, "INSERT INTO peripheral VALUES ( ?, ?, ? )", -1,
                     &insert, nullptr);
  for (size_t i = 0; i < _nper; ++i) {
    const auto id = std::to_string(ids(rng));
    const auto time = iso(seconds(rng));
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, time.c_str(), -1, SQLITE_TRANSIENT);
    // Null has to be bound explicitly: sqlite3_reset keeps earlier bindings, so x would otherwise
    // repeat the previous row's value.
    if (i % 50 == 0) {
      sqlite3_bind_null(insert, 3);
    } else {
      sqlite3_bind_double(insert, 3, values(rng));
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  execute(_db, "COMMIT;");
}

schema::Schema schema(const std::string& _name,
                      const std::vector<std::string>& _numerical) {
  return schema::Schema({}, {}, {"id"}, _name, _numerical, {}, {}, {"time"}, {},
                        {});
}

/// One feature's statement in the outline the learners follow.
std::string feature(const transpilation::SQLite3Generator& _dialect,
                    const Aggregation _agg, const std::string& _number) {
  const auto value = "t2." + _dialect.quote_identifier("x");
  // Dropping the table first lets best_of_three run the script repeatedly on one database. The
  // number "1" leads to the column feature_1_1, a name that script() has to list in the same form.
  return _dialect.drop_table_if_exists("FEATURE_1_" + _number) +
         _dialect.create_table(_agg, "1_", _number) + "SELECT " +
         _dialect.aggregation(_agg, value, std::nullopt) + " AS " +
         _dialect.quote_identifier("feature_1_" + _number) + ",\n" +
         "       t1." + _dialect.rowid() + " AS " + _dialect.rownum() + "\n" +
         _dialect.make_joins(kPopulation, kPeripheral, "id", "id") + "WHERE " +
         _dialect.make_time_stamps("time", "time", "", "t1", "t2", "t1") +
         _dialect.group_by(_agg, value) + ";\n\n\n";
}

std::string script() {
  const transpilation::SQLite3Generator dialect;
  // The staging statements come first because the features read from those tables.
  auto statements = dialect.make_staging_tables(
      false, {false}, schema(kPopulation, {}), {schema(kPeripheral, {"x"})});
  statements.push_back(feature(dialect, Aggregation::avg, "1"));
  statements.push_back(feature(dialect, Aggregation::count, "2"));
  statements.push_back(feature(dialect, Aggregation::sum, "3"));
  return dialect.make_sql(kPopulation,
                          {"feature_1_1", "feature_1_2", "feature_1_3"},
                          statements, {}, {}, {});
}

/// What one would write by hand: one grouped join of the source tables.
const char* kHandWritten =
    "DROP TABLE IF EXISTS HAND;"
    "CREATE TABLE HAND AS "
    "SELECT COALESCE( AVG( q.x ), 0.0 ) AS avg, COUNT( q.x ) AS count, "
    "COALESCE( SUM( q.x ), 0.0 ) AS sum "
    "FROM population p LEFT JOIN peripheral q "
    "ON p.id = q.id AND q.time <= p.time "
    "GROUP BY p.rowid ORDER BY p.rowid;";

// Keeps the minimum, the run least disturbed by other load. The timing includes parsing the SQL
// and dropping the previous run's tables.
double best_of_three(sqlite3* _db, const std::string& _sql) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    execute(_db, _sql);
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - begin;
    best = std::min(best, took.count());
  }
  return best;
}

/// The largest relative difference between the script's and the query's
/// values.
double largest_difference(sqlite3* _db) {
  sqlite3_stmt* stmt = nullptr;
  // HAND is filled in the order of the population's rowid, so equal rowids are meant to be the
  // same population row.
  sqlite3_prepare_v2(
      _db,
      "SELECT f.feature_1_1, h.avg, f.feature_1_2, h.count, f.feature_1_3, "
      "h.sum FROM FEATURES f JOIN HAND h ON f.rowid = h.rowid",
      -1, &stmt, nullptr);
  double largest = 0.0;
  size_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    // The columns alternate between script and query, so the pairs are 0 and 1, 2 and 3, 4 and 5.
    for (int i = 0; i < 6; i += 2) {
      const double a = sqlite3_column_double(stmt, i);
      const double b = sqlite3_column_double(stmt, i + 1);
      // Adding 1 avoids a division by zero and turns the measure into an absolute one near zero: 2
      // against 1 gives 0.5, and 0.001 against 0 gives 0.001.
      largest = std::max(largest, std::abs(a - b) / (1.0 + std::abs(b)));
    }
  }
  sqlite3_finalize(stmt);
  // Without rows nothing was compared; the huge value makes main report a disagreement instead of
  // a match.
  return rows == 0 ? 1e300 : largest;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t npop = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const size_t nper = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  // strtoull returns 0 for text without a leading number, so such arguments end here too.
  if (npop == 0 || nper == 0) {
    std::fprintf(stderr, "usage: %s [population rows] [peripheral rows]\n",
                 argv[0]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open a database in memory\n");
    return 1;
  }
  try {
    generate(db, npop, nper);
    const auto sql = script();
    const double script_seconds = best_of_three(db, sql);
    const double query_seconds = best_of_three(db, kHandWritten);
    const double difference = largest_difference(db);
    const double ratio = script_seconds / query_seconds;
    std::printf("population rows:          %zu\n", npop);
    std::printf("peripheral rows:          %zu\n", nper);
    std::printf("script (best of 3):       %.3f s\n", script_seconds);
    std::printf("hand-written query:       %.3f s\n", query_seconds);
    std::printf("script / query:           %.2f (goal: at most 3)\n", ratio);
    std::printf("largest relative difference: %g\n", difference);
    sqlite3_close(db);
    if (difference > 1e-9) {
      std::fprintf(stderr, "the script and the query disagree\n");
      return 1;
    }
    // Speed also decides the exit code: 1.2 s against 0.5 s is a ratio of 2.4 and returns 0, while
    // a ratio above 3 returns 1 even when the values agree.
    return ratio <= 3.0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    sqlite3_close(db);
    return 1;
  }
}
