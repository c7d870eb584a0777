// The engine's pipelines and everything their commands share with the data
// frames: the global encodings, the frames, the trackers of fitted parts and
// the one data lock that guards all of them.

#include "engine/pipelinecommands/PipelineCommands.hpp"

#include <Poco/JSON/Array.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/commands/Exports.hpp"
#include "engine/commands/FileHandler.hpp"
#include "engine/commands/ViewParser.hpp"
#include "engine/pipelinecommands/PipelineFolder.hpp"
#include "engine/pipelinecommands/PipelineSQL.hpp"
#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/Score.hpp"
#include "engine/pipelines/Transform.hpp"
#include "util/Getter.hpp"
#include "util/Names.hpp"
#include "util/Roles.hpp"
#include "schema/Macros.hpp"
#include "util/SaveFolder.hpp"
#include "jsonutils/JSON.hpp"
#include "metrics/Scorer.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"
#include "multithreading/WriteLock.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"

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
Poco::JSON::Object::Ptr metadata(const schema::Schema& _schema) {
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
    throw std::runtime_error("Pipeline '" + util::printable(_name) +
                             "' does not exist!");
  }
  return it->second;
}

/// The frames of the views, made with the command's local encodings (over
/// _data_frames: the engine's, or a transform's private copy).
commands::ViewParser::ParsedViews parse_views(
    const DataViews& _views, const commands::LocalEncodings& _local,
    const fct::Ref<const std::map<std::string, containers::DataFrame>>&
        _data_frames,
    const config::Options& _options) {
  commands::ViewParser parser(_local.categories_, _local.join_keys_encoding_,
                              _data_frames, _options);
  auto population = parser.parse(*_views.population_);
  std::vector<containers::DataFrame> peripheral;
  for (const auto& obj : _views.peripheral_) {
    peripheral.push_back(parser.parse(*obj));
  }
  std::optional<containers::DataFrame> validation;
  if (_views.validation_) {
    validation = parser.parse(*_views.validation_);
  }
  return {std::move(population), std::move(peripheral), std::move(validation)};
}

/// The column names that the human-readable SQL gives a staged column.
std::string readable_name(const std::string& _name) {
  const transpilation::HumanReadableSQLGenerator generator;
  return schema::Macros::modify_colnames(
             {_name},
             [&generator](const std::string& _colname) {
               return generator.make_staging_table_colname(_colname);
             })
      .at(0);
}

bool contains_any(const std::string& _name,
                  const std::vector<std::string>& _markers) {
  for (const auto& marker : _markers) {
    if (_name.find(marker) != std::string::npos) {
      return true;
    }
  }
  return false;
}

