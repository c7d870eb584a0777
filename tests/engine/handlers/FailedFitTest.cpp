// A fit that fails, as when the engine runs out of memory in the middle of
// a KiteSpan fit, leaves nothing behind that a later command reads (the
// preprocessors and learners it fitted never reach the project's trackers),
// and its error says what was being built.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/dataio/FrameBuilder.hpp"
#include "engine/pipelinecommands/PipelineCommands.hpp"
#include "engine/pipelinecommands/PipelineSQL.hpp"
#include "engine/pipelines/PipelineFixture.hpp"
#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using engine::pipelinecommands::PipelineStore;
namespace commands = engine::pipelinecommands;

const char* const kViews =
    R"({"population_df_": {"type_": "DataFrame", "name_": "population"},
       "peripheral_dfs_": [{"type_": "DataFrame", "name_": "peripheral"}]})";

/// A logger whose line of the KiteSpan fit fails as an allocation does, so
/// that the fit fails after its preprocessing.
class OutOfMemoryInKiteSpan : public logging::AbstractLogger {
 public:
  void log(const std::string& _msg) const override {
    if (_msg.rfind("KiteSpan", 0) == 0) {
      throw std::bad_alloc();
    }
  }
};

/// One project's store: its frames, encodings and trackers.
class Project {
 public:
  Project()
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
            .pipelines_ = fct::Ref<commands::PipelineMap>::make(),
            .pred_tracker_ =
                fct::Ref<engine::pipelines::PredictorTracker>::make(),
            .preprocessor_tracker_ =
                fct::Ref<engine::pipelines::PreprocessorTracker>::make(),
            .read_write_lock_ = fct::Ref<multithreading::ReadWriteLock>::make(),
            .warning_tracker_ =
                fct::Ref<engine::pipelines::WarningTracker>::make(),
            .before_scores_stored_ = {}} {
    // The categories of "c" seen once are trimmed.
    load("population", "id,y\n1,10\n2,0\n3,5\n4,7\n",
         kelto::test::schema({}, {"id"}, {}, {"y"}, {}, {}));
    load("peripheral",
         "id,x,c\n1,5,a\n1,7,a\n2,1,b\n2,3,once1\n3,4,a\n3,9,b\n4,2,once2\n"
         "4,6,b\n",
         kelto::test::schema({"c"}, {"id"}, {"x"}, {}, {}, {}));
  }

  /// Defines the pipeline _name (a category trimmer, one KiteSpan learner,
  /// a linear regression) and fits it with the logger.
  void fit(const std::string& _name,
           const std::shared_ptr<const logging::AbstractLogger>& _logger) {
    auto definition = pipelines_test::parse(pipelines_test::pipeline_json(
        "[" + pipelines_test::kitespan(R"(["COUNT", "SUM"])", 2) + "]"));
    definition.set("name_", _name);
    Poco::JSON::Array::Ptr preprocessors(new Poco::JSON::Array());
    preprocessors->add(jsonutils::JSON::parse_object(
        R"({"type_": "CategoryTrimmer", "min_freq_": 2,
            "max_num_categories_": 999})"));
    definition.set("preprocessors_", preprocessors);
    commands::add_pipeline(store_, _name, definition);
    commands::fit_pipeline(
        store_, _name, commands::get_pipeline(store_, _name),
        commands::read_fit_request(pipelines_test::parse(kViews)), _logger);
  }

  std::string sql(const std::string& _name) const {
    return commands::pipeline_to_saved_sql(
        store_, commands::get_pipeline(store_, _name));
  }

  fct::Ref<std::map<std::string, engine::containers::DataFrame>> frames_ =
      fct::Ref<std::map<std::string, engine::containers::DataFrame>>::make();
  PipelineStore store_;

 private:
  void load(const std::string& _name, const std::string& _csv,
            const schema::Schema& _schema) {
    const auto path = ::testing::TempDir() + "failed_fit_" +
                      std::to_string(::getpid()) + "_" + _name + ".csv";
    std::ofstream(path, std::ios::binary) << _csv;
    engine::containers::DataFrame df(_name, store_.categories_.ptr(),
                                     store_.join_keys_encoding_.ptr(), nullptr);
    engine::dataio::from_csv(std::nullopt, {path}, "\"", ",", 0, 0, {}, _schema,
                             &df);
    std::remove(path.c_str());
    (*frames_)[_name] = df;
  }
};

TEST(FailedFit, RunningOutOfMemoryLeavesNothingBehindAndSaysWhere) {
  Project project;
  const auto categories = project.store_.categories_->size();

  try {
    project.fit("p1", std::make_shared<OutOfMemoryInKiteSpan>());
    FAIL() << "the fit did not fail";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("The engine ran out of memory while fitting the "
                        "pipeline 'p1' (at: KiteSpan"),
              std::string::npos)
        << what;
    EXPECT_NE(what.find("Nothing of it was kept."), std::string::npos) << what;
  }

  // Nothing that the fit made is left for a later command to find.
  EXPECT_EQ(project.store_.preprocessor_tracker_->size(), 0u);
  EXPECT_EQ(project.store_.fe_tracker_->size(), 0u);
  EXPECT_EQ(project.store_.pred_tracker_->size(), 0u);
  EXPECT_EQ(project.store_.categories_->size(), categories);
  EXPECT_FALSE(commands::get_pipeline(project.store_, "p1").fitted());

  // The next pipeline with the same preprocessing exports what it exports
  // in a project where no fit failed.
  const auto logger = std::make_shared<pipelines_test::RecordingLogger>();
  project.fit("p2", logger);
  Project fresh;
  fresh.fit("p2", logger);
  EXPECT_EQ(project.sql("p2"), fresh.sql("p2"));
}

}  // namespace
