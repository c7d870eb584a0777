// Hyperparameter searches and tuning routines through the real engine that a
// real monitor started (MonitorProcess): the engine hands every search back
// to the monitor, which fits and scores one pipeline per point on the engine.

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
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
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/tuning/HyperOptRun.hpp"
#include "monitor/tuning/Tuning.hpp"

namespace {

namespace api = monitor::api;
namespace json = monitor::api::commands::json;
namespace helpers = monitor::tuning::helpers;
using kelto::test::monitor::MonitorOptions;
using kelto::test::monitor::MonitorProcess;

// Turns a throw into text that can be compared: the message of a std::exception, or "no error" if
// nothing was thrown. An exception of another type passes through and fails the test.
template <class F>
std::string error_of(const F& _f) {
  try {
    _f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "no error";
}

// Keeps the lines handed to it in the order of their arrival, so that a test can compare the whole
// log. It takes no lock, so the lines have to come from one thread at a time.
class Recorder : public api::communication::Logger {
 public:
  void log(const std::string& _msg) const override { lines.push_back(_msg); }
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.find("Progress:") != std::string::npos) {
        out.push_back(l);
      }
    }
    return out;
  }
  // Mutable because log() is const in the interface and still has to append.
  mutable std::vector<std::string> lines;
};

/// What the engine answered to a tuning request.
struct TuneReply {
  std::vector<std::string> lines;
  // The closing answer: "Success!" or the message of the refusal.
  std::string reply;
  // The name of the tuned pipeline; it stays empty unless the reply was "Success!".
  std::string pipeline;
};

// Gives each test its own upload of three small tables, along with helpers that build a pipeline,
// a search over it or a tuning request. The expected scores and progress lines below rest on these
// tables and on the settings in make_pipeline.
class SearchWithEngine : public kelto::test::monitor::EngineProject {
 protected:
  SearchWithEngine() : EngineProject("searches") {}

  void SetUp() override {
    EngineProject::SetUp();
    // A skip in the base class's SetUp only returns from that function, so control still arrives
    // here. Without this check the upload would go ahead in a skipped test.
    if (!IsSkipped()) {
      upload_tables();
    }
  }

  /// 40 population rows whose target is the sum of their peripheral rows'
  /// x (and a binary target: sum above 12), one to four peripheral rows
  /// each.
  void upload_tables() {
    std::ostringstream pop;
    std::ostringstream cls;
    std::ostringstream per;
    pop << "id,y\n";
    cls << "id,y\n";
    per << "id,x\n";
    for (int id = 1; id <= 40; ++id) {
      int sum = 0;
      // An id has id % 4 + 1 rows. For id 5 these are j = 0 and 1 with x = 35 % 10 = 5 and 38 % 10
      // = 8, so the sum is 13 and the class 1. For id 3 the four values 1, 4, 7 and 0 add up to
      // 12, which is not above 12, so the class is 0.
      for (int j = 0; j <= id % 4; ++j) {
        const int x = (id * 7 + j * 3) % 10;
        sum += x;
        per << id << "," << x << "\n";
      }
      pop << id << "," << sum << "\n";
      cls << id << "," << (sum > 12 ? 1 : 0) << "\n";
    }
    // POP and CLS share these roles: both have the columns id and y, and only the meaning of y
    // differs.
    api::data::Roles pop_roles;
    pop_roles.join_key = {"id"};
    pop_roles.target = {"y"};
    population_ = upload("POP", pop.str(), pop_roles);
    classes_ = upload("CLS", cls.str(), pop_roles);
    api::data::Roles per_roles;
    per_roles.join_key = {"id"};
    per_roles.numerical = {"x"};
    peripheral_ = upload("PERI", per.str(), per_roles);
  }