/// The result of a transform as a frame over the private encodings: the
/// predictions or the features, then the population's join keys, time
/// stamps and targets. Generated values are shared, population columns
/// copied.
containers::DataFrame to_df(const pipelines::FittedPipeline& _fitted,
                            const TransformRequest& _request,
                            const containers::DataFrame& _population,
                            const pipelines::TransformResult& _result,
                            const commands::LocalEncodings& _local) {
  using FloatColumn = containers::Column<double>;
  using IntColumn = containers::Column<std::int32_t>;

  const auto pool = _local.pool_;
  containers::DataFrame df(_request.df_name_, _local.categories_.ptr(),
                           _local.join_keys_encoding_.ptr(), pool);

  if (_request.predict_) {
    const auto& targets = _fitted.modified_population_schema_->targets_;
    for (std::size_t k = 0; k < targets.size(); ++k) {
      df.add_float_column(FloatColumn(_result.numerical_.at(k).ptr(),
                                      "prediction_" + std::to_string(k + 1) +
                                          "__" + targets[k]),
                          "numerical");
    }
  } else {
    const auto [autofeatures, numerical, categorical] =
        _fitted.predictors_.feature_names();
    std::size_t i = 0;
    for (const auto& name : autofeatures) {
      df.add_float_column(FloatColumn(_result.numerical_.at(i++).ptr(), name),
                          "numerical");
    }
    for (const auto& name : numerical) {
      df.add_float_column(
          FloatColumn(_result.numerical_.at(i++).ptr(), name).clone(pool),
          "numerical");
    }
    std::size_t j = 0;
    for (const auto& name : categorical) {
      df.add_int_column(
          IntColumn(_result.categorical_.at(j++).ptr(), name).clone(pool),
          "categorical");
    }
  }

  for (const auto& col : _population.join_keys()) {
    if (contains_any(col.name(), {schema::Macros::multiple_join_keys_begin(),
                                  "$KELTO_NO_JOIN_KEY"})) {
      continue;
    }
    auto copy = col.clone(pool);
    copy.set_name(readable_name(col.name()));
    df.add_int_column(copy, "join_key");
  }

  for (const auto& col : _population.time_stamps()) {
    if (contains_any(
            col.name(),
            {"$KELTO_LOWER_TS", schema::Macros::other_time_stamp(), "rowid",
             schema::Macros::upper_time_stamp(), "$KELTO_UPPER_TS"})) {
      continue;
    }
    auto copy = col.clone(pool);
    copy.set_name(readable_name(col.name()));
    df.add_float_column(copy, "time_stamp");
  }

  for (const auto& col : _population.targets()) {
    df.add_float_column(col.clone(pool), "target");
  }

  return df;
}

}  // namespace

// ----------------------------------------------------------------------------

DataViews read_views(const Poco::JSON::Object& _cmd) {
  DataViews views;
  views.population_ = jsonutils::JSON::get_object(_cmd, "population_df_");
  views.peripheral_ = jsonutils::JSON::array_to_obj_vector(
      jsonutils::JSON::get_array(_cmd, "peripheral_dfs_"));
  if (_cmd.has("validation_df_")) {
    views.validation_ = jsonutils::JSON::get_object(_cmd, "validation_df_");
  }
  if (views.population_->has("name_")) {
    views.population_name_ =
        jsonutils::JSON::get_value<std::string>(*views.population_, "name_");
  }
  return views;
}

CheckRequest read_check_request(const Poco::JSON::Object& _cmd) {
  return CheckRequest{.views_ = read_views(_cmd)};
}

FitRequest read_fit_request(const Poco::JSON::Object& _cmd) {
  return FitRequest{.definition_ = nullptr, .views_ = read_views(_cmd)};
}

std::shared_ptr<const pipelines::Definition> read_fit_definition(
    const Poco::JSON::Object& _cmd, std::vector<std::string>* _warnings) {
  if (!_cmd.has("pipeline_")) {
    return nullptr;
  }
  // Kept as the "Pipeline" command of the fit's name would keep it.
  auto definition = *jsonutils::JSON::get_object(_cmd, "pipeline_");
  definition.set("type_", std::string("Pipeline"));
  definition.set("name_",
                 jsonutils::JSON::get_value<std::string>(_cmd, "name_"));
  auto parsed = std::make_shared<const pipelines::Definition>(definition);
  const auto& warnings = parsed->unknown_keys();
  _warnings->insert(_warnings->end(), warnings.begin(), warnings.end());
  return parsed;
}

TransformRequest read_transform_request(const Poco::JSON::Object& _cmd) {
  TransformRequest request;
  request.table_name_ =
      jsonutils::JSON::get_value<std::string>(_cmd, "table_name_");
  request.df_name_ = jsonutils::JSON::get_value<std::string>(_cmd, "df_name_");
  request.score_ = jsonutils::JSON::get_value<bool>(_cmd, "score_");
  const bool predict = !request.df_name_.empty() || _cmd.has("predict_")
                           ? jsonutils::JSON::get_value<bool>(_cmd, "predict_")
                           : false;
  request.predict_ = predict || (request.score_ && request.stores());
  if (!request.df_name_.empty()) {
    util::check_name(request.df_name_, "Data frame");
    util::check_user_name(request.df_name_, "Data frame");
  }
  if (!request.table_name_.empty() &&
      request.table_name_.find('\0') != std::string::npos) {
    throw std::runtime_error("A table name must not contain a NUL byte.");
  }
  request.views_ = read_views(_cmd);
  return request;
}

