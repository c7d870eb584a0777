// The scripts of real fitted pipelines (KiteSpan and Quillan on the
// generated star schema), exported through the engine's own to_sql, run in
// SQLite (in memory, with the extension), on the PostgreSQL and MariaDB
// servers of scripts/test-services/databases.sh (source its env.sh first)
// and in DuckDB (the "postgres" script, through node), each against one
// hand-written GROUP BY query of the same features over the source tables
// and against the engine's own transform.
//
// Usage: bench_transpilation_pipeline_script <folder> [population rows]
//            [peripheral rows] [threads]
// The folder receives the tables as CSV files and the scripts.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/dependency/DataFrameTracker.hpp"
#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/ToSQL.hpp"
#include "engine/pipelines/Transform.hpp"
#include "jsonutils/JSON.hpp"
#include "support/StarSnowflake.hpp"
#include "support/EngineFrame.hpp"
#include "support/Shell.hpp"
#include "support/Timing.hpp"

namespace {

using bench::engine_frame;
using bench::env;
using bench::seconds;
using bench::shell_quote;

using engine::containers::DataFrame;

/// The best of three runs (of KELTO_BENCH_RUNS runs where it is set: the
/// large sizes take long).
template <class F>
double best_of_three(F _f) {
  const char* runs = std::getenv("KELTO_BENCH_RUNS");
  const int n = runs ? std::max(1, std::atoi(runs)) : 3;
  double b = 1e300;
  for (int r = 0; r < n; ++r) {
    b = std::min(b, seconds(_f));
  }
  return b;
}

/// The medians of runs of _a and _b in turn (three each, KELTO_BENCH_RUNS
/// where it is set), so that both see the same load of a shared machine.
template <class A, class B>
std::pair<double, double> interleaved_medians(A _a, B _b) {
  const char* runs = std::getenv("KELTO_BENCH_RUNS");
  const int n = runs ? std::max(1, std::atoi(runs)) : 3;
  std::vector<double> a, b;
  for (int r = 0; r < n; ++r) {
    a.push_back(seconds(_a));
    b.push_back(seconds(_b));
  }
  const auto median = [](std::vector<double> _v) {
    std::sort(_v.begin(), _v.end());
    const auto m = _v.size() / 2;
    return _v.size() % 2 == 1 ? _v[m] : (_v[m - 1] + _v[m]) / 2.0;
  };
  return {median(a), median(b)};
}

/// 2020-01-01 00:00:00 in seconds since 1970: the model's day 0.
constexpr double kEpoch = 1577836800.0;

/// The model's days as whole seconds from kEpoch, so that every database
/// holds the time stamps exactly.
void to_seconds(bench::models::RawTable* _table) {
  for (auto& [name, v] : _table->time_stamps) {
    for (auto& d : v) {
      d = kEpoch + std::floor(d * 86400.0);
    }
  }
}

std::string time_text(const double _seconds) {
  const auto t = static_cast<std::time_t>(_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string number(const double _x) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.17g", _x);
  return buf;
}

/// The columns of a table in the order of its CSV file and CREATE TABLE.
std::vector<std::string> column_names(const bench::models::RawTable& _t) {
  std::vector<std::string> names;
  if (_t.name == "population") names.push_back("n");
  for (const auto& c : _t.join_keys) names.push_back(c.first);
  for (const auto& c : _t.time_stamps) names.push_back(c.first);
  for (const auto& c : _t.numericals) names.push_back(c.first);
  for (const auto& c : _t.categoricals) names.push_back(c.first);
  for (const auto& c : _t.targets) names.push_back(c.first);
  return names;
}

/// One row of the table as texts, in the order of column_names.
std::vector<std::string> row_texts(const bench::models::RawTable& _t,
                                   const size_t _i) {
  std::vector<std::string> out;
  if (_t.name == "population") out.push_back(std::to_string(_i + 1));
  for (const auto& c : _t.join_keys)
    out.push_back(std::to_string(c.second[_i]));
  for (const auto& c : _t.time_stamps) out.push_back(time_text(c.second[_i]));
  for (const auto& c : _t.numericals) out.push_back(number(c.second[_i]));
  for (const auto& c : _t.categoricals)
    out.push_back(std::to_string(c.second[_i]));
  for (const auto& c : _t.targets) out.push_back(number(c.second[_i]));
  return out;
}

void write_csv(const bench::models::RawTable& _t, const std::string& _file) {
  std::ofstream out(_file);
  const auto n = _t.nrows();
  for (size_t i = 0; i < n; ++i) {
    const auto row = row_texts(_t, i);
    for (size_t j = 0; j < row.size(); ++j) {
      out << (j == 0 ? "" : ",") << row[j];
    }
    out << '\n';
  }
}

/// The column types of a source table in one database.
struct Types {
  std::string key, time, number, text;
};

std::string create_table(const bench::models::RawTable& _t, const Types& _ty,
                         const char _q) {
  std::string sql = "CREATE TABLE " + std::string(1, _q) + _t.name + _q + " (";
  bool first = true;
  if (_t.name == "population") {
    sql += std::string(" ") + _q + "n" + _q + " " + _ty.key;
    first = false;
  }
  const auto add = [&](const auto& _cols, const std::string& _type) {
    for (const auto& c : _cols) {
      sql += std::string(first ? " " : ", ") + _q + c.first + _q + " " + _type;
      first = false;
    }
  };
  add(_t.join_keys, _ty.key);
  add(_t.time_stamps, _ty.time);
  add(_t.numericals, _ty.number);
  add(_t.categoricals, _ty.text);
  add(_t.targets, _ty.number);
  return sql + " );\n";
}

// ---- the pipelines ---------------------------------------------------------

/// The memory of the join in whole days (KELTO_BENCH_MEMORY_DAYS; 0, the
/// default, is all of the past).
int memory_days() {
  const char* days = std::getenv("KELTO_BENCH_MEMORY_DAYS");
  return days ? std::max(0, std::atoi(days)) : 0;
}

/// KELTO_BENCH_HORIZON_SECONDS: the join leaves out the rows of the last n
/// seconds before the population's time stamp (0, the default: none).
int horizon_seconds() {
  const char* h = std::getenv("KELTO_BENCH_HORIZON_SECONDS");
  return h ? std::max(0, std::atoi(h)) : 0;
}

std::string data_model() {
  return R"({"name_": "population", "join_keys_used_": ["jk"],
      "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
      "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [)" +
         std::to_string(horizon_seconds()) + R"(], "memory_": [)" +
         std::to_string(86400 * memory_days()) + R"(],
      "joined_tables_": [{"name_": "peripheral", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": []}]})";
}

/// The earliest source time stamp inside the memory of the population's
/// time stamp _t1, in the source type of the database _kind ("sqlite",
/// "postgres", "mysql"), so that the index over (key, time stamp) reads a
/// range.
/// The source time stamp _seconds before _t1, in the source type of the
/// database _kind.
std::string shifted_back(const std::string& _kind, const std::string& _t1,
                         const long _seconds) {
  const auto s = std::to_string(_seconds);
  if (_kind == "sqlite") {
    return "datetime( " + _t1 + ", '-" + s + " seconds' )";
  }
  if (_kind == "mysql") {
    return _t1 + " - INTERVAL " + s + " SECOND";
  }
  return _t1 + " - INTERVAL '" + s + " seconds'";
}

/// The memory is counted from the time stamp moved by the horizon.
std::string memory_bound(const std::string& _kind, const std::string& _t1) {
  return shifted_back(_kind, _t1, 86400L * memory_days() + horizon_seconds());
}

std::string pipeline_json(const std::string& _learner) {
  return R"({"type_": "Pipeline", "name_": "p", "include_categorical_": false,
    "data_model_": )" +
         data_model() +
         R"(, "peripheral_": [{"name_": "peripheral"}],
    "feature_learners_": [)" +
         _learner + R"(], "feature_selectors_": [], "predictors_": [],
    "share_selected_features_": 0, "tags_": []})";
}

/// Every candidate of these aggregations over x1 .. x5 is kept (COUNT once).
std::string kite_span(const int _threads) {
  return R"({"type_": "KiteSpan", "aggregation_": ["AVG", "COUNT", "MAX",
      "MIN", "SUM"], "loss_function_": "SquareLoss", "min_df_": 30,
      "n_most_frequent_": 0, "num_features_": 1000, "num_threads_": )" +
         std::to_string(_threads) + R"(, "silent_": true, "vocab_size_": 0})";
}

