// Dravik and Vesko in a pipeline through the engine's TCP protocol: fit,
// transform, "Pipeline.to_sql" run with the sqlite3 library on the same
// tables, save, restart, load; an equal second fit is retrieved, a changed
// hyperparameter fits anew; a client that leaves in the middle of a fit
// leaves the engine answering and idle.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dravik/DravikSupport.hpp"
#include "engine/handlers/ArrowSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "support/OneJoinPipeline.hpp"
#include "vesko/VeskoSupport.hpp"

namespace {

using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::SQLiteTestDatabase;
using kelto::test::arrow::names;
using kelto::test::arrow::Roles;

// One peripheral row. An empty x, c or t is a missing value, which load_frames and write_tables
// each encode in their own way, so a new field has to be added to both.
struct Row {
  std::string id;
  std::string ts;
  std::optional<double> x;
  std::optional<std::string> c;
  std::optional<std::string> t;
};

/// Thirty keys, ten of them without peripheral rows; the target grows with
/// the urgent texts, the category "it's" and x.
struct Data {
  // The ids here run only from "0" to "19", while the population has "0" to "29".
  std::vector<Row> peripheral;
  // Id and target, in the order of the numeric keys. Row i here is compared with row i of the
  // transform and of the FEATURES table, so the order must be kept wherever the rows are written.
  std::vector<std::pair<std::string, double>> population;
};

// The seed is fixed and the draws use the raw generator with a modulo, not a library distribution,
// so a given _rows gives the same tables on each run. Adding or moving a draw changes the data
// that follow it.
Data make_data(const size_t _rows) {
  std::mt19937 rng(5);
  const std::vector<std::optional<std::string>> cats = {"it's", "A", "B",
                                                        std::nullopt};
  const std::vector<std::optional<std::string>> texts = {
      "it's urgent", "late", "urgent", std::nullopt, "calm", "O'Neil writes"};
  Data data;
  // Draws reach only the first twenty entries, so keys 20 to 29 keep the target 0.0.
  std::vector<double> y(30, 0.0);
  for (size_t i = 0; i < _rows; ++i) {
    const auto k = rng() % 20;
    const auto c = cats[rng() % cats.size()];
    const auto t = texts[rng() % texts.size()];
    // Quarters from 0 to 9.75, which a double holds exactly and std::to_string writes without
    // loss, so the engine and the database get equal numbers.
    const double x = static_cast<double>(rng() % 40) / 4.0;
    // Each row adds to its key's target: "it's urgent" with category "it's" and x = 5.0 adds 2.0 +
    // 3.0 + 0.5 = 5.5.
    y[k] += (t && t->find("urgent") != std::string::npos ? 2.0 : 0.0) +
            (c && *c == "it's" ? 3.0 : 0.0) + x / 10.0;
    // The days are 10 to 18 January, before the population's stamp of 1 February, so no row lies
    // after its population row. About one x in nine is dropped here, after the drawn value has
    // already gone into the target. The braces evaluate left to right, which fixes the order of
    // the two draws.
    data.peripheral.push_back(
        Row{std::to_string(k), "2020-01-" + std::to_string(10 + rng() % 9),
            rng() % 9 == 0 ? std::nullopt : std::optional<double>(x), c, t});
  }
  for (int k = 0; k < 30; ++k) {
    data.population.emplace_back(std::to_string(k), y[k]);
  }
  return data;
}

// Quotes a text for SQL by doubling its single quotes: it's becomes 'it''s'. A missing value
// becomes the bare keyword NULL, which is not the same as the text 'NULL' that write_tables stores
// for missing categories and texts.
std::string sql_literal(const std::optional<std::string>& _s) {
  if (!_s) {
    return "NULL";
  }
  std::string out = "'";
  for (const char ch : *_s) {
    out += ch == '\'' ? std::string("''") : std::string(1, ch);
  }
  return out + "'";
}

/// The learner's settings as the pipeline's "feature_learners_" entry.
Poco::JSON::Object::Ptr learner_json(const std::string& _type,
                                     const std::string& _extra) {
  // _extra must begin with a comma, as it is appended to a list of JSON members. It comes last,
  // and the third fit relies on this: its "min_num_samples_": 3 repeats a member set here to 2 and
  // has to win over it.
  auto learner = _type == "Dravik"
                     ? kelto::test::dravik_settings_obj(
                           R"(, "num_features_": 4, "max_depth_": 2,
                   "min_num_samples_": 2, "reg_lambda_": 0.1)" +
                           _extra)
                     : kelto::test::vesko_support::settings_obj(
                           R"(, "num_features_": 4, "max_depth_": 1,
                   "min_num_samples_": 2, "reg_lambda_": 0.1)" +
                           _extra);
  learner->set("type_", _type);
  return learner;
}

