// The pipeline handle's exchanges, checked on the wire against a stand-in
// engine (stand_in_pipeline_engine) that a real monitor (MonitorProcess)
// started under the engine's file name.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "monitor/MonitorProcess.hpp"
#include "monitor/api/commands/Records.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/Predictors.hpp"

namespace {

namespace api = monitor::api;
namespace json = monitor::api::commands::json;
using kelto::test::monitor::MonitorOptions;
using kelto::test::monitor::MonitorProcess;

// Gives the message of the exception a call throws, or "no error" if it returns, so that failures
// can be compared like other values.
template <class F>
std::string error_of(const F& _f) {
  try {
    _f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "no error";
}

/// One command the stand-in received: its connection and its text.
struct Received {
  int connection;
  std::string text;
  // A message without type_ yields the default instead of an error. That happens with the raw JSON
  // of an upload, which is logged like a command.
  std::string type() const {
    return json::parse_object(text)->optValue<std::string>("type_", "");
  }
};

// Keeps the progress lines that the pipeline relays. The vector is mutable because log is const in
// the interface.
class Recorder : public api::communication::Logger {
 public:
  void log(const std::string& _msg) const override { lines.push_back(_msg); }
  mutable std::vector<std::string> lines;
};

class PipelineExchange : public ::testing::Test {
 protected:
  void start(const std::vector<std::pair<std::string, std::string>>& _env) {
    MonitorOptions options;
    options.engine = "stand_in_pipeline_engine";
    options.env = _env;
    monitor_ = std::make_unique<MonitorProcess>(options);
    api::communication::tcp_port = monitor_->tcp_port();
    api::engine::set_project("pipes");
  }

  void SetUp() override { start({{"KELTO_STAND_IN_ON_DISK", "disk1"}}); }

  // Shuts the engine down through the client before waiting for the monitor. One test also calls
  // this by hand to replace the first monitor, and gtest then calls it again for the second.
  void TearDown() override {
    api::engine::shutdown();
    monitor_->wait(std::chrono::seconds(20));
  }

  /// Everything received since the last call.
  std::vector<Received> received() {
    // The log is read from the start on each call, one message per line in the form "connection
    // text".
    std::ifstream in(monitor_->work_dir() + "/stand_in_pipeline_engine.log");
    std::vector<Received> all;
    std::string line;
    while (std::getline(in, line)) {
      // Only the first space separates the two parts; later ones belong to the message, such as
      // the one in "SELECT 1".
      const auto space = line.find(' ');
      all.push_back({std::stoi(line.substr(0, space)), line.substr(space + 1)});
    }
    std::vector<Received> fresh(all.begin() + static_cast<long>(seen_),
                                all.end());
    // Counts every line of the log, probes included. The probes are therefore filtered out after
    // this step; counting only what is returned would shift the starting point and report old
    // commands again.
    seen_ = all.size();
    // The monitor's liveness probes are not the client's.
    std::vector<Received> out;
    for (auto& r : fresh) {
      if (r.type() != "is_alive") out.push_back(std::move(r));
    }
    return out;
  }

  // Reduces the commands to their types, so a test can check an exchange's order in one comparison
  // before it looks at single texts.
  static std::vector<std::string> types(const std::vector<Received>& _r) {
    std::vector<std::string> out;
    for (const auto& r : _r) out.push_back(r.type());
    return out;
  }

  // A pipeline with one peripheral table, one learner and one predictor. That single peripheral is
  // where the "Expected 1 peripheral tables" message gets its count, so changing it here affects
  // the HTTP test.
  api::pipeline::Pipeline make_pipeline() {
    const api::pipeline::Placeholder pop("POP");
    const api::pipeline::Placeholder per("PERI");
    auto p = api::pipeline::new_pipeline(pop, {per});
    p.add_feature_learner(api::featurelearning::new_kite_span());
    p.add_predictor(api::predictors::new_linear_regression());
    return p;
  }

  // A handle without columns or uploaded data. That is enough here, since the pipeline's commands
  // carry just a frame's name and type.
  static api::pipeline::Table frame(const std::string& _name) {
    return std::make_shared<api::data::DataFrame>(
        api::data::new_data_frame(_name, api::data::Roles()));
  }

  std::unique_ptr<MonitorProcess> monitor_;
  // How many lines of the log earlier calls of received() have consumed. start() does not reset
  // it, so it belongs to one monitor's log.
  std::size_t seen_ = 0;
};

TEST_F(PipelineExchange, FitRegistersAFreshNameEveryTime) {
  auto p = make_pipeline();
  Recorder logger;
  // Discards what has been logged so far, so that the list checked below begins with the fit.
  received();
  p.fit(&logger, frame("POP"), {frame("PERI")});
  const auto first = p.name();
  EXPECT_EQ(first.size(), 6U);
  EXPECT_EQ(logger.lines, std::vector<std::string>{"log: fitting"});
  auto r = received();
  // The definition travels with the fit, which files it under the fresh
  // name only when it succeeds.
  ASSERT_EQ(types(r), (std::vector<std::string>{
                          "list_pipelines", "Pipeline.fit", "Pipeline.save"}));
  auto fit = json::parse_object(r[1].text);
  const auto definition = fit->getObject("pipeline_");
  ASSERT_TRUE(definition);
  // The definition is taken out and compared separately, which leaves a command short enough to
  // check as exact text.
  fit->remove("pipeline_");
  EXPECT_EQ(
      json::stringify(fit),
      R"({"name_":")" + first +
          R"(","peripheral_dfs_":[{"name_":"PERI","type_":"DataFrame"}],"population_df_":{"name_":"POP","type_":"DataFrame"},"type_":"Pipeline.fit"})");
  // The definition must equal the pipeline's own record without name_ and type_: the name is given
  // by the fit command around it.
  auto expected = json::parse_object(api::commands::command_text(p.cmd()));
  expected->remove("name_");
  expected->remove("type_");
  EXPECT_EQ(json::stringify(definition), json::stringify(expected));
  EXPECT_EQ(r[2].text,
            R"({"name_":")" + first + R"(","type_":"Pipeline.save"})");
  // The fit and the save after it use separate connections.
  EXPECT_NE(r[1].connection, r[2].connection);

