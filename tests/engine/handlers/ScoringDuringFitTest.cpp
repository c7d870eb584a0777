// A fit that commits while a scoring transform waits for the write lock
// wins: the transform fails clearly and the stored pipeline stays the
// refitted one, its scores untouched. The interleaving is forced through
// the store's seam between the transform's release of the data lock and
// its storing of the scores.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/dataio/FrameBuilder.hpp"
#include "engine/pipelinecommands/PipelineCommands.hpp"
#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/PipelineFixture.hpp"
#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using engine::pipelinecommands::PipelineStore;
using pipelines_test::kitespan;
using pipelines_test::linear;
using pipelines_test::parse;
using pipelines_test::pipeline_json;
using pipelines_test::RecordingLogger;

// Members without the enclosing braces, so that fit() can wrap them alone and score() can put them
// after its own members.
const char* const kViews =
    R"("population_df_": {"type_": "DataFrame", "name_": "population"},
       "peripheral_dfs_": [{"type_": "DataFrame", "name_": "peripheral"}])";

// Calls the pipeline functions directly on a store in this process, without a server or socket, so
// that a case can set the store's hook and compare the fitted objects by identity.
class ScoringDuringFit : public ::testing::Test {
 protected:
  // The store and its data frame tracker are given the same frames_ map, so frames that load()
  // adds later are seen by both. The hook before_scores_stored_ starts empty; a case that needs it
  // sets it after construction.
  ScoringDuringFit()
      : store_{
            .categories_ = fct::Ref<engine::containers::Encoding>::make(),
            .data_frames_ = frames_,
            .data_frame_tracker_ =
                fct::Ref<engine::dependency::DataFrameTracker>::make(
                    frames_.ptr()),
            .fe_tracker_ =
                fct::Ref<engine::pipelines::FeatureLearnerTracker>::make(),
            .join_keys_encoding_ =
                fct::Ref<engine::containers::Encoding>::make(),
            .options_ = engine::config::Options(),
            .pipelines_ =
                fct::Ref<engine::pipelinecommands::PipelineMap>::make(),
            .pred_tracker_ =
                fct::Ref<engine::pipelines::PredictorTracker>::make(),
            .preprocessor_tracker_ =
                fct::Ref<engine::pipelines::PreprocessorTracker>::make(),
            .read_write_lock_ = fct::Ref<multithreading::ReadWriteLock>::make(),
            .warning_tracker_ =
                fct::Ref<engine::pipelines::WarningTracker>::make(),
            .before_scores_stored_ = {}} {
    // The column id links the frames: id 1 has the peripheral values 5 and 7, id 2 has 1, id 3 has
    // 4 and 9. The exact score expected in the last case depends on these rows.
    load("population", "id,y\n1,10\n2,0\n3,5\n",
         kelto::test::schema({}, {"id"}, {}, {"y"}, {}, {}));
    load("peripheral", "id,x\n1,5\n1,7\n2,1\n3,4\n3,9\n",
         kelto::test::schema({}, {"id"}, {"x"}, {}, {}, {}));
  }

  /// Reads the CSV text into the store's frame _name, on its encodings.
  void load(const std::string& _name, const std::string& _csv,
            const schema::Schema& _schema) {
    // The process id and the frame name keep test processes that run at the same time, and the two
    // frames, from sharing a file.
    const auto path = ::testing::TempDir() + "scoring_during_fit_" +
                      std::to_string(::getpid()) + "_" + _name + ".csv";
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before from_csv opens the file.
    std::ofstream(path, std::ios::binary) << _csv;
    // Both frames use the store's encodings, so that an id gets the same code in either frame and
    // the join finds its rows.
    engine::containers::DataFrame df(_name, store_.categories_.ptr(),
                                     store_.join_keys_encoding_.ptr(), nullptr);
    engine::dataio::from_csv(std::nullopt, {path}, "\"", ",", 0, 0, {}, _schema,
                             &df);
    std::remove(path.c_str());
    (*frames_)[_name] = df;
  }

  /// Registers the definition under "p1" and fits it.
  void fit(const std::string& _definition) {
    // On a second call the new definition takes the place of the old one under "p1", and
    // get_pipeline below must come after it to pick up the definition to fit.
    engine::pipelinecommands::add_pipeline(store_, "p1", parse(_definition));
    engine::pipelinecommands::fit_pipeline(
        store_, "p1", engine::pipelinecommands::get_pipeline(store_, "p1"),
        engine::pipelinecommands::read_fit_request(
            parse(std::string("{") + kViews + "}")),
        logger_);
  }