/// The six statistics of x1 .. x5, every candidate kept.
std::string statistics(const int _threads) {
  return R"({"type_": "KiteSpan", "aggregation_": ["COUNT ABOVE MEAN",
      "COUNT BELOW MEAN", "KURTOSIS", "SKEW", "STDDEV", "VAR"],
      "loss_function_": "SquareLoss", "min_df_": 30, "n_most_frequent_": 0,
      "num_features_": 1000, "num_threads_": )" +
         std::to_string(_threads) + R"(, "silent_": true, "vocab_size_": 0})";
}

std::string quillan(const int _threads) {
  return R"({"type_": "Quillan", "aggregation_": ["AVG", "COUNT", "MAX",
      "MIN", "SUM"], "allow_sets_": true, "delta_t_": 0.0, "grid_factor_": 1.0,
      "loss_function_": "SquareLoss", "max_length_": 2, "min_num_samples_": 200,
      "num_features_": 10, "num_subfeatures_": 0, "num_threads_": )" +
         std::to_string(_threads) + R"(, "regularization_": 0.0,
      "round_robin_": false, "sampling_factor_": 1.0, "seed_": 5543,
      "share_aggregations_": 1.0, "share_conditions_": 1.0, "shrinkage_": 0.3,
      "silent_": true, "min_df_": 30, "vocab_size_": 0})";
}

