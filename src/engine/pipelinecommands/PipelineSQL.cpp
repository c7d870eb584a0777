// The SQL export of a pipeline as the client asks for it.

#include "engine/pipelinecommands/PipelineSQL.hpp"

#include <stdexcept>
#include <utility>

#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/ToSQL.hpp"
#include "transpilation/SQLDialectParser.hpp"
#include "util/Getter.hpp"
#include "multithreading/ReadLock.hpp"

namespace engine {
namespace pipelinecommands {

// Both functions put a fitted pipeline and the store's category strings into ToSQLParams and let
// ToSQL::to_sql write the script; they differ in where the settings come from. pipeline_to_sql
// takes them from the request, finds the pipeline by name under a read lock and adds warnings to
// the script. pipeline_to_saved_sql fixes them itself and takes no lock, so its caller has to hold
// one, as save_pipeline does.
SQLExport pipeline_to_sql(const PipelineStore& _store, const std::string& _name,
                          const SQLRequest& _request) {
  // Held until the return, because the categories and data frames are read again for the warnings
  // after the script is made.
  multithreading::ReadLock read_lock(_store.read_write_lock_);
  const auto pipeline = util::Getter::get(_name, _store.pipelines_.get());
  if (!pipeline.fitted()) {
    throw std::runtime_error(
        "Could not transpile the pipeline to SQL, because it has not been "
        "fitted.");
  }
  // Designated initializers have to follow the order in which the struct declares its fields.
  const auto params = pipelines::ToSQLParams{
      .categories_ = _store.categories_->strings(),
      .fitted_ = *pipeline.fitted(),
      .subfeatures_ = _request.subfeatures_,
      .pipeline_ = pipeline,
      .size_threshold_ = _request.size_threshold_,
      .targets_ = _request.targets_,
      .transpilation_params_ = _request.transpilation_params_,
      .sharing_ = _request.sharing_};
  auto sql = pipelines::ToSQL::to_sql(params);
  // The warnings depend on the dialect, so it is parsed from the same parameters that the script
  // was made with.
  const auto dialect =
      transpilation::SQLDialectParser::parse(_request.transpilation_params_);
  return SQLExport{.sql_ = std::move(sql),
                   .warnings_ = pipelines::ToSQL::warn_long_categories(
                       *pipeline.fitted(), *_store.data_frames_,
                       *_store.categories_, *dialect)};
}

// ----------------------------------------------------------------------------

std::string pipeline_to_saved_sql(const PipelineStore& _store,
                                  const pipelines::Pipeline& _pipeline) {
  // Tested here as well as in save_pipeline, since fitted() is dereferenced below.
  if (!_pipeline.fitted()) {
    throw std::runtime_error(
        "The pipeline could not be saved. It has not been fitted.");
  }
  const auto params = pipelines::ToSQLParams{
      .categories_ = _store.categories_->strings(),
      .fitted_ = *_pipeline.fitted(),
      .subfeatures_ = true,
      .pipeline_ = _pipeline,
      .size_threshold_ = std::nullopt,
      .targets_ = true,
      .transpilation_params_ =
          transpilation::TranspilationParams{.dialect_ = "sqlite3",
                                             .nchar_categorical_ = 128,
                                             .nchar_join_key_ = 128,
                                             .nchar_text_ = 4096,
                                             .schema_ = "",
                                             .load_extension_ = ""},
      .sharing_ = learners::Sharing::alone};
  return pipelines::ToSQL::to_sql(params);
}

}  // namespace pipelinecommands
}  // namespace engine
