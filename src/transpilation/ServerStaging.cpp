// The staging tables of the server dialects: one per source table, its
// columns cast to the types the features compute with, numbered rows and
// indices on join keys and time stamps.
#include "transpilation/ServerGenerator.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>
#include "debug/Assert.hpp"
#include "schema/Macros.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/GenericMappingGenerator.hpp"
#include "transpilation/GenericTrimming.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ServerTrimming.hpp"
#include "transpilation/SparkSQLMapping.hpp"
#include "transpilation/SparkSQLTrimming.hpp"

#include "transpilation/ServerGeneratorSupport.hpp"

namespace transpilation {

using namespace server;  // NOLINT

// ---------------------------------------------------------------------------
// Staging tables

std::vector<std::string> ServerGenerator::make_staging_tables(
    const bool _population_needs_targets,
    const std::vector<bool>& _peripheral_needs_targets,
    const schema::Schema& _population_schema,
    const std::vector<schema::Schema>& _peripheral_schema,
    const std::vector<std::optional<StagingWindow>>&) const {
  std::vector<std::string> result = {
      make_staging_table(_population_needs_targets, _population_schema, false)};
  for (size_t i = 0; i < _peripheral_schema.size(); ++i) {
    result.push_back(make_staging_table(_peripheral_needs_targets.at(i),
                                        _peripheral_schema[i], true));
  }
  return result;
}

std::string ServerGenerator::stage_time_stamp(const std::string& _name) const {
  const auto e = make_staging_table_column(_name, "t1");
  const auto n = quote(make_staging_table_colname(_name));
  if (contains(_name, "rowid")) {
    return "CAST( " + e + " AS " + traits_.float_type_ + " ) AS " + n;
  }
  switch (traits_.family_) {
    case Family::postgres:
      // date_part() computes in doubles what EXTRACT computes as a numeric
      // (the same value, rounded once): half the time of copying a table.
      return "date_part( 'epoch', " + e + " ) AS " + n;
    case Family::mysql:
      // Microseconds since 1970 in the server's own calendar: no session
      // time zone and no 2038 limit, as UNIX_TIMESTAMP would have.
      return "CAST( TIMESTAMPDIFF( MICROSECOND, '1970-01-01 00:00:00', " + e +
             " ) / 1e6 AS DOUBLE ) AS " + n;
    case Family::tsql:
      return "CAST( DATEDIFF_BIG( microsecond, '1970-01-01', " + e +
             " ) / 1e6 AS DOUBLE PRECISION ) AS " + n;
    case Family::bigquery:
      return "CAST( UNIX_MICROS( " + e + " ) AS FLOAT64 ) / 1000000.0 AS " + n;
    case Family::spark:
      return "CAST( unix_micros( CAST( " + e +
             " AS TIMESTAMP ) ) AS DOUBLE ) / 1000000.0 AS " + n;
  }
  return "";
}

std::string ServerGenerator::read_null_words(const std::string& _text) const {
  // The words the engine reads as a missing text ("" included), compared
  // byte for byte: MariaDB's staged type has a binary collation without
  // padding; SQL Server compares without regard to trailing blanks, so the
  // length in bytes must equal the length without them.
  const std::string words =
      "IN ( '', 'nan', 'NaN', 'NA', 'NULL', 'none', 'None' )";
  std::string test = _text + " " + words;
  if (is(Family::tsql)) {
    test = "( DATALENGTH( " + _text + " ) = 0 OR ( " + _text +
           " COLLATE Latin1_General_BIN2 " + words + " AND DATALENGTH( " +
           _text + " ) = LEN( " + _text + " ) ) )";
  }
  return "CASE WHEN " + test + " THEN NULL ELSE " + _text + " END";
}

std::string ServerGenerator::read_nan(const std::string& _number) const {
  // The engine leaves NaN out as it leaves out NULL. PostgreSQL and the
  // DuckDB-like engines order NaN above every number (so that it passes
  // "x > c" and leaves the branch of the NULLs), Spark and DuckDB count it
  // in their aggregates; MariaDB and SQL Server hold no NaN.
  switch (traits_.family_) {
    case Family::postgres:
      return "NULLIF( " + _number + ", CAST( 'NaN' AS DOUBLE PRECISION ) )";
    case Family::spark:
      return "CASE WHEN isnan( " + _number + " ) THEN NULL ELSE " + _number +
             " END";
    case Family::bigquery:
      // Written so that DuckDB, which stands in for BigQuery, takes it too
      // (it has no IS_NAN); both write NaN as the text "nan".
      return "CASE WHEN LOWER( CAST( " + _number +
             " AS STRING ) ) = 'nan' THEN NULL ELSE " + _number + " END";
    default:
      return _number;
  }
}

std::vector<std::string> ServerGenerator::make_staging_columns(
    const bool _include_targets, const schema::Schema& _schema) const {
  enum class Kind { plain, key, number, text };
  std::vector<std::string> columns;
  const auto add = [&](const std::vector<std::string>& _names,
                       const std::string& _type, const bool _skip_rowid,
                       const Kind _kind) {
    for (const auto& name : _names) {
      if (!SQLGenerator::include_column(name) ||
          (_skip_rowid && contains(name, "rowid"))) {
        continue;
      }
      const auto v = make_staging_table_column(name, "t1");
      const auto cast = "CAST( " + v + " AS " + _type + " )";
      std::string staged;
      switch (_kind) {
        case Kind::plain:
          staged = cast;
          break;
        case Kind::key:
          // Join keys are only ever compared for equality, which every
          // deterministic collation decides byte by byte: compared as bytes,
          // PostgreSQL builds their index in a third of the time a
          // language's collation takes.
          staged = is(Family::postgres) ? cast + " COLLATE \"C\"" : cast;
          break;
        case Kind::number:
          staged = read_nan(cast);
          break;
        case Kind::text:
          // The engine reads a missing text as the one word "NULL" (not
          // lower-cased): so does the word table, through the staged text.
          staged = "CAST( COALESCE( " +
                   replace_separators(
                       fold_case(std::string(traits_.text_open_) +
                                 read_null_words(cast) + traits_.text_close_)) +
                   ", ' NULL ' ) AS " + _type + " )";
          break;
      }
      columns.push_back(staged + " AS " +
                        quote(make_staging_table_colname(name)));
    }
  };
  if (_include_targets) {
    add(_schema.targets_, traits_.float_type_, false, Kind::number);
  }
  add(_schema.categorical_, categorical_type(), true, Kind::plain);
  add(_schema.discrete_, traits_.float_type_, false, Kind::number);
  add(_schema.join_keys_, join_key_type(), true, Kind::key);
  add(_schema.numerical_, traits_.float_type_, false, Kind::number);
  add(_schema.text_, text_type(), true, Kind::text);
  for (const auto& ts : _schema.time_stamps_) {
    if (SQLGenerator::include_column(ts)) {
      columns.push_back(stage_time_stamp(ts));
    }
  }
  return columns;
}

std::string ServerGenerator::make_staging_table(const bool _include_targets,
                                                const schema::Schema& _schema,
                                                const bool _peripheral) const {
  const auto staging = SQLGenerator::make_staging_table_name(_schema.name_);
  const auto name = SQLGenerator::to_upper(staging);
  const auto source = SQLGenerator::get_table_name(_schema.name_);
  const auto columns = make_staging_columns(_include_targets, _schema);
  const bool tsql = is(Family::tsql);
  const bool mysql = is(Family::mysql);
  // Tables joined many-to-one are merged into the staging table.
  const bool joined =
      !SQLGenerator::handle_many_to_one_joins(_schema.name_, "t1", this)
           .empty();
  // The population's rows numbered before the join: the column (a name no
  // staged column takes) and, in MySQL, the table that holds them.
  const auto number = quote("kelto_source_row");
  const auto numbered = name + "_ROWS";

  std::string sql = drop_table_if_exists(name);

  if (!params_.schema_.empty()) {
    if (is(Family::postgres) || is(Family::mysql)) {
      sql += "CREATE SCHEMA IF NOT EXISTS " + quote(params_.schema_) + ";\n\n";
    } else if (tsql) {
      sql += "IF NOT EXISTS ( SELECT * FROM sys.schemas WHERE name = N" +
             quote_literal(params_.schema_) + " ) \n    EXEC(" +
             quote_literal("CREATE SCHEMA " + quote(params_.schema_)) +
             ");\n\n";
    }
  }

  if (is(Family::bigquery)) {
    std::string cluster;
    size_t n = 0;
    for (const auto& jk : _schema.join_keys_) {
      if (SQLGenerator::include_column(jk) && n < 4) {
        cluster += (n == 0 ? "" : ", ") + quote(make_staging_table_colname(jk));
        ++n;
      }
    }
    sql += "CREATE TABLE " + table(name) +
           (cluster.empty() ? "" : "\nCLUSTER BY " + cluster) + "\nAS\n";
  } else if (mysql) {
    // MySQL and MariaDB number the rows as they insert them, in the order
    // they read the source, into an AUTO_INCREMENT primary key: no window
    // over the whole table (which MariaDB spills to disk), and a table
    // clustered by the row number that every feature groups by.
    if (joined) {
      // A join emits the rows in the order of its plan: a block nested-loop
      // join over a lookup table without an index emits them in the lookup
      // table's order. The population's rows are numbered alone first, and
      // the join keeps their numbers.
      sql += drop_table_if_exists(numbered);
      sql += "CREATE TABLE " + table(numbered) + " ( " + number +
             " BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY ) AS\nSELECT NULL "
             "AS " +
             number + ", t1.*\nFROM " + source_table(source) + " t1;\n\n";
    }
    sql += "CREATE TABLE " + table(name) + " ( " + rowid() +
           " BIGINT NOT NULL" + (joined ? "" : " AUTO_INCREMENT") +
           " PRIMARY KEY ) AS\n";
  } else if (!tsql) {
    sql += "CREATE TABLE " + table(name) + " AS\n";
  }

  // The rows are numbered in the order the database reads the source, the
  // order in which the engine reads the table: the population's features
  // keep its row order, and FIRST and LAST break ties in time by this
  // number as the engine does by the row. (An ORDER BY of the values would
  // break them by the values instead.) T-SQL and Spark demand an ORDER BY
  // in the window. A window without one numbers the rows in whatever order
  // the plan delivers them, which a parallel scan of PostgreSQL shuffles:
  // there they are numbered by their place in the table (ctid), the order
  // of the engine's sequential read.
  // Where the population is joined many-to-one, PostgreSQL still numbers
  // the joined rows by the population's place (t1.ctid); every other
  // dialect numbers the population's rows before the join (in a derived
  // table or, in MySQL, a numbered copy) and keeps those numbers.
  std::string window;
  if (is(Family::postgres)) {
    sql += "SELECT ROW_NUMBER() OVER ( ORDER BY t1.ctid ) AS " + rowid();
  } else if (joined) {
    sql += "SELECT t1." + number + " AS " + rowid();
    window = tsql ? "ROW_NUMBER() OVER( ORDER BY (SELECT NULL) )"
             : is(Family::spark)
                 ? "ROW_NUMBER() OVER( ORDER BY monotonically_increasing_id() )"
                 : "ROW_NUMBER() OVER ()";
  } else if (mysql) {
    sql += "SELECT NULL AS " + rowid();
  } else if (tsql) {
    sql += "SELECT ROW_NUMBER() OVER( ORDER BY (SELECT NULL) ) AS " + rowid();
  } else if (is(Family::spark)) {
    sql +=
        "SELECT ROW_NUMBER() OVER( ORDER BY monotonically_increasing_id() ) "
        "AS " +
        rowid();
  } else {
    sql += "SELECT ROW_NUMBER() OVER () AS " + rowid();
  }
  sql += columns.empty() ? "\n" : ",\n";

  for (size_t i = 0; i < columns.size(); ++i) {
    sql += "       " + columns[i] + (i + 1 < columns.size() ? ",\n" : "\n");
  }
  if (tsql) {
    sql += "INTO " + table(name) + "\n";
  }
  if (!joined || is(Family::postgres)) {
    sql += "FROM " + source_table(source) + " t1\n";
  } else if (mysql) {
    sql += "FROM " + table(numbered) + " t1\n";
  } else {
    sql += "FROM ( SELECT " + window + " AS " + number + ", t0.* FROM " +
           source_table(source) + " t0 ) t1\n";
  }
  sql += SQLGenerator::handle_many_to_one_joins(_schema.name_, "t1", this);

  if (is(Family::bigquery) || is(Family::spark)) {
    return sql + ";\n\n\n";
  }

  sql += ";\n\n";
  if (joined && mysql) {
    sql += drop_table_if_exists(numbered);
  }
  // Without statistics PostgreSQL guesses the rows of every join of the
  // fresh table by orders of magnitude, and plans (and compiles) for those.
  if (is(Family::postgres)) {
    sql += "ANALYZE " + table(name) + ";\n\n";
  }
  const auto index = [&](const std::string& _col) {
    sql += create_index(staging, _col);
  };
  if (!tsql && !mysql) {
    index("rowid");
  }
  const bool every_join_keyed =
      !_schema.join_keys_.empty() &&
      std::all_of(_schema.join_keys_.begin(), _schema.join_keys_.end(),
                  [](const std::string& _jk) {
                    return SQLGenerator::include_column(_jk);
                  });
  const auto& stamps = _schema.time_stamps_;
  const auto bound = [&](const std::string& _ts) {
    return SQLGenerator::is_memory_bound(_ts, stamps);
  };
  // A join key that MariaDB holds as TEXT is indexed alone (by its first
  // 768 characters, as MariaDB cuts it): an index over it and a time stamp
  // is refused.
  const bool text_keys = mysql && is_mariadb_text(params_.nchar_join_key_);
  const bool keyed_stamps =
      mysql && !text_keys &&
      std::any_of(stamps.begin(), stamps.end(),
                  [&](const std::string& _ts) { return !bound(_ts); });
  // MariaDB's table is clustered by the row number, the source's order,
  // which scatters a key's rows over the table: a peripheral table's index
  // over a join key (and time stamp) carries the staged columns too, so
  // that a feature reads the rows of a key from the index alone instead of
  // fetching each from elsewhere in the table (see bench/transpilation).
  // The row number leads them, so that the rows of a key are read in the
  // order of the index over the key (and time stamp) alone.
  const auto covered = [&](const std::vector<std::string>& _indexed) {
    return mysql && _peripheral
               ? covered_columns(_include_targets, _schema, _indexed)
               : std::vector<std::string>();
  };
  // MariaDB's index over (join key, time stamp) below serves a search by
  // the key alone as well.
  for (const auto& jk : _schema.join_keys_) {
    if (SQLGenerator::include_column(jk) && !keyed_stamps) {
      sql += create_index(staging, std::vector<std::string>{jk}, covered({jk}));
    }
  }
  // PostgreSQL joins on a key by hash or merge and reads a time stamp's index
  // only where a join has no key; such an index on a large table cost the
  // script a fifth of its time in engines that never read it. MariaDB reads
  // the rows of a key through the index over both.
  if ((!is(Family::postgres) && !mysql) || !every_join_keyed) {
    for (const auto& ts : stamps) {
      if (!bound(ts)) {
        index(ts);
      }
    }
  }
  // A feature joins on the key and keeps the rows up to a time stamp.
  // MariaDB reads the rows of a key through the key's index and fetches
  // each from the table to test its time; with both in one index it reads
  // only the range it keeps.
  if (keyed_stamps) {
    for (const auto& jk : _schema.join_keys_) {
      if (!SQLGenerator::include_column(jk)) {
        continue;
      }
      for (const auto& ts : stamps) {
        if (!bound(ts)) {
          sql += create_index(staging, std::vector<std::string>{jk, ts},
                              covered({jk, ts}));
        }
      }
    }
  }
  return sql + "\n";
}

std::string ServerGenerator::create_index(const std::string& _table,
                                          const std::string& _column) const {
  return create_index(_table, std::vector<std::string>{_column});
}

std::vector<std::string> ServerGenerator::covered_columns(
    const bool _include_targets, const schema::Schema& _schema,
    const std::vector<std::string>& _indexed) const {
  // MariaDB's InnoDB limits of an index: 32 columns and 3,072 bytes, of
  // which a VARCHAR takes 4 a character (utf8mb4) and a DOUBLE or BIGINT 8.
  // A column that MariaDB holds as TEXT takes no part in an index of
  // several columns (it refuses the index, whatever its length).
  constexpr size_t kMaxColumns = 32;
  constexpr size_t kMaxBytes = 3072;
  const auto varchar_bytes = [](const std::uint64_t _n) {
    return 4 * static_cast<size_t>(_n) + 2;
  };
  if (is_mariadb_text(params_.nchar_join_key_)) {
    return {};
  }
  // The join key and the time stamps that _indexed holds, and the row
  // number (unless it is the join key); an index names each column once.
  size_t bytes =
      varchar_bytes(params_.nchar_join_key_) + 8 * (_indexed.size() - 1) + 8;
  std::set<std::string> taken;
  for (const auto& col : _indexed) {
    taken.insert(make_staging_table_colname(col));
  }
  std::vector<std::string> covered;
  if (taken.insert(make_staging_table_colname("rowid")).second) {
    covered.push_back("rowid");
  }
  const auto add = [&](const std::vector<std::string>& _names,
                       const size_t _bytes, const bool _skip_rowid) {
    for (const auto& name : _names) {
      if (!SQLGenerator::include_column(name) ||
          (_skip_rowid && contains(name, "rowid")) ||
          SQLGenerator::is_memory_bound(name, _schema.time_stamps_) ||
          taken.size() + 1 > kMaxColumns || bytes + _bytes > kMaxBytes ||
          !taken.insert(make_staging_table_colname(name)).second) {
        continue;
      }
      covered.push_back(name);
      bytes += _bytes;
    }
  };
  // The numbers first: they are what most features aggregate. Texts are
  // staged as long VARCHARs and read through their word tables.
  if (_include_targets) {
    add(_schema.targets_, 8, false);
  }
  add(_schema.discrete_, 8, false);
  add(_schema.numerical_, 8, false);
  add(_schema.time_stamps_, 8, false);
  if (!is_mariadb_text(params_.nchar_categorical_)) {
    add(_schema.categorical_, varchar_bytes(params_.nchar_categorical_), true);
  }
  add(_schema.join_keys_, varchar_bytes(params_.nchar_join_key_), true);
  return covered;
}

std::string ServerGenerator::create_index(
    const std::string& _table, const std::vector<std::string>& _columns,
    const std::vector<std::string>& _covered) const {
  std::string i = _table;
  std::string columns;
  for (const auto& col : _columns) {
    const auto c = make_staging_table_colname(col);
    i += "__" + c;
    columns += (columns.empty() ? "" : ", ") + quote(c);
  }
  for (const auto& col : _covered) {
    columns += ", " + quote(make_staging_table_colname(col));
  }
  i = fit_name(i);
  switch (traits_.family_) {
    case Family::postgres:
      return "DROP INDEX IF EXISTS " + table(i) + ";\n\nCREATE INDEX " +
             quote(i) + " ON " + table(_table) + " (" + columns + ");\n\n";
    case Family::mysql:
      return "DROP INDEX IF EXISTS " + quote(i) + " ON " + table(_table) +
             ";\n\nCREATE INDEX " + quote(i) + " ON " + table(_table) + " (" +
             columns + ");\n\n";
    case Family::tsql:
      return "DROP INDEX IF EXISTS " + quote(i) + " ON " + table(_table) +
             ";\n\nCREATE INDEX " + quote(i) + " ON " + table(_table) + " (" +
             columns + ");\n\n";
    default:
      return "";
  }
}

std::string ServerGenerator::fit_identifier(const std::string& _name,
                                            const size_t _max) {
  // MySQL and MariaDB refuse identifiers longer than 64 characters, and
  // PostgreSQL cuts them to 63 bytes. Cutting a long name alone would give
  // the indices of a long table's columns one name, and an index the name
  // of its table; the cut name ends with a hash of the whole one instead.
  const size_t kMax = _max;
  if (_name.size() <= kMax) {
    return _name;
  }
  // The cut falls before a character, not inside one: a part of a UTF-8
  // sequence is no valid name.
  auto cut = kMax - 17;
  while (cut > 0 && (static_cast<unsigned char>(_name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::uint64_t h = 14695981039346656037ULL;
  for (const unsigned char c : _name) {
    h = (h ^ c) * 1099511628211ULL;
  }
  char suffix[18];
  std::snprintf(suffix, sizeof(suffix), "_%016llx",
                static_cast<unsigned long long>(h));
  return _name.substr(0, cut) + suffix;
}

std::string ServerGenerator::make_time_stamps(
    const std::string& _time_stamp_name,
    const std::string& _lower_time_stamp_name,
    const std::string& _upper_time_stamp_name, const std::string& _output_alias,
    const std::string& _input_alias, const std::string& _t1_or_t2) const {
  const auto ref = [this](const std::string& _name, const std::string& _a) {
    return _a + "." + quote(make_staging_table_colname(_name));
  };
  const auto l = ref(_time_stamp_name, _output_alias);
  std::string sql =
      ref(_lower_time_stamp_name, _input_alias) + " <= " + l + "\n";
  // A memory is written as a range on the one staged time stamp, bounded
  // on both sides, which the index over the join key and the time stamp
  // reads as one range.
  if (const auto memory = SQLGenerator::window_memory(_lower_time_stamp_name,
                                                      _upper_time_stamp_name)) {
    sql += "AND " + ref(_lower_time_stamp_name, _input_alias) + " > " + l +
           " - " + number(*memory) + "\n";
    return schema::StringReplacer::replace_all(sql, kT1OrT2, _t1_or_t2);
  }
  if (!_upper_time_stamp_name.empty()) {
    const auto h = ref(_upper_time_stamp_name, _input_alias);
    sql += "AND ( " + h + " > " + l + " OR " + h + " IS NULL )\n";
  }
  return schema::StringReplacer::replace_all(sql, kT1OrT2, _t1_or_t2);
}

}  // namespace transpilation