  // Asks for scores without predictions and names no table or frame for the output. The outcome
  // carries the metrics, and the scores are stored in the pipeline.
  engine::pipelinecommands::TransformOutcome score() {
    const auto cmd = parse(std::string(R"({"table_name_": "", "df_name_": "",
        "score_": true, "predict_": false, )") +
                           kViews + "}");
    return engine::pipelinecommands::transform_pipeline(
        store_, "p1", [&cmd](const engine::commands::Frames&) { return cmd; },
        {}, logger_);
  }

  // Must stay declared before store_: members are initialized in order of declaration, and the
  // initializer of store_ already uses this map.
  fct::Ref<std::map<std::string, engine::containers::DataFrame>> frames_ =
      fct::Ref<std::map<std::string, engine::containers::DataFrame>>::make();
  std::shared_ptr<RecordingLogger> logger_ =
      std::make_shared<RecordingLogger>();
  PipelineStore store_;
};

// Three threads take part: the scoring waits in the hook, the refit runs to its end, and this
// thread orders them through two promises.
TEST_F(ScoringDuringFit, TheRefitWinsAndTheScoringFailsClearly) {
  fit(pipeline_json());
  const auto first = engine::pipelinecommands::get_pipeline(store_, "p1");

  // The refit: another learner, so that its features and scores differ.
  const auto refit_definition =
      pipeline_json("[" + kitespan(R"(["SUM"])") + "]", "[" + linear() + "]");

  // The scoring transform stops at the seam until the refit, run on
  // another thread as a client's fit would be, has committed.
  std::promise<void> waiting;
  // The promise waiting tells this thread that the scoring has reached the seam; go lets the
  // scoring continue.
  std::promise<void> go;
  // A shared future can be captured by copy in the hook, whereas a plain std::future can only be
  // moved.
  auto go_future = go.get_future().share();
  // set_value throws when called twice on one promise, so the hook may run just once in this case.
  store_.before_scores_stored_ = [&waiting, go_future] {
    waiting.set_value();
    // The time limit keeps a failing case from hanging. A failed ASSERT here leaves the hook
    // alone; the scoring then goes on.
    ASSERT_EQ(go_future.wait_for(std::chrono::seconds(60)),
              std::future_status::ready);
  };
  // The async policy is needed: a deferred call would not start before get(), and the wait below
  // would run out.
  auto scoring = std::async(std::launch::async, [this] { return score(); });
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);
  // The scoring has passed its work on the data by now. Joining before go is set makes sure the
  // refit has committed when the scoring tries to store its scores.
  std::thread refit([this, &refit_definition] { fit(refit_definition); });
  refit.join();
  const auto refitted = engine::pipelinecommands::get_pipeline(store_, "p1");
  go.set_value();

  try {
    // get() rethrows on this thread what transform_pipeline threw on the other.
    scoring.get();
    FAIL() << "The scoring transform stored its scores over the refit.";
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "The pipeline 'p1' was refitted or replaced while it was "
              "scored; its scores were not changed.");
  }

  const auto now = engine::pipelinecommands::get_pipeline(store_, "p1");
  // Shows that the refit really produced a new fitted object; without this, the comparisons below
  // could hold although nothing was refitted.
  ASSERT_NE(refitted.fitted(), first.fitted());
  EXPECT_EQ(now.fitted(), refitted.fitted());
  EXPECT_EQ(jsonutils::JSON::stringify(now.obj()),
            jsonutils::JSON::stringify(refitted.obj()));
  // Scores that slipped in would leave the fitted object the same, so they are compared
  // separately, as JSON text.
  EXPECT_EQ(jsonutils::JSON::stringify(now.scores()->to_json_obj()),
            jsonutils::JSON::stringify(refitted.scores()->to_json_obj()));
}

// The counterpart of the case above: the same hook is reached, but nothing changes the pipeline
// there, so the scoring has to succeed.
TEST_F(ScoringDuringFit, WithoutAFitInBetweenTheScoresAreStored) {
  fit(pipeline_json());
  const auto fitted = engine::pipelinecommands::get_pipeline(store_, "p1");
  bool called = false;
  store_.before_scores_stored_ = [&called] { called = true; };
  const auto outcome = score();
  EXPECT_TRUE(called);
  ASSERT_TRUE(outcome.metrics_);
  const auto now = engine::pipelinecommands::get_pipeline(store_, "p1");
  // Storing scores must not swap the fitted object; the scores are then read from a newly fetched
  // pipeline, not from the outcome.
  EXPECT_EQ(now.fitted(), fitted.fitted());
  EXPECT_NEAR(now.scores()->rsquared().at(0), 0.75, 1e-12);
}

}  // namespace
