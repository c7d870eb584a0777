// The pipeline handle against the real engine that a real monitor started
// (MonitorProcess): fit, score, transform into a frame, SQL export, deploy,
// list, load, refresh and delete, with values worked out by hand.

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "monitor/EngineProject.hpp"
#include "monitor/MonitorProcess.hpp"
#include "monitor/api/commands/Records.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"

namespace {

namespace api = monitor::api;
namespace json = monitor::api::commands::json;
using kelto::test::monitor::MonitorOptions;
using kelto::test::monitor::MonitorProcess;

template <class F>
std::string error_of(const F& _f) {
  try {
    _f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "no error";
}

class Recorder : public api::communication::Logger {
 public:
  void log(const std::string& _msg) const override { lines.push_back(_msg); }
  mutable std::vector<std::string> lines;
};

class PipelineWithEngine : public kelto::test::monitor::EngineProject {
 protected:
  PipelineWithEngine() : EngineProject("pipes") {}

  /// POP (targets 10, 0, 5) joined on id to PERI; one KiteSpan COUNT
  /// feature and a linear regression.
  api::pipeline::Pipeline make_pipeline() {
    api::pipeline::Placeholder pop("POP");
    const api::pipeline::Placeholder per("PERI");
    pop.join(per, "id", "id", "", "", "", 0, 0, false, "many-to-many");
    auto p = api::pipeline::new_pipeline(pop, {per});
    auto learner = api::featurelearning::new_kite_span();
    learner.aggregation_ = api::featurelearning::Aggregations{"COUNT"};
    learner.min_df_ = 1;
    learner.num_features_ = 1;
    learner.num_threads_ = 1;
    p.add_feature_learner(learner);
    auto predictor = api::predictors::new_linear_regression();
    predictor.reg_lambda_ = 0.0;
    p.add_predictor(predictor);
    return p;
  }
};

TEST_F(PipelineWithEngine, TheWholeExchangeRunsOnTheRealEngine) {
  api::data::Roles pop_roles;
  pop_roles.join_key = {"id"};
  pop_roles.target = {"y"};
  const auto pop = upload("POP", "id,y\n1,10\n2,0\n3,5\n", pop_roles);
  api::data::Roles per_roles;
  per_roles.join_key = {"id"};
  per_roles.numerical = {"x"};
  const auto per = upload("PERI", "id,x\n1,5\n1,7\n2,1\n3,4\n3,9\n", per_roles);

  auto p = make_pipeline();
  Recorder logger;
  p.fit(&logger, pop, {per});
  const auto name = p.name();
  EXPECT_FALSE(name.empty());
  EXPECT_FALSE(logger.lines.empty());
  for (const auto& line : logger.lines) {
    EXPECT_EQ(line.rfind("log: ", 0), 0u) << line;
  }

  // Two fits of one handle register two names.
  auto second = p.deep_copy();
  second.fit(nullptr, pop, {per});
  EXPECT_NE(second.name(), name);
  const auto names = api::pipeline::list();
  EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), second.name()), 1);

  // Predictions 7.5, 0, 7.5 against 10, 0, 5.
  const auto scores = p.score(nullptr, pop, {per});
  ASSERT_EQ(scores.count("mae"), 1u);
  EXPECT_NEAR(scores.at("mae").at(0), 5.0 / 3.0, 1e-9);
  EXPECT_NEAR(scores.at("rmse").at(0), 2.041241452319315, 1e-9);
  EXPECT_NEAR(scores.at("rsquared").at(0), 0.75, 1e-9);

  const auto features = p.transform_df(nullptr, "FEATS", pop, {per});
  EXPECT_EQ(features.record().numerical_,
            std::vector<std::string>{"feature_1_1"});
  EXPECT_EQ(features.record().join_keys_, std::vector<std::string>{"id"});
  EXPECT_EQ(features.record().targets_, std::vector<std::string>{"y"});

  api::pipeline::SQLParams params;
  params.dialect = "sqlite3";
  params.targets = true;
  const auto sql = p.to_sql(params);
  EXPECT_NE(sql.find("FEATURE_1_1"), std::string::npos) << sql;
  params.dialect = "oracle";
  EXPECT_EQ(error_of([&] { p.to_sql(params); }),
            "Unknown SQL dialect: 'oracle'.");

  // Not deployed: the HTTP routes may not use it.
  api::commands::Schema pop_schema;
  pop_schema.join_key_ = {"id"};
  api::commands::Schema per_schema;
  per_schema.join_key_ = {"id"};
  per_schema.numerical_ = {"x"};
  const auto inline_population = json::parse(R"({"id":["1","new key"]})");
  const std::vector<json::Var> peripheral = {json::parse(R"({"df":"PERI"})")};
  const auto http = [&] {
    return p.transform_http(nullptr, inline_population, peripheral, pop_schema,
                            {per_schema}, {}, true);
  };
  EXPECT_NE(error_of(http).find("does not allow HTTP requests"),
            std::string::npos);

  p.deploy(true);

  // The inline population travels on the transform's connection: a key the
  // engine has never seen has no peripheral rows (COUNT 0, prediction
  // -7.5), and the uploaded frame is not kept.
  const auto matrix = http();
  ASSERT_EQ(matrix.nrows_, 2);
  ASSERT_EQ(matrix.data_.size(), 2u);
  EXPECT_NEAR(matrix.data_[0], 7.5, 1e-9);
  EXPECT_NEAR(matrix.data_[1], -7.5, 1e-9);
  for (const auto& frame : api::data::list().in_memory) {
    EXPECT_NE(frame.rfind("temp-", 0), 0u) << frame;
  }

  // Loaded while the engine holds it: only refreshed; the record is the
  // one that was fitted.
  const auto loaded = api::pipeline::load(name);
  EXPECT_EQ(loaded.name(), name);
  EXPECT_TRUE(loaded.equals(p.refresh()));
  EXPECT_EQ(loaded.cmd().feature_learners_.size(), 1u);

  api::pipeline::remove(name);
  const auto after = api::pipeline::list();
  EXPECT_EQ(std::count(after.begin(), after.end(), name), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), second.name()), 1);
}