struct Fitted {
  std::string name_;
  engine::pipelines::Pipeline pipeline_;
  std::shared_ptr<const engine::pipelines::FittedPipeline> fitted_;
  size_t nfeatures_ = 0;
};

std::shared_ptr<std::map<std::string, DataFrame>> frames_of(
    const DataFrame& _population, const std::vector<DataFrame>& _peripheral) {
  auto frames = std::make_shared<std::map<std::string, DataFrame>>();
  (*frames)[_population.name()] = _population;
  for (const auto& df : _peripheral) {
    (*frames)[df.name()] = df;
  }
  return frames;
}

Fitted fit(const std::string& _name, const std::string& _json,
           const DataFrame& _population,
           const std::vector<DataFrame>& _peripheral,
           const fct::Ref<engine::containers::Encoding>& _cats) {
  const engine::pipelines::Pipeline pipeline(
      *jsonutils::JSON::parse_object(_json));
  const engine::pipelines::FitParams params{
      .categories_ = _cats,
      .data_frame_tracker_ = engine::dependency::DataFrameTracker(
          frames_of(_population, _peripheral)),
      .fe_tracker_ = fct::Ref<engine::pipelines::FeatureLearnerTracker>::make(),
      .build_dependencies_ = {},
      .logger_ = nullptr,
      .peripheral_dfs_ = _peripheral,
      .population_df_ = _population,
      .population_name_ = "population",
      .pred_tracker_ = fct::Ref<engine::pipelines::PredictorTracker>::make(),
      .preprocessor_tracker_ =
          fct::Ref<engine::pipelines::PreprocessorTracker>::make(),
      .validation_df_ = std::nullopt};
  const auto fitted = engine::pipelines::Fit::fit(pipeline, params).first;
  return Fitted{.name_ = _name,
                .pipeline_ = pipeline.with_fitted(
                    fitted, fct::Ref<const metrics::Scores>::make()),
                .fitted_ = fitted};
}

engine::pipelines::FloatFeatures transform(
    const Fitted& _f, const DataFrame& _population,
    const std::vector<DataFrame>& _peripheral,
    const fct::Ref<engine::containers::Encoding>& _cats) {
  return engine::pipelines::Transform::transform(
             engine::pipelines::TransformParams{
                 .categories_ = _cats,
                 .data_frame_tracker_ = engine::dependency::DataFrameTracker(
                     std::make_shared<std::map<std::string, DataFrame>>()),
                 .logger_ = nullptr,
                 .peripheral_dfs_ = _peripheral,
                 .population_df_ = _population},
             _f.pipeline_, *_f.fitted_)
      .numerical_;
}

/// With KELTO_BENCH_SQLITE_LOAD set (a path), the "sqlite3" script is
/// exported with its own .load line of that path, as for the sqlite3 shell
/// (run here without that line: the program loads the extension itself).
std::string to_sql(const Fitted& _f,
                   const fct::Ref<engine::containers::Encoding>& _cats,
                   const std::string& _dialect) {
  const char* load = std::getenv("KELTO_BENCH_SQLITE_LOAD");
  return engine::pipelines::ToSQL::to_sql(engine::pipelines::ToSQLParams{
      .categories_ = _cats->strings(),
      .fitted_ = *_f.fitted_,
      .subfeatures_ = true,
      .pipeline_ = _f.pipeline_,
      .size_threshold_ = std::nullopt,
      .targets_ = false,
      .transpilation_params_ = transpilation::TranspilationParams{
          .dialect_ = _dialect,
          .nchar_categorical_ = 32,
          .nchar_join_key_ = 32,
          .nchar_text_ = 256,
          .schema_ = "",
          .load_extension_ = _dialect == "sqlite3" && load ? std::string(load)
                                                           : std::string()}});
}

// ---- the hand-written query ------------------------------------------------

/// One feature of a script as one aggregate of the joined rows that meet
/// its condition: what a person would write in a single GROUP BY.
struct HandFeature {
  std::string aggregation_;
  std::string value_;
  std::string condition_;
};

/// The text between _open and _close after _from; empty when missing.
std::string between(const std::string& _s, const std::string& _open,
                    const std::string& _close, size_t* _from) {
  const auto b = _s.find(_open, *_from);
  if (b == std::string::npos) {
    return "";
  }
  const auto e = _s.find(_close, b + _open.size());
  if (e == std::string::npos) {
    return "";
  }
  *_from = e + _close.size();
  return _s.substr(b + _open.size(), e - b - _open.size());
}