  /// POP joined on id to PERI; KiteSpan and a linear (or logistic)
  /// regression.
  api::pipeline::Pipeline make_pipeline(bool _classify = false) {
    api::pipeline::Placeholder pop("POP");
    const api::pipeline::Placeholder per("PERI");
    // Many peripheral rows can belong to one id, and the relationship is named as many-to-many.
    // The placeholder names match those under which the tables were uploaded.
    pop.join(per, "id", "id", "", "", "", 0, 0, false, "many-to-many");
    auto p = api::pipeline::new_pipeline(pop, {per});
    auto learner = api::featurelearning::new_kite_span();
    // SUM over x is exactly how the target of POP was made, so a feature can carry the target
    // itself; COUNT gives a second, weaker one.
    learner.aggregation_ = api::featurelearning::Aggregations{"COUNT", "SUM"};
    learner.min_df_ = 1;
    learner.num_features_ = 2;
    learner.num_threads_ = 1;
    // The loss has to go with the kind of target, so it is switched by the same flag as the
    // predictor below.
    learner.loss_function_ = _classify ? "CrossEntropyLoss" : "SquareLoss";
    p.add_feature_learner(learner);
    p.add_predictor(_classify ? api::predictors::new_logistic_regression()
                              : api::predictors::new_linear_regression());
    return p;
  }

  /// A search over `_subspace` (the JSON of the first feature learner's
  /// subspace) of the pipeline.
  api::hyperopt::GaussianHyperparameterSearch make_search(
      const std::string& _subspace, std::int64_t _n_iter,
      const std::string& _score, bool _classify = false) {
    // The subspace is put into the command as raw JSON. This lets a test send bounds that are
    // malformed, such as three values instead of two.
    api::commands::Space space;
    space.feature_learners_ = {json::parse_object(_subspace)};
    // The handle is first made with an empty space to obtain a complete command with its defaults.
    // The space is then replaced in a copy of that command, and a second handle is built from it
    // on the same port.
    auto search = api::hyperopt::new_gaussian_hyperparameter_search(
        api::hyperopt::Space(), make_pipeline(_classify), _n_iter, _score);
    auto cmd = search.cmd();
    cmd.param_space_ = space;
    return api::hyperopt::GaussianHyperparameterSearch(cmd, search.port());
  }

  /// Sends "Hyperopt.tune" to the engine as a client does.
  TuneReply tune(const std::string& _what, std::int64_t _n_iter,
                 const std::string& _score) {
    api::commands::Tune cmd;
    cmd.type_ = "Hyperopt.tune";
    cmd.what_ = _what;
    cmd.n_iter_ = _n_iter;
    cmd.score_ = _score;
    cmd.num_threads_ = 1;
    // The pipeline is sent as a definition that has not been fitted.
    cmd.pipeline_ = make_pipeline().cmd();
    cmd.population_training_df_ = population_->cmd();
    // The same table serves for training and validation, which is enough for checks on messages
    // and bookkeeping.
    cmd.population_validation_df_ = population_->cmd();
    cmd.peripheral_dfs_ = {peripheral_->cmd()};
    TuneReply out;
    Recorder lines;
    // The order inside the conversation matters: send the command, read log lines until the
    // closing answer arrives, and read a name only after "Success!". After a refusal the name is
    // not waited for.
    api::communication::converse(
        api::communication::engine_port.load(),
        [&](Poco::Net::StreamSocket& _socket) {
          cmd.send(_socket);
          out.reply = api::communication::log(_socket, &lines);
          if (out.reply == "Success!") {
            out.pipeline = api::communication::recv_string(_socket);
          }
        });
    out.lines = lines.lines;
    return out;
  }

  // The three tables are filled by upload_tables() in SetUp, so they can be used only from the
  // test body onwards.
  api::pipeline::Table population_;
  api::pipeline::Table classes_;
  api::pipeline::Table peripheral_;
};

