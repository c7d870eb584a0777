// A tuning routine run for real (a monitor, its engine, a small snowflake of
// two tables): the pipeline it returns must score better on the validation
// rows than the pipeline it starts from.

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/EngineProject.hpp"
#include "monitor/MonitorProcess.hpp"
#include "monitor/api/commands/Records.hpp"
#include "monitor/api/communication/Conversation.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/tuning/Tuning.hpp"

namespace {

namespace api = monitor::api;
namespace helpers = monitor::tuning::helpers;
using kelto::test::monitor::MonitorOptions;
using kelto::test::monitor::MonitorProcess;

class Lines : public api::communication::Logger {
 public:
  void log(const std::string& _msg) const override { lines.push_back(_msg); }
  mutable std::vector<std::string> lines;
};

class TuningWithEngine : public kelto::test::monitor::EngineProject {
 protected:
  TuningWithEngine() : EngineProject("tuning") {}

  void SetUp() override {
    EngineProject::SetUp();
    if (!IsSkipped()) {
      upload_tables();
    }
  }

  /// Training and validation customers (ids 0-59 and 60-119) whose target
  /// is the sum of their rows' x; each row also has a column of noise.
  void upload_tables() {
    std::ostringstream train, valid, per;
    train << "id,y\n";
    valid << "id,y\n";
    per << "id,x,noise\n";
    std::uint32_t state = 12345;
    const auto next = [&state](int _mod) {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(_mod));
    };
    for (int id = 0; id < 120; ++id) {
      int sum = 0;
      const int rows = 1 + next(6);
      for (int j = 0; j < rows; ++j) {
        const int x = next(100);
        sum += x;
        per << id << "," << x << "," << next(1000) << "\n";
      }
      (id < 60 ? train : valid) << id << "," << sum << "\n";
    }
    api::data::Roles pop_roles;
    pop_roles.join_key = {"id"};
    pop_roles.target = {"y"};
    train_ = upload("TRAIN", train.str(), pop_roles);
    valid_ = upload("VALID", valid.str(), pop_roles);
    api::data::Roles per_roles;
    per_roles.join_key = {"id"};
    per_roles.numerical = {"x", "noise"};
    peripheral_ = upload("PERI", per.str(), per_roles);
  }

  /// The customers joined on id to their rows; a linear regression.
  api::pipeline::Pipeline make_pipeline() {
    api::pipeline::Placeholder pop("TRAIN");
    const api::pipeline::Placeholder per("PERI");
    pop.join(per, "id", "id", "", "", "", 0, 0, false, "many-to-many");
    auto p = api::pipeline::new_pipeline(pop, {per});
    auto learner = api::featurelearning::new_kite_span();
    learner.num_threads_ = 1;
    p.add_feature_learner(learner);
    p.add_predictor(api::predictors::new_linear_regression());
    return p;
  }

  double validation_rmse(const api::pipeline::Pipeline& _p) {
    return helpers::Metric::from_string("rmse").mean_of(
        _p.score(nullptr, valid_, {peripheral_}));
  }

  api::pipeline::Table train_;
  api::pipeline::Table valid_;
  api::pipeline::Table peripheral_;
};

TEST_F(TuningWithEngine, DravikTuningScoresBetterThanThePipelineItStartsFrom) {
  api::commands::Tune cmd;
  cmd.type_ = "Hyperopt.tune";
  cmd.what_ = "Dravik";
  cmd.n_iter_ = 12;
  cmd.score_ = "rmse";
  cmd.num_threads_ = 1;
  cmd.pipeline_ = make_pipeline().cmd();
  cmd.population_training_df_ = train_->cmd();
  cmd.population_validation_df_ = valid_->cmd();
  cmd.peripheral_dfs_ = {peripheral_->cmd()};

  // The routine's own starting point: its base pipeline, fitted and scored
  // as the routine does before its first search.
  const auto* routine = monitor::tuning::find_routine("Dravik");
  ASSERT_NE(routine, nullptr);
  const auto bases =
      routine->make_bases_(cmd, helpers::Metric::from_string("rmse"));
  ASSERT_EQ(bases.size(), 1u);
  auto base = api::pipeline::from_command(bases[0]);
  base.port(api::communication::engine_port.load());
  base.fit(nullptr, train_, {peripheral_});
  const double start = validation_rmse(base);

  std::string reply;
  std::string name;
  Lines lines;
  api::communication::converse(
      api::communication::engine_port.load(),
      [&](Poco::Net::StreamSocket& _socket) {
        cmd.send(_socket);
        reply = api::communication::log(_socket, &lines);
        if (reply == "Success!") {
          name = api::communication::recv_string(_socket);
        }
      });
  ASSERT_EQ(reply, "Success!");
  const auto result = api::pipeline::load(name);
  const double tuned = validation_rmse(result);
  EXPECT_LT(tuned, start) << "starting RMSE " << start;
  // A pipeline of one of the searches, tagged by its stage, not the
  // untagged start handed on.
  EXPECT_FALSE(result.get_tags().empty());
}

}  // namespace