/// What the handle's pipeline gives: its scores and the features of a
/// transform into the frame _frame.
std::vector<double> results(const api::pipeline::Pipeline& _p,
                            const api::pipeline::Table& _pop,
                            const api::pipeline::Table& _per,
                            const std::string& _frame) {
  const auto scores = _p.score(nullptr, _pop, {_per});
  const auto features = _p.transform_df(nullptr, _frame, _pop, {_per});
  const auto& f = features.float_col("feature_1_1");
  return {scores.at("mae").at(0), scores.at("rmse").at(0), f.count().get(),
          f.avg().get(),          f.min().get(),           f.max().get()};
}

TEST_F(PipelineWithEngine, AFitThatFailsKeepsTheHandleOnItsEarlierFit) {
  // As make_pipeline(), joined on time stamps too: every peripheral row
  // lies before its population row.
  api::data::Roles pop_roles;
  pop_roles.join_key = {"id"};
  pop_roles.time_stamp = {"ts"};
  pop_roles.target = {"y"};
  const auto pop =
      upload("POP", "id,ts,y\n1,1000,10\n2,1000,0\n3,1000,5\n", pop_roles);
  api::data::Roles per_roles;
  per_roles.join_key = {"id"};
  per_roles.time_stamp = {"ts"};
  per_roles.numerical = {"x"};
  const auto per =
      upload("PERI", "id,ts,x\n1,100,5\n1,200,7\n2,300,1\n3,400,4\n3,500,9\n",
             per_roles);
  api::pipeline::Placeholder population("POP");
  const api::pipeline::Placeholder peripheral("PERI");
  population.join(peripheral, "id", "id", "ts", "ts", "", 0, 0, false,
                  "many-to-many");
  auto p = api::pipeline::new_pipeline(population, {peripheral});
  auto learner = api::featurelearning::new_kite_span();
  learner.aggregation_ = api::featurelearning::Aggregations{"COUNT"};
  learner.min_df_ = 1;
  learner.num_features_ = 1;
  learner.num_threads_ = 1;
  p.add_feature_learner(learner);
  auto predictor = api::predictors::new_linear_regression();
  predictor.reg_lambda_ = 0.0;
  p.add_predictor(predictor);

  p.fit(nullptr, pop, {per});
  const auto name = p.name();
  const auto before = results(p, pop, per, "FEATS_BEFORE");
  EXPECT_NEAR(before.at(0), 5.0 / 3.0, 1e-9);
  const auto names = api::pipeline::list();

  // The definition changes so that the fit fails inside the learner.
  auto broken = learner;
  broken.delta_t_ = 3600.0;
  broken.max_lag_ = 0;
  p.add_feature_learner(broken);
  const auto error = error_of([&] { p.fit(nullptr, pop, {per}); });
  EXPECT_NE(error.find("delta_t"), std::string::npos) << error;

  // The handle still names the earlier fit, which gives what it gave, and
  // the failed fit left no pipeline behind.
  EXPECT_EQ(p.name(), name);
  EXPECT_EQ(results(p, pop, per, "FEATS_AFTER"), before);
  EXPECT_EQ(api::pipeline::list(), names);
  EXPECT_EQ(p.refresh().cmd().feature_learners_.size(), 1u);
}

}  // namespace
