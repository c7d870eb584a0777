// The search page, the deployed-pipeline endpoints and the built-in tests
// through a real monitor and a real engine over HTTP.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "monitor/HttpClient.hpp"
#include "monitor/MonitorProcess.hpp"
#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/api/engine/Tests.hpp"

namespace kelto::test::monitor {
namespace {

namespace api = ::monitor::api;
namespace comm = ::monitor::api::communication;
namespace apidata = ::monitor::api::data;
namespace json = ::monitor::api::commands::json;

// Lets the fixtures skip their tests, instead of failing them, in a build without the engine
// binary.
bool engine_built() {
  return Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists();
}

// Fetches a page through the monitor and returns the body alone, so callers compare text and do
// not see the status. The target is percent-encoded first, which the filter with its > sign needs.
std::string get(int _port, const std::string& _target) {
  std::string target;
  Poco::URI::encode(_target, " ", target);
  return http(_port, "GET", target).body;
}

/// One engine command; the engine's first reply.
std::string engine_command(int _port, const std::string& _cmd) {
  // Each command gets its own connection, and only one reply is read. A command that sends a
  // result after its first reply needs a longer exchange, as with the feature importances further
  // down.
  auto s = comm::create_connection_to_engine(_port);
  comm::send_string(s, _cmd);
  const auto reply = comm::recv_string(s);
  comm::close_socket(s);
  return reply;
}

/// The project's engine port, 0 when it does not start. The engine of an
/// earlier case may still hold its port for a moment: one retry.
int start_project(MonitorProcess& _monitor, const std::string& _name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto replies = _monitor.command("setproject", "\"" + _name + "\"");
    // Exactly two replies mean success, and the second is the port as text. Any other number
    // counts as a failed start and leads to the second attempt or to 0.
    if (replies.size() == 2) return std::stoi(replies[1]);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 0;
}

// Polls a condition up to 200 times, 50 ms apart, so it gives up after about ten seconds plus the
// time the checks take. The tests need it because the engine posts its changes to the monitor on
// its own, and a page asked for at once may still show the old state.
bool eventually(const std::function<bool()>& _done) {
  for (int i = 0; i < 200; ++i) {
    if (_done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Builds a data frame from JSON columns given as one object of lists. The port goes in before the
// data, since it says which engine the frame belongs to. The roles and the column names in the
// text have to match.
std::shared_ptr<apidata::DataFrame> upload(int _port, const std::string& _name,
                                           const apidata::Roles& _roles,
                                           const std::string& _columns) {
  auto df = apidata::new_data_frame(_name, _roles);
  df.port(_port);
  df.from_json(_columns, std::vector<std::string>{});
  return std::make_shared<apidata::DataFrame>(df);
}

/// A population of 40 rows with two targets and its peripheral table,
/// joined on "id" and "ts".
struct Model {
  std::shared_ptr<apidata::DataFrame> population;
  std::shared_ptr<apidata::DataFrame> peripheral;
  api::pipeline::Placeholder population_placeholder{"pop"};
  api::pipeline::Placeholder peripheral_placeholder{"per"};
};

// Builds both tables as JSON text and uploads them. Without the second target, b is left out of
// the roles and of the data alike, so that the two still agree.
Model upload_model(int _port, bool _two_targets) {
  apidata::Roles pop_roles;
  pop_roles.join_key = {"id"};
  pop_roles.time_stamp = {"ts"};
  pop_roles.numerical = {"x"};
  pop_roles.target = _two_targets ? std::vector<std::string>{"a", "b"}
                                  : std::vector<std::string>{"a"};
  apidata::Roles per_roles;
  per_roles.join_key = {"id"};
  per_roles.time_stamp = {"ts"};
  per_roles.numerical = {"v"};
  std::string ids, ts, xs, as, bs, per_ids, per_ts, vs;
  // Row i has the id i % 10, the time 10 + i and four peripheral rows at the times i + 3j. For i =
  // 12 that is id 2 and time 22, with peripheral times 12, 15, 18 and 21 and values 0, 5, 3 and 1.
  // The last of the four, at i + 9, still lies before the population row, so each row has earlier
  // peripheral rows to build features from.
  for (int i = 0; i < 40; ++i) {
    const auto sep = std::string(i ? "," : "");
    ids += sep + "\"" + std::to_string(i % 10) + "\"";
    ts += sep + std::to_string(10 + i);
    xs += sep + std::to_string((i * 7) % 5);
    int count = 0;
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) {
      const int t = i + 3 * j;
      const double v = (i * j) % 7;
      // Four values are added for each i, so the separator of the outer loop does not fit here; an
      // empty string marks the very first value instead.
      per_ids += std::string(per_ids.empty() ? "" : ",") + "\"" +
                 std::to_string(i % 10) + "\"";
      per_ts += std::string(per_ts.empty() ? "" : ",") + std::to_string(t);
      vs += std::string(vs.empty() ? "" : ",") + std::to_string(v);
    }
    (void)count;
    (void)sum;
    as += sep + std::to_string(i % 3);
    bs += sep + std::to_string((i * 5) % 11);
  }
  Model m;
  m.population = upload(_port, "pop", pop_roles,
                        "{\"id\":[" + ids + "],\"ts\":[" + ts + "],\"x\":[" +
                            xs + "],\"a\":[" + as + "]" +
                            (_two_targets ? ",\"b\":[" + bs + "]" : "") + "}");
  m.peripheral = upload(
      _port, "per", per_roles,
      "{\"id\":[" + per_ids + "],\"ts\":[" + per_ts + "],\"v\":[" + vs + "]}");
  // Many-to-many, because ids repeat on both sides: each of the ten ids stands in 4 population
  // rows and 16 peripheral rows.
  m.population_placeholder.join(m.peripheral_placeholder, "id", "id", "ts",
                                "ts", "", 0.0, 0.0, false, "many-to-many");
  return m;
}

// Fits a small pipeline on the uploaded frames and returns it with the name it got. Placeholders
// describe the tables and fit() receives the frames that fill them, so the peripheral lists have
// to be in the same order. Repeated calls on one model give separate pipelines, which the clean-up
// test tells apart by name.
api::pipeline::Pipeline fit_pipeline(int _port, const Model& _m) {
  auto pipe = api::pipeline::new_pipeline(_m.population_placeholder,
                                          {_m.peripheral_placeholder});
  pipe.port(_port);
  auto learner = api::featurelearning::new_kite_span();
  learner.num_features_ = 5;
  pipe.add_feature_learner(learner);
  pipe.add_predictor(api::predictors::new_linear_regression());
  pipe.fit(nullptr, _m.population, {_m.peripheral});
  return pipe;
}

/// An evaluation entry as a search stores it.
std::string evaluation(double _score, const std::string& _pipeline) {
  std::ostringstream s;
  // 17 significant digits let a double survive the way through text unchanged; the default of 6
  // could round a score.
  s.precision(17);
  s << "{\"evaluation\":{\"point\":[],\"score\":" << _score
    << "},\"pipeline_name\":\"" << _pipeline << "\"}";
  return s.str();
}

/// Registers, saves and loads a search on the engine, which posts it to
/// the monitor.
void register_search(int _port, const std::string& _name,
                     const std::string& _metric,
                     const std::vector<std::string>& _evaluations,
                     const api::pipeline::Pipeline& _base) {
  std::string evals;
  for (const auto& e : _evaluations) evals += (evals.empty() ? "" : ",") + e;
  // Without evaluations the key evaluations_ is left out altogether rather than sent as an empty
  // list. The search s_empty is made this way and later counts as not fitted.
  const auto record =
      "{\"early_stopping_\":false," +
      (evals.empty() ? std::string() : "\"evaluations_\":[" + evals + "],") +
      "\"gaussian_kernel_\":\"matern52\",\"gaussian_nugget_\":50,"
      "\"name_\":\"" +
      _name + "\",\"n_iter_\":6,\"param_space_\":{},\"pipeline_\":" +
      json::stringify(api::commands::command_var(_base.cmd())) +
      ",\"ratio_iter_\":0.8,\"score_\":\"" + _metric +
      "\",\"seed_\":5483,\"type_\":\"GaussianHyperparameterSearch\"}";
  // Register, save and load have to run in this order, each one accepted before the next is sent.
  // A failed ASSERT ends only this function, which has to return void for it; the failure is
  // recorded, but the calling test goes on.
  ASSERT_EQ(engine_command(_port, record), "Success!");
  ASSERT_EQ(engine_command(_port, "{\"name_\":\"" + _name +
                                      "\",\"type_\":\"Hyperopt.save\"}"),
            "Success!");
  ASSERT_EQ(engine_command(_port, "{\"name_\":\"" + _name +
                                      "\",\"type_\":\"Hyperopt.load\"}"),
            "Success!");
}

// Starts a monitor of its own for each test. If the engine is not built, the skip in SetUp keeps
// the test body from running, so nobody touches the empty monitor_.
class SearchPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
    MonitorOptions options;
    options.engine = "kelto-engine";
    monitor_ = std::make_unique<MonitorProcess>(options);
    http_ = monitor_->http_port();
  }

  std::unique_ptr<MonitorProcess> monitor_;
  int http_ = 0;
};

TEST_F(SearchPage, TableShowsBestScoresAndCleanUpKeepsTheBestPipeline) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  // A project without searches, an unknown project and a missing project name all give the same
  // empty table, not an error.
  EXPECT_EQ(get(http_, "/gethyperopttable/p1"), "{\"data\":[]}");
  EXPECT_EQ(get(http_, "/gethyperopttable/nope"), "{\"data\":[]}");
  EXPECT_EQ(get(http_, "/gethyperopttable/"), "{\"data\":[]}");