TEST_F(SearchWithEngine, ASearchStreamsItsProgressAndKeepsItsEvaluations) {
  // Seven points, so that six evaluations need not repeat one.
  auto search = make_search(R"({"num_features_":[2,8]})", 6, "rmse");
  // Half of the six iterations are random: 6 * 0.5 = 3, which leaves 3 for the surrogate.
  search.ratio_iter(0.5);
  Recorder logger;
  search.fit(&logger, population_, population_, {peripheral_});

  // Three points at random, then three from the surrogate.
  ASSERT_EQ(logger.lines.size(), 8u);
  EXPECT_EQ(logger.lines[0], "log: Burning in using latinHypercube search...");
  EXPECT_EQ(logger.lines[1], "log: Progress: 33%");
  EXPECT_EQ(logger.lines[3], "log: Progress: 100%");
  EXPECT_EQ(logger.lines[4], "log: Optimizing using Gaussian process...");
  EXPECT_EQ(logger.lines[7], "log: Progress: 100%");

  // The handle holds the engine's record, which holds the evaluations.
  EXPECT_NE(search.name(), "NOT FITTED");
  // Reads the record again, so that the checks below do not depend on what fit() left in the
  // handle.
  search.refresh();
  const auto& evaluations = search.cmd().evaluations_;
  ASSERT_EQ(evaluations.size(), 6u);
  // Scores of "rmse" are better when lower, so the running minimum starts at infinity and is
  // compared with best_score() at the end.
  double best = INFINITY;
  std::vector<std::string> names;
  std::vector<double> values;
  for (const auto& entry : evaluations) {
    const auto evaluation = entry->getObject("evaluation");
    const auto point = evaluation->getArray("point");
    ASSERT_EQ(point->size(), 1u);
    const auto sample = point->getObject(0);
    // The name is made from the position of the feature learner, counted from 0, and the
    // parameter: F0 and NumFeatures.
    EXPECT_EQ(sample->getValue<std::string>("name"), "F0NumFeatures");
    EXPECT_EQ(sample->getValue<std::string>("kind"), "discrete");
    const double value = sample->getValue<double>("value");
    // A discrete dimension is stored as a double, but it has to hold a whole number.
    EXPECT_EQ(value, std::round(value));
    EXPECT_GE(value, 2.0);
    EXPECT_LE(value, 8.0);
    // No point is evaluated twice.
    EXPECT_EQ(std::count(values.begin(), values.end(), value), 0) << value;
    // Added only after the count above; otherwise each value would find itself.
    values.push_back(value);
    best = std::min(best, evaluation->getValue<double>("score"));

    // Every point is a pipeline with that many features, tagged with the
    // search.
    const auto name = entry->getValue<std::string>("pipeline_name");
    names.push_back(name);
    const auto pipe = api::pipeline::load(name);
    const auto tags = pipe.get_tags();
    EXPECT_NE(std::find(tags.begin(), tags.end(), "hyperopt-" + search.name()),
              tags.end());
    // The learner is held as a Poco dynamic value, and extract() throws unless it contains exactly
    // this pointer type.
    const auto learner =
        pipe.cmd().feature_learners_.at(0).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(learner->getValue<int>("num_features_"), static_cast<int>(value));
  }
  // An exact comparison is right here, because both sides are the same stored number and nothing
  // is recalculated.
  EXPECT_EQ(search.best_score(), best);

  // The engine lists the search, and a load gives the same record.
  EXPECT_TRUE(api::hyperopt::exists(search.name()));
  const auto loaded = api::hyperopt::load(search.name());
  EXPECT_EQ(loaded->best_score(), best);

  // The clean-up keeps only the best pipeline.
  const auto best_name = search.best_pipeline().name();
  search.clean_up();
  const auto left = api::pipeline::list();
  for (const auto& name : names) {
    // A count of 1 for the best and 0 for the others also shows that no name is listed twice.
    EXPECT_EQ(std::count(left.begin(), left.end(), name),
              name == best_name ? 1 : 0)
        << name;
  }
}

