// The SQL export of fitted pipelines through the engine's TCP protocol: the
// script of "Pipeline.to_sql", run with the sqlite3 library on the same
// tables, gives the values of "Pipeline.transform".

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "support/AggregationNames.hpp"
#include "ArrowSupport.hpp"
#include "columnar/NodeRunner.hpp"
#include "engine/pipelinecommands/SQLDependencyTracker.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "support/TextChecks.hpp"
#include "support/OneJoinPipeline.hpp"
#include "transpilation/DuckDBScripts.hpp"
#include "transpilation/ScriptParsers.hpp"

namespace {

using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::SQLiteTestDatabase;
using kelto::test::arrow::names;
using kelto::test::arrow::Roles;

// Every aggregation of the learner.
const std::vector<std::string> AGGREGATIONS =
    kelto::test::kitespan_aggregations();

// The peripheral rows: id, date, x (null when empty), category. The
// categories hold quotes, backslashes and three line breaks.
struct Row {
  std::string id;
  std::string ts;
  // An empty x goes to the engine as a JSON null and to the SQL tables as NULL, or as NaN in one
  // DuckDB run.
  std::optional<double> x;
  std::string c;
};

// With the ten-day window, the row of 2020-02-20 lies after id 1's time stamp of 2020-01-05, and
// id 4's row of 2020-01-30 lies after 2020-01-11. So id 4 has no row in its window, and every
// aggregation meets an empty set there. Tests rely on the order and content: one overwrites the
// category at index 3, and another needs the value with three line breaks to reach the script.
const std::vector<Row> PERIPHERAL = {
    {"1", "2020-01-01", 5.0, "it's"},
    {"1", "2020-01-03", 7.0, "back\\slash"},
    {"1", "2020-01-04", std::nullopt, "a\n\n\nb"},
    {"1", "2020-02-20", 11.0, "it's"},
    {"2", "2020-01-02", 1.0, "\"quoted\""},
    {"2", "2020-01-05", 2.5, "two words"},
    {"3", "2020-01-06", 4.0, "a\n\n\nb"},
    {"3", "2020-01-08", 9.0, "it's"},
    {"3", "2020-01-09", -3.0, "back\\slash"},
    {"3", "2020-01-09", std::nullopt, "plain"},
    {"4", "2020-01-30", 6.0, "plain"},
};

// Each row holds id, time stamp and target as texts. The target goes through std::stod for the
// engine but is written unquoted into the SQL, so it must be a plain number in both readings. The
// targets 10, 0, 5, 3 are repeated in the first test's expectation, in this order.
const std::vector<std::vector<std::string>> POPULATION = {
    {"1", "2020-01-05", "10"},
    {"2", "2020-01-06", "0"},
    {"3", "2020-01-10", "5"},
    {"4", "2020-01-11", "3"},
};

// Awkward data: rows exactly at the population's time stamp, ties in time
// with different values, equal values only (id 5), NULLs, unicode and
// quotes in the categories, a population key without matches (6) and a
// peripheral key without population (9).
const std::vector<Row> AWKWARD_PERIPHERAL = {
    {"1", "2020-01-05", 5.0, "\u00c9p\u00e9e"},
    {"1", "2020-01-05", 8.0, "\u00e9p\u00e9e"},
    {"1", "2020-01-03", 7.0, "back\\slash"},
    {"1", "2020-01-04", std::nullopt, "a\n\n\nb"},
    {"2", "2020-01-02", 1.0, "\"quoted\""},
    {"2", "2020-01-02", 2.5, "\u6f22\u5b57"},
    {"2", "2020-01-02", -4.0, "it's"},
    {"3", "2020-01-06", 4.0, "\u00c9p\u00e9e"},
    {"3", "2020-01-09", -3.0, "back\\slash"},
    {"3", "2020-01-09", std::nullopt, "plain"},
    {"3", "2020-01-10", 9.0, "it's"},
    {"5", "2020-01-07", 0.1, "plain"},
    {"5", "2020-01-08", 0.1, "plain"},
    {"5", "2020-01-09", 0.1, "\u6f22\u5b57"},
    {"9", "2020-01-05", 6.0, "plain"},
};

// The last column holds the targets 10, 0, 5, 3, 1, which the sqlite3 shell test expects back in
// this order; id 6 must keep its row although nothing joins to it. Id 5 meets the value 0.1 three
// times: summed in doubles that is slightly more than 0.3, so a mean need not equal the values it
// was taken from.
const std::vector<std::vector<std::string>> AWKWARD_POPULATION = {
    {"1", "2020-01-05", "10"}, {"2", "2020-01-06", "0"},
    {"3", "2020-01-10", "5"},  {"5", "2020-01-11", "3"},
    {"6", "2020-01-11", "1"},
};

/// One KiteSpan learner over the peripheral table, joined on id, with a
/// window of ten days before the population's time stamp.
std::string pipeline_json(const std::string& _aggregations,
                          const std::string& _preprocessors = "") {
  // _aggregations is spliced in as JSON text, so it must be a whole list such as ["COUNT"], while
  // _preprocessors holds the items of a list without its brackets. The window is given in seconds:
  // 864000 = 10 * 86400.
  return kelto::test::timed_join_pipeline(
      "p1",
      R"({"type_": "KiteSpan", "aggregation_": )" + _aggregations +
          R"(, "loss_function_": "SquareLoss", "min_df_": 1,
        "n_most_frequent_": 5, "num_features_": 100000, "num_threads_": 1,
        "silent_": true, "vocab_size_": 0})",
      "864000.0", _preprocessors);
}

/// What a shell command writes to its standard output; fails the test when
/// it does not exit with 0.
std::string run_command(const std::string& _command) {
  std::string out;
  // popen passes on standard output alone; a caller that wants the error messages too must add
  // 2>&1 to the command.
  FILE* pipe = ::popen(_command.c_str(), "r");
  if (pipe == nullptr) {
    // ADD_FAILURE records the failure and goes on. The ASSERT macros can't be used here, since
    // they return without a value and this function returns a string.
    ADD_FAILURE() << "could not start: " << _command;
    return out;
  }
  char buffer[65536];
  size_t n = 0;
  // The pipe is read to its end before pclose waits for the command; a command with much output
  // would otherwise block on a full pipe or be stopped by the closed one.
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    out.append(buffer, n);
  }
  // pclose returns the wait status, not the bare exit code, so on Linux an exit code of 1 is
  // reported as 256. Zero still means a normal exit with 0.
  const int status = ::pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << _command << " failed (" << status << ")";
  }
  return out;
}

