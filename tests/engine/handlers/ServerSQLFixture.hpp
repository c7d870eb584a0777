/*
 * Checks that the SQL generated for a fitted pipeline gives, on a real database, the numbers the
 * engine computes itself. A test calls start first, which picks the server and creates the engine
 * process. check or check_random then puts the same rows into the engine and into SQL text, fits a
 * pipeline and transforms. compare fetches the script, sends tables, script and a final SELECT to
 * the server as one input, and matches the result cell by cell. The dialect stored by start steers
 * quoting, column types, output parsing and tolerance, so it has to be set before the other
 * methods run.
 */
#ifndef TESTS_ENGINE_HANDLERS_SERVERSQLFIXTURE_HPP_
#define TESTS_ENGINE_HANDLERS_SERVERSQLFIXTURE_HPP_

// The fixture of the cases that run a pipeline's "Pipeline.to_sql" script on
// the PostgreSQL and MariaDB servers that scripts/test-services/databases.sh
// starts and compare what it gives with "Pipeline.transform": an engine and
// one server, the tables of both, random tables of every column kind.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/handlers/ArrowSupport.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/TextChecks.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ServerClients.hpp"

namespace kelto::test::serversql {

using namespace kelto::test;
using namespace kelto::test::servers;  // NOLINT
using kelto::test::arrow::names;
using kelto::test::arrow::Roles;
using kelto::test::arrow::set_roles;
using transpilation::SQLGenerator;

/// Every aggregation that has an exact SQL form on both servers.
inline const char* const AGGREGATIONS =
    R"(["AVG", "AVG TIME BETWEEN", "COUNT", "COUNT ABOVE MEAN",
        "COUNT BELOW MEAN", "COUNT DISTINCT", "COUNT DISTINCT OVER COUNT",
        "COUNT MINUS COUNT DISTINCT", "EWMA_1S", "EWMA_1M", "EWMA_1H",
        "FIRST", "KURTOSIS", "LAST", "MAX", "MEDIAN", "MIN", "MODE",
        "NUM MAX", "NUM MIN", "Q5", "Q25", "Q75", "Q95", "SKEW", "STDDEV",
        "SUM", "TIME SINCE FIRST MAXIMUM", "TIME SINCE FIRST MINIMUM",
        "TIME SINCE LAST MAXIMUM", "TIME SINCE LAST MINIMUM", "TREND",
        "VAR", "VARIATION COEFFICIENT"])";

// Population ids 1 and 2 at 00:01:40; peripheral rows of id 1 at 00:00:10,
// 00:00:40, 00:01:10 and 00:01:30 with x 3, 1, 3 and NULL.
inline const std::vector<std::string> POP_IDS = {"1", "2"};
// Both population rows are later than every peripheral row, so no row of id 1 is cut off by time.
// Id 2 has no peripheral rows at all, which covers aggregations over an empty set.
inline const std::vector<std::string> POP_TS = {"2024-03-05 00:01:40",
                                                "2024-03-05 00:01:40"};
inline const std::vector<std::string> PER_TS = {
    "2024-03-05 00:00:10", "2024-03-05 00:00:40", "2024-03-05 00:01:10",
    "2024-03-05 00:01:30"};
// The maximum 3 occurs twice, at 00:00:10 and 00:01:10, that is 90 s and 30 s before the
// population's 00:01:40, so the aggregations on the first and the last maximum can't be mixed up
// unnoticed. The newest row holds the NULL. The entries run parallel to PER_TS and both lists must
// keep the same length.
inline const std::vector<const char*> PER_X = {"3", "1", "3", nullptr};