/// The features of a script: for each "FEATURE_1_<k>" statement its
/// aggregate and the condition beyond the join and the time stamps. The
/// script's own names are kept (t1 the population, t2 the peripheral
/// table), so that the hand-written query is the script's features in one
/// join.
std::vector<HandFeature> parse_features(const std::string& _script,
                                        const char _q) {
  const std::string q(1, _q);
  const std::string time = "t2." + q + "ts" + q + " <= t1." + q + "ts" + q;
  std::vector<HandFeature> features;
  for (size_t k = 1;; ++k) {
    // The feature's aggregate is the line that names it in its own
    // statement or in one it shares with others (the server dialects'
    // outer SELECT, which reads t0, only passes it on).
    const auto name = q + "feature_1_" + std::to_string(k) + q + ",\n";
    size_t end = 0;
    std::string expr;
    for (end = _script.find(" AS " + name); end != std::string::npos;
         end = _script.find(" AS " + name, end + 1)) {
      const auto line = _script.rfind('\n', end) + 1;
      expr = _script.substr(line, end - line);
      expr.erase(0, expr.find_first_not_of(' '));
      if (expr.rfind("SELECT ", 0) == 0) {
        expr.erase(0, 7);
      }
      if (expr.find("t0.") == std::string::npos) {
        break;
      }
    }
    if (end == std::string::npos) {
      break;
    }
    HandFeature f;
    const auto open = expr.find("( ");
    f.aggregation_ = expr;
    size_t from = end;
    auto where = between(_script, "WHERE ", "GROUP BY", &from);
    const auto t = where.find(time);
    // With a horizon the script compares the peripheral time stamp moved
    // by it, and bounds the memory by the one moved by horizon and memory:
    // the hand-written query writes both in its join.
    const std::regex moved("t2\\." + q + "ts, '[^']*'" + q + " <= t1\\." + q +
                           "ts" + q);
    const std::regex moved_bound("\nAND \\( t2\\." + q + "ts, '[^']*'" + q +
                                 " > t1\\." + q + "ts" + q + " OR [^\n]*");
    if (t != std::string::npos) {
      where.replace(t, time.size(), "1 = 1");
    } else if (std::regex_search(where, moved)) {
      where = std::regex_replace(where, moved_bound, "");
      where = std::regex_replace(where, moved, "1 = 1");
    } else {
      throw std::runtime_error("No time condition in feature " +
                               std::to_string(k));
    }
    // The memory's lower bound of the same time stamp: the hand-written
    // query writes it in its join.
    const auto bound = where.find("\nAND t2." + q + "ts" + q + " > t1." + q +
                                  "ts" + q + " - ");
    if (bound != std::string::npos) {
      const auto line_end = where.find('\n', bound + 1);
      where.erase(bound, line_end == std::string::npos ? std::string::npos
                                                       : line_end - bound);
    }
    for (const auto* trivial : {"( 1 = 1\n) ", "1 = 1\n", "1 = 1"}) {
      if (where == trivial) {
        where.clear();
      }
    }
    f.condition_ = where;
    (void)open;
    features.push_back(f);
  }
  return features;
}

/// _s with every _from replaced by _to.
std::string replace_all(std::string _s, const std::string& _from,
                        const std::string& _to) {
  for (size_t p = _s.find(_from); p != std::string::npos;
       p = _s.find(_from, p + _to.size())) {
    _s.replace(p, _from.size(), _to);
  }
  return _s;
}

