#ifndef TESTS_SUPPORT_PIPELINEOVERTCP_HPP_
#define TESTS_SUPPORT_PIPELINEOVERTCP_HPP_

// What the tests of fitted pipelines over the engine's TCP protocol share:
// frames sent as JSON, the commands naming a pipeline's frames, the
// features of "Pipeline.transform", the script of "Pipeline.to_sql" and the
// comparison of the script's "FEATURES" table in sqlite3 with them.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/handlers/ArrowSupport.hpp"
#include "support/EngineClient.hpp"
#include "support/Framing.hpp"
#include "support/SQLiteFunctions.hpp"
#include "support/TextChecks.hpp"

namespace kelto::test {

/// The values of _v as a JSON array; numbers as their texts where _as_text
/// (join keys).
template <class T>
Poco::JSON::Array::Ptr json_array(const std::vector<T>& _v,
                                  const bool _as_text) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& x : _v) {
    if constexpr (std::is_same_v<T, std::string>) {
      arr->add(x);
    } else if (_as_text) {
      arr->add(std::to_string(x));
    } else {
      arr->add(x);
    }
  }
  return arr;
}

/// Loads _data (column name -> JSON array) as the frame _name.
inline void load_json_frame(const int _port, const std::string& _name,
                            const Poco::JSON::Object& _data,
                            const arrow::Roles& _roles,
                            const std::vector<std::string>& _time_formats = {
                                "%Y-%m-%d"}) {
  Connection conn(_port);
  auto cmd = make_cmd("DataFrame.from_json", _name);
  cmd->set("append_", false);
  cmd->set("time_formats_", arrow::names(_time_formats));
  arrow::set_roles(cmd.get(), _roles);
  conn.send_command(*cmd);
  conn.send_string(to_json(_data));
  ASSERT_EQ(conn.recv_reply(), "Success!");
}

/// The features of "Pipeline.transform" of the pipeline _name on the
/// frames, one row per population row.
inline std::vector<std::vector<double>> transform_features(
    const int _port, const std::string& _name, const std::string& _population,
    const std::vector<std::string>& _peripheral) {
  Connection conn(_port);
  auto first = make_cmd("Pipeline.transform", _name);
  first->set("http_request_", false);
  conn.send_command(*first);
  EXPECT_EQ(conn.recv_string(), "Found!");
  auto second = with_frames(make_cmd("Pipeline.transform", _name), _population,
                            _peripheral);
  second->set("table_name_", "");
  second->set("df_name_", "");
  second->set("score_", false);
  second->set("predict_", false);
  conn.send_command(*second);
  EXPECT_EQ(conn.recv_reply(), "Success!");
  return recv_features(conn.socket());
}

/// The script of "Pipeline.to_sql" of the pipeline _name in _dialect
/// (empty when the engine did not find it).
inline std::string sql_script(const int _port, const std::string& _name,
                              const std::string& _dialect = "sqlite3",
                              const bool _share_statements = true) {
  auto cmd = parse_object(R"({
      "type_": "Pipeline.to_sql", "targets_": true, "subfeatures_": true,
      "nchar_categorical_": 128, "nchar_join_key_": 128,
      "nchar_text_": 4096, "schema_": ""})");
  cmd->set("name_", _name);
  cmd->set("dialect_", _dialect);
  if (!_share_statements) {
    cmd->set("share_statements_", false);
  }
  const auto replies = request_all(_port, *cmd);
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies.at(0), "Found!");
  return replies.size() == 2 ? replies[1] : std::string();
}

/// A number as an SQL literal that reads back to the same double.
inline std::string sql_number(const double _x) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.17g", _x);
  return buf;
}

/// The "feature_" columns of the table "FEATURES" that a script wrote into
/// _db equal _features, row by row (relative 1e-9; a null reads as 0).
inline void expect_features_table(
    const SQLiteTestDatabase& _db,
    const std::vector<std::vector<double>>& _features) {
  std::vector<std::string> columns;
  for (const auto& row : _db.query("PRAGMA table_info(\"FEATURES\");")) {
    if (row.at(1) && row.at(1)->rfind("feature_", 0) == 0) {
      columns.push_back(*row.at(1));
    }
  }
  ASSERT_FALSE(_features.empty());
  ASSERT_EQ(columns.size(), _features.front().size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const auto values = _db.column("SELECT \"" + columns[j] +
                                   "\" FROM \"FEATURES\" ORDER BY rowid;");
    ASSERT_EQ(values.size(), _features.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double a = _features[i][j];
      const double b = values[i].value_or(0.0);
      EXPECT_LE(std::abs(a - b), 1e-9 * std::max(1.0, std::abs(a)))
          << columns[j] << ", row " << i << ": " << a << " vs " << b;
    }
  }
}

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_PIPELINEOVERTCP_HPP_
