#ifndef TESTS_TRANSPILATION_SCRIPTHARNESS_HPP_
#define TESTS_TRANSPILATION_SCRIPTHARNESS_HPP_

// What the tests of the exported scripts on real databases share: frames
// that the engine reads from CSV text, a pipeline fitted and its
// transform's features, the script's "FEATURES" read back from SQLite (the
// shell with the extension) or from a server, and the comparison of the two
// row by row within 1e-9 relative.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/handlers/ArrowSupport.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/ServerClients.hpp"

namespace kelto::test::scripts {

/// Time stamps as the CSV files of these tests write them.
inline constexpr const char* kMinutes = "%Y-%m-%d %H:%M:%S";

/// Loads the CSV file _file (header, "," between fields, '"' around
/// them) as the frame _name, its time stamps read in _time_format.
inline void read_csv_file(const int _port, const std::string& _name,
                          const std::string& _file, const arrow::Roles& _roles,
                          const std::string& _time_format = kMinutes) {
  auto cmd = make_cmd("DataFrame.read_csv", _name);
  cmd->set("fnames_", arrow::names({_file}));
  cmd->set("num_lines_read_", 0);
  cmd->set("quotechar_", "\"");
  cmd->set("sep_", ",");
  cmd->set("skip_", 0);
  cmd->set("time_formats_", arrow::names({_time_format}));
  cmd->set("append_", false);
  arrow::set_roles(cmd.get(), _roles);
  ASSERT_EQ(request(_port, *cmd), "Success!");
}

/// Writes _content as the file "<_name>.csv" in the engine's folder and
/// loads it as the frame _name.
inline void read_csv(const EngineProcess& _engine, const std::string& _name,
                     const std::string& _content, const arrow::Roles& _roles,
                     const std::string& _time_format = kMinutes) {
  const auto file = _engine.root() + "/" + _name + ".csv";
  std::ofstream(file, std::ios::binary) << _content;
  read_csv_file(_engine.port(), _name, file, _roles, _time_format);
}

/// Gives the column _column of the frame _frame, of the role _role, the
/// subroles _subroles ("include email", "exclude feature learners", ...).
inline void set_subroles(const int _port, const std::string& _frame,
                         const std::string& _column, const std::string& _role,
                         const std::vector<std::string>& _subroles) {
  auto cmd = make_cmd("StringColumn.set_subroles", _column);
  cmd->set("role_", _role);
  cmd->set("df_name_", _frame);
  cmd->set("subroles_", array(_subroles));
  ASSERT_EQ(request(_port, *cmd), "Success!");
}

/// How the database of a dialect holds the source tables: the identifier
/// quote and the column types of time stamps, doubles and texts.
struct SourceTypes {
  std::string quote_;
  std::string time_stamp_;
  std::string real_;
  std::string text_;
};

/// The source types of _dialect ("sqlite3", "postgres" or "mysql"); texts
/// in MariaDB as _mariadb_text, by default of 400 characters compared byte
/// by byte.
inline SourceTypes source_types(
    const std::string& _dialect,
    const std::string& _mariadb_text =
        "VARCHAR(400) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin") {
  const bool pg = _dialect == "postgres";
  const bool my = _dialect == "mysql";
  return {my ? "`" : "\"",
          pg   ? "TIMESTAMP"
          : my ? "DATETIME"
               : "TEXT",
          pg   ? "DOUBLE PRECISION"
          : my ? "DOUBLE"
               : "REAL",
          my ? _mariadb_text : "TEXT"};
}

/// Defines the pipeline _definition (whose name is _name), fits it on the
/// frame _population and the frames _peripheral and returns the features
/// of its transform there, one row per population row.
inline std::vector<std::vector<double>> fit_pipeline(
    const int _port, const std::string& _definition,
    const std::string& _population, const std::vector<std::string>& _peripheral,
    const std::string& _name = "p1") {
  EXPECT_EQ(request(_port, *parse_object(_definition)), "Success!");
  const auto fitted = request_all(
      _port,
      *with_frames(make_cmd("Pipeline.fit", _name), _population, _peripheral));
  EXPECT_FALSE(fitted.empty());
  EXPECT_EQ(fitted.empty() ? "" : fitted.back(), "Trained pipeline.");
  return transform_features(_port, _name, _population, _peripheral);
}

/// The record of the tree learner _type ("Dravik" or "Vesko") as these
/// tests fit it: six features of trees three deep on one thread, grown
/// from every sample, with _num_subfeatures sub-features that the record
/// _propositionalization ("propositionalization_": {...}) learns.
inline std::string tree_learner_record(
    const std::string& _type, const int _num_subfeatures,
    const std::string& _delta_t, const int _vocab_size,
    const std::string& _propositionalization) {
  return R"({"type_": ")" + _type + R"(", "loss_function_": "SquareLoss",
      "num_features_": 6, "num_subfeatures_": )" +
         std::to_string(_num_subfeatures) + R"(, "max_depth_": 3,
      "min_num_samples_": 1, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": )" +
         _delta_t + R"(, "allow_null_weights_": false,
      "allow_avg_": true, "num_threads_": 1, "seed_": 5843, "shrinkage_": 0.3,
      "silent_": true, "min_df_": 1, "vocab_size_": )" +
         std::to_string(_vocab_size) + ", " + _propositionalization + "}";
}