TEST_F(SearchWithEngine, AucScoresAreStoredNegated) {
  auto search = make_search(R"({"num_features_":[1,3]})", 2, "auc", true);
  // With a ratio of 1.0 both iterations are burn-in points, and nothing is left for the surrogate.
  search.ratio_iter(1.0);
  search.fit(nullptr, classes_, classes_, {peripheral_});
  ASSERT_EQ(search.cmd().evaluations_.size(), 2u);
  // Lies below any possible AUC, so the first entry always replaces it.
  double best_auc = -1.0;
  for (const auto& entry : search.cmd().evaluations_) {
    const double stored =
        entry->getObject("evaluation")->getValue<double>("score");
    // Each pipeline is loaded and scored again on the table used for validation. The stored score
    // has to be the negative of that AUC, so that a lower number is better for this metric as
    // well.
    const auto scores =
        api::pipeline::load(entry->getValue<std::string>("pipeline_name"))
            .score(nullptr, classes_, {peripheral_});
    EXPECT_NEAR(stored, -scores.at("auc").at(0), 1e-12);
    // An AUC of 0.5 is what guessing gives, so this shows that the classifier learned something
    // and that the sign was not mixed up.
    EXPECT_GT(scores.at("auc").at(0), 0.5);
    best_auc = std::max(best_auc, -stored);
  }
  EXPECT_EQ(search.best_score(), best_auc);
}

TEST_F(SearchWithEngine, ASearchContinuesFromEarlierEvaluations) {
  auto first = make_search(R"({"num_features_":[2,6]})", 3, "rmse");
  // All three points are burn-in points; they become the history of the second search.
  first.ratio_iter(1.0);
  first.fit(nullptr, population_, population_, {peripheral_});
  ASSERT_EQ(first.cmd().evaluations_.size(), 3u);

  // The same search with a new dimension and two more evaluations, all
  // proposed by the surrogate.
  auto cmd = first.cmd();
  cmd.param_space_.feature_learners_ = {json::parse_object(
      R"({"num_features_":[2,6],"sampling_factor_":[0.5,1.0]})")};
  // These are additional iterations, not a total: 3 earlier ones and 2 new ones make the 5
  // expected below. The ratio of 0.0 leaves no burn-in.
  cmd.n_iter_ = 2;
  cmd.ratio_iter_ = 0.0;
  // The run takes its tables from the same JSON body as the search, so they are added beside the
  // fields of the command.
  auto body = cmd.to_json();
  body->set("population_training_df_", population_->cmd());
  body->set("population_validation_df_", population_->cmd());
  Poco::JSON::Array::Ptr peripheral = new Poco::JSON::Array();
  peripheral->add(peripheral_->cmd());
  body->set("peripheral_dfs_", peripheral);
  // The run is driven directly in this process, so its lines arrive without the "log: " that the
  // engine's answers carry above.
  monitor::tuning::hyperoptrun::HyperOptRun run(
      json::stringify(body), api::communication::engine_port.load());
  Recorder logger;
  run.optimize(&logger);
  // The first line is already the heading of the surrogate phase, which shows that the burn-in was
  // left out.
  EXPECT_EQ(logger.lines.front(), "Optimizing using Gaussian process...");

  const auto& all = run.total_evaluations();
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i < 3) {
      // The earlier ones keep their pipelines and scores, and read the new
      // dimension from the base pipeline.
      EXPECT_EQ(
          all[i].pipeline_name_,
          first.cmd().evaluations_[i]->getValue<std::string>("pipeline_name"));
      // The stored points had one coordinate; the second is filled in so that old and new points
      // have the same length. The base pipeline sets no sampling factor itself, and the value read
      // from it is 1.0.
      ASSERT_EQ(all[i].evaluation_.point_.size(), 2u);
      EXPECT_EQ(all[i].evaluation_.point_[1].name_, "F0SamplingFactor");
      EXPECT_EQ(all[i].evaluation_.point_[1].value_, 1.0);
    } else {
      EXPECT_TRUE(api::pipeline::exists(all[i].pipeline_name_));
    }
  }

  // A body without the validation table.
  body->remove("population_validation_df_");
  // Only optimize() is wrapped below, so the constructor has to accept the incomplete body; the
  // missing table is reported when the run starts.
  monitor::tuning::hyperoptrun::HyperOptRun lacking(
      json::stringify(body), api::communication::engine_port.load());
  EXPECT_EQ(error_of([&] { lacking.optimize(nullptr); }),
            "Unable to retrieve population table for validation: Field named "
            "'type_' does not exists in the command");
}