/// One query over the source tables that computes every feature: one join
/// on the key and the time stamps, one GROUP BY, each feature's condition
/// inside its aggregate. _epoch turns a source time stamp into seconds.
std::string hand_query(
    const std::vector<HandFeature>& _features, const char _q,
    const std::function<std::string(const std::string&)>& _epoch,
    const std::string& _kind) {
  const std::string q(1, _q);
  const auto col = [&](const std::string& _t, const std::string& _c) {
    return _t + "." + q + _c + q;
  };
  const auto seconds = [&](std::string _e) {
    for (const std::string t : {"t1", "t2"}) {
      _e = replace_all(_e, col(t, "ts"), _epoch(col(t, "ts")));
    }
    // The time stamp moved by the horizon (and the memory), a column of
    // the script's staging: its seconds plus the shift.
    const std::regex moved("t2\\." + q + "ts, '([-+]?[0-9.e+-]+) " +
                           "(seconds|minutes|hours|days)'" + q);
    std::smatch m;
    while (std::regex_search(_e, m, moved)) {
      const std::map<std::string, double> unit = {{"seconds", 1.0},
                                                  {"minutes", 60.0},
                                                  {"hours", 3600.0},
                                                  {"days", 86400.0}};
      const auto shift = std::stod(m[1].str()) * unit.at(m[2].str());
      _e = m.prefix().str() + "( " + _epoch(col("t2", "ts")) + " + " +
           number(shift) + " )" + m.suffix().str();
    }
    return _e;
  };
  std::string sql = "DROP TABLE IF EXISTS " + q + "HAND" + q +
                    ";\nCREATE TABLE " + q + "HAND" + q + " AS\nSELECT " +
                    col("t1", "n");
  for (size_t k = 0; k < _features.size(); ++k) {
    auto agg = seconds(_features[k].aggregation_);
    if (!_features[k].condition_.empty()) {
      const auto cond = "( " + seconds(_features[k].condition_) + " )";
      if (agg.rfind("COUNT( * )", 0) == 0) {
        agg = "COUNT( CASE WHEN " + cond + " THEN 1 END )";
      } else {
        const auto p = agg.find("CASE WHEN ");
        if (p == std::string::npos) {
          throw std::runtime_error("Cannot put the condition into " + agg);
        }
        agg.insert(p + 10, cond + " AND ");
      }
    }
    sql += ",\n       " + agg + " AS " + q + "f" + std::to_string(k + 1) + q;
  }
  sql += "\nFROM " + q + "population" + q + " t1\nINNER JOIN " + q +
         "peripheral" + q + " t2\nON " + col("t1", "jk") + " = " +
         col("t2", "jk") + " AND " + col("t2", "ts") + " <= " +
         (horizon_seconds() > 0
              ? shifted_back(_kind, col("t1", "ts"), horizon_seconds())
              : col("t1", "ts")) +
         (memory_days() > 0 ? " AND " + col("t2", "ts") + " > " +
                                  memory_bound(_kind, col("t1", "ts"))
                            : std::string()) +
         "\nGROUP BY " + col("t1", "n") + ";\n";
  return sql;
}

// ---- the databases ---------------------------------------------------------

struct Timing {
  std::string database_;
  std::string pipeline_;
  double script_ = 0.0;
  double hand_ = 0.0;
};

