// The feature script of the PostgreSQL and MySQL dialects on the servers of
// scripts/test-services/databases.sh (source its env.sh first) against one
// hand-written GROUP BY query of the same features on the same server, and
// the word tables of 100,000 texts of 20 words on both servers. The set
// "statistics" has the variance, the standard deviation, skew, kurtosis and
// the counts above and below the mean of two columns, "quantiles" the
// median and the other quantiles of one, each statement shared as KiteSpan
// shares it; "all" runs the basic set and the statistics side by side on
// each server. The sets beside the basic one leave out the word tables.
// Usage: bench_transpilation_server_script [population rows] [peripheral rows]
//            [basic|statistics|quantiles|all]
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/PostgreSQLGenerator.hpp"
#include "transpilation/ServerGenerator.hpp"
#include "support/Shell.hpp"

namespace {

using bench::env;
using bench::shell_quote;

using schema::enums::Aggregation;

// One database server that the benchmark drives. command_ is a complete shell command line for a
// client that reads SQL from standard input, and pg_ picks the SQL syntax wherever the two servers
// differ. gen_ owns its generator, so a Server can be moved but not copied.
struct Server {
  std::string name_;
  std::string command_;
  std::unique_ptr<transpilation::ServerGenerator> gen_;
  bool pg_;
};

/// _sql with every table's name led by KELTO_BENCH_TABLE_PREFIX, where it
/// is set: the source tables and their indices, the staged ones, the
/// feature tables and FEATURES, so that runs beside other users of the same
/// database touch no table of theirs.
/// _sql with _prefix put before every one of _names that starts a word (and,
/// where _whole, ends one too). Longer names come first in _names.
std::string lead_names(const std::string& _sql,
                       const std::vector<std::string>& _names,
                       const bool _whole, const std::string& _prefix) {
  // The cast matters because std::isalnum is undefined for negative char values. A '$' or a quote
  // is not a word character, so "population" still counts as a whole word in "population$..." or
  // between quotes.
  const auto word = [](const char _c) {
    return std::isalnum(static_cast<unsigned char>(_c)) != 0 || _c == '_';
  };
  std::string out;
  out.reserve(_sql.size());
  for (std::size_t i = 0; i < _sql.size();) {
    const std::string* found = nullptr;
    // The character before is read from the input, not from out, so a prefix already inserted has
    // no influence on later matches. With _whole set, "population" does not match inside
    // "population_id", because the '_' after it is a word character.
    if (i == 0 || !word(_sql[i - 1])) {
      for (const auto& name : _names) {
        const auto end = i + name.size();
        if (_sql.compare(i, name.size(), name) == 0 &&
            (!_whole || end == _sql.size() || !word(_sql[end]))) {
          found = &name;
          break;
        }
      }
    }
    if (found) {
      out += _prefix + *found;
      // Jumping over the whole name keeps its inside from being matched again.
      i += found->size();
    } else {
      out += _sql[i++];
    }
  }
  return out;
}

// Applied by run to the text of every script, so the functions that build SQL write plain table
// names. Without the variable the text passes unchanged.
std::string with_prefix(const std::string& _sql) {
  const auto prefix = env("KELTO_BENCH_TABLE_PREFIX");
  if (prefix.empty()) {
    return _sql;
  }
  std::string upper = prefix;
  for (auto& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The source tables, their index names and the hand query's tables, then
  // the script's own tables.
  const auto sql = lead_names(_sql,
                              {"population_id", "peripheral_id", "population",
                               "peripheral", "hand", "docs"},
                              true, prefix);
  // The match is case-sensitive and needs no word end: "FEATURE" also covers FEATURES and
  // FEATURE_1_1_SHARED_STATISTICS, while columns such as feature_1_1 keep their names. With the
  // prefix "ab_", FEATURE_1_3 becomes AB_FEATURE_1_3.
  return lead_names(sql, {"POPULATION__", "PERIPHERAL__", "DOCS__", "FEATURE"},
                    false, upper);
}

/// Runs a script through the client; returns its output and the seconds.
std::pair<std::string, double> run(const Server& _server,
                                   const std::string& _sql) {
  const std::string file = "/tmp/kelto_bench_server_" + _server.name_ + ".sql";
  {
    // The inner block closes the stream, which flushes the file before the client starts to read
    // it.
    std::ofstream out(file);
    out << with_prefix(_sql);
  }
  // The time covers the client's start, its connection and the reading of its output, not just the
  // work on the server. Both sides of a comparison carry the same overhead.
  const auto begin = std::chrono::steady_clock::now();
  // Standard error is merged into the output so that the exception below can show the server's
  // message.
  FILE* pipe = popen(
      (_server.command_ + " < " + shell_quote(file) + " 2>&1").c_str(), "r");
  if (!pipe) {
    throw std::runtime_error("Could not start the client.");
  }
  std::string output;
  std::array<char, 4096> buf{};
  size_t n = 0;
  // The pipe is drained to its end before pclose; otherwise a client with much output could block
  // on a full pipe while pclose waits for it.
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    output.append(buf.data(), n);
  }
  const int status = pclose(pipe);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
          .count();
  // Removed before the status is checked, so that a failed script leaves no file behind either.
  std::remove(file.c_str());
  if (status != 0) {
    throw std::runtime_error("The script failed on " + _server.name_ + ":\n" +
                             output.substr(0, 4000));
  }
  return {output, seconds};
}

// A feature's position in its list is its identity: entry i becomes the column feature_1_(i+1) of
// the script and must match the column f(i+1) of the hand-written query, since compare pairs them
// by number. Reordering a list means reordering its hand query too.
struct Feature {
  Aggregation agg_;
  std::string column_;
};

const std::vector<Feature> kBasic = {
    {Aggregation::avg, "x"},    {Aggregation::count, "x"},
    {Aggregation::sum, "x"},    {Aggregation::max, "x"},
    {Aggregation::median, "x"}, {Aggregation::ewma_1d, "x"},
    {Aggregation::avg, "y"},    {Aggregation::sum, "y"},
    {Aggregation::max, "y"},    {Aggregation::ewma_1d, "y"}};

/// The six statistics of y and z, columns that differ within a key (z has
/// NULLs).
const std::vector<Feature> kStatistics = {{Aggregation::var, "z"},
                                          {Aggregation::stddev, "z"},
                                          {Aggregation::skew, "z"},
                                          {Aggregation::kurtosis, "z"},
                                          {Aggregation::count_above_mean, "z"},
                                          {Aggregation::count_below_mean, "z"},
                                          {Aggregation::var, "y"},
                                          {Aggregation::stddev, "y"},
                                          {Aggregation::skew, "y"},
                                          {Aggregation::kurtosis, "y"},
                                          {Aggregation::count_above_mean, "y"},
                                          {Aggregation::count_below_mean, "y"}};

/// The median and the quantiles of z, at the levels kLevels.
const std::vector<Feature> kQuantiles = {
    {Aggregation::median, "z"}, {Aggregation::q1, "z"},
    {Aggregation::q5, "z"},     {Aggregation::q10, "z"},
    {Aggregation::q25, "z"},    {Aggregation::q75, "z"},
    {Aggregation::q90, "z"},    {Aggregation::q95, "z"},
    {Aggregation::q99, "z"}};

// Parallel to kQuantiles: entry k is the level of the k-th feature there, so 0.5 belongs to the
// median and 0.01 to q1. They are strings because they are pasted into the SQL as they stand.
const std::vector<std::string> kLevels = {"0.5",  "0.01", "0.05", "0.1", "0.25",
                                          "0.75", "0.9",  "0.95", "0.99"};

enum class Set { basic, statistics, quantiles };

// The set being measured. features, feature_script, hand_query and compare all read it, so main
// sets it before it builds any of their SQL and leaves it alone until the comparison is done.
Set set = Set::basic;

const std::vector<Feature>& features() {
  switch (set) {
    case Set::statistics:
      return kStatistics;
    case Set::quantiles:
      return kQuantiles;
    default:
      return kBasic;
  }
}

// Returns the SQL that creates both source tables afresh. Every value is a formula of the row
// number, so repeated runs and both servers get the same data. With the default sizes each of the
// 20,000 keys has 50 peripheral rows.
std::string load(const Server& _s, const size_t _npop, const size_t _nper) {
  const auto& g = *_s.gen_;
  const auto q = [&](const std::string& _n) { return g.quote_identifier(_n); };
  // DROP TABLE IF EXISTS raises a notice for a missing table, which would otherwise end up in the
  // output that run collects.
  std::string sql = _s.pg_ ? "SET client_min_messages TO WARNING;\n" : "";
  sql += "DROP TABLE IF EXISTS " + q("population") + ";\n";
  sql += "DROP TABLE IF EXISTS " + q("peripheral") + ";\n";
  const auto n = std::to_string(_npop);
  const auto m = std::to_string(_nper);
  // The statistics read y and z, which differ within a key (z has NULLs).
  const std::string i = _s.pg_ ? "i" : "seq";
  // Row 13 gives NULL; row 15 gives 555 / 10 + 1 * 100 = 155.5. By contrast, with 20,000 keys the
  // rows of one key lie 20,000 apart, so i % 1000, and with it x, is the same for all of them
  // apart from NULLs.
  const std::string z = ", CASE WHEN " + i + " % 13 = 0 THEN NULL ELSE ( ( " +
                        i + " * 37 ) % 991 ) / 10.0e0 + ( " + i +
                        " % 7 ) * 100.0e0 END AS z";
  if (_s.pg_) {
    sql +=
        "CREATE TABLE population AS SELECT 'c' || i AS id, TIMESTAMP "
        "'2024-03-01' AS ts, i + 1 AS place FROM generate_series( 0::BIGINT, " +
        n + " - 1 ) i ORDER BY i;\n";
    // The series is BIGINT because i * 104729 leaves the 32-bit range from i = 20506 on. The
    // offsets reach 5,999,999 seconds, while the population's time stamp lies 60 days, or
    // 5,184,000 seconds, after the start, so some rows fall after it and the join's time condition
    // has rows to drop.
    sql += "CREATE TABLE peripheral AS SELECT 'c' || ( ( i * 7919 ) % " + n +
           " ) AS id, TIMESTAMP '2024-01-01' + ( ( i * 104729 ) % 6000000 ) * "
           "INTERVAL '1 second' AS ts, CASE WHEN i % 17 = 0 THEN NULL ELSE ( i "
           "% 1000 ) / 10.0 END AS x, ( ( i * 31 ) % 977 ) * 1.0 AS y" +
           z + " FROM generate_series( 0::BIGINT, " + m + " - 1 ) i;\n";
  } else {
    // MariaDB's sequence tables carry their inclusive bounds in the name, so the last number is
    // computed here instead of in SQL: 20,000 rows read from seq_0_to_19999.
    sql +=
        "CREATE TABLE population AS SELECT CONCAT( 'c', seq ) AS id, "
        "TIMESTAMP'2024-03-01 00:00:00' AS ts, seq + 1 AS place FROM "
        "seq_0_to_" +
        std::to_string(_npop - 1) + " ORDER BY seq;\n";
    // The exponent in 10.0e0 makes the literal a DOUBLE in MariaDB; a plain 10.0 would be a
    // DECIMAL and the arithmetic would follow that type.
    sql += "CREATE TABLE peripheral AS SELECT CONCAT( 'c', ( seq * 7919 ) % " +
           n +
           " ) AS id, TIMESTAMP'2024-01-01 00:00:00' + INTERVAL ( ( seq * "
           "104729 ) % 6000000 ) SECOND AS ts, CASE WHEN seq % 17 = 0 THEN "
           "NULL ELSE ( seq % 1000 ) / 10.0e0 END AS x, ( ( seq * 31 ) % 977 "
           ") * 1.0e0 AS y" +
           z + " FROM seq_0_to_" + std::to_string(_nper - 1) + ";\n";
  }
  // The hand-written query may use an index as the script's staging tables
  // do.
  sql += "CREATE INDEX peripheral_id ON peripheral ( id );\n";
  // In PostgreSQL an index shares its schema's namespace with the tables, which is why with_prefix
  // lists both index names beside the table names.
  sql += "CREATE INDEX population_id ON population ( id );\n";
  return sql;
}

// Builds the full script for the current set: the staging tables, then the statements shared by
// several features, then one statement per feature in feature order, all joined by make_sql. It
// returns text and runs nothing.
std::string feature_script(const Server& _s) {
  const auto& g = *_s.gen_;
  const std::string pop = "population$KELTO_STAGING_TABLE_NUM1";
  const std::string per = "peripheral$KELTO_STAGING_TABLE_NUM2";
  const schema::Schema population({}, {}, {"id"}, pop, {}, {}, {}, {"ts"}, {},
                                  {});
  const std::vector<std::string> numerical =
      std::vector<std::string>{"x", "y", "z"};
  const schema::Schema peripheral({}, {}, {"id"}, per, numerical, {}, {},
                                  {"ts"}, {}, {});
  auto statements =
      g.make_staging_tables(false, {false}, population, {peripheral});
  std::vector<std::string> names;
  const auto diff = g.make_staging_table_column("ts", "t1") + " - " +
                    g.make_staging_table_column("ts", "t2");
  const auto& fs = features();
  // As KiteSpan's SQLMaker: the aggregations that the dialect computes
  // over each population row's staged statistics are grouped plainly.
  const auto grouped = [&](const Aggregation _agg) {
    return g.uses_row_statistics(_agg) ? Aggregation::count : _agg;
  };
  const auto value = [&](const size_t _i) {
    return g.make_staging_table_column(fs[_i].column_, "t2");
  };
  const auto select = [&](const size_t _i,
                          const std::vector<std::string>& _statistics) {
    const auto& f = fs[_i];
    const auto v = value(_i);
    const std::optional<std::string> extra =
        f.agg_ == Aggregation::ewma_1d ? std::optional<std::string>(diff)
                                       : std::nullopt;
    // The position tells row_statistics_aggregation which column of the statistics table to use.
    // It is read for aggregations over row statistics alone, and block has entered the values of
    // those beforehand, so the search finds them.
    const auto it = std::find(_statistics.begin(), _statistics.end(), v);
    const auto e =
        g.uses_row_statistics(f.agg_)
            ? g.row_statistics_aggregation(
                  f.agg_, v, static_cast<size_t>(it - _statistics.begin()))
            : g.aggregation(f.agg_, v, extra);
    // Each column can end in a comma, the last one too, because from always adds the row number
    // column after them.
    return e + " AS " +
           g.quote_identifier("feature_1_" + std::to_string(_i + 1)) + ",\n";
  };
  const auto joins = [&](const std::string& _join) {
    // Used both for the row statistics and for the statement that reads them, so that the two see
    // the same joined rows.
    return g.make_joins(pop, per, "id", "id") + _join + "WHERE " +
           g.make_time_stamps("ts", "ts", "", "t1", "t2", "t1");
  };
  const auto from = [&](const size_t _i, const std::string& _join) {
    // The grouping is made from the group's first feature, which stands for the whole group.
    return "       t1." + g.rowid() + " AS " + g.rownum() + "\n" +
           joins(_join) + g.group_by(grouped(fs[_i].agg_), value(_i)) +
           ";\n\n\n";
  };
  // The statement of a group, with the statement of its row statistics
  // before it where it needs them.
  const auto block = [&](const std::vector<size_t>& _group,
                         const std::string& _table, const std::string& _head) {
    std::vector<std::string> statistics;
    for (const auto i : _group) {
      if (g.uses_row_statistics(fs[i].agg_) &&
          std::find(statistics.begin(), statistics.end(), value(i)) ==
              statistics.end()) {
        // A column that several features of the group need enters once; its place in this list is
        // the index that select passes on.
        statistics.push_back(value(i));
      }
    }
    const auto stats = _table + "_STATISTICS";
    std::string sql;
    std::string join;
    if (!statistics.empty()) {
      sql = g.make_row_statistics(stats, statistics, joins(""));
      join = g.join_row_statistics(stats);
    }
    // The SELECT has to follow the table creation at the end of _head directly, so the statements
    // for the row statistics go in front of _head. Their table is dropped again once the feature
    // statement has read it.
    sql += _head + "SELECT ";
    for (size_t j = 0; j < _group.size(); ++j) {
      sql += (j == 0 ? "" : "       ") + select(_group[j], statistics);
    }
    sql += from(_group.front(), join);
    if (!statistics.empty()) {
      sql += g.drop_table_if_exists(stats);
    }
    return sql;
  };
  // The ten features each have a statement of their own; the statistics
  // share theirs by the statement's kind, as KiteSpan's script does.
  std::vector<std::vector<size_t>> groups;
  // Runs parallel to groups: kinds[k] is the kind shared by the features in groups[k]. Both
  // vectors must grow together, as the index found in one is used in the other.
  std::vector<std::string> kinds;
  for (size_t i = 0; i < fs.size(); ++i) {
    const auto kind = set != Set::basic ? g.statement_kind(grouped(fs[i].agg_))
                                        : std::string();
    const auto it = std::find(kinds.begin(), kinds.end(), kind);
    if (kind.empty() || it == kinds.end()) {
      groups.push_back({i});
      // A feature without a kind gets a made-up unique entry, which keeps the two vectors the same
      // length. In the basic set every kind is empty, which gives ten groups of one.
      kinds.push_back(kind.empty() ? "alone" + std::to_string(i) : kind);
    } else {
      groups.at(it - kinds.begin()).push_back(i);
    }
  }
  // One slot per feature, filled group by group, so the order of the features survives whatever
  // the grouping.
  std::vector<std::string> own(fs.size());
  for (const auto& group : groups) {
    const auto first = std::to_string(group.front() + 1);
    if (group.size() == 1) {
      const auto table = "FEATURE_1_" + first;
      own[group.front()] = block(
          group, table,
          g.drop_table_if_exists(table) +
              g.create_table(grouped(fs[group.front()].agg_), "1_", first));
      continue;
    }
    // For a group of features 0, 1 and 4 the table is FEATURE_1_1_SHARED with the columns
    // feature_1_1, feature_1_2 and feature_1_5; own[0], own[1] and own[4] then copy their column
    // out of it.
    const auto table = "FEATURE_1_" + first + "_SHARED";
    std::vector<std::pair<Aggregation, std::string>> columns;
    for (const auto i : group) {
      columns.emplace_back(grouped(fs[i].agg_),
                           "feature_1_" + std::to_string(i + 1));
    }
    statements.push_back(block(
        group, table,
        g.drop_table_if_exists(table) + g.create_shared_table(table, columns)));
    for (const auto i : group) {
      own[i] = g.copy_feature_table(table, "1_", std::to_string(i + 1));
    }
  }
  // The copies must come after the shared statements, since they read the tables that those
  // create.
  statements.insert(statements.end(), own.begin(), own.end());
  for (size_t i = 0; i < fs.size(); ++i) {
    names.push_back("feature_1_" + std::to_string(i + 1));
  }
  std::string script = _s.pg_ ? "SET client_min_messages TO WARNING;\n" : "";
  return script + g.make_sql(pop, names, statements, {}, {}, {});
}

/// The six statistics of y and z as one query over the source tables: the
/// deviations from the mean of each population row's joined rows, and the
/// extremes for the counts, from one GROUP BY of the same join.
std::string hand_statistics(const Server& _s) {
  std::string inner = "p0.id";
  std::string group = "p1.id";
  std::string outer = "q.id AS id";
  // Numbers the output columns. Each call of f below takes the next number, so the order of the
  // statements in the loop has to follow kStatistics: z gets f1 to f6 and y gets f7 to f12.
  size_t k = 0;
  for (const std::string c : {"z", "y"}) {
    inner += ", q0." + c + " - e.mu_" + c + " AS d_" + c + ", e.lo_" + c +
             ", e.hi_" + c;
    group += ", AVG( q1." + c + " ) AS mu_" + c + ", MIN( q1." + c +
             " ) AS lo_" + c + ", MAX( q1." + c + " ) AS hi_" + c;
    const auto d = "q.d_" + c;
    const auto lo = "q.lo_" + c;
    const auto hi = "q.hi_" + c;
    // lo and hi are equal on all rows of one id, and MIN merely makes them legal beside GROUP BY.
    // Where all values are equal or NULL the condition is not true and the result is 0, which also
    // keeps a zero variance out of the divisions.
    const auto spread = "MIN( " + lo + " ) < MIN( " + hi + " )";
    // The variance divides by the number of values. For 1, 2, 3 and 6 the mean is 3 and the
    // deviations are -2, -1, 0 and 3: variance 14 / 4 = 3.5, skew 4.5 / 3.5^1.5 = 0.687, kurtosis
    // 24.5 / 12.25 = 2, with no 3 subtracted.
    const auto square = "AVG( " + d + " * " + d + " )";
    const auto f = [&]() { return " AS f" + std::to_string(++k); };
    outer += ", CASE WHEN " + spread + " THEN " + square + " ELSE 0 END" + f();
    outer += ", CASE WHEN " + spread + " THEN SQRT( " + square +
             " ) ELSE 0 END" + f();
    outer += ", CASE WHEN " + spread + " THEN AVG( " + d + " * " + d + " * " +
             d + " ) / POWER( " + square + ", 1.5 ) ELSE 0 END" + f();
    outer += ", CASE WHEN " + spread + " THEN AVG( " + d + " * " + d + " * " +
             d + " * " + d + " ) / ( " + square + " * " + square +
             " ) ELSE 0 END" + f();
    // A value counts as above or below only if it is further from the mean than a tolerance scaled
    // by the extremes, so rounding in the mean does not tip it over. With extremes 0 and 100 the
    // tolerance is 1e-8. NULL values fail the comparison and add 0.
    const auto count = [&](const std::string& _distance) {
      return "SUM( CASE WHEN " + lo + " < " + hi + " AND " + _distance +
             " > 1e-10 * ( ABS( " + lo + " ) + ABS( " + hi +
             " ) ) THEN 1 ELSE 0 END )";
    };
    outer += ", " + count(d) + f();
    outer += ", " + count("-" + d) + f();
  }
  std::string sql = _s.pg_ ? "SET client_min_messages TO WARNING;\n" : "";
  sql += "DROP TABLE IF EXISTS hand;\n";
  sql += "CREATE TABLE hand AS SELECT " + outer + " FROM ( SELECT " + inner +
         " FROM population p0 INNER JOIN peripheral q0 ON p0.id = q0.id AND "
         "q0.ts <= p0.ts INNER JOIN ( SELECT " +
         group +
         " FROM population p1 INNER JOIN peripheral q1 ON p1.id = q1.id AND "
         "q1.ts <= p1.ts GROUP BY p1.id ) e ON e.id = p0.id ) q GROUP BY "
         "q.id;\n";
  return sql;
}

/// The quantiles as PostgreSQL's aggregates or, in MariaDB, which has them
/// only as window functions, over the same joined rows in the same pass.
std::string hand_quantiles(const Server& _s) {
  std::string inner = "p0.id, q0.z AS x";
  std::string outer = "q.id AS id";
  for (size_t k = 0; k < kLevels.size(); ++k) {
    const auto f = "f" + std::to_string(k + 1);
    if (_s.pg_) {
      // PERCENTILE_CONT interpolates between neighbours and skips NULLs: level 0.25 of 10, 20, 30
      // and 40 lies at position 0.75 and gives 17.5.
      outer += ", PERCENTILE_CONT( " + kLevels[k] +
               " ) WITHIN GROUP ( ORDER BY q.x ) AS " + f;
    } else {
      inner += ", CAST( PERCENTILE_CONT( " + kLevels[k] +
               " ) WITHIN GROUP ( ORDER BY q0.z ) OVER ( PARTITION BY p0.id ) "
               "AS DOUBLE ) AS " +
               f;
      // The window function repeats one result on every row of an id, so MIN just picks that
      // value.
      outer += ", MIN( q." + f + " ) AS " + f;
    }
  }
  std::string sql = _s.pg_ ? "SET client_min_messages TO WARNING;\n" : "";
  sql += "DROP TABLE IF EXISTS hand;\n";
  sql += "CREATE TABLE hand AS SELECT " + outer + " FROM ( SELECT " + inner +
         " FROM population p0 INNER JOIN peripheral q0 ON p0.id = q0.id AND "
         "q0.ts <= p0.ts ) q GROUP BY q.id;\n";
  return sql;
}

/// The same ten features as one query over the source tables.
std::string hand_query(const Server& _s) {
  if (set == Set::statistics) {
    return hand_statistics(_s);
  }
  if (set == Set::quantiles) {
    return hand_quantiles(_s);
  }
  // The age of the peripheral row in seconds, positive for rows before the population row.
  // TIMESTAMPDIFF takes the earlier time first, hence the reversed order beside PostgreSQL's
  // subtraction.
  const std::string secs =
      _s.pg_ ? "EXTRACT( EPOCH FROM p.ts - q.ts )"
             : "TIMESTAMPDIFF( MICROSECOND, q.qts, q.ts ) / 1e6";
  // The weight halves with each day of age: 1 at age 0, 0.5 after 86,400 seconds, 0.25 after two
  // days.
  const std::string w = "EXP( " + secs + " * LN( 0.5 ) / 86400 )";
  const auto ewma = [&](const std::string& _c) {
    // Rows whose value is NULL must drop out of the divisor as well, or they would pull the
    // average down. A value of 10 one day old and a 4 two days old give (5 + 1) / (0.5 + 0.25) =
    // 8.
    return "SUM( q." + _c + " * " + w + " ) / SUM( CASE WHEN q." + _c +
           " IS NULL THEN NULL ELSE " + w + " END )";
  };
  const std::string median =
      _s.pg_ ? "PERCENTILE_CONT( 0.5 ) WITHIN GROUP ( ORDER BY q.x )"
             : "MIN( q.med )";
  const std::string group = _s.pg_ ? "p.id" : "q.id";
  // MariaDB has the median only as a window function: it is taken over
  // the same joined rows, in the same pass.
  const std::string from =
      _s.pg_ ? "FROM population p INNER JOIN peripheral q ON p.id = q.id AND "
               "q.ts <= p.ts"
             : "FROM ( SELECT p0.id, p0.ts, q0.ts AS qts, q0.x, q0.y, "
               "PERCENTILE_CONT( 0.5 ) WITHIN GROUP ( ORDER BY q0.x ) OVER ( "
               "PARTITION BY p0.id ) AS med FROM population p0 INNER JOIN "
               "peripheral q0 ON p0.id = q0.id AND q0.ts <= p0.ts ) q";
  std::string sql = _s.pg_ ? "SET client_min_messages TO WARNING;\n" : "";
  sql += "DROP TABLE IF EXISTS hand;\n";
  // The columns f1 to f10 follow the order of kBasic.
  sql += "CREATE TABLE hand AS SELECT " + group +
         " AS id, AVG( q.x ) AS f1, COUNT( q.x ) AS "
         "f2, SUM( q.x ) AS f3, MAX( q.x ) AS f4, " +
         median + " AS f5, " + ewma("x") +
         " AS f6, AVG( q.y ) AS f7, SUM( q.y ) AS f8, MAX( q.y ) AS f9, " +
         ewma("y") + " AS f10 " + from + " GROUP BY " + group + ";\n";
  return sql;
}

// With _load it creates the docs table and its staging table; without, it returns just the split
// of the staged texts. The loading call must therefore run once first, and the timed runs repeat
// the split alone.
std::string words(const Server& _s, const bool _load) {
  const auto& g = *_s.gen_;
  std::string sql = _s.pg_ ? "SET client_min_messages TO WARNING;\n" : "";
  const std::string name = "docs$KELTO_STAGING_TABLE_NUM3";
  if (_load) {
    sql += "DROP TABLE IF EXISTS docs;\n";
    // Twenty words a text from a vocabulary of 1,000.
    const std::string i = _s.pg_ ? "i" : "seq";
    std::string text;
    for (int k = 0; k < 20; ++k) {
      // Text 0 reads "w0 w1 w2 ..." and text 1 "w7 w21 w35 ...". Words have at most four
      // characters, so a text stays within 99, well under the nchar_text_ that main sets.
      const auto word = "( ( " + i + " * " + std::to_string(7 + 13 * k) +
                        " + " + std::to_string(k) + " ) % 1000 )";
      // PostgreSQL chains the pieces with ||, while in MariaDB they become arguments of the CONCAT
      // below, since || means a logical OR there by default.
      text += (k == 0   ? ""
               : _s.pg_ ? " || ' ' || "
                        : ", ' ', ") +
              std::string(_s.pg_ ? "'w' || " : "'w', ") + word;
    }
    if (_s.pg_) {
      sql += "CREATE TABLE docs AS SELECT 'd' || i AS id, " + text +
             " AS txt FROM generate_series( 0::BIGINT, 99999 ) i;\n";
    } else {
      sql += "CREATE TABLE docs AS SELECT CONCAT( 'd', seq ) AS id, CONCAT( " +
             text + " ) AS txt FROM seq_0_to_99999;\n";
    }
    const schema::Schema docs({}, {}, {"id"}, name, {}, {}, {"txt"}, {}, {},
                              {});
    sql += g.make_staging_tables(false, {}, docs, {}).at(0);
    return sql;
  }
  return sql + g.split_text_fields(
                   std::make_shared<schema::ColumnDescription>("", name, "txt"),
                   false);
}

/// The best of three runs.
double best(const Server& _s, const std::string& _sql) {
  // Larger than any real time, so the first run replaces it. The script runs three times in full,
  // so it has to cope with the tables that its previous run left.
  double b = 1e300;
  for (int r = 0; r < 3; ++r) {
    b = std::min(b, run(_s, _sql).second);
  }
  return b;
}

/// The largest relative difference between FEATURES and the hand query.
double compare(const Server& _s, const size_t _npop) {
  const auto& g = *_s.gen_;
  const auto& fs = features();
  std::string sql = "SELECT ";
  for (size_t i = 0; i < fs.size(); ++i) {
    const auto f =
        "t1." + g.quote_identifier("feature_1_" + std::to_string(i + 1));
    // The hand query's inner joins leave out population rows without a match. The LEFT JOIN below
    // keeps them, and their missing values, like NULL results, are compared as 0.
    const auto h = "COALESCE( h.f" + std::to_string(i + 1) + ", 0 )";
    // The error is relative for values beyond 1 and absolute below: 1000.001 against 1000 gives
    // 1e-6, while 0.6 against 0.5 gives 0.1.
    sql += std::string(i == 0 ? "" : ", ") + "MAX( ABS( " + f + " - " + h +
           " ) / GREATEST( 1, ABS( " + h + " ) ) )";
  }
  // FEATURES holds one row per population row, in the population's order:
  // its k-th row (by the row number) belongs to the k-th row loaded, whose
  // place the population keeps; every row is there once.
  sql += ", COUNT( * ), COUNT( DISTINCT s.place ) FROM " +
         g.quote_identifier("FEATURES") + " t1 INNER JOIN population s ON t1." +
         g.rowid() + " = s.place LEFT JOIN hand h ON s.id = h.id;\n";
  auto out = run(_s, sql).first;
  // psql separates fields with '|' and the MariaDB client with tabs; after this both split at
  // white space.
  for (auto& c : out) {
    if (c == '|') {
      c = ' ';
    }
  }
  std::vector<double> fields;
  std::istringstream in(out);
  std::string field;
  while (in >> field) {
    fields.push_back(std::stod(field));
  }
  // One maximum per feature plus the two counts. psql prints a NULL as nothing, so a missing
  // maximum there shows up as a field too few.
  if (fields.size() != fs.size() + 2) {
    throw std::runtime_error("The comparison gave no row:\n" + out);
  }
  const auto rows = static_cast<size_t>(fields[fs.size()]);
  const auto distinct = static_cast<size_t>(fields[fs.size() + 1]);
  // The distinct count catches the case where a doubled row makes up for a lost one.
  if (rows != _npop || distinct != _npop) {
    std::cout << _s.name_ << ": FEATURES matches " << rows << " rows ("
              << distinct << " distinct) of " << _npop << std::endl;
    // Fails the caller's accuracy check without an exception, so the remaining sets and servers
    // still run.
    return 1e300;
  }
  double worst = 0.0;
  for (size_t i = 0; i < fs.size(); ++i) {
    worst = std::max(worst, fields[i]);
  }
  return worst;
}

}  // namespace