/// The text inside a JSON string.
inline std::string json_text(const std::string& _text) {
  // Only the quote and the backslash are escaped: a"b becomes a\"b. Control characters pass
  // through as they are, so a name with a line break would not give valid JSON.
  std::string out;
  for (const char c : _text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

/// A column of a random table: its values as text (nullopt for NULL).
struct RandomColumn {
  std::string name_;
  // The kind decides the SQL column type in load_random, and whether a value is written bare
  // (number) or as a quoted literal (text and time_stamp).
  enum class Kind { text, time_stamp, number } kind_;
  std::vector<std::optional<std::string>> values_;
};

/// The composite join key of the columns k1 and k2, which the pipeline
/// makes.
inline const char* const COMPOSITE =
    "$KELTO_MULTIPLE_JOIN_KEYS_BEGINk1$KELTO_JOIN_KEY_SEPk2$KELTO_MULTIPLE_"
    "JOIN_KEYS_END";

/// Random tables: a population and a peripheral table joined on the
/// composite key (k1, k2), with NULLs among the numbers, categories and
/// texts, categories rare and frequent (for the trimming), texts of words
/// that the word splitter cuts at tabs, semicolons and brackets.
struct RandomTables {
  RandomTables() {
    // The fixed seed gives the same tables at each construction within one build. Every value
    // comes from this one generator, so adding, removing or reordering a draw changes all the data
    // drawn after it. The result of std::shuffle is left to the standard library, so another
    // library may give other tables.
    std::mt19937 rng(17);
    const auto pick = [&rng](const std::vector<const char*>& _options) {
      return std::string(_options[rng() % _options.size()]);
    };
    // Turns seconds since midnight into a time of 2024-03-05: 5025 gives 01:23:45 (5025 / 3600 =
    // 1, 83 % 60 = 23, 5025 % 60 = 45). The text has to fit the time format that load passes to
    // the engine.
    const auto stamp = [](const unsigned _seconds) {
      char buf[32];
      std::snprintf(buf, sizeof(buf), "2024-03-05 %02u:%02u:%02u",
                    _seconds / 3600, _seconds / 60 % 60, _seconds % 60);
      return std::string(buf);
    };
    RandomColumn k1{"k1", RandomColumn::Kind::text, {}};
    RandomColumn k2{"k2", RandomColumn::Kind::text, {}};
    RandomColumn ts{"ts", RandomColumn::Kind::time_stamp, {}};
    RandomColumn y{"y", RandomColumn::Kind::number, {}};
    RandomColumn note{"note", RandomColumn::Kind::text, {}};
    for (int i = 0; i < 40; ++i) {
      k1.values_.emplace_back(pick({"a", "b", "c"}));
      k2.values_.emplace_back(pick({"1", "2", "3"}));
      // The range is 1800 to 7199 s, 00:30:00 to 01:59:59. Peripheral stamps start at 00:00:00, so
      // each population row has at least half an hour in which earlier peripheral rows can lie.
      ts.values_.emplace_back(stamp(1800 + rng() % 5400));
      y.values_.emplace_back(std::to_string(rng() % 11));
      // The texts mix separators, brackets, quotes and upper case, and include an empty one, which
      // load_random hands to the engine as a missing value.
      note.values_.emplace_back(
          pick({"Tab\there;semi[x]", "Hello, World", "hello again", "",
                "World; [x] (y) {z}", "It's \"the_end\"!"}));
    }
    population_ = {k1, k2, ts, y, note};

    RandomColumn pk1{"k1", RandomColumn::Kind::text, {}};
    RandomColumn pk2{"k2", RandomColumn::Kind::text, {}};
    RandomColumn pts{"ts", RandomColumn::Kind::time_stamp, {}};
    RandomColumn x{"x", RandomColumn::Kind::number, {}};
    RandomColumn cat{"cat", RandomColumn::Kind::text, {}};
    RandomColumn txt{"txt", RandomColumn::Kind::text, {}};
    // Distinct time stamps: FIRST and LAST are defined only where the time
    // stamps of a group differ.
    std::vector<unsigned> stamps(7200);
    // One entry for each second from 00:00:00 to 01:59:59. After the shuffle the first 240 entries
    // serve as the peripheral stamps, so the row count below must not exceed 7200.
    for (unsigned i = 0; i < stamps.size(); ++i) {
      stamps[i] = i;
    }
    std::shuffle(stamps.begin(), stamps.end(), rng);
    for (int i = 0; i < 240; ++i) {
      // The key value d doesn't occur in the population, so those peripheral rows match nothing.
      // The 4 x 3 key pairs get about 20 rows each.
      pk1.values_.emplace_back(pick({"a", "b", "c", "d"}));
      pk2.values_.emplace_back(pick({"1", "2", "3"}));
      pts.values_.emplace_back(stamp(stamps[i]));
      // The empty string stands for NULL here and for cat below, about one x in eight. The numbers
      // stay text so that the server gets exactly the digits that std::stod parses for the engine.
      const auto v = pick({"1", "2.5", "-3", "7", "", "4", "10", "0.125"});
      x.values_.push_back(v.empty() ? std::nullopt : std::optional(v));
      // Of 240 rows about 72 are red, 48 blue and 24 each of green, it's, rare1, rare2 and NULL.
      // More distinct values are expected than the max_num_categories_ of 3 in random_pipeline.
      // The apostrophe in it's exercises the quoting of literals.
      const auto c = pick({"red", "red", "red", "blue", "blue", "green", "it's",
                           "rare1", "rare2", ""});
      cat.values_.push_back(c.empty() ? std::nullopt : std::optional(c));
      std::string text;
      // Zero to four words. Some words contain separators themselves, so one pick can hold several
      // words for a splitter.
      const auto nwords = rng() % 5;
      for (unsigned w = 0; w < nwords; ++w) {
        text += (w == 0 ? "" : pick({" ", ", ", "\t", ";"})) +
                pick({"Apple", "banana", "cherry;pie", "date[x]",
                      "Elder\tberry", "fig's", "GRAPE", "ho_ney", "apple!",
                      "Tab\there;semi[x]", "Hello, World"});
      }
      // A row without words becomes NULL or an empty text with equal chance. The second draw
      // happens only when nwords is 0, because && stops early.
      txt.values_.push_back(
          nwords == 0 && rng() % 2 == 0 ? std::nullopt : std::optional(text));
    }
    peripheral_ = {pk1, pk2, pts, x, cat, txt};
  }

  std::vector<RandomColumn> population_;
  std::vector<RandomColumn> peripheral_;
};

/// A pipeline over RandomTables: trimming and mapping of the categories and
/// texts (or the texts split into tables of words), KiteSpan with time
/// shifts over the composite key with a horizon and a memory.
inline std::string random_pipeline(const std::string& _name,
                                   const std::string& _population,
                                   const std::string& _peripheral,
                                   const bool _split_texts) {
  // The names go into the JSON as they are, so the caller has to pass them through json_text
  // first, as check_random does. COMPOSITE names the key on both sides of the join.
  return R"({"type_": "Pipeline", "name_": ")" + _name +
         R"(", "include_categorical_": false,
      "data_model_": {"name_": ")" +
         _population + R"(", "join_keys_used_": [")" + COMPOSITE +
         R"("], "other_join_keys_used_": [")" + COMPOSITE +
         R"("], "time_stamps_used_": ["ts"],
        "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
        "allow_lagged_targets_": [false], "horizon_": [30.0],
        "memory_": [1800.0],
        "joined_tables_": [{"name_": ")" +
         _peripheral + R"(", "joined_tables_": [],
          "join_keys_used_": [], "other_join_keys_used_": [],
          "time_stamps_used_": [], "other_time_stamps_used_": [],
          "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
          "horizon_": [], "memory_": []}]},
      "peripheral_": [{"name_": ")" +
         _peripheral + R"("}],
      "preprocessors_": [)" +
         (_split_texts ? R"({"type_": "TextFieldSplitter"},)" : "") + R"(
        {"type_": "CategoryTrimmer", "min_freq_": 10,
         "max_num_categories_": 3},
        {"type_": "Mapping", "aggregation_": ["AVG", "COUNT"], "min_freq_": 0,
         "multithreading_": false}],
      "feature_learners_": [{"type_": "KiteSpan", "aggregation_": ["AVG",
        "COUNT", "COUNT DISTINCT", "EWMA_1H", "FIRST", "LAST", "MAX",
        "MEDIAN", "MODE", "SUM", "TIME SINCE LAST MAXIMUM", "TREND", "VAR"],
        "delta_t_": 900.0, "max_lag_": 2, "loss_function_": "SquareLoss",
        "min_df_": 1, "n_most_frequent_": 0, "num_features_": 100000,
        "num_threads_": 1, "silent_": true, "vocab_size_": 20}],
      "feature_selectors_": [], "predictors_": [{"type_": "LinearRegression",
        "learning_rate_": 0.9, "reg_lambda_": 0.0}],
      "share_selected_features_": 0.0, "tags_": []})";
}