std::string read_file(const std::string& _file) {
  std::ifstream in(_file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Runs a shell command; returns its output, throws when it fails.
std::string shell(const std::string& _cmd) {
  FILE* pipe = popen((_cmd + " 2>&1").c_str(), "r");
  if (!pipe) {
    throw std::runtime_error("Could not start: " + _cmd);
  }
  std::string output;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    output.append(buf.data(), n);
  }
  if (pclose(pipe) != 0) {
    throw std::runtime_error("Failed: " + _cmd + "\n" + output.substr(0, 4000));
  }
  return output;
}

void sqlite_exec(sqlite3* _db, const std::string& _sql) {
  char* err = nullptr;
  if (sqlite3_exec(_db, _sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("SQLite: " + msg);
  }
}

void sqlite_load(sqlite3* _db, const bench::models::RawTable& _t) {
  sqlite_exec(_db, create_table(_t, {"INTEGER", "TEXT", "REAL", "TEXT"}, '"'));
  const auto names = column_names(_t);
  std::string sql = "INSERT INTO \"" + _t.name + "\" VALUES (";
  for (size_t j = 0; j < names.size(); ++j) {
    sql += j == 0 ? "?" : ", ?";
  }
  sql += ")";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr);
  sqlite_exec(_db, "BEGIN");
  for (size_t i = 0; i < _t.nrows(); ++i) {
    const auto row = row_texts(_t, i);
    for (size_t j = 0; j < row.size(); ++j) {
      sqlite3_bind_text(stmt, static_cast<int>(j + 1), row[j].c_str(), -1,
                        SQLITE_TRANSIENT);
    }
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite_exec(_db, "COMMIT");
  sqlite3_finalize(stmt);
}

/// The largest relative difference between the script's FEATURES and the
/// hand-written query (a group without rows is 0 in FEATURES).
double sqlite_difference(sqlite3* _db, const size_t _n) {
  std::string sql = "SELECT MAX( d ) FROM ( SELECT MAX( 0";
  for (size_t k = 1; k <= _n; ++k) {
    const auto f = "f.\"feature_1_" + std::to_string(k) + "\"";
    const auto h = "COALESCE( h.\"f" + std::to_string(k) + "\", 0 )";
    sql += ", ABS( " + f + " - " + h + " ) / MAX( 1, ABS( " + h + " ) )";
  }
  sql +=
      " ) AS d FROM \"FEATURES\" f INNER JOIN \"population\" p ON f.rowid = "
      "p.rowid LEFT JOIN \"HAND\" h ON h.\"n\" = p.\"n\" )";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(_db));
  }
  double worst = -1.0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    worst = std::max(worst, sqlite3_column_double(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return worst;
}

std::vector<Timing> run_sqlite(const std::string& _dir,
                               const bench::models::DataModel& _model,
                               const std::vector<std::string>& _pipelines,
                               const std::string& _extension) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_enable_load_extension(db, 1);
  char* err = nullptr;
  if (sqlite3_load_extension(db, _extension.c_str(), nullptr, &err) !=
      SQLITE_OK) {
    throw std::runtime_error(std::string("Could not load the extension: ") +
                             (err ? err : "?"));
  }
  for (const auto& t : _model.tables) {
    sqlite_load(db, t);
  }
  // Numbers in the source tables are texts bound as such: the staging
  // casts them, as it would any source.
  sqlite_exec(db,
              "CREATE INDEX \"peripheral_jk_ts\" ON \"peripheral\" (\"jk\", "
              "\"ts\");\nCREATE INDEX \"population_jk\" ON \"population\" "
              "(\"jk\");\nANALYZE;");
  std::vector<Timing> out;
  for (const auto& p : _pipelines) {
    auto script = read_file(_dir + "/" + p + ".sqlite3.sql");
    // A .load line is the shell's; the extension is loaded already.
    if (const auto load = script.find("\n.load "); load != std::string::npos) {
      script.erase(load + 1, script.find('\n', load + 1) - load);
    }
    const auto hand = hand_query(
        parse_features(script, '"'), '"',
        [](const std::string& _c) {
          return "CAST( unixepoch( " + _c + " ) AS REAL )";
        },
        "sqlite");
    std::ofstream(_dir + "/" + p + ".sqlite3.hand.sql") << hand;
    Timing t{"SQLite", p};
    std::tie(t.script_, t.hand_) = interleaved_medians(
        [&] { sqlite_exec(db, script); }, [&] { sqlite_exec(db, hand); });
    out.push_back(t);
    std::cout << "  SQLite " << p << ": script " << t.script_ << " s, hand "
              << t.hand_ << " s; largest relative difference "
              << sqlite_difference(db, parse_features(script, '"').size())
              << std::endl;
  }
  sqlite3_close(db);
  return out;
}

struct Server {
  std::string name_;
  std::string dialect_;
  std::string command_;
  char q_;
  Types types_;
  std::function<std::string(const std::string&)> epoch_;
  std::function<std::string(const std::string&, const std::string&)> load_;
  std::string prefix_;
};

double run_server_file(const Server& _s, const std::string& _file) {
  return seconds([&] { shell(_s.command_ + " < " + shell_quote(_file)); });
}

std::vector<Timing> run_server(const Server& _s, const std::string& _dir,
                               const bench::models::DataModel& _model,
                               const std::vector<std::string>& _pipelines) {
  std::string load = _s.prefix_;
  for (const auto& t : _model.tables) {
    load += "DROP TABLE IF EXISTS " + std::string(1, _s.q_) + t.name + _s.q_ +
            ";\n";
    load += create_table(t, _s.types_, _s.q_);
    load += _s.load_(t.name, _dir + "/" + t.name + ".csv");
  }
  load += "CREATE INDEX peripheral_jk_ts ON peripheral ( jk, ts );\n";
  load += "CREATE INDEX population_jk ON population ( jk );\n";
  load += _s.name_ == "PostgreSQL" ? "ANALYZE;\n"
                                   : "ANALYZE TABLE population, peripheral;\n";
  std::ofstream(_dir + "/load." + _s.dialect_ + ".sql") << load;
  const double load_s =
      run_server_file(_s, _dir + "/load." + _s.dialect_ + ".sql");
  std::cout << "  " << _s.name_ << ": tables loaded in " << load_s << " s"
            << std::endl;
  std::vector<Timing> out;
  for (const auto& p : _pipelines) {
    const auto file = _dir + "/" + p + "." + _s.dialect_ + ".sql";
    const auto script = read_file(file);
    const auto run_file = _dir + "/" + p + "." + _s.dialect_ + ".run.sql";
    std::ofstream(run_file) << _s.prefix_ << script;
    const auto hand_file = _dir + "/" + p + "." + _s.dialect_ + ".hand.sql";
    std::ofstream(hand_file) << _s.prefix_
                             << hand_query(parse_features(script, _s.q_), _s.q_,
                                           _s.epoch_, _s.dialect_);
    Timing t{_s.name_, p};
    std::tie(t.script_, t.hand_) =
        interleaved_medians([&] { run_server_file(_s, run_file); },
                            [&] { run_server_file(_s, hand_file); });
    out.push_back(t);
    std::cout << "  " << _s.name_ << " " << p << ": script " << t.script_
              << " s, hand " << t.hand_ << " s" << std::endl;
  }
  return out;
}

/// The "postgres" script in DuckDB through node (bench/transpilation/
/// duck_bench.mjs prints the best of three of script and hand query).
std::vector<Timing> run_duckdb(const std::string& _dir,
                               const std::vector<std::string>& _pipelines,
                               const int _threads) {
  const std::string runner =
      std::string(KELTO_SOURCE_DIR) + "/bench/transpilation/duck_bench.mjs";
  std::vector<Timing> out;
  for (const auto& p : _pipelines) {
    const auto script = read_file(_dir + "/" + p + ".postgres.sql");
    const auto hand_file = _dir + "/" + p + ".duckdb.hand.sql";
    std::ofstream(hand_file) << hand_query(
        parse_features(script, '"'), '"',
        [](const std::string& _c) {
          return "CAST( epoch( " + _c + " ) AS DOUBLE )";
        },
        "postgres");
    const auto output =
        shell("node " + shell_quote(runner) + " " + shell_quote(_dir) + " " +
              shell_quote(_dir + "/" + p + ".postgres.sql") + " " +
              shell_quote(hand_file) + " " + std::to_string(_threads));
    Timing t{"DuckDB", p};
    std::istringstream in(output);
    in >> t.script_ >> t.hand_;
    out.push_back(t);
    std::cout << "  DuckDB " << p << ": script " << t.script_ << " s, hand "
              << t.hand_ << " s" << std::endl;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: bench_transpilation_pipeline_script <folder> "
                 "[population rows] [peripheral rows] [threads]\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  bench::models::StarArgs args;
  args.npop = argc > 2 ? std::stoul(argv[2]) : 20000;
  args.nper = argc > 3 ? std::stoul(argv[3]) : 3000000;
  if (!env("KELTO_BENCH_KEYS").empty()) {
    args.nkeys = std::stoi(env("KELTO_BENCH_KEYS"));
  }
  const int threads = argc > 4 ? std::stoi(argv[4]) : 16;

  auto model = bench::models::star_model(args);
  for (auto& t : model.tables) {
    to_seconds(&t);
  }
  const auto cats = fct::Ref<engine::containers::Encoding>::make();
  const auto population = engine_frame(model.tables[0], cats);
  const std::vector<DataFrame> peripheral = {
      engine_frame(model.tables[1], cats)};
  std::cout << "star schema: " << model.tables[0].nrows() << " population x "
            << model.tables[1].nrows() << " peripheral rows, " << threads
            << " threads" << std::endl;

  // Quillan's fit searches conditions over every row; it learns on the
  // first 100,000 peripheral rows, and every run uses all of them.
  bench::models::RawTable sample = model.tables[1];
  const size_t nsample = std::min<size_t>(sample.nrows(), 100000);
  for (auto* cols : {&sample.time_stamps, &sample.numericals}) {
    for (auto& c : *cols) c.second.resize(nsample);
  }
  for (auto* cols : {&sample.join_keys, &sample.categoricals}) {
    for (auto& c : *cols) c.second.resize(nsample);
  }
  const std::vector<DataFrame> sampled = {engine_frame(sample, cats)};

  // KELTO_BENCH_PIPELINES picks the pipelines by name (KiteSpan and
  // Quillan by default). The statistics run in SQLite alone: the server
  // scripts compute them by windows or over staged statistics, which the
  // hand-written query, built from the script's own aggregates, cannot
  // copy (server_script times them on the servers).
  const auto chosen = env("KELTO_BENCH_PIPELINES").empty()
                          ? std::string("KiteSpan,Quillan")
                          : env("KELTO_BENCH_PIPELINES");
  std::vector<std::string> names;
  std::vector<std::string> server_names;
  std::map<std::string, double> engine_s;
  for (const auto& [name, json] :
       std::vector<std::pair<std::string, std::string>>{
           {"KiteSpan", kite_span(threads)},
           {"Quillan", quillan(threads)},
           {"Statistics", statistics(threads)}}) {
    if (("," + chosen + ",").find("," + name + ",") == std::string::npos) {
      continue;
    }
    std::optional<Fitted> fitted;
    const double fit_s = seconds([&] {
      fitted = fit(name, pipeline_json(json), population,
                   name == "Quillan" ? sampled : peripheral, cats);
    });
    auto& f = *fitted;
    engine::pipelines::FloatFeatures features;
    const double transform_s = best_of_three(
        [&] { features = transform(f, population, peripheral, cats); });
    f.nfeatures_ = features.size();
    engine_s[name] = transform_s;
    std::cout << name << ": fit " << fit_s << " s; " << f.nfeatures_
              << " features; the engine's transform " << transform_s
              << " s (best of three)" << std::endl;
    for (const std::string dialect : {"sqlite3", "postgres", "mysql"}) {
      std::ofstream(dir + "/" + name + "." + dialect + ".sql")
          << to_sql(f, cats, dialect);
    }
    names.push_back(name);
    if (name != "Statistics") {
      server_names.push_back(name);
    }
  }
  for (const auto& t : model.tables) {
    write_csv(t, dir + "/" + t.name + ".csv");
  }

  std::vector<Timing> timings;
  const auto add = [&](const std::vector<Timing>& _t) {
    timings.insert(timings.end(), _t.begin(), _t.end());
  };
  const auto only = env("KELTO_BENCH_DATABASES");
  const auto wanted = [&](const std::string& _db) {
    return only.empty() || only.find(_db) != std::string::npos;
  };
  const auto bin = std::filesystem::absolute(argv[0]).parent_path();
  if (wanted("sqlite")) {
    add(run_sqlite(dir, model, names,
                   (bin.parent_path() / "lib" / "kelto_sqlite").string()));
  }
  if (wanted("postgres") && !env("KELTO_TEST_PG_PORT").empty()) {
    setenv("PGPASSWORD", env("KELTO_TEST_PG_PASSWORD").c_str(), 1);
    const auto psql = env("KELTO_TEST_PSQL").empty() ? std::string("psql")
                                                     : env("KELTO_TEST_PSQL");
    add(run_server(
        Server{.name_ = "PostgreSQL",
               .dialect_ = "postgres",
               .command_ = shell_quote(psql) +
                           " -X -q -A -t -v ON_ERROR_STOP=1 -h " +
                           shell_quote(env("KELTO_TEST_PG_HOST")) + " -p " +
                           shell_quote(env("KELTO_TEST_PG_PORT")) + " -U " +
                           shell_quote(env("KELTO_TEST_PG_USER")) + " -d " +
                           shell_quote(env("KELTO_TEST_PG_DBNAME")),
               .q_ = '"',
               .types_ = {"INTEGER", "TIMESTAMP", "DOUBLE PRECISION", "TEXT"},
               .epoch_ =
                   [](const std::string& _c) {
                     return "CAST( EXTRACT( EPOCH FROM " + _c +
                            " ) AS DOUBLE PRECISION )";
                   },
               .load_ =
                   [](const std::string& _t, const std::string& _f) {
                     return "\\copy \"" + _t + "\" FROM " + shell_quote(_f) +
                            " WITH ( FORMAT csv )\n";
                   },
               .prefix_ = "SET client_min_messages TO WARNING;\n"},
        dir, model, server_names));
  }
  if (wanted("mariadb") && !env("KELTO_TEST_MARIADB_PORT").empty()) {
    setenv("MYSQL_PWD", env("KELTO_TEST_MARIADB_PASSWORD").c_str(), 1);
    add(run_server(
        Server{
            .name_ = "MariaDB",
            .dialect_ = "mysql",
            .command_ = "mariadb --batch --skip-column-names --local-infile=1 "
                        "--protocol=TCP -h " +
                        shell_quote(env("KELTO_TEST_MARIADB_HOST")) + " -P " +
                        shell_quote(env("KELTO_TEST_MARIADB_PORT")) + " -u " +
                        shell_quote(env("KELTO_TEST_MARIADB_USER")) + " " +
                        shell_quote(env("KELTO_TEST_MARIADB_DBNAME")),
            .q_ = '`',
            .types_ = {"INTEGER", "DATETIME", "DOUBLE",
                       "VARCHAR(32) CHARACTER SET utf8mb4 COLLATE "
                       "utf8mb4_bin"},
            .epoch_ =
                [](const std::string& _c) {
                  return "CAST( TIMESTAMPDIFF( SECOND, '1970-01-01 "
                         "00:00:00', " +
                         _c + " ) AS DOUBLE )";
                },
            .load_ =
                [](const std::string& _t, const std::string& _f) {
                  return "LOAD DATA LOCAL INFILE " + shell_quote(_f) +
                         " INTO TABLE `" + _t + "` FIELDS TERMINATED BY ',';\n";
                },
            .prefix_ = ""},
        dir, model, server_names));
  }
  if (wanted("duckdb") && std::system("command -v node >/dev/null 2>&1") == 0) {
    add(run_duckdb(dir, server_names, threads));
  }

  std::cout
      << "\n| database | pipeline | exported script | hand-written query "
         "| ratio (goal <= 2) | engine's transform |\n|---|---|---|---|---"
         "|---|\n";
  bool ok = true;
  for (const auto& t : timings) {
    std::cout << "| " << t.database_ << " | " << t.pipeline_ << " | "
              << t.script_ << " s | " << t.hand_ << " s | "
              << t.script_ / t.hand_ << " | " << engine_s[t.pipeline_]
              << " s |\n";
    ok = ok && t.script_ <= 2.0 * t.hand_;
  }
  return ok ? 0 : 1;
}
