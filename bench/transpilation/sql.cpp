// Speed of the SQLite3 dialect's scripts.
//
// make_sql over N generated feature statements (AVG, COUNT, SUM, MAX and
// MIN in turn) on 5 peripheral tables, N = 10,000 and 20,000, against the
// time sqlite3 takes to run that script on empty tables. SQLite allows at
// most 2,000 columns a table, so the script that sqlite3 runs writes the
// features into tables of 1,000 features each (make_feature_table with
// a prefix per table); everything else is the script of make_sql.
//
// feature_script.cpp times a whole script on a large fixture against a
// hand-written query.
//
// Usage: bench_transpilation_sql

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using schema::enums::Aggregation;
using transpilation::SQLite3Generator;

double seconds_since(const Clock::time_point& _t) {
  return std::chrono::duration<double>(Clock::now() - _t).count();
}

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

  void exec(const std::string& _sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, _sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      const std::string text = msg ? msg : "unknown error";
      sqlite3_free(msg);
      throw std::runtime_error(text);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string staged(const std::string& _name, const int _number) {
  return _name + "$KELTO_STAGING_TABLE_NUM" + std::to_string(_number);
}

schema::Schema schema(const std::string& _name,
                      const std::vector<std::string>& _numerical) {
  return schema::Schema({}, {}, {"id"}, _name, _numerical, {}, {}, {"time"}, {},
                        {});
}

std::string feature(const SQLite3Generator& _gen, const Aggregation _agg,
                    const std::string& _number, const std::string& _input) {
  const auto value = _gen.make_staging_table_column("x", "t2");
  return _gen.drop_table_if_exists("FEATURE_1_" + _number) +
         _gen.create_table(_agg, "1_", _number) + "SELECT " +
         _gen.aggregation(_agg, value, std::nullopt) + " AS " +
         _gen.quote_identifier("feature_1_" + _number) + ",\n       t1." +
         _gen.rowid() + " AS " + _gen.rownum() + "\n" +
         _gen.make_joins(staged("population", 1), _input, "id", "id") +
         "WHERE ( " +
         _gen.make_time_stamps("time", "time", "", "t1", "t2", "t1") + ") " +
         _gen.group_by(_agg, value) + ";\n\n\n";
}

void many_statements(const size_t _n) {
  const SQLite3Generator gen;
  const std::vector<Aggregation> aggs = {Aggregation::avg, Aggregation::count,
                                         Aggregation::sum, Aggregation::max,
                                         Aggregation::min};
  std::vector<schema::Schema> peripherals;
  for (int p = 0; p < 5; ++p) {
    peripherals.push_back(
        schema(staged("peripheral" + std::to_string(p), p + 2), {"x"}));
  }
  auto statements =
      gen.make_staging_tables(false, std::vector<bool>(5, false),
                              schema(staged("population", 1), {}), peripherals);
  std::vector<std::string> names;
  for (size_t i = 0; i < _n; ++i) {
    const auto number = std::to_string(i + 1);
    statements.push_back(
        feature(gen, aggs[i % aggs.size()], number, peripherals[i % 5].name_));
    names.push_back("feature_1_" + number);
  }

  const auto begin = Clock::now();
  const auto script =
      gen.make_sql(staged("population", 1), names, statements, {}, {}, {});
  const auto make_sql_time = seconds_since(begin);

  // The script as sqlite3 can hold it: the same statements, the features in
  // tables of at most 1,000 columns, the same drops.
  std::string runnable;
  for (const auto& s : statements) {
    runnable += s;
  }
  for (size_t start = 0; start < names.size(); start += 1000) {
    const std::vector<std::string> part(
        names.begin() + static_cast<std::ptrdiff_t>(start),
        names.begin() +
            static_cast<std::ptrdiff_t>(std::min(names.size(), start + 1000)));
    runnable += gen.make_feature_table(staged("population", 1), part, {}, {},
                                       {}, "_" + std::to_string(start));
  }
  runnable += gen.make_postprocessing(statements);

  Database db;
  db.exec("CREATE TABLE population (id TEXT, time TEXT);");
  for (int p = 0; p < 5; ++p) {
    db.exec("CREATE TABLE peripheral" + std::to_string(p) +
            " (id TEXT, time TEXT, x REAL);");
  }
  const auto sqlite_begin = Clock::now();
  db.exec(runnable);
  const auto sqlite_time = seconds_since(sqlite_begin);

  std::printf(
      "%zu features: make_sql %.4f s (%zu bytes), sqlite3 on empty tables "
      "%.4f s, ratio %.4f\n",
      _n, make_sql_time, script.size(), sqlite_time,
      make_sql_time / sqlite_time);
}

}  // namespace

int main() {
  try {
    many_statements(10000);
    many_statements(20000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