TEST_F(SearchWithEngine, RefusedSearchesGiveTheirMessages) {
  struct Case {
    std::string subspace;
    std::int64_t n_iter;
    std::string message;
  };
  // In the first case one iteration at the default ratio of 0.8 leaves no whole burn-in point, so
  // the surrogate starts without evaluations. The second names a parameter that this learner
  // lacks, and the third gives three bounds instead of two.
  const std::vector<Case> cases = {
      {R"({"num_features_":[2,6]})", 1,
       "Unable to perform the hyperparameter optimization: Error during the "
       "hyperparameter optimization: Current evaluations have to contain at "
       "least one Evaluation."},
      {R"({"delta_t_":[0,1]})", 4,
       "Unable to perform the hyperparameter optimization: Unable to convert "
       "space: Unable to convert subspace: Unknown dimension 'F0DeltaT'"},
      {R"({"num_features_":[2,4,6]})", 4,
       "Unable to perform the hyperparameter optimization: Unable to convert "
       "space: Unable to convert subspace: 'f0_num_features_' must have "
       "exactly two values !"},
  };
  // The list is taken before the loop and compared as a whole afterwards, so a single pipeline
  // left behind by any case would show.
  const auto before = api::pipeline::list();
  for (const auto& c : cases) {
    auto search = make_search(c.subspace, c.n_iter, "rmse");
    EXPECT_EQ(error_of([&] {
                search.fit(nullptr, population_, population_, {peripheral_});
              }),
              c.message)
        << c.subspace;
  }
  // None of them made a pipeline.
  EXPECT_EQ(api::pipeline::list(), before);

  // Two subspaces for one feature learner: refused before anything is sent.
  auto search = make_search(R"({"num_features_":[2,6]})", 4, "rmse");
  auto cmd = search.cmd();
  // The base pipeline has one feature learner, and the space now holds two subspaces.
  cmd.param_space_.feature_learners_.push_back(
      json::parse_object(R"({"num_features_":[2,6]})"));
  api::hyperopt::GaussianHyperparameterSearch twice(cmd, search.port());
  EXPECT_EQ(error_of([&] {
              twice.fit(nullptr, population_, population_, {peripheral_});
            }),
            "Number of subspaces for the feature learners must match number of "
            "feature learners in the base pipeline.");
  // The name is still the initial one, so the refusal came before the handle took over any record.
  EXPECT_EQ(twice.name(), "NOT FITTED");
  EXPECT_EQ(error_of([&] { twice.best_score(); }),
            "Could not retrieve best score: The hyperopt has not been fitted");
}

TEST_F(SearchWithEngine, LinearTuningWithTwoIterationsReturnsThePreparedBase) {
  const auto out = tune("Linear", 2, "rmse");
  EXPECT_EQ(out.reply, "Success!");
  // One of the two iterations is reported, 1 * 100 / 2 = 50, and the log ends there without
  // reaching 100%.
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"log: Tuning linear regression...",
                                      "log: Progress: 50%"}));
  EXPECT_TRUE(api::pipeline::exists(out.pipeline)) << out.pipeline;
  const auto pipe = api::pipeline::load(out.pipeline);
  // Fatal, because the next check reads the element at index 0.
  ASSERT_EQ(pipe.cmd().predictors_.size(), 1u);
  EXPECT_EQ(pipe.cmd()
                .predictors_[0]
                .extract<Poco::JSON::Object::Ptr>()
                ->getValue<std::string>("type_"),
            "LinearRegression");
}

TEST_F(SearchWithEngine, RefusedTuningRequests) {
  struct Case {
    std::string what;
    std::string score;
    std::string message;
    std::vector<std::string> lines;
  };
  // Routine names are matched exactly: neither lower case nor a trailing blank is accepted. For
  // the unknown metric the routines differ in timing: Linear refuses before its first line, Dravik
  // after its heading.
  const std::vector<Case> cases = {
      {"quillan",
       "rmse",
       "Unable to tune the pipeline: Unknown tuning routine: 'quillan'",
       {}},
      {"Quillan ",
       "rmse",
       "Unable to tune the pipeline: Unknown tuning routine: 'Quillan '",
       {}},
      {"Linear",
       "AUC",
       "Unable to tune the pipeline: Unknown scores.Metric: 'AUC'",
       {}},
      {"Dravik",
       "AUC",
       "Unable to tune the pipeline: Unknown scores.Metric: 'AUC'",
       {"log: Tuning Dravik..."}},
  };
  const auto before = api::pipeline::list();
  for (const auto& c : cases) {
    // A budget of 0 asks for the routine's default, so the number of iterations is not what gets
    // refused.
    const auto out = tune(c.what, 0, c.score);
    EXPECT_EQ(out.reply, c.message) << c.what;
    EXPECT_EQ(out.lines, c.lines) << c.what;
  }
  EXPECT_EQ(api::pipeline::list(), before);
}