// ----------------------------------------------------------------------------

pipelines::Pipeline get_pipeline(const PipelineStore& _store,
                                 const std::string& _name) {
  multithreading::ReadLock read_lock(_store.read_write_lock_);
  return util::Getter::get(_name, _store.pipelines_.get());
}

// ----------------------------------------------------------------------------

namespace {

/// Whether two definitions are the same pipeline (the keys of a JSON
/// object are compared in their order, not in the order they came in).
bool same_definition(const pipelines::Definition& _a,
                     const pipelines::Definition& _b) {
  return _a.text() == _b.text();
}

}  // namespace

std::vector<std::string> add_pipeline(const PipelineStore& _store,
                                      const std::string& _name,
                                      const Poco::JSON::Object& _cmd) {
  commands::FileHandler::check_name(_name, "Pipeline");
  const auto definition = std::make_shared<const pipelines::Definition>(_cmd);
  auto warnings = definition->unknown_keys();
  const auto pipeline =
      pipelines::Pipeline(definition).with_creation_time(now());
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  const auto it = _store.pipelines_->find(_name);
  // Defining a pipeline again as it is (as clients do before each fit)
  // keeps its fit: a fit that then fails leaves it fitted.
  if (it == _store.pipelines_->end() ||
      !same_definition(it->second.definition(), *definition)) {
    _store.pipelines_->insert_or_assign(_name, pipeline);
  }
  write_lock.unlock();
  return warnings;
}

pipelines::Pipeline pipeline_to_fit(
    const PipelineStore& _store, const std::string& _name,
    const std::shared_ptr<const pipelines::Definition>& _definition) {
  if (!_definition) {
    return get_pipeline(_store, _name);
  }
  commands::FileHandler::check_name(_name, "Pipeline");
  {
    multithreading::ReadLock read_lock(_store.read_write_lock_);
    const auto it = _store.pipelines_->find(_name);
    if (it != _store.pipelines_->end() &&
        same_definition(it->second.definition(), *_definition)) {
      return it->second;
    }
  }
  return pipelines::Pipeline(_definition).with_creation_time(now());
}

// ----------------------------------------------------------------------------

fct::Ref<const communication::Warnings> check_pipeline(
    const PipelineStore& _store, const pipelines::Pipeline& _pipeline,
    const CheckRequest& _request,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  const auto frames = _store.frames();

  std::optional<fct::Ref<const communication::Warnings>> warnings;

  // As for a fit: what the check adds to the trackers is kept only when it
  // succeeds.
  const auto preprocessor_tracker =
      fct::Ref<pipelines::PreprocessorTracker>::make(
          _store.preprocessor_tracker_.ptr());
  const auto warning_tracker =
      fct::Ref<pipelines::WarningTracker>::make(_store.warning_tracker_.ptr());

  commands::work_then_commit(
      frames, [&](const commands::LocalEncodings& _local) -> commands::Commit {
        const auto [population, peripheral, validation] = parse_views(
            _request.views_, _local, _store.data_frames_, _store.options_);

        warnings = pipelines::Check::check(
            _pipeline, pipelines::CheckParams{
                           .categories_ = _local.categories_,
                           .logger_ = _logger,
                           .peripheral_dfs_ = peripheral,
                           .population_df_ = population,
                           .preprocessor_tracker_ = preprocessor_tracker,
                           .warning_tracker_ = warning_tracker});

        return [&, &local = _local]() {
          local.commit_categories(frames);
          preprocessor_tracker->merge_into(_store.preprocessor_tracker_.get());
          warning_tracker->merge_into(_store.warning_tracker_.get());
        };
      });

  // Keys the record tables do not know come first: the engine ignores them,
  // so a typo in a hyperparameter shows here rather than as a default.
  const auto& unknown = _pipeline.definition().unknown_keys();
  if (unknown.empty()) {
    return *warnings;
  }
  auto all = std::make_shared<std::vector<std::string>>(unknown);
  const auto& found = *(*warnings)->warnings();
  all->insert(all->end(), found.begin(), found.end());
  return fct::Ref<const communication::Warnings>::make(
      (*warnings)->fingerprint(), all);
}