  // Fitting the same handle again gives it another fresh name. The earlier pipeline is kept, so
  // the list below holds two.
  p.fit_with_early_stopping(nullptr, frame("POP"), frame("VAL"), {});
  EXPECT_NE(p.name(), first);
  r = received();
  ASSERT_EQ(r.size(), 3U);
  EXPECT_NE(
      r[1].text.find(R"("validation_df_":{"name_":"VAL","type_":"DataFrame"})"),
      std::string::npos);
  const auto names = api::pipeline::list();
  EXPECT_EQ(names.size(), 2U);
  // A null population is refused with a message instead of being dereferenced.
  EXPECT_EQ(error_of([&] { p.fit(nullptr, nullptr, {}); }),
            "Population table is nil");
}

TEST_F(PipelineExchange, ScoreTransformSqlAndDeploy) {
  auto p = make_pipeline();
  p.fit(nullptr, frame("POP"), {frame("PERI")});
  received();
  const auto scores = p.score(nullptr, frame("POP"), {frame("PERI")});
  // The names come back without the trailing underscore that the engine's reply must have, as the
  // last test shows.
  EXPECT_EQ(scores.at("rmse"), std::vector<double>{0.5});
  EXPECT_EQ(scores.at("mae"), std::vector<double>{0.2});
  EXPECT_EQ(scores.at("rsquared"), std::vector<double>{0.9});
  auto r = received();
  // Scoring takes two transform messages: a short one saying whether this is an HTTP request, then
  // the full one on the same connection. The pipeline is saved afterwards.
  ASSERT_EQ(types(r),
            (std::vector<std::string>{"Pipeline.transform",
                                      "Pipeline.transform", "Pipeline.save"}));
  EXPECT_EQ(r[0].text, R"({"http_request_":false,"name_":")" + p.name() +
                           R"(","type_":"Pipeline.transform"})");
  EXPECT_EQ(
      r[1].text,
      R"({"df_name_":"","name_":")" + p.name() +
          R"(","num_threads_":0,"peripheral_dfs_":[{"name_":"PERI","type_":"DataFrame"}],"population_df_":{"name_":"POP","type_":"DataFrame"},"predict_":true,"score_":true,"table_name_":"","type_":"Pipeline.transform"})");
  EXPECT_EQ(r[0].connection, r[1].connection);

  const auto features = p.transform_df(nullptr, "FEATURES", frame("POP"), {});
  // The request goes out with the frame's name only; its columns are learned from the
  // DataFrame.refresh that follows the transform.
  EXPECT_EQ(features.record().numerical_,
            (std::vector<std::string>{"feature_1", "feature_2"}));
  r = received();
  ASSERT_EQ(types(r), (std::vector<std::string>{"Pipeline.transform",
                                                "Pipeline.transform",
                                                "DataFrame.refresh"}));
  EXPECT_NE(r[1].text.find(R"("df_name_":"FEATURES")"), std::string::npos);
  // Both null populations are refused before anything is sent: the next call of received() finds
  // just the to_sql command.
  EXPECT_EQ(error_of([&] { p.transform_df(nullptr, "F", nullptr, {}); }),
            "Provided population and/or peripheral tables are not valid");
  EXPECT_EQ(error_of([&] { p.score(nullptr, nullptr, {}); }),
            "Population table is not valid");

  api::pipeline::SQLParams params;
  params.dialect = "sqlite3";
  params.schema = "S";
  params.targets = true;
  params.nchar_text = 7;
  EXPECT_EQ(p.to_sql(params), "SELECT 1;");
  r = received();
  ASSERT_EQ(r.size(), 1U);
  // The fields not set above go out with their defaults: zero for the other two lengths and true
  // for subfeatures_.
  EXPECT_EQ(
      r[0].text,
      R"({"dialect_":"sqlite3","name_":")" + p.name() +
          R"(","nchar_categorical_":0,"nchar_join_key_":0,"nchar_text_":7,"schema_":"S","subfeatures_":true,"targets_":true,"type_":"Pipeline.to_sql"})");

  p.deploy(true);
  r = received();
  // Deploying is followed by a save, so the changed state is stored too.
  ASSERT_EQ(types(r),
            (std::vector<std::string>{"Pipeline.deploy", "Pipeline.save"}));
  EXPECT_EQ(r[0].text, R"({"deploy_":true,"name_":")" + p.name() +
                           R"(","type_":"Pipeline.deploy"})");
}