// Makes an SQL string literal: each single quote is doubled, so it's becomes 'it''s'. Backslashes
// and line breaks stay as they are, because SQLite and DuckDB take them literally between plain
// single quotes.
std::string quoted(const std::string& _s) {
  std::string out = "'";
  for (const char ch : _s) {
    out += ch == '\'' ? std::string("''") : std::string(1, ch);
  }
  return out + "'";
}

// Googletest builds a new fixture for each test, so each test has an engine of its own and can use
// the names "p1", "population" and "peripheral" freely. The steps build on each other: the frames
// must be loaded before add_and_fit, and the pipeline fitted before transform or a successful
// to_sql.
class PipelineSQLTest : public testing::Test {
 protected:
  /// Loads both frames into the engine.
  void load_frames(
      const std::vector<std::vector<std::string>>& _population = POPULATION,
      const std::vector<Row>& _peripheral = PERIPHERAL) {
    // The engine takes a frame by columns, so the rows are turned into one JSON array per column.
    // All arrays of a frame must be filled in the same loop to keep equal lengths and the same row
    // order.
    Poco::JSON::Object population;
    Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
        stamps(new Poco::JSON::Array()), ys(new Poco::JSON::Array());
    for (const auto& row : _population) {
      ids->add(row[0]);
      stamps->add(row[1]);
      ys->add(std::stod(row[2]));
    }
    population.set("id", ids);
    population.set("ts", stamps);
    population.set("y", ys);
    load("population", population,
         {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});

    Poco::JSON::Object peripheral;
    Poco::JSON::Array::Ptr pids(new Poco::JSON::Array()),
        pstamps(new Poco::JSON::Array()), xs(new Poco::JSON::Array()),
        cs(new Poco::JSON::Array());
    for (const auto& row : _peripheral) {
      pids->add(row.id);
      pstamps->add(row.ts);
      // A default-constructed Var is written as a JSON null, which is how a missing x reaches the
      // engine.
      xs->add(row.x ? Poco::Dynamic::Var(*row.x) : Poco::Dynamic::Var());
      cs->add(row.c);
    }
    peripheral.set("id", pids);
    peripheral.set("ts", pstamps);
    peripheral.set("x", xs);
    peripheral.set("c", cs);
    load("peripheral", peripheral,
         {.categorical = {"c"},
          .join_keys = {"id"},
          .numerical = {"x"},
          .time_stamps = {"ts"}});
  }

  /// Loads the peripheral frame of PERIPHERAL alone.
  void load_frames_peripheral_only() {
    // For a test that loads a population of its own with a further column; the roles must match
    // those in load_frames, as the same pipeline definition is used on both.
    Poco::JSON::Object peripheral;
    Poco::JSON::Array::Ptr pids(new Poco::JSON::Array()),
        pstamps(new Poco::JSON::Array()), xs(new Poco::JSON::Array()),
        cs(new Poco::JSON::Array());
    for (const auto& row : PERIPHERAL) {
      pids->add(row.id);
      pstamps->add(row.ts);
      xs->add(row.x ? Poco::Dynamic::Var(*row.x) : Poco::Dynamic::Var());
      cs->add(row.c);
    }
    peripheral.set("id", pids);
    peripheral.set("ts", pstamps);
    peripheral.set("x", xs);
    peripheral.set("c", cs);
    load("peripheral", peripheral,
         {.categorical = {"c"},
          .join_keys = {"id"},
          .numerical = {"x"},
          .time_stamps = {"ts"}});
  }

  void load(const std::string& _name, const Poco::JSON::Object& _data,
            const Roles& _roles) {
    kelto::test::load_json_frame(engine_.port(), _name, _data, _roles);
  }

  /// The same tables in the sqlite3 database, as the script reads them.
  static void write_tables(
      const SQLiteTestDatabase& _db,
      const std::vector<std::vector<std::string>>& _population = POPULATION,
      const std::vector<Row>& _peripheral = PERIPHERAL) {
    // The rows are inserted in the order in which load_frames sends them. The comparisons read
    // FEATURES by rowid and match it to the transform row by row, so a different order here would
    // set the wrong rows against each other.
    std::string sql =
        "CREATE TABLE \"population\" (\"id\" TEXT, \"ts\" TEXT, \"y\" REAL);\n";
    for (const auto& row : _population) {
      sql += "INSERT INTO \"population\" VALUES (" + quoted(row[0]) + ", " +
             quoted(row[1]) + ", " + row[2] + ");\n";
    }
    sql +=
        "CREATE TABLE \"peripheral\" (\"id\" TEXT, \"ts\" TEXT, \"x\" REAL, "
        "\"c\" TEXT);\n";
    for (const auto& row : _peripheral) {
      // std::to_string writes six decimals: 2.5 becomes 2.500000 and 0.1 becomes 0.100000, which
      // read back as the same doubles. A test value with more than six decimals would be rounded
      // here but not in the engine, and the features would differ.
      sql += "INSERT INTO \"peripheral\" VALUES (" + quoted(row.id) + ", " +
             quoted(row.ts) + ", " +
             (row.x ? std::to_string(*row.x) : std::string("NULL")) + ", " +
             quoted(row.c) + ");\n";
    }
    _db.execute(sql);
  }

  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd) {
    return kelto::test::with_frames(std::move(_cmd), "population",
                                    {"peripheral"});
  }

  // Adds the pipeline and fits it. Adding it again under the same name must succeed too, since one
  // test does so for every aggregation. A failed ASSERT leaves this function but not the calling
  // test, which then runs into its own checks.
  void add_and_fit(const std::string& _aggregations,
                   const std::string& _preprocessors = "") {
    ASSERT_EQ(request(engine_.port(), *parse_object(pipeline_json(
                                          _aggregations, _preprocessors))),
              "Success!");
    const auto fitted =
        request_all(engine_.port(), *views(make_cmd("Pipeline.fit", "p1")));
    ASSERT_FALSE(fitted.empty());
    // A fit may send several messages before its result, so the last reply alone is compared.
    ASSERT_EQ(fitted.back(), "Trained pipeline.");
  }

  /// The features of the transform on the stored frames.
  std::vector<std::vector<double>> transform() {
    return kelto::test::transform_features(engine_.port(), "p1", "population",
                                           {"peripheral"});
  }

  /// The replies of "Pipeline.to_sql" with these further keys.
  std::vector<std::string> to_sql(const std::string& _keys) {
    // _keys is spliced in right after the last value, so it must be empty or begin with a comma,
    // as in , "dialect_": "sqlite3". The replies are returned as they came: on success "Found!"
    // and then the script, with any log messages before them; on an error its message.
    auto cmd = parse_object(R"({"type_": "Pipeline.to_sql", "name_": "p1",
      "targets_": true, "subfeatures_": true, "nchar_categorical_": 128,
      "nchar_join_key_": 128, "nchar_text_": 4096, "schema_": "")" +
                            _keys + "}");
    return request_all(engine_.port(), *cmd);
  }

  // Defined further down, after the list of aggregations it fits. It is a void member function
  // because it uses ASSERT macros.
  void check_in_duckdb(const std::string& _preprocessors, bool _nan);

  EngineProcess engine_;
};

