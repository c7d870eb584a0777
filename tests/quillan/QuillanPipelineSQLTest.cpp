// Quillan in a pipeline through the engine's TCP protocol: the script of
// "Pipeline.to_sql" for "sqlite3", run with the sqlite3 library on the same
// tables, gives the values of "Pipeline.transform" with conditions on
// categories, sets and words, null categories, null texts and texts
// holding ' and \.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/handlers/ArrowSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/QuillanSupport.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "support/TextChecks.hpp"
#include "support/OneJoinPipeline.hpp"

namespace {

using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::SQLiteTestDatabase;
using kelto::test::arrow::names;
using kelto::test::arrow::Roles;
namespace qs = kelto::test::quillan_support;

struct Row {
  std::string id;
  std::string ts;
  std::optional<double> x;
  std::optional<std::string> c;
  std::optional<std::string> t;
};

struct Data {
  std::vector<Row> peripheral;
  std::vector<std::pair<std::string, double>> population;
};

/// Twenty keys; the target counts the urgent texts and the rows of the
/// categories "it's" and "back\slash".
Data make_data() {
  std::mt19937 rng(3);
  const std::vector<std::optional<std::string>> cats = {"it's", "back\\slash",
                                                        "A", "B", std::nullopt};
  const std::vector<std::optional<std::string>> texts = {
      "it's urgent", "back\\slash late", "urgent", std::nullopt, "",
      "calm",        "O'Neil writes"};
  Data data;
  std::vector<double> y(20, 0.0);
  for (int i = 0; i < 160; ++i) {
    const auto k = rng() % 20;
    const auto c = cats[rng() % cats.size()];
    const auto t = texts[rng() % texts.size()];
    const double x = static_cast<double>(rng() % 40) / 4.0;
    y[k] += (t && t->find("urgent") != std::string::npos ? 2.0 : 0.0) +
            (c && (*c == "it's" || *c == "back\\slash") ? 3.0 : 0.0);
    data.peripheral.push_back(
        Row{std::to_string(k),
            "2020-01-" + std::to_string(1 + rng() % 9 + 10).substr(0, 2),
            rng() % 9 == 0 ? std::nullopt : std::optional<double>(x), c, t});
  }
  for (int k = 0; k < 20; ++k) {
    data.population.emplace_back(std::to_string(k), y[k]);
  }
  return data;
}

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

/// Twenty keys of eight rows each on eight different days, so that FIRST and
/// LAST are defined; the targets of make_data.
Data make_data_on_distinct_days() {
  auto data = make_data();
  for (size_t i = 0; i < data.peripheral.size(); ++i) {
    data.peripheral[i].id = std::to_string(i % 20);
    data.peripheral[i].ts = "2020-01-" + std::to_string(10 + i / 20);
  }
  return data;
}

/// Every aggregation besides AVG, COUNT and SUM, one feature each in turn.
const std::string kOtherKinds =
    R"(["VAR", "STDDEV", "SKEW", "MIN", "MAX", "MEDIAN", "FIRST", "LAST",
        "COUNT DISTINCT", "COUNT MINUS COUNT DISTINCT"])";

std::string pipeline_json(
    const std::string& _aggregations = R"(["AVG", "COUNT", "SUM"])",
    const std::string& _extra = "") {
  auto learner = parse_object(qs::settings_json(
      _aggregations,
      R"(, "num_features_": 6, "max_length_": 2, "min_num_samples_": 1,
         "allow_sets_": true, "num_threads_": 2, "shrinkage_": 0.5)" +
          _extra));
  learner->set("type_", "Quillan");
  return kelto::test::timed_join_pipeline("p1",
                                          jsonutils::JSON::stringify(*learner));
}

