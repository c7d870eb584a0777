// A mapping of a text column: each text's value averages its words' values,
// which a database sums in the order it reads the words (the order of the
// text), the engine in the order of its vocabulary. Texts of the same words
// in other orders, whose sums round differently by order, are counted by
// COUNT DISTINCT and split by Dravik's thresholds alike in the engine and in
// the script on SQLite, PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "transpilation/ScriptHarness.hpp"
#include "transpilation/ServerClients.hpp"

namespace {

using kelto::test::EngineProcess;
namespace scripts = kelto::test::scripts;
namespace servers = kelto::test::servers;

// The position of a word is its index in films(), which counts modulo 8, so the list must keep
// exactly eight entries or the modulus there must change with it.
const std::vector<std::string> kWords = {
    "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};

// The fields go unescaped into both CSV lines and quoted SQL literals, so they must hold no comma,
// quote or line break.
struct Film {
  std::string id;
  std::string ts;
  std::string title;
};

/// Eight ids with six titles each: three words of the vocabulary (four in
/// every third title) in one order, and the same words in two other orders.
std::vector<Film> films() {
  std::vector<Film> rows;
  for (int id = 1; id <= 8; ++id) {
    for (int k = 0; k < 6; ++k) {
      // As k / 3 is 0 for the first three titles and 1 for the last three, each run of three
      // shares one set of words. For id 1 the sets are 3 and 4: delta, foxtrot, alpha, then echo,
      // golf, bravo.
      const int set = (id * 3 + k / 3) % 8;
      std::vector<std::string> words = {
          kWords[static_cast<size_t>(set)],
          kWords[static_cast<size_t>((set + 2) % 8)],
          kWords[static_cast<size_t>((set + 5) % 8)]};
      // The test uses k / 3 and not k, so the three orders of one set gain the fourth word
      // together and stay comparable. For id 2 and k from 3 to 5, set 7 gives hotel, bravo, echo
      // and then golf.
      if ((id + k / 3) % 3 == 0) {
        words.push_back(kWords[static_cast<size_t>((set + 7) % 8)]);
      }
      // Delta, foxtrot, alpha becomes alpha, foxtrot, delta when reversed and foxtrot, alpha,
      // delta when rotated; k % 3 == 0 keeps the first order.
      if (k % 3 == 1) {
        std::reverse(words.begin(), words.end());
      } else if (k % 3 == 2) {
        std::rotate(words.begin(), words.begin() + 1, words.end());
      }
      std::string title;
      for (const auto& w : words) {
        title += (title.empty() ? "" : " ") + w;
      }
      // The titles fall on days 1 to 6 at 10:00, so the population rows of day 9 come after all
      // six, while the one of January 4 comes after three and the one of January 5 after four. The
      // day has a fixed leading zero, which holds while k stays below 9.
      rows.push_back({std::to_string(id),
                      "2020-01-0" + std::to_string(1 + k) + " 10:00:00",
                      title});
    }
  }
  return rows;
}

struct Person {
  std::string id;
  std::string ts;
  double y;
};

/// Targets with decimals, so that the words' values are awkward doubles.
const std::vector<Person> kPopulation = {
    {"1", "2020-01-09 00:00:00", 0.1},  {"2", "2020-01-09 00:00:00", 0.7},
    {"3", "2020-01-09 00:00:00", 0.2},  {"4", "2020-01-09 00:00:00", 1.3},
    {"5", "2020-01-09 00:00:00", 0.3},  {"6", "2020-01-09 00:00:00", 2.9},
    {"7", "2020-01-09 00:00:00", 0.11}, {"8", "2020-01-09 00:00:00", 0.6},
    {"1", "2020-01-04 00:00:00", 1.7},  {"5", "2020-01-05 00:00:00", 0.01},
};

const std::string kMapping = R"({"type_": "Mapping", "aggregation_": ["AVG"],
    "min_freq_": 0, "multithreading_": false})";

// Both records ask for COUNT DISTINCT, where a difference in the last bit shows as a different
// count: in doubles 0.1 + 0.2 + 0.3 is 0.6000000000000001, but 0.3 + 0.2 + 0.1 is 0.6.
std::string learner(const std::string& _type) {
  if (_type == "KiteSpan") {
    return R"({"type_": "KiteSpan", "aggregation_": ["COUNT DISTINCT",
        "COUNT MINUS COUNT DISTINCT", "MAX", "MIN", "SUM"],
        "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 0,
        "num_features_": 100000, "num_threads_": 1, "silent_": true,
        "vocab_size_": 0})";
  }
  return R"({"type_": ")" + _type + R"(", "loss_function_": "SquareLoss",
      "num_features_": 8, "num_subfeatures_": 2, "max_depth_": 3,
      "min_num_samples_": 1, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 0.0, "allow_null_weights_": false,
      "allow_avg_": true, "num_threads_": 1, "seed_": 5843, "shrinkage_": 0.3,
      "silent_": true, "min_df_": 1, "vocab_size_": 0,
      "propositionalization_": {"aggregation_": ["COUNT DISTINCT", "MAX"],
        "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 0,
        "num_features_": 4, "num_threads_": 1, "silent_": true,
        "vocab_size_": 0}})";
}