/// An engine and one of the servers, the tables of both and the comparison
/// of the server's run of a script with the engine's transform.
class ServerSQLTest : public ::testing::Test {
 protected:
  /// Starts the engine when the server of _dialect runs (else skips).
  void start(const std::string& _dialect) {
    // Set before the server is looked up, because pg() reads it. The same string is later sent to
    // the engine as the dialect of the script.
    dialect_ = _dialect;
    server_ = pg() ? postgres() : mariadb();
    if (!server_) {
      // GTEST_SKIP returns from start only. A test body that calls start must check IsSkipped()
      // before it goes on, since engine_ is still empty at that point.
      GTEST_SKIP() << kNoServer;
    }
    engine_.emplace();
  }

  // Any dialect other than "postgres" is handled as MariaDB, and so is the empty string before
  // start has run.
  bool pg() const { return dialect_ == "postgres"; }

  /// A quoted identifier of the server's SQL.
  std::string q(const std::string& _name) const {
    // The quote character is doubled inside the name: a"b becomes "a""b" on PostgreSQL, while on
    // MariaDB it is just `a"b`, and there a backtick is doubled instead.
    const char quote = pg() ? '"' : '`';
    std::string out(1, quote);
    for (const char c : _name) {
      out += c;
      if (c == quote) {
        out += c;
      }
    }
    return out + quote;
  }

