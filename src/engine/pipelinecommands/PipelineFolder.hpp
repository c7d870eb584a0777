#ifndef ENGINE_PIPELINECOMMANDS_PIPELINEFOLDER_HPP_
#define ENGINE_PIPELINECOMMANDS_PIPELINEFOLDER_HPP_

// Saving a fitted pipeline into its folder, written whole into a fresh folder
// first and moved into place, and loading it back.

#include <functional>
#include <string>

#include "engine/pipelines/Params.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace pipelinecommands {

/// Writes a fitted pipeline into _path + _name + "/": everything goes into
/// a fresh folder under _temp_dir first, every write is checked, and only
/// then is the folder moved into place (an earlier folder of that name is
/// moved aside first and removed last). A failure at any step leaves the
/// earlier folder as it was and is thrown. _sql, the pipeline's script in
/// the "sqlite3" dialect, is stored as the folder's SQL/. _before_move, when
/// given, is called with the finished folder (ending in "/") before it is
/// moved into place; what it throws fails the save.
void save_pipeline_folder(
    const pipelines::Pipeline& _pipeline, const std::string& _path,
    const std::string& _name, const std::string& _temp_dir,
    const std::string& _sql,
    const std::function<void(const std::string&)>& _before_move = {});

/// The trackers that a loaded pipeline's parts are registered with.
struct LoadTrackers {
  fct::Ref<pipelines::FeatureLearnerTracker> fe_tracker_;
  fct::Ref<pipelines::PredictorTracker> pred_tracker_;
  fct::Ref<pipelines::PreprocessorTracker> preprocessor_tracker_;
};

/// Reads the fitted pipeline that save_pipeline_folder wrote into _folder
/// (ending in "/"). A missing, short or inconsistent file fails the load
/// with a message that names it.
pipelines::Pipeline load_pipeline_folder(const std::string& _folder,
                                         const LoadTrackers& _trackers);

}  // namespace pipelinecommands
}  // namespace engine

#endif  // ENGINE_PIPELINECOMMANDS_PIPELINEFOLDER_HPP_