// ----------------------------------------------------------------------------

TEST_F(PipelineSQLTest, SQLiteScriptGivesTheTransformsFeatures) {
  load_frames();
  for (const auto& aggregation : AGGREGATIONS) {
    SCOPED_TRACE(aggregation);
    // Each aggregation gets a pipeline of its own, so that a failure is traced to one aggregation
    // and its script.
    add_and_fit("[\"" + aggregation + "\"]");
    const auto features = transform();
    ASSERT_EQ(features.size(), POPULATION.size());
    ASSERT_GT(features.front().size(), 0u);

    const auto replies = to_sql(R"(, "dialect_": "sqlite3")");
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0], "Found!") << replies[0];

    // A new database in each round, so that the tables of the aggregation before it can't be
    // mistaken for this round's result.
    SQLiteTestDatabase db;
    write_tables(db);
    ASSERT_NO_THROW(db.execute(replies[1])) << replies[1];

    {
      SCOPED_TRACE(replies[1]);
      kelto::test::expect_features_table(db, features);
    }
    // The targets are carried into the features table.
    EXPECT_EQ(db.column("SELECT \"y\" FROM \"FEATURES\" ORDER BY rowid;"),
              (std::vector<std::optional<double>>{10.0, 0.0, 5.0, 3.0}));
  }
}

TEST_F(PipelineSQLTest, SQLiteShellRunsTheScriptAfterOneLoadOnAwkwardData) {
  load_frames(AWKWARD_POPULATION, AWKWARD_PERIPHERAL);
  // Builds one JSON list of all aggregations. The size is 1 while only the bracket is there, so
  // the comma is left out before the first name and written before the others.
  std::string all = "[";
  for (const auto& aggregation : AGGREGATIONS) {
    all += (all.size() > 1 ? ", \"" : "\"") + aggregation + "\"";
  }
  add_and_fit(all + "]");
  const auto features = transform();
  ASSERT_EQ(features.size(), AWKWARD_POPULATION.size());

  const auto replies = to_sql(R"(, "dialect_": "sqlite3")");
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_EQ(replies[0], "Found!") << replies[0];

  // The process id in the name keeps test processes that run at the same time on different files.
  const auto file = std::filesystem::temp_directory_path() /
                    ("kelto_shell_" + std::to_string(::getpid()) + ".db");
  // A file left behind by an earlier run with the same process id would already hold the tables,
  // and CREATE TABLE would fail.
  std::filesystem::remove(file);
  {
    // The block ends the life of this database object before the shell opens the same file; the
    // next block opens the file anew to read what the shell has written.
    SQLiteTestDatabase db(file.string());
    write_tables(db, AWKWARD_POPULATION, AWKWARD_PERIPHERAL);
  }
  ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(file.string(), replies[1]))
      << replies[1];
  {
    SQLiteTestDatabase db(file.string());
    kelto::test::expect_features_table(db, features);
    EXPECT_EQ(db.column("SELECT \"y\" FROM \"FEATURES\" ORDER BY rowid;"),
              (std::vector<std::optional<double>>{10.0, 0.0, 5.0, 3.0, 1.0}));
  }
  std::filesystem::remove(file);
}

/// The feature learner of a pipeline over the awkward data: a tree learner
/// with every aggregation it knows, and KiteSpan for its sub-features.
std::string tree_learner(const std::string& _type) {
  // This fragment is a key with its value and no trailing comma; both learners below append it as
  // their last member and then close the object.
  const std::string kite_span = R"("propositionalization_": {
      "aggregation_": ["AVG", "COUNT", "MAX"], "loss_function_": "SquareLoss",
      "min_df_": 1, "n_most_frequent_": 0, "num_features_": 3,
      "num_threads_": 1, "silent_": true, "vocab_size_": 0})";
  // Quillan has hyperparameters of its own, the other types share the form below. Its
  // num_features_ of 26 is twice the 13 aggregations listed here, so a change to the list affects
  // how many features there are per aggregation.
  if (_type == "Quillan") {
    return R"({"type_": "Quillan", "aggregation_": ["AVG", "COUNT",
      "COUNT DISTINCT", "COUNT MINUS COUNT DISTINCT", "FIRST", "LAST", "MAX",
      "MEDIAN", "MIN", "SKEW", "STDDEV", "SUM", "VAR"],
      "allow_sets_": true, "delta_t_": 86400.0, "grid_factor_": 1.0,
      "loss_function_": "SquareLoss", "max_length_": 3, "min_num_samples_": 1,
      "num_features_": 26, "num_subfeatures_": 2, "num_threads_": 1,
      "regularization_": 0.0, "round_robin_": true, "sampling_factor_": 0.0,
      "seed_": 5543, "share_aggregations_": -1.0, "share_conditions_": 1.0,
      "shrinkage_": 0.3, "silent_": true, "min_df_": 1, "vocab_size_": 0, )" +
           kite_span + "}";
  }
  return R"({"type_": ")" + _type + R"(", "loss_function_": "SquareLoss",
      "num_features_": 6, "num_subfeatures_": 2, "max_depth_": 3,
      "min_num_samples_": 1, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 86400.0, "allow_null_weights_": false,
      "allow_avg_": true, "num_threads_": 1, "seed_": 5843, "shrinkage_": 0.3,
      "silent_": true, "min_df_": 1, "vocab_size_": 0, )" +
         kite_span + "}";
}