// ----------------------------------------------------------------------------

namespace {

/// Passes every line on, and keeps the last one that names a step (not a
/// bare progress figure), so that an error can say where the command was.
class StepLogger : public logging::AbstractLogger {
 public:
  explicit StepLogger(std::shared_ptr<const logging::AbstractLogger> _inner)
      : inner_(std::move(_inner)) {}

  void log(const std::string& _msg) const final {
    if (_msg.rfind("Progress", 0) != 0) {
      const std::lock_guard<std::mutex> guard(mtx_);
      step_ = _msg;
    }
    if (inner_) {
      inner_->log(_msg);
    }
  }

  /// The last step, or "" before the first.
  std::string step() const {
    const std::lock_guard<std::mutex> guard(mtx_);
    return step_;
  }

 private:
  std::shared_ptr<const logging::AbstractLogger> inner_;
  mutable std::mutex mtx_;
  mutable std::string step_;
};

/// Whether the error is the allocator's: std::bad_alloc itself, or its text
/// passed on by the worker threads of a learner.
bool out_of_memory(const std::exception& _e) {
  return dynamic_cast<const std::bad_alloc*>(&_e) != nullptr ||
         std::string(_e.what()) == "std::bad_alloc";
}

/// The error that running out of memory gives: what was being done, and
/// that nothing of it was kept.
std::runtime_error out_of_memory_error(const std::string& _doing,
                                       const std::string& _step) {
  return std::runtime_error(
      "The engine ran out of memory while " + _doing +
      (_step.empty() ? std::string() : " (at: " + _step + ")") +
      ". Nothing of it was kept. Free memory (delete data frames or "
      "pipelines that are not needed), or use fewer rows, features or "
      "threads, and try again.");
}

}  // namespace

Poco::JSON::Object fit_pipeline(
    const PipelineStore& _store, const std::string& _name,
    const pipelines::Pipeline& _pipeline, const FitRequest& _request,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  const auto frames = _store.frames();

  std::optional<pipelines::Pipeline> fitted_pipeline;

  // What the fit adds to the trackers stays its own until the commit: a fit
  // that fails leaves nothing that a later fit would find and reuse.
  const auto preprocessor_tracker =
      fct::Ref<pipelines::PreprocessorTracker>::make(
          _store.preprocessor_tracker_.ptr());
  const auto fe_tracker = fct::Ref<pipelines::FeatureLearnerTracker>::make(
      _store.fe_tracker_.ptr());
  const auto pred_tracker =
      fct::Ref<pipelines::PredictorTracker>::make(_store.pred_tracker_.ptr());

  const auto logger = std::make_shared<const StepLogger>(_logger);

  try {
    commands::work_then_commit(
        frames,
        [&](const commands::LocalEncodings& _local) -> commands::Commit {
          const auto [population, peripheral, validation] = parse_views(
              _request.views_, _local, _store.data_frames_, _store.options_);

          const auto [fitted, scores] = pipelines::Fit::fit(
              _pipeline,
              pipelines::FitParams{
                  .categories_ = _local.categories_,
                  .data_frame_tracker_ = *_store.data_frame_tracker_,
                  .fe_tracker_ = fe_tracker,
                  .build_dependencies_ = {},
                  .logger_ = logger,
                  .peripheral_dfs_ = peripheral,
                  .population_df_ = population,
                  .population_name_ = _request.views_.population_name_,
                  .pred_tracker_ = pred_tracker,
                  .preprocessor_tracker_ = preprocessor_tracker,
                  .validation_df_ = validation});

          fitted_pipeline = _pipeline.with_fitted(fitted, scores);

          // Fails before anything is committed when the pipeline was
          // deleted while this fit waited for the lock (a fit that brings
          // its definition defines the pipeline anew).
          if (!_request.definition_) {
            stored(_store, _name);
          }

          return [&, &local = _local]() {
            local.commit_categories(frames);
            preprocessor_tracker->merge_into(
                _store.preprocessor_tracker_.get());
            fe_tracker->merge_into(_store.fe_tracker_.get());
            pred_tracker->merge_into(_store.pred_tracker_.get());
            _store.pipelines_->insert_or_assign(_name, *fitted_pipeline);
          };
        });
  } catch (const std::exception& e) {
    if (!out_of_memory(e)) {
      throw;
    }
    throw out_of_memory_error(
        "fitting the pipeline '" + util::printable(_name) + "'",
        logger->step());
  }

  return fitted_pipeline->to_monitor(_name);
}

