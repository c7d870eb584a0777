// The tree learners on a snowflake data model in a pipeline, through the
// engine's TCP protocol: the script of "Pipeline.to_sql" for "sqlite3", run
// with the sqlite3 library on the same tables, gives the values of
// "Pipeline.transform", the sub-ensembles' tables ("FEATURES_1_1", read as
// "f_1_1.") included.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/handlers/ArrowSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"

namespace {

using kelto::test::EngineProcess;
using kelto::test::json_array;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::SQLiteTestDatabase;
using kelto::test::arrow::Roles;

// Three tables held column by column: id and y make the population, pid, poid and x make p, qoid
// and z make q. The vectors of one table have equal length, and index i across them is one row;
// the loops that write the SQL rely on this.
struct Data {
  std::vector<int> id;
  std::vector<double> y;
  std::vector<int> pid, poid;
  std::vector<double> x;
  std::vector<int> qoid;
  std::vector<double> z;
};

/// The target counts the rows of p whose orders hold a z above 30.
Data make_data() {
  // The seed is fixed and the draws use the generator's raw output with a remainder. The standard
  // fixes that output, so every run and platform gets the same tables.
  std::mt19937 rng(31);
  Data d;
  for (int i = 0; i < 90; ++i) {
    // Keys stay below 30, so each row of p finds a population row, while a population key may have
    // no row in p and then keeps the target 0.
    d.pid.push_back(static_cast<int>(rng() % 30));
    d.poid.push_back(static_cast<int>(rng() % 40));
    // Eighths from 0 to 12.375, which a double holds exactly.
    d.x.push_back(static_cast<double>(rng() % 100) / 8.0);
  }
  for (int i = 0; i < 200; ++i) {
    // Order keys run to 44 here but only to 39 in p, so q can hold rows that join to nothing.
    d.qoid.push_back(static_cast<int>(rng() % 45));
    // Whole numbers from 0 to 39, of which 31 to 39 pass the target's condition.
    d.z.push_back(static_cast<double>(rng() % 40));
  }
  for (int k = 0; k < 30; ++k) {
    double y = 0.0;
    for (size_t r = 0; r < d.pid.size(); ++r) {
      if (d.pid[r] != k) {
        continue;
      }
      for (size_t q = 0; q < d.qoid.size(); ++q) {
        if (d.qoid[q] == d.poid[r] && d.z[q] > 30.0) {
          y += 1.0;
          // One match is enough for a row of p. With order 7 in p and the q rows (7, 35) and (7,
          // 38), y grows by 1, not by 2; a second row of p with order 7 and the same id adds its
          // own 1.
          break;
        }
      }
    }
    d.id.push_back(k);
    d.y.push_back(y);
  }
  return d;
}

// Quillan takes its own set of settings, and any other name falls through to the set shared by the
// remaining learners. Both ask for three features, the width the test expects of each transformed
// row.
std::string learner_json(const std::string& _type) {
  if (_type == "Quillan") {
    return R"({"type_": "Quillan", "aggregation_": ["AVG", "COUNT", "SUM"],
      "allow_sets_": true, "delta_t_": 0.0, "grid_factor_": 1.0,
      "loss_function_": "SquareLoss", "max_length_": 2, "min_num_samples_": 1,
      "num_features_": 3, "num_subfeatures_": 2, "num_threads_": 2,
      "regularization_": 0.0, "round_robin_": false, "sampling_factor_": 0.0,
      "seed_": 5543, "share_aggregations_": -1.0, "share_conditions_": 1.0,
      "shrinkage_": 0.5, "silent_": true, "min_df_": 1, "vocab_size_": 100})";
  }
  return R"({"type_": ")" + _type + R"(", "loss_function_": "SquareLoss",
      "num_features_": 3, "num_subfeatures_": 2, "max_depth_": 2,
      "min_num_samples_": 1, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 0, "allow_null_weights_": false,
      "allow_avg_": true, "num_threads_": 2, "seed_": 5843, "shrinkage_": 1.0,
      "silent_": true, "min_df_": 1})";
}