/// A tuning routine, its budget asked for and the iterations it runs.
struct BudgetCase {
  std::string what;
  // Zero stands for the routine's own default; Linear, for example, then runs 51 iterations.
  std::int64_t n_iter;
  // The number of progress lines expected, and the divisor of their percentages.
  int total;
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside
// BudgetCase. It makes a failed case print readable words instead of raw bytes.
void PrintTo(const BudgetCase& _c, std::ostream* _os) {
  *_os << _c.what << " with a budget of " << _c.n_iter;
}

/// One routine per case: each runs dozens of fits.
class TuningBudgets : public SearchWithEngine,
                      public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(TuningBudgets, ShowInTheProgressLines) {
  const auto& c = GetParam();
  const auto out = tune(c.what, c.n_iter, "rmse");
  ASSERT_EQ(out.reply, "Success!") << c.what << " " << c.n_iter;
  // Guards front() and begin() + 1 below, which need at least one line.
  ASSERT_FALSE(out.lines.empty());
  // Linear has a heading of its own; the others use the routine's name as it was sent.
  EXPECT_EQ(out.lines.front(), c.what == "Linear"
                                   ? "log: Tuning linear regression..."
                                   : "log: Tuning " + c.what + "...");
  std::vector<std::string> expected;
  // The percentages are cut off by integer division. A total of 4 gives 25, 50, 75 and 100; a
  // total of 46 starts with 2, 4 and 6. With the heading removed, the log must contain these lines
  // and nothing else, even if the routine has several stages.
  for (int k = 1; k <= c.total; ++k) {
    expected.push_back("log: Progress: " + std::to_string(k * 100 / c.total) +
                       "%");
  }
  const std::vector<std::string> progress(out.lines.begin() + 1,
                                          out.lines.end());
  EXPECT_EQ(progress, expected) << c.what << " " << c.n_iter;
  EXPECT_TRUE(api::pipeline::exists(out.pipeline));
}

INSTANTIATE_TEST_SUITE_P(
    Routines, TuningBudgets,
    ::testing::Values(BudgetCase{"KiteSpan", 10, 10},
                      BudgetCase{"Dravik", 4, 4}, BudgetCase{"Quillan", 46, 46},
                      BudgetCase{"XGBoost", 12, 12},
                      BudgetCase{"Linear", 0, 51},
                      BudgetCase{"KiteSpan", 0, 41}, BudgetCase{"Vesko", 0, 71},
                      BudgetCase{"Dravik", 0, 71},
                      BudgetCase{"Quillan", 0, 91}),
    [](const ::testing::TestParamInfo<BudgetCase>& _info) {
      // Names within a suite have to be unique and made of letters, digits and underscores.
      // KiteSpan appears twice, so the budget is added: KiteSpan_10 and KiteSpan_default.
      return _info.param.what + "_" +
             (_info.param.n_iter > 0 ? std::to_string(_info.param.n_iter)
                                     : std::string("default"));
    });

TEST_F(SearchWithEngine, AFailedStageLogsItsCauseAndLeavesNoPipelines) {
  // Scoring needs the target, which this table lacks: every point is
  // fitted and then fails.
  api::data::Roles roles;
  // Only the join key gets a role, so the table can be joined but has no target to compare
  // predictions with.
  roles.join_key = {"id"};
  const auto untargeted = upload("NOTARGET", "id\n1\n2\n3\n", roles);

  auto base = make_pipeline();
  // The base is fitted before the list is taken, so it belongs to the pipelines that must survive
  // the failure.
  base.fit(nullptr, population_, {peripheral_});
  const auto before = api::pipeline::list();

  Recorder rec;
  // Wraps the recorder by pointer, and the parameters below point to this object in turn; both
  // have to outlive the call of run_hyperopt.
  const helpers::Logger progress(&rec, 10);
  helpers::RunHyperoptParams params;
  params.base_pipeline_ = base;
  params.logger_ = &progress;
  params.metric_ = helpers::Metric::from_string("rmse");
  params.n_iter_ = 3;
  params.param_space_.add_feature_learner(
      api::hyperopt::KiteSpanSubspace().num_features(1, 3));
  params.peripheral_ = {peripheral_};
  params.population_training_ = population_;
  params.population_validation_ = untargeted;
  params.port_ = api::communication::engine_port.load();
  // A recognisable number: the failed stage has to hand it back unchanged together with the base
  // pipeline.
  params.previous_score_ = 1.5;
  params.tag_ = "tuning base parameters";
  const auto result = helpers::run_hyperopt(params);

  // Fatal, because the lines below dereference the optional.
  ASSERT_TRUE(result.failure_.has_value());
  EXPECT_NE(result.failure_->find("Unable to score pipeline: "),
            std::string::npos)
      << *result.failure_;
  EXPECT_EQ(result.pipeline_.name(), base.name());
  EXPECT_EQ(result.score_, 1.5);
  // The cause is the only line logged; a stage that fails adds no progress of its own.
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0], *result.failure_);
  EXPECT_EQ(api::pipeline::list(), before);
}