class QuillanPipelineSQL : public testing::Test {
 protected:
  void load_frames() {
    Poco::JSON::Object population;
    Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
        stamps(new Poco::JSON::Array()), ys(new Poco::JSON::Array());
    for (const auto& [id, y] : data_.population) {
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
    const auto var = [](const auto& _v) {
      return _v ? Poco::Dynamic::Var(*_v) : Poco::Dynamic::Var();
    };
    // A JSON null is a null text; a missing category is sent as the text
    // "NULL", a category of its own (the tables hold that text, too).
    const auto category = [](const std::optional<std::string>& _v) {
      return Poco::Dynamic::Var(_v ? *_v : std::string("NULL"));
    };
    for (const auto& row : data_.peripheral) {
      pids->add(row.id);
      pstamps->add(row.ts);
      xs->add(var(row.x));
      cs->add(category(row.c));
      ts->add(var(row.t));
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

  void write_tables(const SQLiteTestDatabase& _db) const {
    std::string sql =
        "CREATE TABLE \"population\" (\"id\" TEXT, \"ts\" TEXT, \"y\" REAL);\n";
    for (const auto& [id, y] : data_.population) {
      sql += "INSERT INTO \"population\" VALUES (" + sql_literal(id) +
             ", '2020-02-01', " + std::to_string(y) + ");\n";
    }
    sql +=
        "CREATE TABLE \"peripheral\" (\"id\" TEXT, \"ts\" TEXT, \"x\" REAL, "
        "\"c\" TEXT, \"t\" TEXT);\n";
    for (const auto& row : data_.peripheral) {
      sql += "INSERT INTO \"peripheral\" VALUES (" + sql_literal(row.id) +
             ", " + sql_literal(row.ts) + ", " +
             (row.x ? std::to_string(*row.x) : std::string("NULL")) + ", " +
             sql_literal(row.c ? row.c : std::optional<std::string>("NULL")) +
             ", " + sql_literal(row.t) + ");\n";
    }
    _db.execute(sql);
  }

  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd) {
    return kelto::test::with_frames(std::move(_cmd), "population",
                                    {"peripheral"});
  }

  std::vector<std::vector<double>> transform() {
    return kelto::test::transform_features(engine_.port(), "p1", "population",
                                           {"peripheral"});
  }

  /// Fits the pipeline and checks that its SQLite3 script gives the
  /// transform's features.
  void check_script(const std::string& _pipeline, const size_t _num_features);

  Data data_ = make_data();
  EngineProcess engine_;
};

TEST_F(QuillanPipelineSQL, SQLiteScriptGivesTheTransformsFeatures) {
  check_script(pipeline_json(), 6);
}

// Each of the other kinds in turn (round robin over the candidates: the
// numerical columns for each kind, the categorical one as well for the
// distinct counts, and the difference of the time stamps for the others),
// with null values.
TEST_F(QuillanPipelineSQL, SQLiteScriptGivesTheFeaturesOfEveryKind) {
  data_ = make_data_on_distinct_days();
  check_script(pipeline_json(kOtherKinds,
                             R"(, "num_features_": 30, "round_robin_": true)"),
               30);
}

void QuillanPipelineSQL::check_script(const std::string& _pipeline,
                                      const size_t _num_features) {
  load_frames();
  ASSERT_EQ(request(engine_.port(), *parse_object(_pipeline)), "Success!");
  const auto fitted =
      request_all(engine_.port(), *views(make_cmd("Pipeline.fit", "p1")));
  ASSERT_FALSE(fitted.empty());
  ASSERT_EQ(fitted.back(), "Trained pipeline.");
  const auto features = transform();
  ASSERT_EQ(features.size(), data_.population.size());
  ASSERT_EQ(features.front().size(), _num_features);

  const auto replies = request_all(engine_.port(), *parse_object(R"({
      "type_": "Pipeline.to_sql", "name_": "p1", "targets_": true,
      "subfeatures_": true, "nchar_categorical_": 128, "nchar_join_key_": 128,
      "nchar_text_": 4096, "schema_": "", "dialect_": "sqlite3"})"));
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_EQ(replies[0], "Found!") << replies[0];
  const auto& script = replies[1];
  if (_num_features == 6) {
    EXPECT_NE(script.find(" IN ( "), std::string::npos) << script;
    EXPECT_NE(script.find("contains("), std::string::npos) << script;
  } else {
    for (const std::string call :
         {"VAR( ", "STDDEV( ", "SKEW( ", "MIN( ", "MAX( ", "MEDIAN( ",
          "FIRST( ", "LAST( ", "COUNT( DISTINCT t2.\"c\" )",
          "COUNT( t2.\"c\"  ) - COUNT( DISTINCT t2.\"c\" )"}) {
      EXPECT_NE(script.find(call), std::string::npos) << call;
    }
  }

  SQLiteTestDatabase db;
  write_tables(db);
  ASSERT_NO_THROW(db.execute(script)) << script;
  {
    SCOPED_TRACE(script);
    kelto::test::expect_features_table(db, features);
  }
}

}  // namespace
