// The script of "Pipeline.to_sql" in the "postgres" and "mysql" dialects,
// asked for over TCP and run on the PostgreSQL and MariaDB servers that
// scripts/test-services/databases.sh starts, gives the features of
// "Pipeline.transform". Every case skips without the servers.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ArrowSupport.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/TextChecks.hpp"
#include "transpilation/ServerClients.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::servers;  // NOLINT
using kelto::test::arrow::names;
using kelto::test::arrow::Roles;
using kelto::test::arrow::set_roles;

/// Every aggregation that has an exact SQL form on both servers.
const char* const AGGREGATIONS =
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
const std::vector<std::string> POP_IDS = {"1", "2"};
const std::vector<std::string> POP_TS = {"2024-03-05 00:01:40",
                                         "2024-03-05 00:01:40"};
const std::vector<std::string> PER_TS = {
    "2024-03-05 00:00:10", "2024-03-05 00:00:40", "2024-03-05 00:01:10",
    "2024-03-05 00:01:30"};
const std::vector<const char*> PER_X = {"3", "1", "3", nullptr};

/// The text inside a JSON string.
std::string json_text(const std::string& _text) {
  std::string out;
  for (const char c : _text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

class PipelineServerSQL : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    server_ = GetParam() == "postgres" ? postgres() : mariadb();
    if (!server_) {
      GTEST_SKIP() << kNoServer;
    }
    engine_.emplace();
  }

  bool pg() const { return GetParam() == "postgres"; }

  /// A quoted identifier of the server's SQL.
  std::string q(const std::string& _name) const {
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
    Connection conn(engine_->port());
    auto cmd = make_cmd("DataFrame.from_json", _name);
    cmd->set("append_", false);
    cmd->set("time_formats_", names({"%Y-%m-%d %H:%M:%S"}));
    set_roles(cmd.get(), _roles);
    conn.send_command(*cmd);
    conn.send_string(to_json(_data));
    ASSERT_EQ(conn.recv_reply(), "Success!");
  }

  /// The fixture in the engine, under the names _population, _peripheral.
  void load_frames(const std::string& _population,
                   const std::string& _peripheral) {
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
    ASSERT_EQ(fitted.back(), "Trained pipeline.");
  }

  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd,
                                       const std::string& _population,
                                       const std::string& _peripheral) {
    Poco::JSON::Object::Ptr population(new Poco::JSON::Object());
    population->set("type_", "DataFrame");
    population->set("name_", _population);
    Poco::JSON::Object::Ptr peripheral(new Poco::JSON::Object());
    peripheral->set("type_", "DataFrame");
    peripheral->set("name_", _peripheral);
    Poco::JSON::Array::Ptr peripherals(new Poco::JSON::Array());
    peripherals->add(peripheral);
    _cmd->set("population_df_", population);
    _cmd->set("peripheral_dfs_", peripherals);
    return _cmd;
  }

  std::vector<std::vector<double>> transform(const std::string& _population,
                                             const std::string& _peripheral) {
    Connection conn(engine_->port());
    auto first = make_cmd("Pipeline.transform", "p1");
    first->set("http_request_", false);
    conn.send_command(*first);
    EXPECT_EQ(conn.recv_string(), "Found!");
    auto second =
        views(make_cmd("Pipeline.transform", "p1"), _population, _peripheral);
    second->set("table_name_", "");
    second->set("df_name_", "");
    second->set("score_", false);
    second->set("predict_", false);
    conn.send_command(*second);
    EXPECT_EQ(conn.recv_reply(), "Success!");
    return recv_features(conn.socket());
  }

  /// The source tables on the server, in the schema (if any).
  std::string fixture(const std::string& _schema,
                      const std::string& _population,
                      const std::string& _peripheral) const {
    const auto prefix = _schema.empty() ? std::string() : q(_schema) + ".";
    const auto pop = prefix + q(_population);
    const auto per = prefix + q(_peripheral);
    const std::string ts = pg() ? "TIMESTAMP" : "DATETIME(6)";
    std::string sql = pg() ? "SET client_min_messages TO WARNING;\n" : "";
    if (!_schema.empty()) {
      sql += "CREATE SCHEMA IF NOT EXISTS " + q(_schema) + ";\n";
    }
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
    load_frames(_population, _peripheral);
    fit(_population, _peripheral);
    const auto features = transform(_population, _peripheral);
    ASSERT_EQ(features.size(), POP_IDS.size());
    const auto nfeatures = features.front().size();
    ASSERT_GT(nfeatures, 30u);

    auto cmd = make_cmd("Pipeline.to_sql", "p1");
    cmd->set("dialect_", GetParam());
    cmd->set("targets_", false);
    cmd->set("subfeatures_", true);
    cmd->set("nchar_categorical_", 128);
    cmd->set("nchar_join_key_", 128);
    cmd->set("nchar_text_", 4096);
    cmd->set("schema_", _schema);
    const auto replies = request_all(engine_->port(), *cmd);
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0], "Found!") << replies[0];

    const auto prefix = _schema.empty() ? std::string() : q(_schema) + ".";
    std::string select = "SELECT ";
    for (std::size_t j = 0; j < nfeatures; ++j) {
      select += (j == 0 ? "" : ", ") + q("feature_1_" + std::to_string(j + 1));
    }
    select +=
        " FROM " + prefix + q("FEATURES") + " ORDER BY " + q("rowid") + ";\n";

    std::string output;
    try {
      output = run(*server_, fixture(_schema, _population, _peripheral) +
                                 replies[1] + select);
    } catch (const std::exception& ex) {
      FAIL() << ex.what() << "\n" << replies[1];
    }
    const auto table = rows(output, pg() ? '|' : '\t');
    // MariaDB's VAR_POP over time stamps in seconds since 1970 (about 1.7e9,
    // 30 s apart) keeps about eight digits: the kurtosis of the time stamps
    // comes out 3.6e-9 off, relative. Every other value agrees to 1e-9.
    const double tolerance = pg() ? 1e-9 : 1e-8;
    ASSERT_EQ(table.size(), POP_IDS.size()) << output;
    for (std::size_t i = 0; i < table.size(); ++i) {
      ASSERT_EQ(table[i].size(), nfeatures) << output;
      for (std::size_t j = 0; j < nfeatures; ++j) {
        const double a = features[i][j];
        const bool null = table[i][j].empty() || table[i][j] == "NULL";
        const double b = null ? 0.0 : std::stod(table[i][j]);
        EXPECT_LE(std::abs(a - b), tolerance * std::max(1.0, std::abs(a)))
            << "feature_1_" << j + 1 << ", row " << i << " on " << GetParam()
            << ": " << a << " vs " << table[i][j];
      }
    }
  }

  std::optional<Server> server_;
  std::optional<EngineProcess> engine_;
};

TEST_P(PipelineServerSQL, ScriptGivesTheTransformsFeatures) {
  check("", "pop_tcp", "per_tcp");
}

TEST_P(PipelineServerSQL, ScriptInASchemaWithOddNames) {
  if (!pg()) {
    // MariaDB's schemas are databases, and the test user owns only one.
    check("", "pop `odd\" ]", "per `odd\" ]");
    return;
  }
  check("sales", "pop \"odd` ]", "per \"odd` ]");
}

INSTANTIATE_TEST_SUITE_P(Servers, PipelineServerSQL,
                         ::testing::Values("postgres", "mysql"),
                         [](const auto& _info) { return _info.param; });

}  // namespace
