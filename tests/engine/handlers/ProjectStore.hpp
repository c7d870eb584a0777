/*
 * Sets up a pipeline store in memory, with fresh trackers and default options, and fills it from
 * CSV text. A load sends the text through a temporary file and the engine's own CSV reader, using
 * the store's encodings, then puts the frame in the map that frames_ and store_ share. Commands
 * given store_ therefore see each frame loaded this way.
 */
#ifndef TESTS_ENGINE_HANDLERS_PROJECTSTORE_HPP_
#define TESTS_ENGINE_HANDLERS_PROJECTSTORE_HPP_

// One project's store as the pipeline commands see it (its frames, encodings
// and trackers), with a reader of CSV text into its frames.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "engine/dataio/FrameBuilder.hpp"
#include "engine/pipelinecommands/PipelineCommands.hpp"
#include "helpers/LearnerFixture.hpp"

namespace pipelines_test {

class ProjectStore {
 public:
  // Designated initializers must follow the order in which PipelineStore declares its members, so
  // a new entry has to go in its matching place.
  ProjectStore()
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
            .before_scores_stored_ = {}} {}

  /// Reads the CSV text into the store's frame _name, on its encodings.
  void load(const std::string& _name, const std::string& _csv,
            const schema::Schema& _schema) {
    // The process id keeps test programs that run at the same time from overwriting each other's
    // files.
    const auto path = ::testing::TempDir() + "project_store_" +
                      std::to_string(::getpid()) + "_" + _name + ".csv";
    // The stream is a temporary, so the file is flushed and closed before from_csv opens it.
    std::ofstream(path, std::ios::binary) << _csv;
    // Frames of one store share both encodings, so equal join keys in two frames get the same
    // code.
    engine::containers::DataFrame df(_name, store_.categories_.ptr(),
                                     store_.join_keys_encoding_.ptr(), nullptr);
    engine::dataio::from_csv(std::nullopt, {path}, "\"", ",", 0, 0, {}, _schema,
                             &df);
    std::remove(path.c_str());
    (*frames_)[_name] = df;
  }

  // Must stay declared before store_: members are initialized in declaration order, and store_'s
  // initializer reads frames_.
  fct::Ref<std::map<std::string, engine::containers::DataFrame>> frames_ =
      fct::Ref<std::map<std::string, engine::containers::DataFrame>>::make();
  engine::pipelinecommands::PipelineStore store_;
};

}  // namespace pipelines_test

#endif  // TESTS_ENGINE_HANDLERS_PROJECTSTORE_HPP_