  const auto model = upload_model(port, false);
  std::vector<api::pipeline::Pipeline> pipes;
  for (int i = 0; i < 3; ++i) {
    // Three fits on the same data: what the searches need is three pipeline names that exist in
    // the engine, not three different models.
    ASSERT_NO_THROW(pipes.push_back(fit_pipeline(port, model)));
  }
  const auto& p1 = pipes[0].name();
  const auto& p2 = pipes[1].name();
  const auto& p3 = pipes[2].name();
  // "auc" is stored negated: the best is the lowest stored score, -0.91234.
  register_search(
      port, "s_auc", "auc",
      {evaluation(-0.8, p1), evaluation(-0.91234, p2), evaluation(-0.85, p3)},
      pipes[0]);
  register_search(port, "s_rmse", "rmse",
                  {evaluation(0.3, p1), evaluation(0.2, p3)}, pipes[0]);
  register_search(port, "s_empty", "rmse", {}, pipes[0]);
  // The score of s_auc is shown with its sign turned back and four decimals, so -0.91234 becomes
  // 0.9123 and belongs to p2. An rmse is stored as it is, and 0.2 from p3 beats 0.3. s_empty has
  // no row, since it has no best score to show.
  const std::string full = "{\"data\":[[\"s_auc\",\"auc\",\"0.9123\",\"" + p2 +
                           "\",\"\"],[\"s_rmse\",\"rmse\",\"0.2\",\"" + p3 +
                           "\",\"\"]]}";
  // The table fills only after the engine's posts have arrived, hence the polling. On failure the
  // page is fetched once more for the message.
  EXPECT_TRUE(eventually([&] {
    return get(http_, "/gethyperopttable/p1") == full;
  })) << get(http_, "/gethyperopttable/p1");
  // Filters are not applied.
  EXPECT_EQ(get(http_, "/gethyperopttable/p1/auc>0.95"), full);