// Writes the same rows that SetUp gives the engine, from the same two sources, so that a
// difference in the features can't come from the data.
std::string tables_sql(const std::string& _dialect) {
  const bool pg = _dialect == "postgres";
  const auto [q, ts, dbl, text] = scripts::source_types(
      _dialect, "VARCHAR(200) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
  // The init-capture copies q into the lambda, since a structured binding can't be captured by
  // name before C++20. Quote characters inside a name are not doubled, which the fixed names here
  // don't need.
  const auto name = [q = q](const std::string& _n) { return q + _n + q; };
  // PostgreSQL would otherwise print a notice for each DROP TABLE IF EXISTS that finds no table.
  std::string sql = pg ? "SET client_min_messages TO WARNING;\n" : "";
  sql += "DROP TABLE IF EXISTS " + name("population") + ";\n";
  sql += "DROP TABLE IF EXISTS " + name("peripheral") + ";\n";
  sql += "CREATE TABLE " + name("population") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("y") + " " + dbl + ");\n";
  sql += "CREATE TABLE " + name("peripheral") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("title") + " " + text +
         ");\n";
  for (const auto& p : kPopulation) {
    // The INSERT names no columns, so the values must keep the order of the CREATE TABLE above.
    sql += "INSERT INTO " + name("population") + " VALUES ('" + p.id + "', '" +
           p.ts + "', " + kelto::test::sql_number(p.y) + ");\n";
  }
  for (const auto& f : films()) {
    sql += "INSERT INTO " + name("peripheral") + " VALUES ('" + f.id + "', '" +
           f.ts + "', '" + f.title + "');\n";
  }
  return sql;
}

// GoogleTest makes a new fixture for each test, so each one starts its own engine and fits the
// learner named by its parameter before it compares a script.
class MappedTextScript : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string population = "id,ts,y\n";
    for (const auto& p : kPopulation) {
      population +=
          p.id + "," + p.ts + "," + kelto::test::sql_number(p.y) + "\n";
    }
    scripts::read_csv(
        engine_, "population", population,
        {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});
    std::string peripheral = "id,ts,title\n";
    for (const auto& f : films()) {
      peripheral += f.id + "," + f.ts + "," + f.title + "\n";
    }
    scripts::read_csv(
        engine_, "peripheral", peripheral,
        {.join_keys = {"id"}, .text = {"title"}, .time_stamps = {"ts"}});
    // Only the mapping reads the titles: the learners read their values.
    scripts::set_subroles(engine_.port(), "peripheral", "title", "text",
                          {"exclude feature learners"});
    features_ =
        scripts::fit_pipeline(engine_.port(),
                              kelto::test::timed_join_pipeline(
                                  "p1", learner(GetParam()), "0.0", kMapping),
                              "population", {"peripheral"});
    // A fatal failure here keeps the test body from running, which matters because the bodies call
    // features_.front() to learn the number of columns.
    ASSERT_EQ(features_.size(), kPopulation.size());
    ASSERT_FALSE(features_.front().empty());
  }

  // GTEST_SKIP returns from this helper alone, not from the test that called it, so a test must do
  // nothing after the call.
  void check_server(const std::optional<servers::Server>& _server) {
    if (!_server) {
      GTEST_SKIP() << servers::kNoServer;
    }
    // The server's name also serves as the dialect, both for the exported script and for
    // tables_sql, so the two always speak the same SQL.
    const auto sql =
        kelto::test::sql_script(engine_.port(), "p1", _server->name_);
    scripts::expect_same_features(
        features_,
        scripts::features_on_server(*_server, tables_sql(_server->name_), sql,
                                    features_.front().size()),
        GetParam() + scripts::on(*_server), sql);
  }

  EngineProcess engine_;
  std::vector<std::vector<double>> features_;
};

TEST_P(MappedTextScript, SQLiteShellGivesTheEnginesFeatures) {
  const auto sql = kelto::test::sql_script(engine_.port(), "p1", "sqlite3");
  scripts::expect_same_features(
      features_,
      scripts::features_in_sqlite("mapped_text", tables_sql("sqlite3"), sql,
                                  features_.front().size()),
      GetParam() + " on SQLite", sql);
}

TEST_P(MappedTextScript, PostgreSQLGivesTheEnginesFeatures) {
  check_server(servers::postgres());
}

TEST_P(MappedTextScript, MariaDBGivesTheEnginesFeatures) {
  check_server(servers::mariadb());
}

// Each value is both the learner's type and the suffix of the test's name, so it must consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Learners, MappedTextScript,
                         testing::Values("KiteSpan", "Dravik"),
                         [](const testing::TestParamInfo<std::string>& _info) {
                           return _info.param;
                         });

}  // namespace