TEST_F(PipelineExchange, HttpTransformUploadsOnItsConnection) {
  auto p = make_pipeline();
  p.fit(nullptr, frame("POP"), {frame("PERI")});
  received();
  // The schemas say which role each JSON column gets; their entries reappear in the upload
  // commands below.
  api::commands::Schema pop_schema;
  pop_schema.numerical_ = {"x"};
  api::commands::Schema per_schema;
  per_schema.join_key_ = {"id"};
  const auto population = json::parse(R"({"x":[1,2]})");
  // A peripheral table is given either as the name of an existing frame ("df") or as a query for
  // the engine to run ("query").
  const std::vector<json::Var> peripheral = {
      json::parse(R"({"df":"PERI"})"), json::parse(R"({"query":"SELECT 1"})")};
  // The count is checked only after the opening command has gone out, which is why one
  // Pipeline.transform is still logged. The next call starts over with an opening command of its
  // own.
  EXPECT_EQ(error_of([&] {
              p.transform_http(nullptr, population, peripheral, pop_schema,
                               {per_schema}, {}, true);
            }),
            "Expected 1 peripheral tables, got 2.");
  auto r = received();
  ASSERT_EQ(types(r), std::vector<std::string>{"Pipeline.transform"});

  const auto matrix = p.transform_http(nullptr, population, {peripheral[1]},
                                       pop_schema, {per_schema}, {"%Y"}, true);
  EXPECT_EQ(matrix.nrows_, 2);
  EXPECT_EQ(matrix.data_, (std::vector<double>{1.5, -2.0}));
  r = received();
  // The opening comes first, then the population as a command followed by its raw JSON, which has
  // no type, then the peripheral as a query, and last the real transform.
  ASSERT_EQ(types(r), (std::vector<std::string>{
                          "Pipeline.transform", "DataFrame.from_json", "",
                          "DataFrame.from_query", "Pipeline.transform"}));
  // All five messages share one connection; the closing transform refers to frames uploaded
  // earlier on it.
  for (const auto& rec : r) EXPECT_EQ(rec.connection, r[0].connection);
  EXPECT_EQ(r[0].text, R"({"http_request_":true,"name_":")" + p.name() +
                           R"(","type_":"Pipeline.transform"})");
  const auto upload = json::parse_object(r[1].text);
  const auto temp = upload->getValue<std::string>("name_");
  // The temporary name is the prefix of 5 characters plus 15 more. It differs from call to call,
  // so the expected texts are built from the name found here.
  EXPECT_EQ(temp.substr(0, 5), "temp-");
  EXPECT_EQ(temp.size(), 20U);
  EXPECT_EQ(
      r[1].text,
      R"({"append_":false,"categorical_":[],"join_keys_":[],"name_":")" + temp +
          R"(","numerical_":["x"],"targets_":[],"text_":[],"time_formats_":["%Y"],"time_stamps_":[],"type_":"DataFrame.from_json"})");
  EXPECT_EQ(r[2].text, R"({"x":[1,2]})");
  const auto query = json::parse_object(r[3].text);
  EXPECT_EQ(query->getValue<std::string>("conn_id_"), "default");
  EXPECT_EQ(query->getValue<std::string>("query_"), "SELECT 1");
  EXPECT_EQ(json::stringify(query->get("join_keys_")), R"(["id"])");
  // The final request must name the temporary frame as population, which ties it to the upload
  // above.
  const auto transform = json::parse_object(r[4].text);
  EXPECT_EQ(json::stringify(transform->get("population_df_")),
            R"({"name_":")" + temp + R"(","type_":"DataFrame"})");
}