TEST_F(PipelineSQLTest, SQLiteShellRunsEveryTreeLearnersScriptOnAwkwardData) {
  load_frames(AWKWARD_POPULATION, AWKWARD_PERIPHERAL);
  for (const std::string learner : {"Quillan", "Dravik", "Vesko"}) {
    SCOPED_TRACE(learner);
    // The JSON is made with a KiteSpan learner first, then the text from "feature_learners_" up to
    // "feature_selectors_" is replaced. The replacement has to bring its own closing bracket and
    // comma, and the search depends on the exact spelling and order of these keys in the helper's
    // JSON.
    auto json = pipeline_json("[\"COUNT\"]");
    const auto begin = json.find(R"("feature_learners_": [)");
    const auto end = json.find(R"("feature_selectors_")");
    ASSERT_NE(begin, std::string::npos);
    json.replace(begin, end - begin,
                 R"("feature_learners_": [)" + tree_learner(learner) + "],\n");
    ASSERT_EQ(request(engine_.port(), *parse_object(json)), "Success!");
    // The fit is sent here and not through add_and_fit, which would add the pipeline again with
    // its KiteSpan learner.
    const auto fitted =
        request_all(engine_.port(), *views(make_cmd("Pipeline.fit", "p1")));
    ASSERT_FALSE(fitted.empty());
    ASSERT_EQ(fitted.back(), "Trained pipeline.");
    const auto features = transform();
    ASSERT_EQ(features.size(), AWKWARD_POPULATION.size());

    const auto replies = to_sql(R"(, "dialect_": "sqlite3")");
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0], "Found!") << replies[0];
    // The name differs from that of the other shell test. The learners share one file in turn, so
    // it is removed both before and after each round.
    const auto file =
        std::filesystem::temp_directory_path() /
        ("kelto_shell_tree_" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(file);
    {
      SQLiteTestDatabase db(file.string());
      write_tables(db, AWKWARD_POPULATION, AWKWARD_PERIPHERAL);
    }
    ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(file.string(), replies[1]))
        << replies[1];
    {
      SQLiteTestDatabase db(file.string());
      SCOPED_TRACE(replies[1]);
      kelto::test::expect_features_table(db, features);
    }
    std::filesystem::remove(file);
  }
}

TEST_F(PipelineSQLTest, TextSplittingKeepsTheFeaturesRowsInPopulationOrder) {
  // Twelve population rows, so that their numbers sort differently as
  // texts ("1", "10", "11", "12", "2", ...), each with a text of its own.
  Poco::JSON::Object population;
  Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
      stamps(new Poco::JSON::Array()), ys(new Poco::JSON::Array()),
      notes(new Poco::JSON::Array());
  std::string sql =
      "CREATE TABLE \"population\" (\"id\" TEXT, \"ts\" TEXT, \"y\" REAL, "
      "\"note\" TEXT);\n";
  std::vector<std::optional<double>> targets;
  // The ids run 1, 2, 3, 4, 1, ... and the first note falls on rows 0, 3, 6 and 9. Row 4, for
  // example, has id 1 and "quiet day". The time stamps are all the same, so y, which equals the
  // row's index, is the column that shows a changed order.
  for (int i = 0; i < 12; ++i) {
    const auto id = std::to_string(1 + i % 4);
    const std::string note = i % 3 == 0 ? "urgent call" : "quiet day";
    ids->add(id);
    stamps->add(std::string("2020-01-10"));
    ys->add(static_cast<double>(i));
    notes->add(note);
    targets.emplace_back(static_cast<double>(i));
    sql += "INSERT INTO \"population\" VALUES ('" + id + "', '2020-01-10', " +
           std::to_string(i) + ", '" + note + "');\n";
  }
  population.set("id", ids);
  population.set("ts", stamps);
  population.set("y", ys);
  population.set("note", notes);
  load("population", population,
       {.join_keys = {"id"},
        .targets = {"y"},
        .text = {"note"},
        .time_stamps = {"ts"}});
  load_frames_peripheral_only();

  auto json = pipeline_json("[\"COUNT\", \"SUM\", \"MAX\"]");
  // The preprocessors go in just before the learners' key, with a comma at their end, so the text
  // stays valid JSON.
  const std::string anchor = R"("feature_learners_")";
  json.insert(json.find(anchor),
              R"("preprocessors_": [{"type_": "TextFieldSplitter"}], )");
  ASSERT_EQ(request(engine_.port(), *parse_object(json)), "Success!");
  const auto fitted =
      request_all(engine_.port(), *views(make_cmd("Pipeline.fit", "p1")));
  ASSERT_FALSE(fitted.empty());
  ASSERT_EQ(fitted.back(), "Trained pipeline.");
  const auto features = transform();
  ASSERT_EQ(features.size(), 12u);

  const auto replies = to_sql(R"(, "dialect_": "sqlite3")");
  ASSERT_EQ(replies.size(), 2u);
  SQLiteTestDatabase db;
  // write_tables is called for its peripheral table; the population it creates is empty and lacks
  // the note column, so it is dropped and created again with the twelve rows.
  write_tables(db, {}, PERIPHERAL);
  db.execute("DROP TABLE \"population\";\n" + sql);
  ASSERT_NO_THROW(db.execute(replies[1])) << replies[1];
  // Rows sorted by their numbers as texts would give the targets 0, 9, 10, 11, 1, ... here instead
  // of 0, 1, 2, 3, ...
  EXPECT_EQ(db.column("SELECT \"y\" FROM \"FEATURES\" ORDER BY rowid;"),
            targets);
  kelto::test::expect_features_table(db, features);
}

