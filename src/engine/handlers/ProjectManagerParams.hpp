#ifndef ENGINE_HANDLERS_PROJECTMANAGERPARAMS_HPP_
#define ENGINE_HANDLERS_PROJECTMANAGERPARAMS_HPP_

// What the project handler shares with the rest of the engine.

#include <map>
#include <string>

#include "engine/commands/Frames.hpp"
#include "engine/communication/Logger.hpp"
#include "engine/communication/Monitor.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/dependency/DataFrameTracker.hpp"
#include "engine/dependency/Tracker.hpp"
#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/handlers/DatabaseManager.hpp"
#include "engine/hyperparam/Hyperopt.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "engine/preprocessors/Preprocessor.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"
#include "predictors/Predictor.hpp"

namespace engine {
namespace handlers {

/// What the project handler shares with the rest of the engine.
struct ProjectManagerParams {
  fct::Ref<containers::Encoding> categories_;
  fct::Ref<DatabaseManager> database_manager_;
  fct::Ref<std::map<std::string, containers::DataFrame>> data_frames_;
  fct::Ref<dependency::DataFrameTracker> data_frame_tracker_;
  fct::Ref<dependency::Tracker<featurelearners::AbstractFeatureLearner>>
      fe_tracker_;

  /// main's own Ref (main outlives every handler).
  const fct::Ref<std::map<std::string, hyperparam::Hyperopt>>& hyperopts_;

  fct::Ref<containers::Encoding> join_keys_encoding_;
  fct::Ref<const communication::Logger> logger_;
  fct::Ref<const communication::Monitor> monitor_;
  config::Options options_;
  fct::Ref<std::map<std::string, pipelines::Pipeline>> pipelines_;
  fct::Ref<dependency::Tracker<predictors::Predictor>> pred_tracker_;
  fct::Ref<dependency::Tracker<preprocessors::Preprocessor>>
      preprocessor_tracker_;

  /// The project's name, as the options give it.
  std::string project_name_;

  /// The project lock (taken before the data lock where both are needed).
  fct::Ref<multithreading::ReadWriteLock> project_lock_;

  /// The data lock.
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;

  /// What the data layer works on.
  commands::Frames frames() const {
    return commands::Frames{.categories_ = categories_,
                            .data_frames_ = data_frames_,
                            .join_keys_encoding_ = join_keys_encoding_,
                            .options_ = options_,
                            .read_write_lock_ = read_write_lock_};
  }
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_PROJECTMANAGERPARAMS_HPP_