// ----------------------------------------------------------------------------

namespace {

/// A frame that the client sent along, coded with the transform's own
/// encodings, coded again with _local (local encodings over the global
/// ones), so that its codes mean what the engine's codes mean.
containers::DataFrame recode(const containers::DataFrame& _df,
                             const commands::LocalEncodings& _local) {
  containers::DataFrame out(_df.name(), _local.categories_.ptr(),
                            _local.join_keys_encoding_.ptr(), _local.pool_);
  const auto& from_categories = *_df.categories();
  const auto& from_join_keys = *_df.join_keys_encoding();
  _df.for_each_role([&](const auto& _role, const auto& _columns) {
    using ColumnType = typename std::decay_t<decltype(_columns)>::value_type;
    for (const auto& col : _columns) {
      if constexpr (std::is_same_v<ColumnType,
                                   containers::DataFrame::IntColumn>) {
        const bool is_key =
            _role.name == std::string_view(util::roles::join_key);
        const auto& from = is_key ? from_join_keys : from_categories;
        auto& to = is_key ? *_local.join_keys_encoding_ : *_local.categories_;
        containers::DataFrame::IntColumn recoded(_local.pool_, col.nrows());
        for (std::size_t i = 0; i < col.nrows(); ++i) {
          const auto code = col[i];
          recoded[i] = code < 0 ? code : to[from[code]];
        }
        recoded.set_name(col.name());
        recoded.set_unit(col.unit());
        recoded.set_subroles(col.subroles());
        out.add_int_column(recoded, std::string(_role.name));
      } else if constexpr (std::is_same_v<ColumnType,
                                          containers::DataFrame::FloatColumn>) {
        out.add_float_column(col, std::string(_role.name));
      } else {
        out.add_string_column(col, std::string(_role.name));
      }
    }
  });
  out.create_indices();
  return out;
}

/// Frames for the client's part of a transform: encodings of the
/// transform's own and a private map over a copy of the engine's frames
/// (taken under a short read lock).
commands::Frames frames_for_the_client(const PipelineStore& _store) {
  const auto sent = commands::Frames{
      .categories_ =
          fct::Ref<containers::Encoding>::make(_store.options_.make_pool()),
      .data_frames_ =
          fct::Ref<std::map<std::string, containers::DataFrame>>::make(),
      .join_keys_encoding_ =
          fct::Ref<containers::Encoding>::make(_store.options_.make_pool()),
      .options_ = _store.options_,
      .read_write_lock_ = fct::Ref<multithreading::ReadWriteLock>::make()};
  {
    multithreading::ReadLock read_lock(_store.read_write_lock_);
    *sent.data_frames_ = *_store.data_frames_;
  }
  return sent;
}

/// The frames the data phase saw, in the local encodings: those the client
/// built (in the encodings of `_sent`) are coded again.
commands::Frames frames_in_local_encodings(
    const commands::Frames& _sent, const commands::LocalEncodings& _local,
    const PipelineStore& _store) {
  const auto private_frames = commands::Frames{
      .categories_ = _local.categories_,
      .data_frames_ =
          fct::Ref<std::map<std::string, containers::DataFrame>>::make(
              *_sent.data_frames_),
      .join_keys_encoding_ = _local.join_keys_encoding_,
      .options_ = _store.options_,
      .read_write_lock_ = fct::Ref<multithreading::ReadWriteLock>::make()};

  for (auto& [df_name, df] : *private_frames.data_frames_) {
    if (df.categories().get() == _sent.categories_.ptr().get() ||
        df.join_keys_encoding().get() ==
            _sent.join_keys_encoding_.ptr().get()) {
      df = recode(df, _local);
    }
  }
  return private_frames;
}

/// Writes the transform's frame `_df` into the table the request names.
void write_table(
    const TransformSinks& _sinks, const TransformRequest& _request,
    const containers::DataFrame& _df, const commands::LocalEncodings& _local,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  if (!_sinks.databases_) {
    throw std::runtime_error(
        "There is no database connection to write "
        "the table '" +
        util::printable(_request.table_name_) + "' into.");
  }
  commands::write_db(
      _sinks.databases_->connector("default"), _request.table_name_, _df,
      _local.categories_.ptr(), _local.join_keys_encoding_.ptr(),
      _sinks.engine_logger_
          ? *_sinks.engine_logger_
          : static_cast<const logging::AbstractLogger&>(*_logger));
}

/// Scores the transform's predictions and stores the scores in the
/// pipeline, if it is still the fitted one that was scored.
void score_and_store(const PipelineStore& _store, const std::string& _name,
                     const pipelines::Pipeline& _local_pipeline,
                     const containers::DataFrame& _population,
                     const TransformRequest& _request,
                     const pipelines::TransformResult& _result,
                     TransformOutcome* _outcome) {
  const auto fitted = _local_pipeline.fitted();

  auto scored = _local_pipeline;
  if (_result.scores_) {
    scored = scored.with_scores(
        fct::Ref<const metrics::Scores>::make(*_result.scores_));
  }

  const auto [scores, metrics] = pipelines::Score::score(
      scored, *fitted, _population, _request.views_.population_name_,
      _result.numerical_);

  if (_store.before_scores_stored_) {
    _store.before_scores_stored_();
  }

  // Only the scores change, and only if the stored pipeline is still the
  // fitted one that was scored: a fit that committed meanwhile is kept.
  multithreading::WriteLock write_lock(_store.read_write_lock_);
  auto& target = stored(_store, _name);
  if (target.fitted() != fitted) {
    throw std::runtime_error("The pipeline '" + util::printable(_name) +
                             "' was refitted or replaced while it was "
                             "scored; its scores were not changed.");
  }
  target = target.with_scores(scores);
  const auto copy = target;
  write_lock.unlock();

  _outcome->metrics_ = std::make_shared<const Poco::JSON::Object>(metrics);
  _outcome->scored_pipeline_ = copy.to_monitor(_name);
}

}  // namespace