TEST_F(PipelineSQLTest, EveryStatementOfTheSparkBigQueryAndTSQLScriptsParses) {
  KELTO_REQUIRE_SQL_PARSERS();

  load_frames(AWKWARD_POPULATION, AWKWARD_PERIPHERAL);
  std::string all = "[";
  for (const auto& aggregation : AGGREGATIONS) {
    all += (all.size() > 1 ? ", \"" : "\"") + aggregation + "\"";
  }
  // The imputation reads NaN as missing in forms of each dialect's own.
  add_and_fit(all + "]", R"({"type_": "Imputation", "add_dummies_": true})");

  // The scripts are parsed and not run here, so this test says nothing about their values. For
  // "spark sql" and "bigquery" the values are compared in DuckDB by check_in_duckdb.
  for (const std::string dialect : {"spark sql", "bigquery", "tsql"}) {
    SCOPED_TRACE(dialect);
    const auto replies =
        to_sql(R"(, "dialect_": ")" + dialect + R"(", "schema_": "")");
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0], "Found!") << replies[0];
    // The helper returns how many statements it has parsed. The lower bound keeps an empty or
    // barely split script from passing with nothing checked.
    EXPECT_GT(kelto::test::parsers::expect_every_statement_parses(dialect,
                                                                  replies[1]),
              10);
  }
}

/// The aggregations whose "spark sql" and "bigquery" forms DuckDB runs as
/// those databases do. Left out, with the reason:
/// - MEDIAN and the quantiles Q1 to Q99: Spark's PERCENTILE( x, p ) and
///   BigQuery's PERCENTILE_CONT( x, p ) OVER () are not DuckDB's syntax
///   (DuckDB writes QUANTILE_CONT( x, p )).
/// - SKEW and KURTOSIS: DuckDB's SKEWNESS and KURTOSIS are the sample-
///   corrected statistics, Spark's and BigQuery's forms the population ones.
const std::vector<std::string> DUCKDB_AGGREGATIONS = {
    "AVG",
    "AVG TIME BETWEEN",
    "COUNT",
    "COUNT ABOVE MEAN",
    "COUNT BELOW MEAN",
    "COUNT DISTINCT",
    "COUNT DISTINCT OVER COUNT",
    "COUNT MINUS COUNT DISTINCT",
    "EWMA_1S",
    "EWMA_1D",
    "EWMA_30D",
    "FIRST",
    "LAST",
    "MAX",
    "MIN",
    "MODE",
    "NUM MAX",
    "NUM MIN",
    "STDDEV",
    "SUM",
    "TIME SINCE FIRST MAXIMUM",
    "TIME SINCE FIRST MINIMUM",
    "TIME SINCE LAST MAXIMUM",
    "TIME SINCE LAST MINIMUM",
    "TREND",
    "VAR",
    "VARIATION COEFFICIENT"};

using kelto::test::duckdb::duckdb_form;

// Whole "spark sql" and "bigquery" scripts of a fitted pipeline, staging
// tables and FEATURES included, run in DuckDB on the same tables give the
// features of the transform: with the preprocessors _preprocessors (a JSON
// list's items), the missing values of x held as NaN where _nan says so,
// as Spark and BigQuery tables may hold them.
void PipelineSQLTest::check_in_duckdb(const std::string& _preprocessors,
                                      const bool _nan) {
  // Spark and BigQuery read a backslash in a string literal as an escape, DuckDB does not, so
  // categories with a single quote or a backslash are replaced: it's by its, back\slash by
  // back/slash. The engine and DuckDB both get the changed rows, so the comparison still holds.
  auto peripheral = PERIPHERAL;
  for (auto& row : peripheral) {
    row.c = row.c == "it's"          ? std::string("its")
            : row.c == "back\\slash" ? std::string("back/slash")
                                     : row.c;
  }
  load_frames(POPULATION, peripheral);
  std::string all = "[";
  for (const auto& aggregation : DUCKDB_AGGREGATIONS) {
    all += (all.size() > 1 ? ", \"" : "\"") + aggregation + "\"";
  }
  add_and_fit(all + "]", _preprocessors);
  const auto features = transform();
  ASSERT_EQ(features.size(), POPULATION.size());

  std::string tables =
      "CREATE TABLE \"population\" (\"id\" VARCHAR, \"ts\" TIMESTAMP, \"y\" "
      "DOUBLE)\n;\n";
  for (const auto& row : POPULATION) {
    tables += "INSERT INTO \"population\" VALUES (" + quoted(row[0]) + ", " +
              quoted(row[1]) + ", " + row[2] + ")\n;\n";
  }
  tables +=
      "CREATE TABLE \"peripheral\" (\"id\" VARCHAR, \"ts\" TIMESTAMP, \"x\" "
      "DOUBLE, \"c\" VARCHAR)\n;\n";
  // This affects DuckDB's table alone: the engine got a null for the same rows through
  // load_frames. With _nan set, the script has to treat NaN as the engine treats its missing
  // values.
  const std::string missing = _nan ? "CAST( 'NaN' AS DOUBLE )" : "NULL";
  for (const auto& row : peripheral) {
    tables += "INSERT INTO \"peripheral\" VALUES (" + quoted(row.id) + ", " +
              quoted(row.ts) + ", " +
              (row.x ? std::to_string(*row.x) : missing) + ", " +
              quoted(row.c) + ")\n;\n";
  }

  for (const std::string dialect : {"spark sql", "bigquery"}) {
    SCOPED_TRACE(dialect);
    const auto replies = to_sql(R"(, "dialect_": ")" + dialect + "\"");
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0], "Found!") << replies[0];
    // The table statements and the script are converted together, then one query is added. COLUMNS
    // with the pattern ^feature_ picks the feature columns and leaves out the others, such as the
    // target, and the order by rowid matches the rows to those of the transform.
    const auto sql = duckdb_form(tables + replies[1]) +
                     "\n;\nSELECT COLUMNS('^feature_') FROM \"FEATURES\" "
                     "ORDER BY \"rowid\"\n;\n";
    const auto file = std::filesystem::temp_directory_path() /
                      ("kelto_duck_" + std::to_string(::getpid()) + ".sql");
    {
      // The stream is closed at the end of this block, which flushes it; the Node process started
      // next would otherwise read an incomplete file.
      std::ofstream out(file, std::ios::binary);
      out << sql;
    }
    const auto output = kelto::test::columnar::run_node(
        std::string(KELTO_SOURCE_DIR) + "/tests/transpilation/duck_sql.mjs",
        {file.string()});
    std::filesystem::remove(file);
    Poco::JSON::Parser parser;
    // The Node script prints the query's rows as a JSON array of arrays, one inner array per
    // population row.
    const auto rows = parser.parse(output).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(rows->size(), features.size()) << output << "\n" << sql;
    for (std::size_t i = 0; i < features.size(); ++i) {
      const auto row = rows->getArray(static_cast<unsigned>(i));
      ASSERT_EQ(row->size(), features[i].size()) << output;
      for (std::size_t j = 0; j < features[i].size(); ++j) {
        const auto v = row->get(static_cast<unsigned>(j));
        // A NULL from SQL counts as 0.0 in the comparison, so a feature over an empty window must
        // be 0 in the transform.
        const double b = v.isEmpty() ? 0.0 : v.convert<double>();
        const double a = features[i][j];
        // The tolerance is relative above 1 and absolute below it: for a = 2000 it is 2e-6, for a
        // = 0.5 it is 1e-9. A NaN on either side fails, because a comparison with NaN is false.
        EXPECT_LE(std::abs(a - b), 1e-9 * std::max(1.0, std::abs(a)))
            << "feature " << j + 1 << ", row " << i << ": " << a << " vs " << b;
      }
    }
  }
}