  // A deleted best pipeline shows "--" and the search keeps its score.
  api::pipeline::remove(p3, {port});
  // p3 was the best of s_rmse but only a loser in s_auc, so just the second row changes.
  EXPECT_EQ(get(http_, "/gethyperopttable/p1"),
            "{\"data\":[[\"s_auc\",\"auc\",\"0.9123\",\"" + p2 +
                "\",\"\"],[\"s_rmse\",\"rmse\",\"0.2\",\"--\",\"\"]]}");

  // Clean-up deletes every pipeline of the search but the best.
  EXPECT_EQ(http(http_, "POST", "/cleanuphyperopt/p1/s_auc").status, 204);
  // p3 was already gone when the clean-up of s_auc ran, and the answer was still 204: a losing
  // pipeline that no longer exists does not stop it.
  EXPECT_FALSE(api::pipeline::exists(p1, {port}));
  EXPECT_TRUE(api::pipeline::exists(p2, {port}));
  const auto unknown = http(http_, "POST", "/cleanuphyperopt/p1/nosuch");
  EXPECT_EQ(unknown.status, 500);
  // For an unknown search only some explanation is required; its wording is left open here.
  EXPECT_FALSE(unknown.body.empty());
  // Nothing to clean up without evaluations is no success either.
  const auto empty = http(http_, "POST", "/cleanuphyperopt/p1/s_empty");
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.body, "The hyperopt has not been fitted");