std::string pipeline_json(const std::string& _name,
                          const Poco::JSON::Object& _learner) {
  return kelto::test::timed_join_pipeline(_name,
                                          jsonutils::JSON::stringify(_learner));
}

/// The CPU seconds the process has used so far (user and system).
double cpu_seconds(const pid_t _pid) {
  // The counters cover the whole process, its worker threads included. If the file can't be read,
  // line stays empty and the substr below throws std::out_of_range instead of reporting zero
  // seconds.
  std::ifstream in("/proc/" + std::to_string(_pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The fields after the command name, which ends with the last ')'.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0.0;
  // The text left after the command name starts at field 3, so i is the field's number in the full
  // line. Fields 14 and 15 are the user and system time in clock ticks.
  for (int i = 3; rest >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) {
      ticks += std::stod(field);
    }
  }
  // At 100 ticks per second, 250 ticks are 2.5 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The parameter is the learner's type name, which picks the settings and is also the prefix of the
// expected log messages. Each test gets a fixture, and so an engine process, of its own.
class TreeLearnerPipeline : public testing::TestWithParam<std::string> {
 protected:
  // Sends the tables column by column, with the arrays filled in row order so that equal positions
  // form a row. write_tables has to hold the same rows, or the SQL comparison would be between
  // different data.
  void load_frames(const Data& _data) {
    Poco::JSON::Object population;
    Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
        stamps(new Poco::JSON::Array()), ys(new Poco::JSON::Array());
    for (const auto& [id, y] : _data.population) {
      ids->add(id);
      stamps->add("2020-02-01");
      ys->add(y);
    }
    population.set("id", ids);
    population.set("ts", stamps);
    population.set("y", ys);
    load("population", population,
         {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});

    Poco::JSON::Object peripheral;
    Poco::JSON::Array::Ptr pids(new Poco::JSON::Array()),
        pstamps(new Poco::JSON::Array()), xs(new Poco::JSON::Array()),
        cs(new Poco::JSON::Array()), ts(new Poco::JSON::Array());
    // A missing category is the category "NULL" of its own, as the
    // database holds it; a missing text is null, as the scripts stage the
    // database's 'NULL' text (a null word) and as a CSV reader reads it.
    const auto category = [](const std::optional<std::string>& _v) {
      return Poco::Dynamic::Var(_v ? *_v : std::string("NULL"));
    };
    const auto text = [](const std::optional<std::string>& _v) {
      return _v ? Poco::Dynamic::Var(*_v) : Poco::Dynamic::Var();
    };
    for (const auto& row : _data.peripheral) {
      pids->add(row.id);
      pstamps->add(row.ts);
      xs->add(row.x ? Poco::Dynamic::Var(*row.x) : Poco::Dynamic::Var());
      cs->add(category(row.c));
      ts->add(text(row.t));
    }
    peripheral.set("id", pids);
    peripheral.set("ts", pstamps);
    peripheral.set("x", xs);
    peripheral.set("c", cs);
    peripheral.set("t", ts);
    load("peripheral", peripheral,
         {.categorical = {"c"},
          .join_keys = {"id"},
          .numerical = {"x"},
          .text = {"t"},
          .time_stamps = {"ts"}});
  }

  void load(const std::string& _name, const Poco::JSON::Object& _data,
            const Roles& _roles) {
    kelto::test::load_json_frame(engine_.port(), _name, _data, _roles);
  }

  // The database's copy of what load_frames sends. A missing x is a real NULL, but a missing
  // category or text is filled in before quoting and so becomes the text 'NULL'. The population is
  // inserted in its given order, which the later ORDER BY rowid depends on.
  static void write_tables(const Data& _data, const SQLiteTestDatabase& _db) {
    std::string sql =
        "CREATE TABLE \"population\" (\"id\" TEXT, \"ts\" TEXT, \"y\" REAL);\n";
    for (const auto& [id, y] : _data.population) {
      sql += "INSERT INTO \"population\" VALUES (" + sql_literal(id) +
             ", '2020-02-01', " + std::to_string(y) + ");\n";
    }
    sql +=
        "CREATE TABLE \"peripheral\" (\"id\" TEXT, \"ts\" TEXT, \"x\" REAL, "
        "\"c\" TEXT, \"t\" TEXT);\n";
    for (const auto& row : _data.peripheral) {
      sql += "INSERT INTO \"peripheral\" VALUES (" + sql_literal(row.id) +
             ", " + sql_literal(row.ts) + ", " +
             (row.x ? std::to_string(*row.x) : std::string("NULL")) + ", " +
             sql_literal(row.c ? row.c : std::optional<std::string>("NULL")) +
             ", " +
             sql_literal(row.t ? row.t : std::optional<std::string>("NULL")) +
             ");\n";
    }
    _db.execute(sql);
  }

  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd) {
    return kelto::test::with_frames(std::move(_cmd), "population",
                                    {"peripheral"});
  }

  /// Creates and fits a pipeline; the replies of the fit.
  std::vector<std::string> create_and_fit(const std::string& _name,
                                          const std::string& _extra) {
    // EXPECT and not ASSERT, because gtest's fatal assertions can't be used in a function that
    // returns a value. After a refused pipeline the fit is still requested, and callers check its
    // last reply.
    EXPECT_EQ(
        request(engine_.port(), *parse_object(pipeline_json(
                                    _name, *learner_json(GetParam(), _extra)))),
        "Success!");
    return request_all(engine_.port(), *views(make_cmd("Pipeline.fit", _name)));
  }

  // One inner vector per population row, holding that row's features.
  std::vector<std::vector<double>> transform(const std::string& _name) {
    return kelto::test::transform_features(engine_.port(), _name, "population",
                                           {"peripheral"});
  }

  // True if some reply contains the text anywhere, so a log prefix before it does no harm.
  static bool logged(const std::vector<std::string>& _replies,
                     const std::string& _text) {
    for (const auto& r : _replies) {
      if (r.find(_text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // The port is asked for at each request and not kept, so the helpers go on working after
  // restart().
  EngineProcess engine_;
};

TEST_P(TreeLearnerPipeline, FitSQLSaveRestartLoadAndRetrieve) {
  const auto data = make_data(300);
  load_frames(data);
  const auto fitted = create_and_fit("p1", R"(, "num_threads_": 3)");
  ASSERT_FALSE(fitted.empty());
  ASSERT_EQ(fitted.back(), "Trained pipeline.");
  EXPECT_TRUE(logged(fitted, GetParam() + ": Training features..."));
  // The reference for the rest of the test: the SQL result, the reloaded pipeline and the
  // retrieved second fit are all measured against it.
  const auto before = transform("p1");
  ASSERT_EQ(before.size(), data.population.size());
  ASSERT_EQ(before.front().size(), 4u);

  // The exported SQL gives the transform's features.
  const auto replies = request_all(engine_.port(), *parse_object(R"({
      "type_": "Pipeline.to_sql", "name_": "p1", "targets_": true,
      "subfeatures_": true, "nchar_categorical_": 128, "nchar_join_key_": 128,
      "nchar_text_": 4096, "schema_": "", "dialect_": "sqlite3"})"));
  // A status and then the script; on failure the status itself is printed.
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_EQ(replies[0], "Found!") << replies[0];
  const auto& script = replies[1];
  SQLiteTestDatabase db;
  // The source tables must be there before the exported script runs, since it reads from them.
  write_tables(data, db);
  ASSERT_NO_THROW(db.execute(script)) << script;
  std::vector<std::string> columns;
  // Each row of table_info describes one column, with the name at index 1. Only names that start
  // with "feature_" are kept, in table order, so that columns[j] is matched with feature j of the
  // transform.
  for (const auto& row : db.query("PRAGMA table_info(\"FEATURES\");")) {
    if (row.at(1) && row.at(1)->rfind("feature_", 0) == 0) {
      columns.push_back(*row.at(1));
    }
  }
  ASSERT_EQ(columns.size(), before.front().size()) << script;
  for (size_t j = 0; j < columns.size(); ++j) {
    const auto values = db.column("SELECT \"" + columns[j] +
                                  "\" FROM \"FEATURES\" ORDER BY rowid;");
    ASSERT_EQ(values.size(), before.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const double a = before[i][j];
      // A NULL feature in the database counts as 0.0 in the comparison.
      const double b = values[i].value_or(0.0);
      // The tolerance is relative for large values and absolute for small ones: a = 250 allows
      // 2.5e-7, a = 0.01 allows 1e-9.
      EXPECT_LE(std::abs(a - b), 1e-9 * std::max(1.0, std::abs(a)))
          << columns[j] << ", row " << i << ": " << a << " vs " << b << "\n"
          << script;
    }
  }

  // Saved, restarted, loaded: the same features.
  for (const std::string df : {"population", "peripheral"}) {
    // Frames and pipeline are saved separately, and after the restart both are loaded again before
    // the transform, which needs the frames as its input.
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.save", df)),
              "Success!");
  }
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "Success!");
  engine_.restart();
  for (const std::string df : {"population", "peripheral"}) {
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.load", df)),
              "Success!");
  }
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.load", "p1")),
            "Success!");
  // Exact equality, unlike the SQL check: saving and loading must not change a single bit that
  // affects the features.
  EXPECT_EQ(transform("p1"), before);

  // An equal learner is retrieved; another number of threads is no other
  // learner, another seed or depth is.
  const auto again = create_and_fit("p2", R"(, "num_threads_": 3)");
  ASSERT_EQ(again.back(), "Trained pipeline.");
  EXPECT_TRUE(logged(again,
                     "Retrieving features (because a similar feature "
                     "learner has already been fitted)..."));
  // Checked besides the retrieval message, so that a fit which both retrieves and trains would not
  // pass.
  EXPECT_FALSE(logged(again, GetParam() + ": Training features..."));
  EXPECT_EQ(transform("p2"), before);
  // Differs from the first fit only in min_num_samples_, 3 in place of 2, so a retrieval here
  // would mean that this setting is ignored when learners are compared.
  const auto changed =
      create_and_fit("p3", R"(, "num_threads_": 3, "min_num_samples_": 3)");
  ASSERT_EQ(changed.back(), "Trained pipeline.");
  EXPECT_FALSE(logged(changed, "Retrieving features"));
  EXPECT_TRUE(logged(changed, GetParam() + ": Training features..."));
}

TEST_P(TreeLearnerPipeline,
       AClientLeavingInTheMiddleOfAFitLeavesTheEngineIdle) {
  // Ten times the rows of the other test, with more and deeper trees, to keep the fit busy long
  // enough for the client to leave during it.
  const auto data = make_data(3000);
  load_frames(data);
  ASSERT_EQ(request(engine_.port(), *parse_object(pipeline_json(
                                        "big", *learner_json(GetParam(), R"(,
                            "num_threads_": 16, "num_features_": 40,
                            "max_depth_": 3, "min_num_samples_": 1)")))),
            "Success!");
  {
    // The connection lives only in this block; its end is the moment the client leaves, without
    // reading the remaining replies.
    Connection conn(engine_.port());
    conn.send_command(*views(make_cmd("Pipeline.fit", "big")));
    EXPECT_EQ(conn.recv_string(), "Found!");
    // The first progress message: the workers are fitting.
    std::string reply;
    // Stops at the training message, or at the first reply that is not a log line, so a fit that
    // fails early doesn't leave the test waiting for a message that won't come.
    do {
      reply = conn.recv_string();
    } while (reply.find("Training features") == std::string::npos &&
             reply.rfind("log: ", 0) == 0);
  }
  // The engine answers while (or after) the fit runs.
  EXPECT_EQ(request(engine_.port(), *make_cmd("DataFrame.save", "population")),
            "Success!");
  // Then its threads come to rest: within a minute, a second in which the
  // process uses (almost) no CPU time.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool idle = false;
  while (!idle && std::chrono::steady_clock::now() < deadline) {
    const double a = cpu_seconds(engine_.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Less than 0.1 CPU seconds over one second of waiting; a single thread still computing would
    // use about 1.0. One quiet second is enough to end the loop.
    idle = cpu_seconds(engine_.pid()) - a < 0.1;
  }
  EXPECT_TRUE(idle);
  // A process that has died but not been reaped uses no CPU time either, so being idle alone would
  // not show that the engine survived.
  EXPECT_TRUE(engine_.running());
  EXPECT_EQ(request(engine_.port(), *make_cmd("DataFrame.save", "peripheral")),
            "Success!");
}

// Runs both tests once per learner. The strings must equal the engine's type names, as
// learner_json sends them as "type_"; any name other than "Dravik" gets the Vesko settings.
INSTANTIATE_TEST_SUITE_P(Learners, TreeLearnerPipeline,
                         testing::Values(std::string("Dravik"),
                                         std::string("Vesko")));

}  // namespace