TEST_F(PipelineSQLTest,
       SparkAndBigQueryScriptsGiveTheTransformsFeaturesInDuckDB) {
  KELTO_REQUIRE_NODE();
  check_in_duckdb("", false);
}

// The imputation and its dummies read NaN as missing, as the engine does.
TEST_F(PipelineSQLTest,
       SparkAndBigQueryImputationsOfNaNGiveTheTransformsFeaturesInDuckDB) {
  KELTO_REQUIRE_NODE();
  check_in_duckdb(R"({"type_": "Imputation", "add_dummies_": true})", true);
}

TEST_F(PipelineSQLTest, DialectsThresholdsAndMessages) {
  load_frames();
  ASSERT_EQ(
      request(engine_.port(), *parse_object(pipeline_json("[\"COUNT\"]"))),
      "Success!");
  // This must run between adding the pipeline and fitting it. An error is a single reply, without
  // "Found!" before it.
  EXPECT_EQ(to_sql(R"(, "dialect_": "sqlite3")"),
            (std::vector<std::string>{"Could not transpile the pipeline to "
                                      "SQL, because it has not been fitted."}));
  add_and_fit("[\"COUNT\"]");

  const auto readable = to_sql(R"(, "dialect_": "human-readable sql")");
  ASSERT_EQ(readable.size(), 2u);
  EXPECT_EQ(readable[0], "Found!");
  EXPECT_NE(readable[1].find("FEATURE_1_1"), std::string::npos);

  // Dialect names are matched with their case: sqlite3 is known, SQLite3 is not, and the message
  // repeats the name as it was sent.
  EXPECT_EQ(to_sql(R"(, "dialect_": "SQLite3")"),
            (std::vector<std::string>{"Unknown SQL dialect: 'SQLite3'."}));
  EXPECT_EQ(request_all(engine_.port(), *parse_object(R"({"type_":
      "Pipeline.to_sql", "name_": "nope", "targets_": true,
      "subfeatures_": true, "dialect_": "sqlite3", "nchar_categorical_": 128,
      "nchar_join_key_": 128, "nchar_text_": 4096, "schema_": ""})")),
            (std::vector<std::string>{"'nope' not found. "}));

  // A threshold of 0 replaces every feature by a note.
  const auto cut = to_sql(R"(, "dialect_": "sqlite3", "size_threshold_": 0)");
  ASSERT_EQ(cut.size(), 2u);
  const std::string note = "-- The size of the SQL code for FEATURE_1_1 is ";
  // The number of characters in the note depends on the generated SQL, so the line is cut out and
  // checked as fixed text, a number, and fixed text again. A change to the SQL's length then
  // leaves the test valid.
  const auto pos = cut[1].find(note);
  ASSERT_NE(pos, std::string::npos) << cut[1];
  const auto end = cut[1].find('\n', pos);
  EXPECT_TRUE(kelto::test::is_text_number_text(
      cut[1].substr(pos, end - pos), note,
      " characters, which is greater than the size_threshold of 0!"))
      << cut[1].substr(pos, end - pos);
  EXPECT_NE(cut[1].find("DROP TABLE IF EXISTS \"FEATURE_1_1\";\n\nCREATE "
                        "TABLE \"FEATURE_1_1\";\n\n\n"),
            std::string::npos);

  // Without subfeatures the staging tables are left out; without targets
  // the features table has no target column.
  const auto bare = to_sql(R"(, "dialect_": "sqlite3", "subfeatures_": false,
    "targets_": false)");
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[1].find("CREATE TABLE \"POPULATION__STAGING_TABLE_1\""),
            std::string::npos);
  // The counterpart to the check above: with subfeatures on, a staging table is named, so its
  // absence from the bare script comes from the key.
  EXPECT_NE(readable[1].find("STAGING_TABLE_1"), std::string::npos);
}