  // A deleted search leaves the table; the engine's refusal is the
  // route's answer.
  const auto deleted = http(http_, "POST", "/deletehyperopt/p1/s_auc");
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  // The row disappears when the monitor hears of the deletion, which may be after the 204, so this
  // polls as well.
  EXPECT_TRUE(eventually([&] {
    return get(http_, "/gethyperopttable/p1").find("s_auc") ==
           std::string::npos;
  })) << get(http_, "/gethyperopttable/p1");
  const auto unknown_search = http(http_, "POST", "/deletehyperopt/p1/nosuch");
  EXPECT_EQ(unknown_search.status, 500);
  // The text is compared whole, including the space at its end.
  EXPECT_EQ(unknown_search.body, "'nosuch' not found. ");
  // The route takes a project and a search; a path with one part is refused by counting, before
  // any project is looked up.
  const auto short_path = http(http_, "POST", "/deletehyperopt/p1");
  EXPECT_EQ(short_path.status, 500);
  EXPECT_EQ(short_path.body, "Expected 2 variables, got 1");
  const auto not_running = http(http_, "POST", "/cleanuphyperopt/nope/s");
  EXPECT_EQ(not_running.status, 500);
  EXPECT_EQ(not_running.body, "No project called 'nope' is currently running.");
}

// Like the fixture of the search page, but with a token in force. That makes the difference
// visible between the routes that answer without a login and those that do not.
class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
    MonitorOptions options;
    options.engine = "kelto-engine";
    // With a token in force every other route needs a session.
    options.args = {"-token=endpoints-secret"};
    monitor_ = std::make_unique<MonitorProcess>(options);
    http_ = monitor_->http_port();
  }

  std::unique_ptr<MonitorProcess> monitor_;
  int http_ = 0;
};

// One peripheral table for the one placeholder. Id 1 has two peripheral rows, id 2 has one and id
// 3 has none, so the request also covers a row without any match. All peripheral times lie before
// the population time 5.
const char* const REQUEST =
    // No "timeFormats": numbers are seconds since 1970 in any case.
    "{\"peripheral\":[{\"id\":[\"1\",\"1\",\"2\"],\"ts\":[1,2,3],"
    "\"v\":[1.5,2.5,4]}],"
    "\"population\":{\"id\":[\"1\",\"2\",\"3\"],\"ts\":[5,5,5],"
    "\"x\":[1,2,3]}}";

/// The answer's lists by name.
std::map<std::string, std::vector<double>> read_map(const std::string& _text) {
  std::map<std::string, std::vector<double>> out;
  const auto obj = json::parse_object(_text);
  for (auto it = obj->begin(); it != obj->end(); ++it) {
    // Naming the key in the map creates its entry before the list is read, so an empty list still
    // appears under its name.
    json::read(it->second, it->first, &out[it->first]);
  }
  return out;
}

// Takes one column out of the engine's table, row by row, to compare it with the list that the
// monitor answers under one name.
std::vector<double> column(const comm::Array& _a, int _col) {
  std::vector<double> out;
  for (int r = 0; r < _a.nrows_; ++r) out.push_back(_a.get(r, _col));
  return out;
}

