#ifndef ENGINE_PIPELINECOMMANDS_PIPELINECOMMANDS_HPP_
#define ENGINE_PIPELINECOMMANDS_PIPELINECOMMANDS_HPP_

// The engine's pipelines and everything their commands share with the data
// frames: the global encodings, the frames, the trackers of fitted parts and
// the one data lock that guards all of them.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commands/Databases.hpp"
#include "engine/commands/Frames.hpp"
#include "engine/communication/Warnings.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/dependency/DataFrameTracker.hpp"
#include "engine/pipelines/Check.hpp"
#include "engine/pipelines/Params.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "fct/Ref.hpp"
#include "logging/AbstractLogger.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace engine {
namespace pipelinecommands {

using PipelineMap = std::map<std::string, pipelines::Pipeline>;

/// The engine's pipelines and everything their commands share with the
/// data frames: the global encodings, the frames, the trackers of fitted
/// parts and the one data lock that guards all of them.
struct PipelineStore {
  /// The data-frame side of the store.
  commands::Frames frames() const {
    return commands::Frames{.categories_ = categories_,
                            .data_frames_ = data_frames_,
                            .join_keys_encoding_ = join_keys_encoding_,
                            .options_ = options_,
                            .read_write_lock_ = read_write_lock_};
  }

  fct::Ref<containers::Encoding> categories_;
  fct::Ref<std::map<std::string, containers::DataFrame>> data_frames_;
  fct::Ref<dependency::DataFrameTracker> data_frame_tracker_;
  fct::Ref<pipelines::FeatureLearnerTracker> fe_tracker_;
  fct::Ref<containers::Encoding> join_keys_encoding_;
  config::Options options_;
  fct::Ref<PipelineMap> pipelines_;
  fct::Ref<pipelines::PredictorTracker> pred_tracker_;
  fct::Ref<pipelines::PreprocessorTracker> preprocessor_tracker_;
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;
  fct::Ref<pipelines::WarningTracker> warning_tracker_;

  /// Called by a scoring transform after it released the data lock and
  /// before it takes the write lock to store the scores: the seam where a
  /// test lets a fit commit in between. Empty in the engine.
  std::function<void()> before_scores_stored_;
};

/// The frames that a pipeline command names: the view trees of the
/// population, the peripheral tables and the validation frame, made into
/// frames under the command's lock with its local encodings.
struct DataViews {
  Poco::JSON::Object::Ptr population_;
  std::vector<Poco::JSON::Object::Ptr> peripheral_;
  /// Null when the command names no validation frame.
  Poco::JSON::Object::Ptr validation_;
  /// The name of the population's view, which the scores record.
  std::string population_name_;
};

/// The views of _cmd ("population_df_", "peripheral_dfs_" and, optional,
/// "validation_df_").
DataViews read_views(const Poco::JSON::Object& _cmd);

/// What a check is asked for.
struct CheckRequest {
  DataViews views_;
};

CheckRequest read_check_request(const Poco::JSON::Object& _cmd);

/// What a fit is asked for.
struct FitRequest {
  /// The definition the fit is for (see read_fit_definition), stored with
  /// the fit when it succeeds; without it the fit is for the stored
  /// pipeline's own definition.
  std::shared_ptr<const pipelines::Definition> definition_;
  DataViews views_;
};

/// Reads the views (the definition is read by read_fit_definition).
FitRequest read_fit_request(const Poco::JSON::Object& _cmd);

/// The definition a fit may bring ("pipeline_": a whole "Pipeline"
/// command, filed under the fit's name), checked as the "Pipeline" command
/// checks it; its warnings are added to _warnings. Null without one.
std::shared_ptr<const pipelines::Definition> read_fit_definition(
    const Poco::JSON::Object& _cmd, std::vector<std::string>* _warnings);

/// What a transform is asked for: the keys that decide what is written, and
/// the frames.
struct TransformRequest {
  /// Whether the result is stored as a frame or written as a table.
  bool stores() const { return !df_name_.empty() || !table_name_.empty(); }

  std::string df_name_;
  /// Whether the result is the predictions rather than the features: asked
  /// for, or implied by a scored frame or table.
  bool predict_ = false;
  bool score_ = false;
  std::string table_name_;
  DataViews views_;
};

/// Reads the output keys and the views; "predict_" is required with a frame.
/// Names that the engine could not store are refused here, before any work.
TransformRequest read_transform_request(const Poco::JSON::Object& _cmd);

/// A copy of the pipeline _name, taken under the read lock ("'<name>' not
/// found. " when there is none).
pipelines::Pipeline get_pipeline(const PipelineStore& _store,
                                 const std::string& _name);

/// Registers the definition _cmd under _name, unfitted (a pipeline of the
/// same name is replaced), once it passed Pipeline::check_definition;
/// returns the warnings of that check. A definition equal to the stored
/// one's changes nothing: the stored pipeline keeps its fit.
std::vector<std::string> add_pipeline(const PipelineStore& _store,
                                      const std::string& _name,
                                      const Poco::JSON::Object& _cmd);

/// Checks the data model of _pipeline on the frames the command's views
/// describe; new category strings reach the global encoding.
fct::Ref<const communication::Warnings> check_pipeline(
    const PipelineStore& _store, const pipelines::Pipeline& _pipeline,
    const CheckRequest& _request,
    const std::shared_ptr<const logging::AbstractLogger>& _logger);

/// The pipeline a fit starts from: the stored _name, or a new pipeline of
/// the fit's definition (the stored one when the definitions are
/// equal). Fails before any work when there is neither.
pipelines::Pipeline pipeline_to_fit(
    const PipelineStore& _store, const std::string& _name,
    const std::shared_ptr<const pipelines::Definition>& _definition);

/// Fits _pipeline (see pipeline_to_fit) on the frames the command's views
/// describe and stores the fitted copy under _name; returns the summary for
/// the monitor. A fit that fails stores nothing: the pipeline under _name
/// stays as it was, with its definition, its fit and its scores.
Poco::JSON::Object fit_pipeline(
    const PipelineStore& _store, const std::string& _name,
    const pipelines::Pipeline& _pipeline, const FitRequest& _request,
    const std::shared_ptr<const logging::AbstractLogger>& _logger);

/// What a transform gives back to its client.
struct TransformOutcome {
  /// The features, or the predictions (one column per target).
  pipelines::FloatFeatures numerical_;

