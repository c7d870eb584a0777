#ifndef TESTS_TRANSPILATION_DUCKDBSCRIPTS_HPP_
#define TESTS_TRANSPILATION_DUCKDBSCRIPTS_HPP_

// Whole "spark sql" and "bigquery" scripts run in DuckDB (the npm package
// that tests/columnar/interop installs, through duck_sql.mjs): the script in
// the forms DuckDB writes for the same things, and the rows of a query
// after it.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "columnar/NodeRunner.hpp"

namespace kelto::test::duckdb {

/// The script in the forms DuckDB writes for the same things:
/// - identifiers between double quotes instead of back quotes (no value of
///   the fixture holds a back quote);
/// - ROW( ... ) for STRUCT( ... );
/// - Spark's monotonically_increasing_id(), the order the source is read
///   in, as the source's own rowid (DuckDB on one thread reads a table in
///   that order);
/// - no CLUSTER BY (BigQuery's storage hint);
/// - the weekdays of Spark's DAYOFWEEK and BigQuery's EXTRACT( DAYOFWEEK ),
///   1 for a Sunday, one above DuckDB's;
/// - BigQuery's FLOAT64, UNIX_MICROS and TIMESTAMP_ADD (Spark writes
///   unix_micros too) as a type and macros of those names.
/// Not runnable in DuckDB, so kept out of the fixtures: BigQuery's string
/// literals escape quotes and backslashes with a backslash ('it\\'s'),
/// which DuckDB reads as standard SQL.
inline std::string duckdb_form(const std::string& _script) {
  std::string sql =
      "CREATE TYPE FLOAT64 AS DOUBLE\n;\nCREATE MACRO UNIX_MICROS(t) AS "
      "epoch_us(t)\n;\nCREATE MACRO TIMESTAMP_ADD(t, i) AS t + i\n;\n" +
      _script;
  for (auto& ch : sql) {
    ch = ch == '`' ? '"' : ch;
  }
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"STRUCT( ", "ROW( "},
      {"monotonically_increasing_id()", "t1.rowid"},
      {"( DAYOFWEEK( ", "( 1 + DAYOFWEEK( "},
      {"( EXTRACT( DAYOFWEEK FROM ", "( 1 + EXTRACT( DAYOFWEEK FROM "}};
  for (const auto& [from, to] : forms) {
    std::string out;
    std::size_t pos = 0;
    for (auto next = sql.find(from); next != std::string::npos;
         next = sql.find(from, pos)) {
      out += sql.substr(pos, next - pos) + to;
      pos = next + from.size();
    }
    sql = out + sql.substr(pos);
  }
  // A CLUSTER BY stands on a line of its own.
  std::string out;
  std::size_t pos = 0;
  for (auto next = sql.find("\nCLUSTER BY "); next != std::string::npos;
       next = sql.find("\nCLUSTER BY ", pos)) {
    out += sql.substr(pos, next - pos);
    pos = sql.find('\n', next + 1);
  }
  return out + sql.substr(pos);
}

/// What DuckDB prints for the statements _sql (each ended by a line that
/// holds only ";"): the rows of the last one as a JSON array of arrays.
inline std::string run(const std::string& _sql) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("kelto_duck_" + std::to_string(::getpid()) + ".sql");
  {
    std::ofstream out(file, std::ios::binary);
    out << _sql;
  }
  const auto output = kelto::test::columnar::run_node(
      std::string(KELTO_SOURCE_DIR) + "/tests/transpilation/duck_sql.mjs",
      {file.string()});
  std::filesystem::remove(file);
  return output;
}

/// The rows of the JSON array of arrays _output, each value as a text
/// (NULL as an empty field).
inline std::vector<std::vector<std::string>> rows(const std::string& _output) {
  Poco::JSON::Parser parser;
  const auto array = parser.parse(_output).extract<Poco::JSON::Array::Ptr>();
  std::vector<std::vector<std::string>> result;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const auto row = array->getArray(static_cast<unsigned>(i));
    std::vector<std::string> fields;
    for (std::size_t j = 0; j < row->size(); ++j) {
      const auto v = row->get(static_cast<unsigned>(j));
      if (v.isEmpty()) {
        fields.emplace_back();
      } else if (v.isString()) {
        fields.push_back(v.extract<std::string>());
      } else {
        std::array<char, 32> buf{};
        std::snprintf(buf.data(), buf.size(), "%.17g", v.convert<double>());
        fields.emplace_back(buf.data());
      }
    }
    result.push_back(fields);
  }
  return result;
}

}  // namespace kelto::test::duckdb

#endif  // TESTS_TRANSPILATION_DUCKDBSCRIPTS_HPP_