TEST_F(SearchWithEngine, ATuneWhoseEverySearchFailsFails) {
  api::commands::Tune cmd;
  // The command is passed directly to helpers::tune with a replacement for the search stage, so
  // the planning of the stages can be checked without running a search.
  cmd.what_ = "Dravik";
  cmd.score_ = "rmse";
  cmd.num_threads_ = 1;
  cmd.n_iter_ = 12;
  cmd.pipeline_ = make_pipeline().cmd();
  cmd.population_training_df_ = population_->cmd();
  cmd.population_validation_df_ = population_->cmd();
  cmd.peripheral_dfs_ = {peripheral_->cmd()};
  const auto* routine = monitor::tuning::find_routine("Dravik");
  ASSERT_NE(routine, nullptr);
  const int port = api::communication::engine_port.load();

  std::vector<std::string> tags;
  // Plays a stage that fails: it records its tag and budget, then returns the earlier score and
  // pipeline unchanged, with a cause as the third member.
  const auto failing = [&](const helpers::RunHyperoptParams& _p) {
    tags.push_back(_p.tag_ + " " + std::to_string(_p.n_iter_));
    return helpers::StageResult{_p.previous_score_, _p.base_pipeline_,
                                "cause of " + _p.tag_};
  };
  Recorder logger;
  EXPECT_EQ(
      error_of([&] { helpers::tune(*routine, cmd, port, &logger, failing); }),
      "cause of tuning dravik base parameters");
  // trunc(20 * 11 / 70) = 3, 3, trunc(10 * 11 / 70) = 1, then the rest.
  EXPECT_EQ(tags, (std::vector<std::string>{
                      "tuning dravik base parameters 3",
                      "tuning dravik tree parameters 3",
                      "tuning dravik regularization parameters 1",
                      "tuning dravik base parameters 11"}));

  // One stage that works is enough.
  int calls = 0;
  // Only the second call succeeds: the counter is 0 on the first call, which fails, and 1 on the
  // second. Later calls fail again.
  const auto one_works = [&](const helpers::RunHyperoptParams& _p) {
    helpers::StageResult r{_p.previous_score_, _p.base_pipeline_, std::nullopt};
    if (calls++ != 1) {
      r.failure_ = "cause";
    }
    return r;
  };
  // The stages hand back the pipeline they were given, so the result has to be one that
  // helpers::tune itself put on the engine.
  const auto best = helpers::tune(*routine, cmd, port, &logger, one_works);
  EXPECT_TRUE(api::pipeline::exists(best.name()));
}

}  // namespace
