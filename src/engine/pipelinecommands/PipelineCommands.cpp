#include "engine/pipelinecommands/PipelineCommands.hpp"

#include <Poco/JSON/Array.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "engine/commands/FileHandler.hpp"
#include "engine/commands/ViewParser.hpp"
#include "engine/pipelinecommands/PipelineFolder.hpp"
#include "engine/pipelinecommands/PipelineSQL.hpp"
#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/Score.hpp"
#include "engine/pipelines/Transform.hpp"
#include "engine/utils/Getter.hpp"
#include "engine/utils/Names.hpp"
#include "jsonutils/JSON.hpp"
#include "metrics/Scorer.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace engine {
namespace pipelinecommands {

namespace {

Poco::JSON::Array::Ptr to_array(const std::vector<std::string>& _strings) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& s : _strings) {
    arr->add(s);
  }
  return arr;
}

/// The metadata of one table: its name and its columns by role.
Poco::JSON::Object::Ptr metadata(const helpers::Schema& _schema) {
  std::vector<std::string> numerical = _schema.discrete_;
  numerical.insert(numerical.end(), _schema.numerical_.begin(),
                   _schema.numerical_.end());
  Poco::JSON::Object::Ptr roles(new Poco::JSON::Object());
  roles->set("categorical", to_array(_schema.categorical_));
  roles->set("join_key", to_array(_schema.join_keys_));
  roles->set("numerical", to_array(numerical));
  roles->set("target", to_array(_schema.targets_));
  roles->set("text", to_array(_schema.text_));
  roles->set("time_stamp", to_array(_schema.time_stamps_));
  roles->set("unused_float", to_array(_schema.unused_floats_));
  roles->set("unused_string", to_array(_schema.unused_strings_));
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("name", _schema.name_);
  obj->set("roles", roles);
  return obj;
}

/// The metrics of the scores, the data set they were made on and the
/// history.
Poco::JSON::Object get_scores(const pipelines::Pipeline& _pipeline) {
  const auto all = _pipeline.scores()->to_json_obj();
  auto obj = metrics::Scorer::get_metrics(all);
  if (!_pipeline.scores()->set_used().empty()) {
    obj.set("set_used_", _pipeline.scores()->set_used());
  }
  Poco::JSON::Array::Ptr history(new Poco::JSON::Array());
  for (const auto& entry : _pipeline.scores()->history()) {
    history->add(entry);
  }
  obj.set("history_", history);
  return obj;
}

std::string now() {
  const auto t =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

/// The stored pipeline _name, for a change under the write lock.
pipelines::Pipeline& stored(const PipelineStore& _store,
                            const std::string& _name) {
  const auto it = _store.pipelines_->find(_name);
  if (it == _store.pipelines_->end()) {
    throw std::runtime_error("Pipeline '" + utils::printable(_name) +
                             "' does not exist!");
  }
  return it->second;
}

}  // namespace

// ----------------------------------------------------------------------------

pipelines::Pipeline get_pipeline(const PipelineStore& _store,
                                 const std::string& _name) {
  multithreading::ReadLock read_lock(_store.read_write_lock_);
  return utils::Getter::get(_name, _store.pipelines_.get());
}

// ----------------------------------------------------------------------------

Poco::JSON::Object add_pipeline(const PipelineStore& _store,
                                const std::string& _name,
                                const Poco::JSON::Object& _cmd) {
  commands::FileHandler::check_name(_name, "Pipeline");
  const auto pipeline = pipelines::Pipeline(_cmd).with_creation_time(now());
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  _store.pipelines_->insert_or_assign(_name, pipeline);
  write_lock.unlock();
  return pipeline.to_monitor(_name);
}

// ----------------------------------------------------------------------------