  void load(const std::string& _name, const Poco::JSON::Object& _data,
            const Roles& _roles) {
    kelto::test::load_json_frame(engine_->port(), _name, _data, _roles,
                                 {"%Y-%m-%d %H:%M:%S"});
  }

  /// The fixture in the engine, under the names _population, _peripheral.
  void load_frames(const std::string& _population,
                   const std::string& _peripheral) {
    // Built from the same constants as the INSERT statements in fixture, including y = row index
    // (0 and 1). A change to the rows or columns here has to be made there too, or the two sides
    // compute on different data.
    Poco::JSON::Object population;
    Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
        stamps(new Poco::JSON::Array()), ys(new Poco::JSON::Array());
    for (std::size_t i = 0; i < POP_IDS.size(); ++i) {
      ids->add(POP_IDS[i]);
      stamps->add(POP_TS[i]);
      ys->add(static_cast<double>(i));
    }
    population.set("id", ids);
    population.set("ts", stamps);
    population.set("y", ys);
    load(_population, population,
         {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});

    Poco::JSON::Object peripheral;
    Poco::JSON::Array::Ptr pids(new Poco::JSON::Array()),
        pstamps(new Poco::JSON::Array()), xs(new Poco::JSON::Array());
    for (std::size_t i = 0; i < PER_TS.size(); ++i) {
      pids->add("1");
      pstamps->add(PER_TS[i]);
      // A null pointer in PER_X becomes an empty Var, which is JSON's null. fixture writes NULL
      // for the same row.
      xs->add(PER_X[i] ? Poco::Dynamic::Var(std::stod(PER_X[i]))
                       : Poco::Dynamic::Var());
    }
    peripheral.set("id", pids);
    peripheral.set("ts", pstamps);
    peripheral.set("x", xs);
    load(_peripheral, peripheral,
         {.join_keys = {"id"}, .numerical = {"x"}, .time_stamps = {"ts"}});
  }