// A category longer than nchar_categorical_ would be cut by the staging
// tables' character type without a word: the reply warns, naming the column
// and its longest value in characters (not bytes: the "\u00e9" below takes
// two), and the script is still sent. Only the dialects whose type for
// categories has a length cut; TEXT and STRING keep every character, and
// their scripts come without the warning.
TEST_F(PipelineSQLTest, CategoriesLongerThanTheirCharacterTypeAreWarnedAbout) {
  std::string long_value;
  // 80 rounds of two characters give 160 characters, but 240 bytes in UTF-8, since each round
  // takes 2 + 1 bytes. A length counted in bytes would show up as 240 in the warning.
  for (int i = 0; i < 80; ++i) {
    long_value += "\u00e9x";
  }
  auto peripheral = PERIPHERAL;
  // This is the row of 2020-02-20, which lies outside every population row's window. The warning
  // therefore has to come from the values of the whole column, not from the rows that are joined.
  peripheral[3].c = long_value;
  load_frames(POPULATION, peripheral);
  add_and_fit("[\"COUNT\"]");

  const std::vector<std::string> warning = {
      "log: The categorical column \"c\" of \"peripheral\" holds values "
      "of up to 160 characters, but nchar_categorical_ is 128: the SQL cuts "
      "them to 128 characters, so that its features may differ from the "
      "engine's. Set nchar_categorical_ to 160 or more."};
  struct Case {
    std::string dialect_;
    // Spliced into the JSON without quotes, so it arrives as a number.
    std::string nchar_;
    // The messages expected before "Found!" and the script; empty where no warning is due.
    std::vector<std::string> logs_;
    // The type the staging tables give the categorical column.
    std::string type_;
  };
  // The second postgres case is the boundary: a longest value of 160 characters fits a limit of
  // 160 exactly and brings no warning.
  const std::vector<Case> cases = {
      {"postgres", "128", warning, "AS VARCHAR(128) ) AS \"c\""},
      {"postgres", "160", {}, "AS VARCHAR(160) ) AS \"c\""},
      {"mysql", "128", warning,
       "AS VARCHAR(128) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin ) AS "
       "`c`"},
      {"tsql", "128", warning, "AS VARCHAR(128) ) AS [c]"},
      {"sqlite3", "128", {}, "AS TEXT ) AS \"c\""},
      {"spark sql", "128", {}, "AS STRING ) AS `c`"},
      {"bigquery", "128", {}, "AS STRING ) AS `c`"},
      {"human-readable sql", "128", {}, "AS TEXT ) AS \"c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect_ + ", " + c.nchar_);
    // The command is built here because to_sql already sets nchar_categorical_ to 128.
    auto cmd = parse_object(R"({"type_": "Pipeline.to_sql", "name_": "p1",
      "targets_": true, "subfeatures_": true, "nchar_join_key_": 128,
      "nchar_text_": 4096, "schema_": "", "nchar_categorical_": )" +
                            c.nchar_ + "}");
    cmd->set("dialect_", c.dialect_);
    auto replies = request_all(engine_.port(), *cmd);
    // The log messages come first and the last two replies are "Found!" and the script: three
    // replies with the warning, two without it.
    ASSERT_EQ(replies.size(), c.logs_.size() + 2) << replies[0];
    EXPECT_EQ(std::vector<std::string>(replies.begin(), replies.end() - 2),
              c.logs_);
    EXPECT_EQ(replies[replies.size() - 2], "Found!");
    EXPECT_NE(replies.back().find(c.type_), std::string::npos)
        << replies.back();
  }
}

// "load_extension_" makes the sqlite3 script load the extension itself: the
// shell runs it with no other set-up. Every sqlite3 script says in its
// header which SQLite it needs; without the key nothing else changes.
TEST_F(PipelineSQLTest, SQLiteScriptLoadsTheExtensionItselfWhenAsked) {
  load_frames();
  add_and_fit(R"(["COUNT", "MEDIAN", "EWMA_1D"])");
  const auto features = transform();

  const auto plain = to_sql(R"(, "dialect_": "sqlite3")");
  ASSERT_EQ(plain.size(), 2u);
  const std::string header =
      "-- This script needs SQLite 3.38 or later (for unixepoch()) and the "
      "functions of the extension kelto_sqlite: in the sqlite3 shell, run "
      "\".load build/lib/kelto_sqlite\" first; in Python, "
      "conn.load_extension(\"build/lib/kelto_sqlite\").\n\n";
  EXPECT_EQ(plain[1].substr(0, header.size()), header);
  // The line break in the search text matters: the header itself mentions .load in the middle of a
  // line, while the shell takes it as a command at the start of one.
  EXPECT_EQ(plain[1].find("\n.load"), std::string::npos);

  const auto path = kelto::test::sql_extension_path();
  const auto loading = to_sql(R"(, "dialect_": "sqlite3",
    "load_extension_": ")" + path +
                              "\"");
  ASSERT_EQ(loading.size(), 2u);
  // Pins the whole script: the same header, then the .load line and an empty line, then the rest
  // of the plain script unchanged. The load must stand before the first statement that calls a
  // function of the extension.
  EXPECT_EQ(loading[1], header + ".load '" + path + "'\n\n" +
                            plain[1].substr(header.size()));

  const auto file = std::filesystem::temp_directory_path() /
                    ("kelto_load_" + std::to_string(::getpid()) + ".db");
  const auto script = std::filesystem::temp_directory_path() /
                      ("kelto_load_" + std::to_string(::getpid()) + ".sql");
  std::filesystem::remove(file);
  {
    SQLiteTestDatabase db(file.string());
    write_tables(db);
  }
  {
    std::ofstream out(script, std::ios::binary);
    out << loading[1];
  }
  // The script goes through the shell because .load is a command of the shell, which the sqlite3
  // library can't execute as SQL. With -bail the shell stops at the first error and exits with a
  // code other than 0, which run_command turns into a test failure.
  run_command("sqlite3 -bail -batch '" + file.string() + "' < '" +
              script.string() + "' 2>&1");
  {
    SQLiteTestDatabase db(file.string());
    kelto::test::expect_features_table(db, features);
  }
  std::filesystem::remove(file);
  std::filesystem::remove(script);

  // In the raw string, \n is two characters that the JSON parser turns into a real line break.
  // Such a path would split the .load line in two, so the request is refused with this message
  // alone.
  EXPECT_EQ(to_sql(R"(, "dialect_": "sqlite3", "load_extension_": "a\nb")"),
            (std::vector<std::string>{
                "The path of load_extension_ must not hold a line break."}));
}

}  // namespace