TransformOutcome transform_pipeline(
    const PipelineStore& _store, const std::string& _name,
    const ReceiveData& _receive, const TransformSinks& _sinks,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  const auto frames = _store.frames();

  // The client's part comes first, and under no lock of the engine: a
  // client that is slow to send, or that never does, holds up nobody else.
  // Frames sent along and their strings live in encodings of the
  // transform's own, and in a private map over a copy of the engine's
  // frames (taken under a short read lock); the data commands see them,
  // the engine does not.
  const auto sent = frames_for_the_client(_store);

  // Every key that decides what is written is read before any work, so
  // that a command that lacks one changes nothing.
  std::optional<TransformRequest> request =
      read_transform_request(_receive(sent));

  std::optional<pipelines::Pipeline> local_pipeline;
  std::optional<containers::DataFrame> population;
  std::optional<pipelines::TransformResult> result;
  TransformOutcome outcome;

  const auto logger = std::make_shared<const StepLogger>(_logger);

  try {
    commands::work_then_commit(
        _store.read_write_lock_, [&]() -> commands::Commit {
          // The copy is taken once this transform holds the weak write lock, so
          // that it sees what a fit that ran before it committed (only holders
          // of the write lock change the map, and they wait for this lock).
          local_pipeline = util::Getter::get(_name, _store.pipelines_.get());

          // Every string new to the project lives in these local encodings,
          // made under the lock as every command's local encodings are, and
          // kept until the commit has merged them. The frames are those the
          // data phase saw, the engine's as they were when the client's
          // request arrived; those the client built are coded again with the
          // local encodings.
          auto local = std::make_shared<const commands::LocalEncodings>(frames);

          const auto private_frames =
              frames_in_local_encodings(sent, *local, _store);

          auto [pop, peripheral, validation] =
              parse_views(request->views_, *local, private_frames.data_frames_,
                          _store.options_);
          population = pop;

          if (!local_pipeline->fitted()) {
            throw std::runtime_error("The pipeline has not been fitted.");
          }

          const auto fitted = local_pipeline->fitted();

          if (request->score_) {
            pipelines::Score::check_targets(*fitted, *population,
                                            request->views_.population_name_);
          }

          // A frame or table asked for with "score_" holds the predictions that
          // are scored, so it is laid out as predictions too.
          result = pipelines::Transform::transform(
              pipelines::TransformParams{
                  .categories_ = local->categories_,
                  .data_frame_tracker_ = *_store.data_frame_tracker_,
                  .logger_ = logger,
                  .peripheral_dfs_ = peripheral,
                  .population_df_ = *population,
                  .predict_ = request->predict_,
                  .score_ = request->score_},
              *local_pipeline, *fitted);

          outcome = TransformOutcome{
              .numerical_ = result->numerical_,
              .send_features_ = !request->stores() && !request->score_,
              .metrics_ = nullptr,
              .stored_df_ = std::nullopt,
              .scored_pipeline_ = std::nullopt,
              .table_written_ = false};

          if (!request->stores()) {
            return commands::Commit();
          }

          auto df = std::make_shared<containers::DataFrame>(
              to_df(*fitted, *request, *population, *result, *local));

          if (!request->table_name_.empty()) {
            write_table(_sinks, *request, *df, *local, _logger);
            outcome.table_written_ = true;
          }

          if (request->df_name_.empty()) {
            return commands::Commit();
          }

          return [&, local, df, fitted, peripheral = peripheral]() {
            local->commit(frames, df.get());
            df->create_indices();
            if (!request->predict_) {
              // A frame of features is found again by a fit or transform on the
              // same data with the same fitted parts.
              df->set_build_history(pipelines::Transform::make_build_history(
                  fitted->fingerprints_.fs_fingerprints_,
                  *fitted->predictors_.impl_, *population, peripheral));
              _store.data_frame_tracker_->add(*df);
            }
            _store.data_frames_->insert_or_assign(request->df_name_, *df);
            outcome.stored_df_ = df->to_monitor();
          };
        });
  } catch (const std::exception& e) {
    if (!out_of_memory(e)) {
      throw;
    }
    throw out_of_memory_error(
        "transforming with the pipeline '" + util::printable(_name) + "'",
        logger->step());
  }

  if (!request->score_) {
    return outcome;
  }

  score_and_store(_store, _name, *local_pipeline, *population, *request,
                  *result, &outcome);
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
        "Pipeline '" + util::printable(_name) +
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
  auto& target = util::Getter::get(_name, _store.pipelines_.get());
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

}  // namespace pipelinecommands
}  // namespace engine