// Compares two ways to the same numbers: the monitor's HTTP answer and a direct call to the engine
// with the same rows. A pipeline is fitted, refused while it is not deployed, deployed, and then
// asked both ways.
TEST_F(Endpoints, PredictAndTransformAnswerTheEnginesValuesWithoutLogin) {
  const int port = start_project(*monitor_, "p");
  ASSERT_GT(port, 0) << monitor_->err();
  const auto model = upload_model(port, true);
  auto pipe = fit_pipeline(port, model);
  const auto name = pipe.name();

  // Not deployed: the engine refuses.
  const auto refused = http(http_, "POST", "/predict/p/" + name, {}, REQUEST);
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("does not allow HTTP requests"),
            std::string::npos)
      << refused.body;

  pipe.deploy(true);
  // The monitor knows the pipeline once the engine posted it.
  ASSERT_TRUE(eventually([&] {
    // The real request serves as the check, since status 200 proves both the deployment and the
    // monitor's knowledge of it.
    return http(http_, "POST", "/predict/p/" + name, {}, REQUEST).status == 200;
  })) << http(http_, "POST", "/predict/p/" + name, {}, REQUEST).body;

  // The same rows through the engine's own transform.
  const auto req = json::parse_object(REQUEST);
  std::vector<json::Var> peripheral;
  json::get(*req, "peripheral", &peripheral);
  apidata::Roles none;
  // The direct call needs to be told which column has which role. These are the roles used for the
  // upload, without the targets, because a request to predict does not carry them.
  api::commands::Schema pop_schema;
  pop_schema.join_key_ = {"id"};
  pop_schema.time_stamp_ = {"ts"};
  pop_schema.numerical_ = {"x"};
  api::commands::Schema per_schema;
  per_schema.join_key_ = {"id"};
  per_schema.time_stamp_ = {"ts"};
  per_schema.numerical_ = {"v"};
  // The last argument selects the result: true gives one column for each target, false one column
  // for each feature.
  const auto predictions =
      pipe.transform_http(nullptr, req->get("population"), peripheral,
                          pop_schema, {per_schema}, {}, true);
  const auto features =
      pipe.transform_http(nullptr, req->get("population"), peripheral,
                          pop_schema, {per_schema}, {}, false);

  const auto predicted =
      read_map(http(http_, "POST", "/predict/p/" + name, {}, REQUEST).body);
  ASSERT_EQ(predicted.size(), 2u);
  ASSERT_EQ(predictions.ncols_, 2);
  // Columns follow the order in which the targets were named in the roles, a and then b. The
  // comparison is exact and not within a tolerance, so a digit lost while writing or reading the
  // JSON would fail it.
  EXPECT_EQ(predicted.at("a"), column(predictions, 0));
  EXPECT_EQ(predicted.at("b"), column(predictions, 1));
  EXPECT_EQ(predicted.at("a").size(), 3u);

  // Features under the pipeline's feature names.
  std::vector<std::string> feature_names;
  {
    // This command answers twice, first Success! and then the JSON with the names, so the helper
    // that reads a single reply cannot be used.
    auto s = comm::create_connection_to_engine(port);
    comm::send_string(s, "{\"name_\":\"" + name +
                             "\",\"target_num_\":0,"
                             "\"type_\":\"Pipeline.feature_importances\"}");
    ASSERT_EQ(comm::recv_string(s), "Success!");
    json::get(*json::parse_object(comm::recv_string(s)), "feature_names_",
              &feature_names);
    comm::close_socket(s);
  }
  const auto transformed =
      read_map(http(http_, "POST", "/transform/p/" + name, {}, REQUEST).body);
  // Both counts are settled before the loop, which uses one index for the names and for the
  // columns.
  ASSERT_EQ(static_cast<int>(feature_names.size()), features.ncols_);
  ASSERT_EQ(transformed.size(), feature_names.size());
  for (int j = 0; j < features.ncols_; ++j) {
    // Checked before at(), which would throw on a missing name and hide which feature it was.
    ASSERT_TRUE(transformed.count(feature_names[j])) << feature_names[j];
    EXPECT_EQ(transformed.at(feature_names[j]), column(features, j));
  }

  // A population without rows has no predictions: empty lists.
  const auto empty =
      http(http_, "POST", "/predict/p/" + name, {},
           "{\"peripheral\":[{\"id\":[],\"ts\":[],\"v\":[]}],"
           "\"population\":{\"id\":[],\"ts\":[],\"x\":[]},\"timeFormats\":[]}");
  EXPECT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body, "{\"a\":[],\"b\":[]}");

  // The body reaches the engine as sent, whatever its spacing, escapes and
  // key case: the answer is the plain request's.
  const std::string spelled =
      " {\n \"PERIPHERAL\" : [ "
      "{\"id\":[\"\\u0031\",\"1\",\"2\"],\"ts\":[1,2,3],"
      "\"v\":[1.5,2.5,4]} ] ,\"pop\\u0075lation\":{\"id\":[\"1\",\"2\",\"3\"],"
      "\"ts\":[5,5,5],\"x\":[1e0,2,3.0]}, \"timeFormats\": null }\t";
  // The spelled request writes the id 1 as an escape, one key in capitals, another with an escaped
  // letter, and the numbers 1 and 3 as 1e0 and 3.0. Its timeFormats is null, which has to mean the
  // same as leaving it out.
  EXPECT_EQ(
      read_map(http(http_, "POST", "/predict/p/" + name, {}, spelled).body),
      predicted);

  // Other routes need the session that the token opens.
  EXPECT_EQ(http(http_, "GET", "/gethyperopttable/p").status, 401);
}