  /// Whether the client expects numerical_ as an array: the result was
  /// neither stored as a frame nor written as a table, nor scored.
  bool send_features_ = false;

  /// The metric values when the transform scored, else null.
  std::shared_ptr<const Poco::JSON::Object> metrics_;

  /// The summary of the stored frame, for the monitor.
  std::optional<Poco::JSON::Object> stored_df_;

  /// The summary of the scored pipeline, for the monitor.
  std::optional<Poco::JSON::Object> scored_pipeline_;

  /// Whether a table was written into the connection "default".
  bool table_written_ = false;
};

/// The data phase of a transform: serves the data commands that the client
/// sends along on frames that only this transform sees (the engine's frames
/// and encodings lie underneath, unchanged) and returns the first command
/// that is none of them, the transform command.
using ReceiveData =
    std::function<Poco::JSON::Object(const commands::Frames& _private)>;

/// Where a transform may write besides its client.
struct TransformSinks {
  /// The named connections; the table goes into "default".
  const commands::Databases* databases_ = nullptr;

  /// Reports the CREATE TABLE statement (the engine's own log).
  std::shared_ptr<const logging::AbstractLogger> engine_logger_;
};

/// Applies the fitted pipeline _name (copied once the transform holds the
/// weak write lock) to the frames that the transform command describes. The
/// command comes from _receive, which may first bring frames of its own.
/// Every key that decides what is written ("table_name_", "df_name_",
/// "score_", and "predict_" with a frame) is read before any work. The
/// result goes into the table "table_name_" of the connection "default",
/// into the data frame "df_name_" (stored with the encodings merged into the
/// global ones), or back to the client. With "score_" (or "predict_") a
/// stored frame or table holds the predictions under the names
/// "prediction_<k>__<target>"; with "score_" the new scores are stored in
/// the pipeline: only they change, and only if the stored pipeline still
/// holds the fitted state that was used.
TransformOutcome transform_pipeline(
    const PipelineStore& _store, const std::string& _name,
    const ReceiveData& _receive, const TransformSinks& _sinks,
    const std::shared_ptr<const logging::AbstractLogger>& _logger);

/// The description of a pipeline: its definition, its metrics and, when
/// fitted, its tables' metadata and its targets.
Poco::JSON::Object describe_pipeline(const pipelines::Pipeline& _pipeline);

/// The descriptions of all pipelines, by ascending name.
Poco::JSON::Object describe_all(const PipelineStore& _store);

/// Fails with a message that says how to allow it when a request from the
/// monitor's HTTP routes reaches a pipeline that does not allow it; returns
/// the flag.
bool check_user_privileges(const pipelines::Pipeline& _pipeline,
                           const std::string& _name,
                           const Poco::JSON::Object& _cmd);

/// Sets the pipeline's allow-HTTP flag; returns its summary.
Poco::JSON::Object deploy_pipeline(const PipelineStore& _store,
                                   const std::string& _name, bool _deploy);

/// The arrays at _target_num in the pipeline's score arrays _first and
/// _second, or the message the client library expects when there is none.
Poco::JSON::Object get_curve(const pipelines::Pipeline& _pipeline,
                             const std::string& _first,
                             const std::string& _second,
                             std::size_t _target_num);

/// {"feature_names_": ..., _key: the value of each feature for one target};
/// _key is "feature_importances_" or "feature_correlations_".
Poco::JSON::Object get_feature_values(const pipelines::Pipeline& _pipeline,
                                      const std::string& _key,
                                      std::size_t _target_num);

/// {"column_descriptions_": ..., "column_importances_": one value per
/// column}: for one target, or the mean over all for a negative number.
Poco::JSON::Object get_column_importances(const pipelines::Pipeline& _pipeline,
                                          std::int32_t _target_num);

/// Removes the pipeline _name from memory ("'<name>' not found. " when there
/// is none) and, unless _mem_only, its folder.
void remove_pipeline(const PipelineStore& _store, const std::string& _name,
                     bool _mem_only);

/// Saves the fitted pipeline _name into the project's "pipelines/" folder;
/// the project's encodings are written before the folder is moved in.
void save_pipeline(const PipelineStore& _store, const std::string& _name);

/// Loads the pipeline _name from the project's "pipelines/" folder and
/// stores it; returns its summary for the monitor.
Poco::JSON::Object load_pipeline(const PipelineStore& _store,
                                 const std::string& _name);

/// Stores a copy of the pipeline _other under _name; returns its summary.
Poco::JSON::Object copy_pipeline(const PipelineStore& _store,
                                 const std::string& _name,
                                 const std::string& _other);

/// Writes the document as the project's data container _name (compact JSON,
/// keys in order, no line break), through a fresh file moved into place.
void save_data_container(const PipelineStore& _store, const std::string& _name,
                         const Poco::JSON::Object& _container);

/// The text of the project's data container _name.
std::string load_data_container(const PipelineStore& _store,
                                const std::string& _name);

}  // namespace pipelinecommands
}  // namespace engine

#endif  // ENGINE_PIPELINECOMMANDS_PIPELINECOMMANDS_HPP_