  /// Registers and fits p1: KiteSpan over every exact aggregation.
  void fit(const std::string& _population_name,
           const std::string& _peripheral_name) {
    // The escaped copies are for the JSON text below only. The raw names go to views, as they did
    // to load.
    const auto _population = json_text(_population_name);
    const auto _peripheral = json_text(_peripheral_name);
    const auto pipeline = R"({"type_": "Pipeline", "name_": "p1",
      "include_categorical_": false,
      "data_model_": {"name_": ")" +
                          _population +
                          R"(", "join_keys_used_": ["id"],
        "other_join_keys_used_": ["id"], "time_stamps_used_": ["ts"],
        "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
        "allow_lagged_targets_": [false], "horizon_": [0.0], "memory_": [0.0],
        "joined_tables_": [{"name_": ")" +
                          _peripheral + R"(", "joined_tables_": [],
          "join_keys_used_": [], "other_join_keys_used_": [],
          "time_stamps_used_": [], "other_time_stamps_used_": [],
          "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
          "horizon_": [], "memory_": []}]},
      "peripheral_": [{"name_": ")" +
                          _peripheral + R"("}],
      "feature_learners_": [{"type_": "KiteSpan", "aggregation_": )" +
                          AGGREGATIONS + R"(, "loss_function_": "SquareLoss",
        "min_df_": 1, "n_most_frequent_": 0, "num_features_": 100000,
        "num_threads_": 1, "silent_": true, "vocab_size_": 0}],
      "feature_selectors_": [], "predictors_": [{"type_": "LinearRegression",
        "learning_rate_": 0.9, "reg_lambda_": 0.0}],
      "share_selected_features_": 0.0, "tags_": []})";
    ASSERT_EQ(request(engine_->port(), *parse_object(pipeline)), "Success!");
    const auto fitted = request_all(engine_->port(),
                                    *views(make_cmd("Pipeline.fit", "p1"),
                                           _population_name, _peripheral_name));
    ASSERT_FALSE(fitted.empty());
    // The engine may send several replies while it fits. Only the last one tells the outcome, so
    // the earlier ones are not looked at.
    ASSERT_EQ(fitted.back(), "Trained pipeline.");
  }

  static Poco::JSON::Object::Ptr views(
      Poco::JSON::Object::Ptr _cmd, const std::string& _population,
      const std::vector<std::string>& _peripherals) {
    return kelto::test::with_frames(std::move(_cmd), _population, _peripherals);
  }

  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd,
                                       const std::string& _population,
                                       const std::string& _peripheral) {
    // The vector type is spelled out to reach the other overload: a bare {_peripheral} could also
    // initialise a std::string and so mean this overload again.
    return views(std::move(_cmd), _population,
                 std::vector<std::string>{_peripheral});
  }

  std::vector<std::vector<double>> transform(
      const std::string& _population, const std::string& _peripheral,
      const std::string& _pipeline = "p1") {
    return transform(_population, std::vector<std::string>{_peripheral},
                     _pipeline);
  }

  // This overload has no default pipeline name, unlike the one for a single peripheral table,
  // which falls back to the p1 that fit makes.
  std::vector<std::vector<double>> transform(
      const std::string& _population,
      const std::vector<std::string>& _peripherals,
      const std::string& _pipeline) {
    return kelto::test::transform_features(engine_->port(), _pipeline,
                                           _population, _peripherals);
  }

  /// The source tables on the server, in the schema (if any).
  std::string fixture(const std::string& _schema,
                      const std::string& _population,
                      const std::string& _peripheral) const {
    // Only builds text. Nothing reaches the server until compare sends it in front of the script.
    const auto prefix = _schema.empty() ? std::string() : q(_schema) + ".";
    const auto pop = prefix + q(_population);
    const auto per = prefix + q(_peripheral);
    const std::string ts = pg() ? "TIMESTAMP" : "DATETIME(6)";
    // Keeps PostgreSQL from reporting notices, such as those of DROP TABLE IF EXISTS for a table
    // that isn't there.
    std::string sql = pg() ? "SET client_min_messages TO WARNING;\n" : "";
    if (!_schema.empty()) {
      sql += "CREATE SCHEMA IF NOT EXISTS " + q(_schema) + ";\n";
    }
    // The drops let a run start over on a server that still holds tables of an earlier run under
    // the same names. The schema has to exist before the first statement that uses it.
    sql += "DROP TABLE IF EXISTS " + pop + ";\n";
    sql += "DROP TABLE IF EXISTS " + per + ";\n";
    sql += "CREATE TABLE " + pop + " ( " + q("id") + " VARCHAR(10), " +
           q("ts") + " " + ts + ", " + q("y") + " DOUBLE PRECISION );\n";
    sql += "CREATE TABLE " + per + " ( " + q("id") + " VARCHAR(10), " +
           q("ts") + " " + ts + ", " + q("x") + " DOUBLE PRECISION );\n";
    for (std::size_t i = 0; i < POP_IDS.size(); ++i) {
      sql += "INSERT INTO " + pop + " VALUES ( '" + POP_IDS[i] + "', '" +
             POP_TS[i] + "', " + std::to_string(i) + " );\n";
    }
    for (std::size_t i = 0; i < PER_TS.size(); ++i) {
      sql += "INSERT INTO " + per + " VALUES ( '1', '" + PER_TS[i] + "', " +
             (PER_X[i] ? PER_X[i] : "NULL") + " );\n";
    }
    return sql;
  }

  void check(const std::string& _schema, const std::string& _population,
             const std::string& _peripheral) {
    // The order is fixed: fitting needs the frames in the engine, and transforming needs the
    // fitted pipeline.
    load_frames(_population, _peripheral);
    fit(_population, _peripheral);
    const auto features = transform(_population, _peripheral);
    ASSERT_EQ(features.size(), POP_IDS.size());
    const auto nfeatures = features.front().size();
    // AGGREGATIONS lists 34 entries. The bound makes the test fail if most of them gave no
    // feature, which would leave the comparison with little to compare.
    ASSERT_GT(nfeatures, 30u);

    const auto prefix = _schema.empty() ? std::string() : q(_schema) + ".";
    compare(features, "p1", _schema, fixture(_schema, _population, _peripheral),
            prefix);
  }

  /// The script of _pipeline, run on the server after _tables, gives the
  /// features of the transform (the autofeatures come first in both).
  void compare(const std::vector<std::vector<double>>& _features,
               const std::string& _pipeline, const std::string& _schema,
               const std::string& _tables, const std::string& _prefix,
               const std::optional<double> _tolerance = std::nullopt) {
    ASSERT_FALSE(_features.empty());
    auto cmd = make_cmd("Pipeline.to_sql", _pipeline);
    cmd->set("dialect_", dialect_);
    cmd->set("targets_", false);
    cmd->set("subfeatures_", true);
    cmd->set("nchar_categorical_", nchar_categorical_);
    // The lengths for join keys and texts are fixed, while the one for categories comes from a
    // member that a derived test can change beforehand.
    cmd->set("nchar_join_key_", 128);
    cmd->set("nchar_text_", 4096);
    cmd->set("schema_", _schema);
    const auto replies = request_all(engine_->port(), *cmd);
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0], "Found!") << replies[0];
    // Kept before the checks below, so that the script can still be searched after compare
    // returns.
    script_ = replies[1];

    // The number of features: the largest n of the tables FEATURE_1_<n>.
    std::size_t nfeatures = 0;
    // The same table name can occur many times, so the largest number is taken and not the number
    // of hits. The 10 is the length of "FEATURE_1_": at FEATURE_1_12" strtoul reads 12 and stops
    // at the quote. A hit without digits yields 0 and changes nothing.
    for (auto pos = replies[1].find("FEATURE_1_"); pos != std::string::npos;
         pos = replies[1].find("FEATURE_1_", pos + 1)) {
      nfeatures = std::max<std::size_t>(
          nfeatures, std::strtoul(replies[1].c_str() + pos + 10, nullptr, 10));
    }
    ASSERT_GT(nfeatures, 0u) << replies[1];
    // The transform may return more columns than the script has features. Since the autofeatures
    // come first, the comparison covers the first nfeatures columns and ignores the rest.
    ASSERT_LE(nfeatures, _features.front().size());

    std::string select = "SELECT ";
    for (std::size_t j = 0; j < nfeatures; ++j) {
      select += (j == 0 ? "" : ", ") + q("feature_1_" + std::to_string(j + 1));
    }
    // Rows are matched by position, so the result must come back in the population's order. SQL
    // promises no order without ORDER BY.
    select +=
        " FROM " + _prefix + q("FEATURES") + " ORDER BY " + q("rowid") + ";\n";

    std::string output;
    try {
      // Tables, script and query go as a single input, so a failing statement in any of the three
      // ends up in the handler below, which prints the script with the error.
      output = run(*server_, _tables + replies[1] + select);
    } catch (const std::exception& ex) {
      FAIL() << ex.what() << "\n" << replies[1];
    }
    const auto table = rows(output, pg() ? '|' : '\t');
    // MariaDB's VAR_POP over time stamps in seconds since 1970 (about 1.7e9,
    // 30 s apart) keeps about eight digits: the kurtosis of the time stamps
    // comes out 3.6e-9 off, relative. Every other value agrees to 1e-9.
    const double tolerance = _tolerance.value_or(pg() ? 1e-9 : 1e-8);
    ASSERT_EQ(table.size(), _features.size()) << output;
    std::size_t failures = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
      ASSERT_EQ(table[i].size(), nfeatures) << output;
      for (std::size_t j = 0; j < nfeatures && failures < 20; ++j) {
        const double a = _features[i][j];
        // A NULL on the server counts as 0.0, the value expected from the engine where there is
        // nothing to aggregate, as for id 2. The test must come before std::stod, which throws on
        // an empty string or on "NULL".
        const bool null = table[i][j].empty() || table[i][j] == "NULL";
        const double b = null ? 0.0 : std::stod(table[i][j]);
        // Relative above 1 and absolute below: at a tolerance of 1e-9, a value of 2e6 may be off
        // by 0.002, a value of 0.5 by 1e-9. A NaN from the engine makes the comparison false and
        // so counts as a failure.
        const bool ok =
            std::abs(a - b) <= tolerance * std::max(1.0, std::abs(a));
        EXPECT_TRUE(ok) << "feature_1_" << j + 1 << ", row " << i << " on "
                        << dialect_ << ": " << a << " vs " << table[i][j]
                        << "\n"
                        << statement_of(replies[1], j + 1);
        // After 20 failures the inner loop stops, which keeps the output readable since each
        // failure prints a whole statement. The width of the remaining rows is still checked.
        failures += ok ? 0 : 1;
      }
    }
  }

  /// The statement of the script that makes FEATURE_1_<_num>.
  static std::string statement_of(const std::string& _script,
                                  const std::size_t _num) {
    const auto name = "FEATURE_1_" + std::to_string(_num);
    // The closing quote is part of the search, so FEATURE_1_1 doesn't hit FEATURE_1_12. The
    // backtick is tried second, for MariaDB's quoting.
    auto begin = _script.find(name + "\"");
    if (begin == std::string::npos) {
      begin = _script.find(name + "`");
    }
    if (begin == std::string::npos) {
      return "";
    }
    // The search for the end starts after the first semicolon behind the name, so a short
    // statement that names the table first doesn't end the excerpt. Without a semicolon followed
    // by three line breaks, up to 2000 characters are shown.
    const auto end = _script.find(";\n\n\n", _script.find(";", begin) + 1);
    return _script.substr(begin, end == std::string::npos ? 2000 : end - begin);
  }

  /// A random table into the engine and the statements that make it on the
  /// server.
  std::string load_random(const std::string& _name,
                          const std::vector<RandomColumn>& _columns,
                          const Roles& _roles, const std::string& _prefix) {
    Poco::JSON::Object data;
    std::string create = "DROP TABLE IF EXISTS " + _prefix + q(_name) +
                         ";\nCREATE TABLE " + _prefix + q(_name) + " ( ";
    // The data is stored by column but inserted by row, so each entry collects one row's values
    // while the loop walks the columns. _columns must not be empty, and each column needs as many
    // values as the first, which sets the number of rows.
    std::vector<std::string> inserts(_columns.front().values_.size());
    for (std::size_t j = 0; j < _columns.size(); ++j) {
      const auto& col = _columns[j];
      Poco::JSON::Array::Ptr values(new Poco::JSON::Array());
      for (std::size_t i = 0; i < col.values_.size(); ++i) {
        const auto& v = col.values_[i];
        inserts[i] += j == 0 ? "" : ", ";
        if (!v) {
          values->add(Poco::Dynamic::Var());
          inserts[i] += "NULL";
        } else if (col.kind_ == RandomColumn::Kind::number) {
          values->add(std::stod(*v));
          inserts[i] += *v;
        } else {
          // The engine reads an empty text from a database as a missing
          // one: so it gets it here.
          values->add(v->empty() ? Poco::Dynamic::Var()
                                 : Poco::Dynamic::Var(*v));
          // Whether MariaDB reads a backslash in a literal as an escape
          // depends on its mode: the backslash goes by its code.
          std::string literal = "'";
          for (const char c : *v) {
            // An apostrophe is doubled: it's becomes 'it''s'. On MariaDB a backslash closes the
            // literal, adds a separate argument and opens a new one: a\b becomes 'a', CHAR( 92
            // USING utf8mb4 ), 'b'.
            literal += c == '\'' ? std::string("''")
                       : c == '\\' && !pg()
                           ? std::string("', CHAR( 92 USING utf8mb4 ), '")
                           : std::string(1, c);
          }
          literal += "'";
          // The pieces made above are a list of arguments and would count as several columns in
          // VALUES. CONCAT joins them into one value again.
          if (!pg() && v->find('\\') != std::string::npos) {
            literal = "CONCAT( " + literal + " )";
          }
          inserts[i] += literal;
        }
      }
      data.set(col.name_, values);
      const std::string type =
          col.kind_ == RandomColumn::Kind::number ? "DOUBLE PRECISION"
          : col.kind_ == RandomColumn::Kind::time_stamp
              ? (pg() ? "TIMESTAMP" : "DATETIME(6)")
              : "VARCHAR(" + std::to_string(text_chars_) + ")";
      create += (j == 0 ? "" : ", ") + q(col.name_) + " " + type;
    }
    // The engine gets its copy right here, while the server's copy is only returned as text for
    // the caller to run.
    load(_name, data, _roles);
    std::string sql = create + " );\n";
    for (const auto& row : inserts) {
      sql += "INSERT INTO " + _prefix + q(_name) + " VALUES ( " + row + " );\n";
    }
    return sql;
  }

  void check_random(const std::string& _schema, const std::string& _population,
                    const std::string& _peripheral,
                    const bool _split_texts = false) {
    // Each call builds the tables anew from the same seed, so calls with different schemas, names
    // or splitting work on the same rows.
    const RandomTables random;
    const auto prefix = _schema.empty() ? std::string() : q(_schema) + ".";
    std::string tables = pg() ? "SET client_min_messages TO WARNING;\n" : "";
    if (!_schema.empty()) {
      tables += "CREATE SCHEMA IF NOT EXISTS " + q(_schema) + ";\n";
    }
    // The column names in the roles have to match those set in RandomTables. Both tables carry k1
    // and k2 as separate join keys, from which the pipeline makes the composite one.
    tables += load_random(_population, random.population_,
                          {.join_keys = {"k1", "k2"},
                           .targets = {"y"},
                           .text = {"note"},
                           .time_stamps = {"ts"}},
                          prefix);
    tables += load_random(_peripheral, random.peripheral_,
                          {.categorical = {"cat"},
                           .join_keys = {"k1", "k2"},
                           .numerical = {"x"},
                           .text = {"txt"},
                           .time_stamps = {"ts"}},
                          prefix);
    ASSERT_EQ(
        request(engine_->port(), *parse_object(random_pipeline(
                                     "p2", json_text(_population),
                                     json_text(_peripheral), _split_texts))),
        "Success!");
    const auto fitted = request_all(
        engine_->port(),
        *views(make_cmd("Pipeline.fit", "p2"), _population, _peripheral));
    ASSERT_FALSE(fitted.empty());
    ASSERT_EQ(fitted.back(), "Trained pipeline.");
    const auto features = transform(_population, _peripheral, "p2");
    ASSERT_EQ(features.size(), random.population_.front().values_.size());
    ASSERT_GT(features.front().size(), 50u);

    // The script keeps the population's row order.
    compare(features, "p2", _schema, tables, prefix);
    // A passing comparison alone wouldn't show that the word table was used, so the script is
    // searched for it. This relies on compare having filled script_ just before.
    if (_split_texts) {
      // Features aggregate the words of the population's texts.
      const auto words = SQLGenerator::to_upper(_population) +
                         "__STAGING_TABLE_1__NOTE" + (pg() ? "\"" : "`") +
                         " t2";
      EXPECT_NE(script_.find(words), std::string::npos) << script_;
    }
  }

  /// "postgres" or "mysql".
  std::string dialect_;

  // Both are empty until start fills them. GoogleTest makes a new fixture object for each test, so
  // pipelines and frames don't carry over from one engine to the next.
  std::optional<Server> server_;
  std::optional<EngineProcess> engine_;

  /// The script of the last comparison.
  std::string script_;
  // The length of the source tables' texts and the script's categories.
  std::size_t text_chars_ = 200;
  std::size_t nchar_categorical_ = 128;
};

}  // namespace kelto::test::serversql

#endif  // TESTS_ENGINE_HANDLERS_SERVERSQLFIXTURE_HPP_