TEST_F(Endpoints, RefusalsAndErrorTexts) {
  const int port = start_project(*monitor_, "p");
  ASSERT_GT(port, 0) << monitor_->err();
  const auto model = upload_model(port, false);
  auto pipe = fit_pipeline(port, model);
  pipe.deploy(true);
  const auto name = pipe.name();
  // Until the deployment has reached the monitor, the cases below would be refused for another
  // reason than the one they expect.
  ASSERT_TRUE(eventually([&] {
    return http(http_, "POST", "/predict/p/" + name, {}, REQUEST).status == 200;
  }));

  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string answer;  // the whole body, or a part of it after "~"
  };
  // The status tells who has to act: 403 for a request that reaches for stored data or queries,
  // 400 for a body that cannot be read or does not fit the pipeline, 500 for a wrong path, project
  // or pipeline. Rows in messages count from 1, so the second time stamp, March 5th, is reported
  // as row 2.
  const std::vector<Case> cases = {
      // Stored data and queries are not for open routes.
      {"/predict/p/" + name,
       "{\"peripheral\":[{\"df\":\"per\"}],\"population\":{\"df\":\"pop\"}}",
       403, "~data frame ('df')"},
      {"/transform/p/" + name,
       "{\"peripheral\":[{\"query\":\"SELECT 1\"}],"
       "\"population\":{\"id\":[\"1\"],\"ts\":[1],\"x\":[1]}}",
       403, "~query ('query')"},
      {"/predict/p", REQUEST, 500, "Expected 2 variables, got 1"},
      // A trailing slash names the empty pipeline.
      {"/predict/p/", REQUEST, 500, "Pipeline '' not found!"},
      // A body that cannot be read is the client's fault.
      {"/predict/p/" + name, "not json", 400, "~not valid JSON"},
      {"/predict/nope/" + name, REQUEST, 500,
       "No project called 'nope' is currently running."},
      {"/predict/p/nosuch", REQUEST, 500, "Pipeline 'nosuch' not found!"},
      {"/predict/p/" + name,
       "{\"peripheral\":[],\"population\":{\"id\":[\"1\"],\"ts\":[1],"
       "\"x\":[1]}}",
       400, "Expected 1 peripheral tables, got 0."},
      // Values that do not fit their column: the column, the row, 400.
      {"/predict/p/" + name,
       "{\"peripheral\":[{\"id\":[\"1\"],\"ts\":[1],\"v\":[1]}],"
       "\"population\":{\"id\":[\"1\",\"2\"],\"ts\":[5,\"March 5th\"],"
       "\"x\":[1,2]}}",
       400, "~Column 'ts', row 2: 'March 5th' is no time stamp"},
      {"/predict/p/" + name,
       "{\"peripheral\":[{\"id\":[\"1\"],\"ts\":[1],\"v\":[1]}],"
       "\"population\":{\"id\":[\"1\"],\"ts\":[5],\"x\":[\"abc\"]}}",
       400, "Column 'x', row 1: 'abc' is not a number."},
      // Formats given are the only ones read.
      {"/predict/p/" + name,
       "{\"timeFormats\":[\"%d.%m.%Y\"],\"peripheral\":[{\"id\":[\"1\"],"
       "\"ts\":[1],\"v\":[1]}],\"population\":{\"id\":[\"1\"],"
       "\"ts\":[\"1970-01-01 00:00:05\"],\"x\":[1]}}",
       400, "~in the formats '%d.%m.%Y'"},
  };
  // The built-in tests' client names the status with its reason phrase.
  try {
    ::monitor::api::engine::tests::post_request(
        "http://127.0.0.1:" + std::to_string(http_), "predict", "nope", name,
        REQUEST);
    // Reached only if post_request accepted the refusal. The project nope does not exist, so the
    // answer is a 500, which the client has to turn into an exception.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "Status of response to prediction is not ok: 500 Internal "
              "Server Error");
  }
  // An opening brace followed by a quote shows that the answer is an object with at least one
  // named list. The values themselves are compared in the test of predict and transform.
  EXPECT_NE(::monitor::api::engine::tests::post_request(
                "http://127.0.0.1:" + std::to_string(http_), "transform", "p",
                name, REQUEST)
                .find("{\""),
            std::string::npos);

  for (const auto& c : cases) {
    const auto r = http(http_, "POST", c.target, {}, c.body);
    EXPECT_EQ(r.status, c.status)
        << c.target << " " << c.body << ": " << r.body;
    // The mark itself is cut off before the search, so it never has to occur in the answer.
    if (!c.answer.empty() && c.answer[0] == '~') {
      EXPECT_NE(r.body.find(c.answer.substr(1)), std::string::npos) << r.body;
      EXPECT_FALSE(r.body.empty());
    } else {
      EXPECT_EQ(r.body, c.answer);
    }
  }

  // Time stamps written as the web pages and the client write them are
  // read without "timeFormats": the same answer as seconds since 1970.
  const auto numbers = http(http_, "POST", "/predict/p/" + name, {}, REQUEST);
  ASSERT_EQ(numbers.status, 200) << numbers.body;
  // 00:00:05 on 1 January 1970 is the number 5. Both spellings of a date stand beside plain
  // numbers in the same column, so each value has to be read by its own form and not by that of
  // its column.
  const std::string as_text =
      "{\"peripheral\":[{\"id\":[\"1\",\"1\",\"2\"],"
      "\"ts\":[\"1970-01-01 00:00:01\",\"1970-01-01T00:00:02Z\",3],"
      "\"v\":[1.5,2.5,4]}],"
      "\"population\":{\"id\":[\"1\",\"2\",\"3\"],"
      "\"ts\":[\"1970-01-01 00:00:05\",\"1970-01-01T00:00:05Z\",5],"
      "\"x\":[1,2,3]}}";
  const auto text = http(http_, "POST", "/predict/p/" + name, {}, as_text);
  EXPECT_EQ(text.status, 200) << text.body;
  // The raw bodies are compared, so the order of the names and the way numbers are written have to
  // agree too.
  EXPECT_EQ(text.body, numbers.body);
}