fct::Ref<const communication::Warnings> check_pipeline(
    const PipelineStore& _store, const pipelines::Pipeline& _pipeline,
    const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  const auto frames = _store.frames();

  multithreading::WeakWriteLock weak_write_lock(_store.read_write_lock_);

  const commands::LocalEncodings local(frames);

  commands::ViewParser parser(local.categories_, local.join_keys_encoding_,
                              _store.data_frames_, _store.options_);

  const auto [population, peripheral, validation] = parser.parse_all(_cmd);

  const auto warnings = pipelines::Check::check(
      _pipeline, pipelines::CheckParams{
                     .categories_ = local.categories_,
                     .cmd_ = _cmd,
                     .logger_ = _logger,
                     .peripheral_dfs_ = peripheral,
                     .population_df_ = population,
                     .preprocessor_tracker_ = _store.preprocessor_tracker_,
                     .warning_tracker_ = _store.warning_tracker_});

  weak_write_lock.upgrade();

  _store.categories_->append(*local.categories_, false);

  return warnings;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object fit_pipeline(
    const PipelineStore& _store, const std::string& _name,
    const pipelines::Pipeline& _pipeline, const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  const auto frames = _store.frames();

  multithreading::WeakWriteLock weak_write_lock(_store.read_write_lock_);

  const commands::LocalEncodings local(frames);

  commands::ViewParser parser(local.categories_, local.join_keys_encoding_,
                              _store.data_frames_, _store.options_);

  const auto [population, peripheral, validation] = parser.parse_all(_cmd);

  const auto [fitted, scores] = pipelines::Fit::fit(
      _pipeline, pipelines::FitParams{
                     .categories_ = local.categories_,
                     .cmd_ = _cmd,
                     .data_frame_tracker_ = *_store.data_frame_tracker_,
                     .fe_tracker_ = _store.fe_tracker_,
                     .build_dependencies_ = {},
                     .logger_ = _logger,
                     .peripheral_dfs_ = peripheral,
                     .population_df_ = population,
                     .pred_tracker_ = _store.pred_tracker_,
                     .preprocessor_tracker_ = _store.preprocessor_tracker_,
                     .validation_df_ = validation});

  const auto fitted_pipeline = _pipeline.with_fitted(fitted, scores);

  // Fails before anything is committed when the pipeline was deleted while
  // this fit waited for the lock.
  stored(_store, _name);

  weak_write_lock.upgrade();

  _store.categories_->append(*local.categories_, false);

  stored(_store, _name) = fitted_pipeline;

  weak_write_lock.unlock();

  return fitted_pipeline.to_monitor(_name);
}

// ----------------------------------------------------------------------------

TransformOutcome transform_pipeline(
    const PipelineStore& _store, const std::string& _name,
    const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  // Every key that decides what is written is read before any work, so that
  // a command that lacks one changes nothing.
  const auto table_name =
      jsonutils::JSON::get_value<std::string>(_cmd, "table_name_");
  const auto df_name =
      jsonutils::JSON::get_value<std::string>(_cmd, "df_name_");
  const bool score = jsonutils::JSON::get_value<bool>(_cmd, "score_");

  if (!table_name.empty() || !df_name.empty()) {
    throw std::runtime_error(
        "Storing the result of a transform as a data frame or a table is "
        "not available in this build.");
  }

  const auto frames = _store.frames();

  multithreading::WeakWriteLock weak_write_lock(_store.read_write_lock_);

  // The copy is taken once this transform holds the weak write lock, so
  // that it sees what a fit that ran before it committed (only holders of
  // the write lock change the map, and they wait for this lock).
  const pipelines::Pipeline local_pipeline =
      utils::Getter::get(_name, _store.pipelines_.get());

  const commands::LocalEncodings local(frames);

  commands::ViewParser parser(local.categories_, local.join_keys_encoding_,
                              _store.data_frames_, _store.options_);

  const auto [population, peripheral, validation] = parser.parse_all(_cmd);

  if (!local_pipeline.fitted()) {
    throw std::runtime_error("The pipeline has not been fitted.");
  }

  const auto fitted = local_pipeline.fitted();

  const auto result = pipelines::Transform::transform(
      pipelines::TransformParams{
          .categories_ = local.categories_,
          .cmd_ = _cmd,
          .data_frame_tracker_ = *_store.data_frame_tracker_,
          .logger_ = _logger,
          .peripheral_dfs_ = peripheral,
          .population_df_ = population},
      local_pipeline, *fitted);

  weak_write_lock.unlock();

  TransformOutcome outcome{.numerical_ = result.numerical_,
                           .metrics_ = nullptr};

  if (!score) {
    return outcome;
  }

  auto scored = local_pipeline;
  if (result.scores_) {
    scored = scored.with_scores(
        fct::Ref<const metrics::Scores>::make(*result.scores_));
  }

  const auto population_name = jsonutils::JSON::get_value<std::string>(
      *jsonutils::JSON::get_object(_cmd, "population_df_"), "name_");

  const auto [scores, metrics] = pipelines::Score::score(
      scored, *fitted, population, population_name, result.numerical_);

  // Only the scores change, and only if the stored pipeline is still the
  // fitted one that was scored: a fit that committed meanwhile is kept.
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  auto& target = stored(_store, _name);
  if (target.fitted() != fitted) {
    throw std::runtime_error("The pipeline '" + utils::printable(_name) +
                             "' was refitted or replaced while it was "
                             "scored; its scores were not changed.");
  }
  target = target.with_scores(scores);
  write_lock.unlock();

  outcome.metrics_ = std::make_shared<const Poco::JSON::Object>(metrics);
  return outcome;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object describe_pipeline(const pipelines::Pipeline& _pipeline) {
  Poco::JSON::Object obj;
  obj.set("obj",
          Poco::JSON::Object::Ptr(new Poco::JSON::Object(_pipeline.obj())));
  obj.set("scores", get_scores(_pipeline));
  if (const auto& fitted = _pipeline.fitted()) {
    Poco::JSON::Array::Ptr peripheral(new Poco::JSON::Array());
    for (const auto& schema : *fitted->peripheral_schema_) {
      peripheral->add(metadata(schema));
    }
    obj.set("peripheral_metadata", peripheral);
    obj.set("population_metadata", metadata(*fitted->population_schema_));
    obj.set("targets", to_array(fitted->modified_population_schema_->targets_));
  }
  return obj;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object describe_all(const PipelineStore& _store) {
  multithreading::ReadLock read_lock(_store.read_write_lock_);
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& [_, pipeline] : *_store.pipelines_) {
    arr->add(describe_pipeline(pipeline));
  }
  Poco::JSON::Object obj;
  obj.set("pipelines", arr);
  return obj;
}

// ----------------------------------------------------------------------------

bool check_user_privileges(const pipelines::Pipeline& _pipeline,
                           const std::string& _name,
                           const Poco::JSON::Object& _cmd) {
  const bool http_request =
      jsonutils::JSON::get_value<bool>(_cmd, "http_request_");
  if (http_request && !_pipeline.allow_http()) {
    throw std::runtime_error(
        "Pipeline '" + utils::printable(_name) +
        "' does not allow HTTP requests. You can activate this via the API "
        "or the Kelto monitor!");
  }
  return http_request;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object deploy_pipeline(const PipelineStore& _store,
                                   const std::string& _name,
                                   const bool _deploy) {
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  auto& target = utils::Getter::get(_name, _store.pipelines_.get());
  target = target.with_allow_http(_deploy);
  const auto copy = target;
  write_lock.unlock();
  return copy.to_monitor(_name);
}

// ----------------------------------------------------------------------------

Poco::JSON::Object get_curve(const pipelines::Pipeline& _pipeline,
                             const std::string& _first,
                             const std::string& _second,
                             const std::size_t _target_num) {
  const auto all = _pipeline.scores()->to_json_obj();
  Poco::JSON::Object obj;
  for (const auto& key : {_first, _second}) {
    const auto arr = jsonutils::JSON::get_array(all, key);
    if (_target_num >= arr->size()) {
      throw std::runtime_error(
          "target_num_ out of bounds! Got " + std::to_string(_target_num) +
          ", but '" + key + "' has " + std::to_string(arr->size()) +
          " entries." +
          (arr->size() == 0 ? " Did you maybe for get to call .score(...)?"
                            : ""));
    }
    obj.set(key, arr->getArray(static_cast<unsigned int>(_target_num)));
  }
  return obj;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object get_feature_values(const pipelines::Pipeline& _pipeline,
                                      const std::string& _key,
                                      const std::size_t _target_num) {
  const auto& scores = *_pipeline.scores();
  const auto& values = _key == "feature_importances_"
                           ? scores.feature_importances()
                           : scores.feature_correlations();
  Poco::JSON::Array::Ptr taken(new Poco::JSON::Array());
  for (const auto& per_target : values) {
    if (_target_num >= per_target.size()) {
      throw std::runtime_error("target_num out of range!");
    }
    taken->add(per_target[_target_num]);
  }
  Poco::JSON::Object obj;
  obj.set("feature_names_", to_array(scores.feature_names()));
  obj.set(_key, taken);
  return obj;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object get_column_importances(const pipelines::Pipeline& _pipeline,
                                          const std::int32_t _target_num) {
  const auto& scores = *_pipeline.scores();
  Poco::JSON::Array::Ptr taken(new Poco::JSON::Array());
  for (const auto& per_target : scores.column_importances()) {
    if (_target_num < 0) {
      double sum = 0.0;
      for (const double v : per_target) {
        sum += v;
      }
      taken->add(per_target.empty()
                     ? 0.0
                     : sum / static_cast<double>(per_target.size()));
      continue;
    }
    if (static_cast<std::size_t>(_target_num) >= per_target.size()) {
      throw std::runtime_error("target_num out of range!");
    }
    taken->add(per_target[static_cast<std::size_t>(_target_num)]);
  }
  Poco::JSON::Array::Ptr descriptions(new Poco::JSON::Array());
  for (const auto& d : scores.column_descriptions()) {
    descriptions->add(d);
  }
  Poco::JSON::Object obj;
  obj.set("column_descriptions_", descriptions);
  obj.set("column_importances_", taken);
  return obj;
}

// ----------------------------------------------------------------------------

void remove_pipeline(const PipelineStore& _store, const std::string& _name,
                     const bool _mem_only) {
  commands::FileHandler::check_name(_name, "Pipeline");
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  utils::Getter::get(_name, _store.pipelines_.get());
  _store.pipelines_->erase(_name);
  const auto project_dir = _store.options_.project_directory();
  if (_mem_only || project_dir.empty()) {
    return;
  }
  // check_name keeps the target one folder directly inside "pipelines/"; a
  // symbolic link is removed itself, never what it points to.
  std::filesystem::remove_all(std::filesystem::path(project_dir) / "pipelines" /
                              _name);
}

// ----------------------------------------------------------------------------

void save_pipeline(const PipelineStore& _store, const std::string& _name) {
  commands::FileHandler::check_name(_name, "Pipeline");
  multithreading::WeakWriteLock weak_write_lock(_store.read_write_lock_);
  const auto pipeline = utils::Getter::get(_name, _store.pipelines_.get());
  if (!pipeline.fitted()) {
    throw std::runtime_error(
        "The pipeline could not be saved. It has not been fitted.");
  }
  const auto project_dir = _store.options_.project_directory();
  // The encodings before the folder: the fitted parts refer to their codes,
  // and the encodings only grow.
  commands::FileHandler::save_encodings(project_dir, _store.categories_.ptr(),
                                        _store.join_keys_encoding_.ptr());
  save_pipeline_folder(pipeline, project_dir + "pipelines/", _name,
                       _store.options_.temp_dir(),
                       pipeline_to_saved_sql(_store, pipeline));
}

// ----------------------------------------------------------------------------

Poco::JSON::Object load_pipeline(const PipelineStore& _store,
                                 const std::string& _name) {
  commands::FileHandler::check_name(_name, "Pipeline");
  const auto folder =
      _store.options_.project_directory() + "pipelines/" + _name + "/";
  const auto pipeline = load_pipeline_folder(
      folder,
      LoadTrackers{.fe_tracker_ = _store.fe_tracker_,
                   .pred_tracker_ = _store.pred_tracker_,
                   .preprocessor_tracker_ = _store.preprocessor_tracker_});
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  _store.pipelines_->insert_or_assign(_name, pipeline);
  write_lock.unlock();
  return pipeline.to_monitor(_name);
}

// ----------------------------------------------------------------------------

Poco::JSON::Object copy_pipeline(const PipelineStore& _store,
                                 const std::string& _name,
                                 const std::string& _other) {
  commands::FileHandler::check_name(_name, "Pipeline");
  const auto pipeline = get_pipeline(_store, _other);
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  _store.pipelines_->insert_or_assign(_name, pipeline);
  write_lock.unlock();
  return pipeline.to_monitor(_name);
}

// ----------------------------------------------------------------------------

void save_data_container(const PipelineStore& _store, const std::string& _name,
                         const Poco::JSON::Object& _container) {
  commands::FileHandler::check_name(_name, "Data container");
  multithreading::WeakWriteLock weak_write_lock(_store.read_write_lock_);
  const auto dir = _store.options_.project_directory() + "data_containers/";
  std::filesystem::create_directories(dir);
  // A fresh file renamed over the old one: a failed write leaves the earlier
  // container as it was.
  const auto tmp = dir + "." + _name + ".json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << jsonutils::JSON::stringify(_container);
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      throw std::runtime_error("Could not write the data container '" + _name +
                               "'.");
    }
  }
  std::filesystem::rename(tmp, dir + _name + ".json");
}

// ----------------------------------------------------------------------------

std::string load_data_container(const PipelineStore& _store,
                                const std::string& _name) {
  commands::FileHandler::check_name(_name, "Data container");
  multithreading::ReadLock read_lock(_store.read_write_lock_);
  const auto fname = _store.options_.project_directory() + "data_containers/" +
                     _name + ".json";
  std::ifstream in(fname, std::ios::binary);
  if (!in) {
    throw std::runtime_error("File '" + fname + "' not found!");
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace pipelinecommands
}  // namespace engine