TEST_F(PipelineExchange, LoadRefreshDeleteAndEquals) {
  received();
  const auto loaded = api::pipeline::load("disk1");
  EXPECT_EQ(loaded.name(), "disk1");
  EXPECT_EQ(loaded.cmd().share_selected_features_, 0.5);
  auto r = received();
  // A pipeline that is not in memory is listed, loaded and then refreshed, each step on its own
  // connection.
  ASSERT_EQ(types(r),
            (std::vector<std::string>{"list_pipelines", "Pipeline.load",
                                      "Pipeline.refresh"}));
  EXPECT_NE(r[0].connection, r[1].connection);
  EXPECT_NE(r[1].connection, r[2].connection);
  // The learner record came back with every default filled in.
  EXPECT_NE(json::stringify(loaded.cmd().feature_learners_.at(0))
                .find(R"("min_df_":30)"),
            std::string::npos);

  const auto again = api::pipeline::load("disk1");
  // The pipeline is in memory now, so the second load skips Pipeline.load and only refreshes.
  EXPECT_EQ(types(received()),
            (std::vector<std::string>{"list_pipelines", "Pipeline.refresh"}));
  EXPECT_TRUE(again.equals(loaded));
  EXPECT_TRUE(loaded.refresh().equals(loaded));
  // Drops the refresh sent by the comparison above, so it does not show up in the next check.
  received();

  // Removing an unknown name is no error: the list is fetched, the name is not in it, and no
  // delete is sent.
  api::pipeline::remove("unknown");
  EXPECT_EQ(types(received()), std::vector<std::string>{"list_pipelines"});
  api::pipeline::remove("disk1");
  r = received();
  ASSERT_EQ(types(r),
            (std::vector<std::string>{"list_pipelines", "Pipeline.delete"}));
  // mem_only_ is false, so the request covers the copy on disk as well.
  EXPECT_EQ(r[1].text,
            R"({"name_":"disk1","mem_only_":false,"type_":"Pipeline.delete"})");
  EXPECT_NE(error_of([] { api::pipeline::load("nowhere"); }), "no error");
}

TEST_F(PipelineExchange, ScoreKeysMustEndInAnUnderscore) {
  // Stops the monitor that SetUp started, so that the next one can run with a setting that changes
  // the score keys. The fixture's own TearDown later stops the second.
  TearDown();
  start({{"KELTO_STAND_IN_BAD_SCORES", "1"}});
  auto p = make_pipeline();
  p.fit(nullptr, frame("POP"), {});
  // The client cuts the last character off each score key, so it first insists that this is an
  // underscore; otherwise a key would silently lose a letter.
  EXPECT_EQ(error_of([&] { p.score(nullptr, frame("POP"), {}); }),
            "Last character of key must be '_'");
}

}  // namespace