// Exits with 0 if all goals are met, 1 if one is missed and 2 for a wrong set name or no
// configured server.
int main(int argc, char** argv) {
  const size_t npop = argc > 1 ? std::stoul(argv[1]) : 20000;
  const size_t nper = argc > 2 ? std::stoul(argv[2]) : 1000000;
  const std::string which = argc > 3 ? argv[3] : "basic";
  std::vector<Set> sets;
  // The basic set goes in first, and the word tables further down depend on that position.
  if (which == "basic" || which == "all") {
    sets.push_back(Set::basic);
  }
  if (which == "statistics" || which == "all") {
    sets.push_back(Set::statistics);
  }
  if (which == "quantiles") {
    sets.push_back(Set::quantiles);
  }
  if (sets.empty()) {
    std::cerr << "The third argument is 'basic', 'statistics', 'quantiles' "
                 "or 'all'.\n";
    return 2;
  }
  const auto set_name = [](const Set _set) {
    return _set == Set::basic        ? std::string("basic")
           : _set == Set::statistics ? std::string("statistics")
                                     : std::string("quantiles");
  };

  transpilation::TranspilationParams params;
  params.nchar_categorical_ = 64;
  params.nchar_join_key_ = 64;
  params.nchar_text_ = 1024;

  std::vector<Server> servers;
  if (!env("KELTO_TEST_PG_PORT").empty()) {
    // psql takes the password from this variable, which keeps it out of the command line.
    setenv("PGPASSWORD", env("KELTO_TEST_PG_PASSWORD").c_str(), 1);
    const auto psql = env("KELTO_TEST_PSQL").empty() ? std::string("psql")
                                                     : env("KELTO_TEST_PSQL");
    params.dialect_ = "postgres";
    // -X ignores the user's psqlrc, and -A with -t prints bare values, the form that compare
    // parses. ON_ERROR_STOP makes psql exit with an error at the first failing statement, which
    // run relies on to notice it.
    servers.push_back(
        {"postgres",
         shell_quote(psql) + " -X -q -A -t -v ON_ERROR_STOP=1 -h " +
             shell_quote(env("KELTO_TEST_PG_HOST")) + " -p " +
             shell_quote(env("KELTO_TEST_PG_PORT")) + " -U " +
             shell_quote(env("KELTO_TEST_PG_USER")) + " -d " +
             shell_quote(env("KELTO_TEST_PG_DBNAME")),
         std::make_unique<transpilation::PostgreSQLGenerator>(params), true});
  }
  if (!env("KELTO_TEST_MARIADB_PORT").empty()) {
    setenv("MYSQL_PWD", env("KELTO_TEST_MARIADB_PASSWORD").c_str(), 1);
    params.dialect_ = "mysql";
    // --skip-column-names leaves just the values for compare, and --protocol=TCP makes the port
    // count even where the host is localhost.
    servers.push_back(
        {"mariadb",
         "mariadb --batch --skip-column-names --protocol=TCP -h " +
             shell_quote(env("KELTO_TEST_MARIADB_HOST")) + " -P " +
             shell_quote(env("KELTO_TEST_MARIADB_PORT")) + " -u " +
             shell_quote(env("KELTO_TEST_MARIADB_USER")) + " " +
             shell_quote(env("KELTO_TEST_MARIADB_DBNAME")),
         std::make_unique<transpilation::MySQLGenerator>(params), false});
  }
  if (servers.empty()) {
    std::cerr << "No server: source the env.sh of scripts/test-services/"
                 "databases.sh start <dir>.\n";
    return 2;
  }

  bool ok = true;
  std::vector<double> split_times;
  for (const auto& s : servers) {
    // Loaded once per server; the sets that follow share these source tables.
    run(s, load(s, npop, nper));
    for (const auto current : sets) {
      set = current;
      if (std::getenv("KELTO_BENCH_DUMP")) {
        // The dump is written without going through run, so it shows the table names without the
        // prefix.
        std::ofstream(std::string("/tmp/kelto_bench_") + s.name_ + "_" +
                      set_name(set) + ".sql")
            << feature_script(s);
      }
      // The order matters: compare reads the tables that the last run of each of these two scripts
      // left behind.
      const double script = best(s, feature_script(s));
      const double hand = best(s, hand_query(s));
      const double diff = compare(s, npop);
      std::cout << s.name_ << " (" << set_name(set) << "): feature script "
                << script << " s, hand-written query " << hand << " s, ratio "
                << script / hand << ", largest relative difference " << diff
                << std::endl;
      // With a hand query of 2 s the feature script may take 6 s. A miss is remembered in ok while
      // the other measurements go on.
      ok = ok && script <= 3.0 * hand && diff <= 1e-9;
    }
    if (sets.front() != Set::basic) {
      continue;
    }
    run(s, words(s, true));
    const double split = best(s, words(s, false));
    split_times.push_back(split);
    std::cout << s.name_ << ": word table of 100,000 texts of 20 words "
              << split << " s\n";
  }
  // Holds two times only if both servers ran the basic set. PostgreSQL was added to servers first,
  // so index 0 is its time and index 1 MariaDB's.
  if (split_times.size() == 2) {
    std::cout << "MariaDB's word split over PostgreSQL's: "
              << split_times[1] / split_times[0] << " (goal at most 5)\n";
    ok = ok && split_times[1] <= 5.0 * split_times[0];
  }
  return ok ? 0 : 1;
}