// Runs the monitor's built-in tests from outside, through their route, and reads the result from
// what the monitor printed.
class BuiltInTests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
    MonitorOptions options;
    options.engine = "kelto-engine";
    monitor_ = std::make_unique<MonitorProcess>(options);
    // The run layout's ../tests/ holds the data files.
    namespace fs = std::filesystem;
    fs::create_directories(monitor_->root() + "/tests");
    // The files are copied into the monitor's own folder, so a test can delete one without
    // touching the source tree.
    for (const char* dir : {"test1", "test2"}) {
      fs::copy(std::string(KELTO_SOURCE_DIR) + "/tests/" + dir,
               monitor_->root() + "/tests/" + dir, fs::copy_options::recursive);
    }
  }

  /// The lines of the result table that the monitor wrote.
  std::vector<std::string> table() const {
    std::vector<std::string> lines;
    std::istringstream out(monitor_->out());
    std::string line;
    while (std::getline(out, line)) {
      // rfind with position 0 matches only at the start of a line, so the heading of the table and
      // other output are passed over.
      if (line.rfind("| test ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<MonitorProcess> monitor_;
};

// The built-in tests fit several pipelines with every Quillan aggregation;
// in the sanitizer build that takes minutes.
constexpr int kRunTestsSeconds = 900;

TEST_F(BuiltInTests, EveryTestReportsOneLine) {
  const auto r = http(monitor_->http_port(), "POST", "/runtests/", {}, "",
                      kRunTestsSeconds);
  EXPECT_EQ(r.status, 204);
  // The table is read right after the answer, without polling: the route answers only when the
  // tests have finished. That is also why the request gets such a long time limit.
  const auto lines = table();
  ASSERT_EQ(lines.size(), 7u) << monitor_->out() << monitor_->err();
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(lines[i], "| test " + std::to_string(i + 1) + " | OK");
  }
  EXPECT_NE(monitor_->out().find("|\tTest results:\n"), std::string::npos);
  // Both endpoint answers went to standard error.
  EXPECT_NE(monitor_->err().find("Test 7: Testing the HTTP endpoint..."),
            std::string::npos);
}

TEST_F(BuiltInTests, AMissingDataFileFailsOnlyItsTest) {
  // Removed after SetUp has copied it, so the monitor meets the gap only when test 2 opens the
  // file.
  std::filesystem::remove(monitor_->root() + "/tests/test2/POPULATION.CSV");
  // The status stays 204 although a test fails; the outcome stands in the table alone.
  EXPECT_EQ(http(monitor_->http_port(), "POST", "/runtests/", {}, "",
                 kRunTestsSeconds)
                .status,
            204);
  const auto lines = table();
  ASSERT_EQ(lines.size(), 7u) << monitor_->out() << monitor_->err();
  // Lines count from 0 and tests from 1, so this is test 2. The path in the message is relative,
  // as the monitor itself opens the file.
  EXPECT_EQ(lines[1],
            "| test 2 | Failed! Error: open ../tests/test2/POPULATION.CSV: no "
            "such file or not readable");
  // The tests after it still run: saving and loading frames, and the
  // column operators on the frame the earlier tests left in the engine.
  EXPECT_EQ(lines[3], "| test 4 | OK");
  EXPECT_EQ(lines[5], "| test 6 | OK");
}

// The data files let the pipelines of the built-in tests reach the
// R-squared they ask for, with the aggregations that every build's Quillan
// has.
TEST_F(BuiltInTests, DataFilesReachTheRSquaredTheTestsAsk) {
  const int port = start_project(*monitor_, "data");
  ASSERT_GT(port, 0) << monitor_->err();
  // Reads a CSV file from the monitor's copy and loads it into the engine under the given name,
  // with the roles deciding how its columns are used.
  const auto load = [&](const std::string& _file, const std::string& _name,
                        const apidata::Roles& _roles) {
    apidata::RawData raw;
    raw.read(monitor_->root() + "/tests/" + _file);
    auto df = apidata::new_data_frame(_name, _roles);
    df.port(port);
    df.read_raw_data(raw, false);
    return std::make_shared<apidata::DataFrame>(df);
  };
  // The first round takes test1 and the second test2, whose peripheral table has a second time
  // stamp. The trace adds the folder's name to failures, which would otherwise look the same in
  // both rounds.
  for (const bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "test2" : "test1");
    const std::string dir = upper ? "test2/" : "test1/";
    apidata::Roles pop_roles;
    pop_roles.join_key = {"join_key"};
    pop_roles.time_stamp = {"time_stamp"};
    pop_roles.target = {"targets"};
    pop_roles.numerical = {"column_01"};
    apidata::Roles per_roles;
    per_roles.join_key = {"join_key"};
    per_roles.time_stamp = {"time_stamp"};
    // The additional time stamp has to be declared as a role here and named again in the join
    // below. For test1 the join gets an empty name instead.
    if (upper) per_roles.time_stamp.push_back("upper_time_stamp");
    per_roles.numerical = {"column_01"};
    const auto population =
        load(dir + "POPULATION.CSV", "POPULATION", pop_roles);
    const auto peripheral =
        load(dir + "PERIPHERAL.CSV", "PERIPHERAL", per_roles);
    api::pipeline::Placeholder pop("POPULATION");
    const api::pipeline::Placeholder per("PERIPHERAL");
    pop.join(per, "join_key", "join_key", "time_stamp", "time_stamp",
             upper ? "upper_time_stamp" : "", 0.0, 0.0, false, "many-to-many");
    auto pipe = api::pipeline::new_pipeline(pop, {per});
    pipe.port(port);
    auto quillan = api::featurelearning::new_quillan();
    quillan.num_features_ = 10;
    quillan.share_aggregations_ = 1.0;
    quillan.aggregation_ =
        api::featurelearning::Aggregations{"AVG", "COUNT", "SUM"};
    // test1 is fitted with two feature learners and two predictors, test2 with one of each.
    if (!upper) {
      auto dravik = api::featurelearning::new_dravik();
      dravik.num_features_ = 10;
      pipe.add_feature_learner(dravik);
    }
    pipe.add_feature_learner(quillan);
    pipe.add_predictor(api::predictors::new_xgboost_regressor());
    if (!upper) {
      api::predictors::LinearModel linear("LinearRegression");
      pipe.add_predictor(linear);
    }
    ASSERT_NO_THROW(pipe.fit(nullptr, population, {peripheral}));
    // The score is taken on the same frames the pipeline was fitted on, so 0.99 shows that the
    // data can be learned, not how well the model does on new rows.
    const auto scores = pipe.score(nullptr, population, {peripheral});
    // One target gives a list with one value; the size is checked before the first element is
    // read.
    ASSERT_EQ(scores.at("rsquared").size(), 1u);
    EXPECT_GE(scores.at("rsquared")[0], 0.99);
  }
}
}  // namespace
}  // namespace kelto::test::monitor