/// The record of Quillan as these tests fit it: _num_features features of
/// the aggregations _aggregations (a JSON list's items) on one thread,
/// with conditions of sets and of at most three steps, and
/// _num_subfeatures sub-features that the record _propositionalization
/// learns.
inline std::string quillan_record(const std::string& _aggregations,
                                  const int _num_features,
                                  const int _num_subfeatures,
                                  const std::string& _delta_t,
                                  const int _vocab_size,
                                  const std::string& _propositionalization) {
  return R"({"type_": "Quillan", "aggregation_": [)" + _aggregations +
         R"(], "allow_sets_": true, "delta_t_": )" + _delta_t +
         R"(, "grid_factor_": 1.0, "loss_function_": "SquareLoss",
      "max_length_": 3, "min_num_samples_": 1, "num_features_": )" +
         std::to_string(_num_features) + R"(, "num_subfeatures_": )" +
         std::to_string(_num_subfeatures) +
         R"(, "num_threads_": 1, "regularization_": 0.0,
      "round_robin_": true, "sampling_factor_": 0.0, "seed_": 5543,
      "share_aggregations_": -1.0, "share_conditions_": 1.0,
      "shrinkage_": 0.3, "silent_": true, "min_df_": 1, "vocab_size_": )" +
         std::to_string(_vocab_size) + ", " + _propositionalization + "}";
}

/// "SELECT" of the features "feature_1_1" to "feature_1_<_n>", their
/// names quoted by _quote.
inline std::string select_features(const std::string& _quote,
                                   const std::size_t _n) {
  std::string sql = "SELECT ";
  for (std::size_t j = 0; j < _n; ++j) {
    sql += std::string(j == 0 ? "" : ", ") + _quote + "feature_1_" +
           std::to_string(j + 1) + _quote;
  }
  return sql;
}

/// The query of those features of "FEATURES" in the order of its rows.
inline std::string features_query(const std::string& _quote,
                                  const std::size_t _n) {
  return select_features(_quote, _n) + " FROM " + _quote + "FEATURES" + _quote +
         " ORDER BY " + _quote + "rowid" + _quote + ";\n";
}

/// A value as a database client prints it, read as the engine's: NULL
/// (an empty field or "NULL") is 0, a text that is no number is never the
/// engine's value; a subnormal number reads as itself.
inline double sql_value(const std::string& _text) {
  if (_text.empty() || _text == "NULL") {
    return 0.0;
  }
  char* end = nullptr;
  const double v = std::strtod(_text.c_str(), &end);
  return end == _text.c_str() + _text.size() ? v : std::nan("");
}