std::string pipeline_json(const std::string& _type) {
  // Each table's lists hold one entry per table joined to it. The population and p each have one,
  // q has none, so its lists are empty.
  const std::string empty =
      R"("join_keys_used_": [], "other_join_keys_used_": [],
      "time_stamps_used_": [], "other_time_stamps_used_": [],
      "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
      "horizon_": [], "memory_": [])";
  // The joins form a chain: population to p on id, then p to q on oid. The name p1 is the one that
  // the fit, transform and SQL requests use later.
  return R"({"type_": "Pipeline", "name_": "p1", "include_categorical_": false,
    "data_model_": {"name_": "population", "join_keys_used_": ["id"],
      "other_join_keys_used_": ["id"], "time_stamps_used_": [""],
      "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [0.0], "memory_": [0.0],
      "joined_tables_": [{"name_": "p", "join_keys_used_": ["oid"],
        "other_join_keys_used_": ["oid"], "time_stamps_used_": [""],
        "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
        "allow_lagged_targets_": [false], "horizon_": [0.0],
        "memory_": [0.0],
        "joined_tables_": [{"name_": "q", "joined_tables_": [], )" +
         empty + R"(}]}]},
    "peripheral_": [{"name_": "p"}, {"name_": "q"}],
    "feature_learners_": [)" +
         learner_json(_type) + R"(],
    "feature_selectors_": [], "predictors_": [{"type_": "LinearRegression",
      "learning_rate_": 0.9, "reg_lambda_": 0.0}],
    "share_selected_features_": 0.0, "tags_": []})";
}

class SnowflakePipelineSQL : public testing::TestWithParam<std::string> {
 protected:
  void load(const std::string& _name, const Poco::JSON::Object& _data,
            const Roles& _roles) {
    kelto::test::load_json_frame(engine_.port(), _name, _data, _roles);
  }

  void load_frames() {
    Poco::JSON::Object population;
    population.set("id", json_array(data_.id, true));
    population.set("y", json_array(data_.y, false));
    load("population", population, {.join_keys = {"id"}, .targets = {"y"}});
    Poco::JSON::Object p;
    p.set("id", json_array(data_.pid, true));
    p.set("oid", json_array(data_.poid, true));
    p.set("x", json_array(data_.x, false));
    // The middle table needs two join keys, id towards the population and oid towards q.
    load("p", p, {.join_keys = {"id", "oid"}, .numerical = {"x"}});
    Poco::JSON::Object q;
    q.set("oid", json_array(data_.qoid, true));
    q.set("z", json_array(data_.z, false));
    load("q", q, {.join_keys = {"oid"}, .numerical = {"z"}});
  }

  // Writes the same data_ that load_frames sends to the engine, under the same table and column
  // names, so that the script's result can be compared with the engine's. Keys are quoted as TEXT;
  // being plain integers, they need no escaping.
  void write_tables(const SQLiteTestDatabase& _db) const {
    const auto number = kelto::test::sql_number;
    std::string sql =
        "CREATE TABLE \"population\" (\"id\" TEXT, \"y\" REAL);\n";
    for (size_t i = 0; i < data_.id.size(); ++i) {
      sql += "INSERT INTO \"population\" VALUES ('" +
             std::to_string(data_.id[i]) + "', " + number(data_.y[i]) + ");\n";
    }
    sql += "CREATE TABLE \"p\" (\"id\" TEXT, \"oid\" TEXT, \"x\" REAL);\n";
    for (size_t i = 0; i < data_.pid.size(); ++i) {
      sql += "INSERT INTO \"p\" VALUES ('" + std::to_string(data_.pid[i]) +
             "', '" + std::to_string(data_.poid[i]) + "', " +
             number(data_.x[i]) + ");\n";
    }
    sql += "CREATE TABLE \"q\" (\"oid\" TEXT, \"z\" REAL);\n";
    for (size_t i = 0; i < data_.qoid.size(); ++i) {
      sql += "INSERT INTO \"q\" VALUES ('" + std::to_string(data_.qoid[i]) +
             "', " + number(data_.z[i]) + ");\n";
    }
    _db.execute(sql);
  }

  // The peripheral names come in the order of peripheral_ in the pipeline's JSON; transform uses
  // the same order.
  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd) {
    return kelto::test::with_frames(_cmd, "population", {"p", "q"});
  }

  // The outer vector has one entry per population row, the inner one a value per feature.
  std::vector<std::vector<double>> transform() {
    return kelto::test::transform_features(engine_.port(), "p1", "population",
                                           {"p", "q"});
  }

  // GoogleTest builds a new fixture for each parameter, so each learner gets an engine process of
  // its own and equal data, and the names of frames and pipeline can repeat.
  Data data_ = make_data();
  EngineProcess engine_;
};

TEST_P(SnowflakePipelineSQL, SQLiteScriptGivesTheTransformsFeatures) {
  load_frames();
  // The frames are loaded and the pipeline is created before the fit, and transform and the SQL
  // script come after it.
  ASSERT_EQ(request(engine_.port(), *parse_object(pipeline_json(GetParam()))),
            "Success!");
  const auto fitted =
      request_all(engine_.port(), *views(make_cmd("Pipeline.fit", "p1")));
  // Must stop the test here, as back() on an empty vector is undefined; the row count below guards
  // front() in the same way.
  ASSERT_FALSE(fitted.empty());
  ASSERT_EQ(fitted.back(), "Trained pipeline.");
  // The log line shows that the fit reached the second level of the snowflake, so the comparison
  // covers subfeatures too.
  bool subfeatures_logged = false;
  for (const auto& line : fitted) {
    subfeatures_logged =
        subfeatures_logged ||
        line.find("Training subfeatures...") != std::string::npos;
  }
  EXPECT_TRUE(subfeatures_logged);
  const auto features = transform();
  ASSERT_EQ(features.size(), data_.id.size());
  ASSERT_EQ(features.front().size(), 3u);

  const auto script = kelto::test::sql_script(engine_.port(), "p1");
  EXPECT_NE(script.find("\"FEATURES_1_1\""), std::string::npos) << script;
  EXPECT_NE(script.find("f_1_1."), std::string::npos) << script;

  SQLiteTestDatabase db;
  // The script reads these tables, so they have to exist before it runs.
  write_tables(db);
  ASSERT_NO_THROW(db.execute(script)) << script;
  // Adds the whole script to any mismatch reported by the comparison below.
  SCOPED_TRACE(script);
  kelto::test::expect_features_table(db, features);
}

// Each value is passed on as the learner's type_, so a further learner also needs settings in
// learner_json that suit it.
INSTANTIATE_TEST_SUITE_P(TreeLearners, SnowflakePipelineSQL,
                         testing::Values("Dravik", "Vesko", "Quillan"));

}  // namespace