namespace {

std::string lower(std::string _s) {
  for (auto& ch : _s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of non-ASCII characters have where char is signed.
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return _s;
}

std::string read_file(const std::string& _fname) {
  // Read in binary mode, so that line breaks come back unchanged for the exact comparison with the
  // script. A file that can't be opened gives an empty string.
  std::ifstream in(_fname, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// The saved SQL folder holds the "sqlite3" script statement by statement,
// every feature computed by a statement of its own (which the monitor
// shows as the feature's SQL): values with three line breaks stay inside
// their statement, the files run in order give the same features, every
// statement names the earlier tables it reads, and a feature's reads
// staging tables only.
TEST_F(PipelineSQLTest, SaveStoresTheScriptAsAFolderOfStatements) {
  load_frames();
  add_and_fit(R"(["COUNT", "SUM", "MODE"])");
  // The key makes this script comparable with the saved folder, whose statements are joined and
  // compared with it below.
  const auto replies =
      to_sql(R"(, "dialect_": "sqlite3", "share_statements_": false)");
  ASSERT_EQ(replies.size(), 2u);
  const auto& script = replies[1];
  // A precondition of the test: the three line breaks that also separate statements must occur
  // inside a literal, or the splitting would not be put to the test.
  ASSERT_NE(script.find("a\n\n\nb"), std::string::npos) << script;

  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "Success!");
  const auto folder = engine_.project_dir() + "pipelines/p1/SQL/";

  const auto dependencies =
      parse_object(read_file(folder + "dependencies.json"));
  const auto list = dependencies->getArray("dependencies_");
  ASSERT_TRUE(list);
  ASSERT_GT(list->size(), 3u);
  // rfind from position 0 checks that the text starts this way. It fixes the order of the keys and
  // the lack of spaces in the raw file, and that the first statement reads no earlier table.
  EXPECT_EQ(read_file(folder + "dependencies.json")
                .rfind("{\"dependencies_\":[{\"dependencies_\":[],", 0),
            0u);

  std::string joined;
  SQLiteTestDatabase db;
  write_tables(db);
  std::vector<std::string> tables;
  for (std::size_t k = 0; k < list->size(); ++k) {
    const auto entry = list->getObject(static_cast<unsigned int>(k));
    const auto file_name = entry->getValue<std::string>("file_name_");
    EXPECT_EQ(file_name, std::to_string(k) + ".sql");
    const auto statement = read_file(folder + file_name);
    // The separator of three line breaks is put back between the statements, so that joined can
    // equal the script exactly.
    joined += (k == 0 ? "" : "\n\n\n") + statement;
    ASSERT_NO_THROW(db.execute(statement)) << statement;
    const auto table = entry->getValue<std::string>("table_name_");
    tables.push_back(table);
    // Each dependency is an index into this same list. It must be smaller than k, so running the
    // files in order creates every table before it is read.
    for (const auto& dep : *entry->getArray("dependencies_")) {
      const auto j = dep.convert<std::size_t>();
      ASSERT_LT(j, k);
      // The recorded table names are in lower case, so the statement is lowered too. The quotes
      // belong to the search: without them "feature_1_1" would also be found in "feature_1_10".
      EXPECT_NE(lower(statement).find("\"" + tables[j] + "\""),
                std::string::npos);
      if (table.rfind("feature_1_", 0) == 0) {
        EXPECT_NE(tables[j].find("staging_table"), std::string::npos)
            << table << " reads " << tables[j];
      }
    }
  }
  EXPECT_EQ(script.find("_SHARED"), std::string::npos) << script;
  EXPECT_EQ(joined, script);
  EXPECT_EQ(tables.at(0), "population__staging_table_1");
  // The files are numbered from 0, so a file named after the list's size would be one more than
  // the list accounts for.
  EXPECT_FALSE(
      std::filesystem::exists(folder + std::to_string(list->size()) + ".sql"));

  const auto features = transform();
  const auto values =
      db.column("SELECT \"feature_1_1\" FROM \"FEATURES\" ORDER BY rowid;");
  ASSERT_EQ(values.size(), features.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The saved statements were run one by one above; their first feature is compared with the
    // transform, and a NULL counts as 0.
    EXPECT_NEAR(values[i].value_or(0.0), features[i][0], 1e-9);
  }
}

TEST(SQLDependencyTracker, StatementsAreCutOutsideQuotesOnly) {
  using engine::pipelinecommands::SQLDependencyTracker;
  // Three line breaks separate statements, but here they also stand inside a single-quoted
  // literal, and four of them inside a double-quoted name. Neither may cut the first piece, nor
  // may the single line break after its first semicolon.
  const std::string script =
      "DROP TABLE IF EXISTS \"A\";\nSELECT 'x\n\n\ny', \"n\n\n\nm\";\n\n\n"
      "-- it's a note\n\n\nDROP TABLE IF EXISTS \"AB\";\nSELECT \"a\";";
  const auto pieces = SQLDependencyTracker::split_statements(script);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0],
            "DROP TABLE IF EXISTS \"A\";\nSELECT 'x\n\n\ny', \"n\n\n\nm\";");
  // The apostrophe in the note must not open a literal. If it did, the separator after the note
  // would count as quoted and the last statement would be joined to it, leaving two pieces instead
  // of three.
  EXPECT_EQ(pieces[1], "-- it's a note");
  // The name is taken from the statement that drops the table and is returned in lower case: "AB"
  // gives ab. A piece that is a note alone names no table, so the call below throws.
  EXPECT_EQ(SQLDependencyTracker::infer_table_name(pieces[2]), "ab");
  EXPECT_THROW(SQLDependencyTracker::infer_table_name(pieces[1]),
               std::runtime_error);
}

}  // namespace