/// Row by row in the population's order, feature by feature: the
/// database's rows (their fields as texts, as many as the engine's
/// features) equal the engine's features within 1e-9 relative (to at
/// least 1). The first 20 differences are reported; _script, if given,
/// with their count.
inline void expect_same_features(
    const std::vector<std::vector<double>>& _engine,
    const std::vector<std::vector<std::string>>& _sql, const std::string& _what,
    const std::string& _script = "") {
  ASSERT_EQ(_sql.size(), _engine.size()) << _what;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < _engine.size(); ++i) {
    ASSERT_EQ(_sql[i].size(), _engine[i].size()) << _what << ", row " << i;
    for (std::size_t j = 0; j < _engine[i].size(); ++j) {
      const double a = _engine[i][j];
      const double b = sql_value(_sql[i][j]);
      if (!(std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a))) &&
          ++wrong <= 20) {
        ADD_FAILURE() << _what << ": feature_1_" << j + 1 << ", row " << i
                      << ": engine " << a << ", SQL " << _sql[i][j];
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << _what << (_script.empty() ? "" : "\n") << _script;
}

/// The first _n features of each row of _features (the transform adds the
/// population's own numerical columns after them).
inline std::vector<std::vector<double>> first_features(
    std::vector<std::vector<double>> _features, const std::size_t _n) {
  for (auto& row : _features) {
    row.resize(std::min(_n, row.size()));
  }
  return _features;
}

/// A database file of one case's own, named by _tag and the process (ctest
/// runs cases side by side); none is there yet.
inline std::string fresh_database_file(const std::string& _tag) {
  const auto file =
      std::filesystem::temp_directory_path() /
      ("kelto_" + _tag + "_" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(file);
  return file.string();
}

/// The rows of _query on the database file _file, each value as SQLite
/// renders it as text, NULL as an empty field.
inline std::vector<std::vector<std::string>> sqlite_rows(
    const std::string& _file, const std::string& _query) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : SQLiteTestDatabase(_file).query(_query)) {
    std::vector<std::string> fields;
    for (const auto& v : row) {
      fields.push_back(v.value_or(""));
    }
    rows.push_back(fields);
  }
  return rows;
}

/// In a fresh database file named by _tag: the source tables _tables (made
/// through the library), then the script _script run in the sqlite3 shell
/// with the extension; the rows of the first _n features of "FEATURES" in
/// its order. The file is removed.
inline std::vector<std::vector<std::string>> features_in_sqlite(
    const std::string& _tag, const std::string& _tables,
    const std::string& _script, const std::size_t _n) {
  const auto file = fresh_database_file(_tag);
  std::vector<std::vector<std::string>> rows;
  try {
    SQLiteTestDatabase(file).execute(_tables);
    run_in_sqlite_shell(file, _script);
    rows = sqlite_rows(file, features_query("\"", _n));
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << _script;
  }
  std::filesystem::remove(file);
  return rows;
}

/// The identifier quote of _server's dialect.
inline std::string quote(const servers::Server& _server) {
  return _server.name_ == "postgres" ? "\"" : "`";
}

/// Where a case ran: " on PostgreSQL" or " on MariaDB".
inline std::string on(const servers::Server& _server) {
  return _server.name_ == "postgres" ? " on PostgreSQL" : " on MariaDB";
}

/// The rows of a query's output on _server, split at its client's
/// separator.
inline std::vector<std::vector<std::string>> server_rows(
    const servers::Server& _server, const std::string& _output) {
  return servers::rows(_output, _server.name_ == "postgres" ? '|' : '\t');
}

/// On _server: the source tables _tables, then the script _script; the
/// rows of the first _n features of "FEATURES" in its order.
inline std::vector<std::vector<std::string>> features_on_server(
    const servers::Server& _server, const std::string& _tables,
    const std::string& _script, const std::size_t _n) {
  try {
    servers::run(_server, _tables);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return {};
  }
  try {
    servers::run(_server, _script);
    return server_rows(
        _server, servers::run(_server, features_query(quote(_server), _n)));
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << _script;
  }
  return {};
}

}  // namespace kelto::test::scripts

#endif  // TESTS_TRANSPILATION_SCRIPTHARNESS_HPP_
