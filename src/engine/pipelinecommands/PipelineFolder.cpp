// Saving a fitted pipeline into its folder, written whole into a fresh folder
// first and moved into place, and loading it back.

#include "engine/pipelinecommands/PipelineFolder.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/featurelearners/FeatureLearnerParams.hpp"
#include "engine/pipelinecommands/SQLDependencyTracker.hpp"
#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "util/SaveFolder.hpp"
#include "util/SavedFormat.hpp"
#include "util/WriteFile.hpp"
#include "jsonutils/JSON.hpp"
#include "metrics/Scores.hpp"

namespace engine {
namespace pipelinecommands {

namespace fs = std::filesystem;

namespace {

using pipelines::Fingerprint;

/// Writes _text to _fname; fails when the file cannot be written completely.
void write_checked(const std::string& _fname, const std::string& _text) {
  util::write_file(_fname, _text);
}

/// Fails when a part's own save wrote nothing at _fname.
void check_written(const std::string& _fname) {
  std::error_code ec;
  // Both filesystem calls report through ec instead of throwing, so the caller sees one message
  // that names the file. On an error file_size returns the largest value of its type, not 0, which
  // is why ec is tested last. An empty file counts as not written.
  if (!fs::is_regular_file(_fname, ec) || fs::file_size(_fname, ec) == 0 ||
      ec) {
    throw std::runtime_error("Could not write the file '" + _fname + "'.");
  }
}

Poco::JSON::Array::Ptr to_array(const std::vector<Fingerprint>& _objs) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& obj : _objs) {
    arr->add(obj);
  }
  return arr;
}

Poco::JSON::Array::Ptr schemata(const std::vector<schema::Schema>& _schemata) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& schema : _schemata) {
    arr->add(schema.to_json_obj());
  }
  return arr;
}

// Builds the content of pipeline.json from the pipeline's own flags and its fitted state. The
// definition and the scores are not in it: they go to obj.json and scores.json.
// load_pipeline_folder reads these keys by the same names, so a key renamed here must be renamed
// there too.
Poco::JSON::Object pipeline_json(const pipelines::Pipeline& _pipeline,
                                 const pipelines::FittedPipeline& _fitted) {
  Poco::JSON::Object obj;
  // Earlier builds read the keys they know and pass over this one.
  obj.set("format_", util::PIPELINE_FORMAT);
  obj.set("allow_http_", _pipeline.allow_http());
  obj.set("creation_time_", _pipeline.creation_time());
  obj.set("df_fingerprints_", to_array(_fitted.fingerprints_.df_fingerprints_));
  obj.set("fl_fingerprints_", to_array(_fitted.fingerprints_.fl_fingerprints_));
  obj.set("fs_fingerprints_", to_array(_fitted.fingerprints_.fs_fingerprints_));
  obj.set("modified_peripheral_schema_",
          schemata(*_fitted.modified_peripheral_schema_));
  obj.set("modified_population_schema_",
          _fitted.modified_population_schema_->to_json_obj());
  obj.set("peripheral_schema_", schemata(*_fitted.peripheral_schema_));
  obj.set("population_schema_", _fitted.population_schema_->to_json_obj());
  obj.set("preprocessor_fingerprints_",
          to_array(_fitted.fingerprints_.preprocessor_fingerprints_));
  // The target names come from the modified population schema. Their count matters as much as the
  // names: on loading it is passed on when the feature learners, feature selectors and predictors
  // are set up, and so helps to decide which files are looked for.
  Poco::JSON::Array::Ptr targets(new Poco::JSON::Array());
  for (const auto& target : _fitted.modified_population_schema_->targets_) {
    targets->add(target);
  }
  obj.set("targets_", targets);
  return obj;
}

// Writes one entry per target t and predictor i, named purpose, t, i. With the purpose
// "predictor", the first predictor of the second target goes to "predictor-1-0". load_predictors
// builds the same names, so the scheme and the order of both indices must stay equal in the two
// functions.
void save_predictors(const pipelines::Predictors& _predictors,
                     const std::string& _purpose, const std::string& _tmp) {
  for (std::size_t t = 0; t < _predictors.predictors_.size(); ++t) {
    for (std::size_t i = 0; i < _predictors.predictors_[t].size(); ++i) {
      _predictors.predictors_[t][i]->save(
          _tmp + _purpose + "-" + std::to_string(t) + "-" + std::to_string(i));
    }
  }
}

/// Removes the folder when it goes out of scope unless released.
class TempFolder {
 public:
  // The path is kept without a trailing separator. If creating the folder throws, the destructor
  // does not run, since the object was never fully constructed.
  explicit TempFolder(std::string _path) : path_(std::move(_path)) {
    util::create_folders(path_);
  }
  ~TempFolder() {
    // An empty path marks a released folder, which is left alone.
    if (!path_.empty()) {
      std::error_code ec;
      // The error goes into ec and is dropped: this may run while another exception unwinds the
      // stack, and an exception leaving a destructor would end the process.
      fs::remove_all(path_, ec);
    }
  }
  // One object owns the folder. If copies were allowed, the first one to be destroyed would delete
  // the folder while the other still used it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // Only forgets the path and touches nothing on disk. path() is empty afterwards.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

/// Moves the finished folder _from to _target (see utils/SaveFolder.hpp).
void move_into_place(TempFolder* _from, const std::string& _target,
                     const std::string& _temp_dir) {
  try {
    util::move_folder_into_place(_from->path(), _target, _temp_dir);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        std::string("The pipeline could not be moved into place: ") + e.what());
  }
  // Reached only when the move succeeded. After a failed move the object still owns the folder, so
  // its destructor clears the half of the work that was never put in place.
  _from->release();
}

// Returns a non-null object or throws. A file that cannot be opened, text that does not parse and
// a parse that yields no object each get a message with the file name, so callers can dereference
// the result directly.
Poco::JSON::Object::Ptr load_json_obj(const std::string& _fname) {
  std::ifstream in(_fname, std::ios::binary);
  if (!in) {
    throw std::runtime_error("File '" + _fname + "' not found!");
  }
  // The braces stand for the default-constructed iterator that marks the end of the stream, so the
  // whole file is read in one go.
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  Poco::JSON::Object::Ptr obj;
  try {
    obj = jsonutils::JSON::parse_object(text);
  } catch (const std::exception& e) {
    throw std::runtime_error("The file '" + _fname +
                             "' holds no proper JSON object: " + e.what());
  }
  if (!obj) {
    throw std::runtime_error("The file '" + _fname +
                             "' did not contain an object!");
  }
  return obj;
}

std::vector<Fingerprint> load_fingerprints(const Poco::JSON::Object& _obj,
                                           const std::string& _key) {
  std::vector<Fingerprint> result;
  for (const auto& obj : jsonutils::JSON::array_to_obj_vector(
           jsonutils::JSON::get_array(_obj, _key))) {
    result.push_back(obj);
  }
  return result;
}

std::shared_ptr<const std::vector<schema::Schema>> load_schemata(
    const Poco::JSON::Object& _obj, const std::string& _key) {
  return schema::Schema::from_json(*jsonutils::JSON::get_array(_obj, _key));
}

std::shared_ptr<const schema::Schema> load_schema(
    const Poco::JSON::Object& _obj, const std::string& _key) {
  return std::make_shared<const schema::Schema>(
      schema::Schema::from_json(*jsonutils::JSON::get_object(_obj, _key)));
}

// Rebuilds the grid that save_predictors wrote. The shape does not come from the folder:
// init_predictors creates unfitted predictors from the pipeline's definition, and each of them
// then loads the file at its own position. For two targets with one predictor each, the files read
// are purpose-0-0 and purpose-1-0.
pipelines::Predictors load_predictors(
    const pipelines::Pipeline& _pipeline, const std::string& _key,
    const std::string& _purpose, const std::string& _impl_file,
    const std::vector<Fingerprint>& _dependencies, std::size_t _num_targets,
    const std::string& _folder, pipelines::PredictorTracker* _tracker) {
  const auto impl = std::make_shared<const predictors::PredictorImpl>(
      *load_json_obj(_folder + _impl_file));
  const auto unfitted =
      pipelines::Fit::init_predictors(_pipeline, _key, impl, _dependencies,
                                      _num_targets, records::Origin::stored);
  pipelines::Predictors result;
  result.impl_ = impl;
  for (std::size_t t = 0; t < unfitted.size(); ++t) {
    std::vector<std::shared_ptr<const predictors::Predictor>> row;
    for (std::size_t i = 0; i < unfitted[t].size(); ++i) {
      // Loading comes before the tracker is told, so a predictor whose file fails to load is never
      // added to it.
      unfitted[t][i]->load(_folder + _purpose + "-" + std::to_string(t) + "-" +
                           std::to_string(i));
      _tracker->add(
          std::shared_ptr<const predictors::Predictor>(unfitted[t][i]));
      // The row shares ownership of the very object handed to the tracker; from here on it is
      // reached only through pointers to const.
      row.push_back(unfitted[t][i]);
    }
    result.predictors_.push_back(row);
  }
  return result;
}

}  // namespace

// ----------------------------------------------------------------------------

void save_pipeline_folder(
    const pipelines::Pipeline& _pipeline, const std::string& _path,
    const std::string& _name, const std::string& _temp_dir,
    const std::string& _sql,
    const std::function<void(const std::string&)>& _before_move) {
  // Tested before the temporary folder is created, so a refused save leaves nothing on disk.
  if (!_pipeline.fitted()) {
    throw std::runtime_error(
        "The pipeline could not be saved. It has not been fitted.");
  }
  const auto& fitted = *_pipeline.fitted();

  // From here on, an exception in any step removes the temporary folder again, and the target is
  // not touched before the last step. _temp_dir is joined without a separator, so it has to end in
  // one.
  TempFolder tmp(_temp_dir + util::unique_temp_name("pipeline-"));
  const auto dir = tmp.path() + "/";

  // The index in the file name is the position in the fitted pipeline. Loading counts through the
  // preprocessors of the definition in the same way, so both must have the same order.
  for (std::size_t i = 0; i < fitted.preprocessors_.size(); ++i) {
    write_checked(
        dir + "preprocessor-" + std::to_string(i) + ".json",
        jsonutils::JSON::stringify(*fitted.preprocessors_[i]->to_json_obj()));
  }

  for (std::size_t i = 0; i < fitted.feature_learners_.size(); ++i) {
    const auto fname = dir + "feature-learner-" + std::to_string(i) + ".json";
    fitted.feature_learners_[i]->save(fname);
    // The learner writes its file itself, so the result is checked on disk rather than taken for
    // granted.
    check_written(fname);
  }

  write_checked(dir + "pipeline.json",
                jsonutils::JSON::stringify(pipeline_json(_pipeline, fitted)));

  write_checked(dir + "obj.json", _pipeline.definition().text());

  write_checked(dir + "scores.json",
                jsonutils::JSON::stringify(_pipeline.scores()->to_json_obj()));

  fitted.feature_selectors_.impl_->save(dir + "feature-selector-impl.json");
  check_written(dir + "feature-selector-impl.json");

  fitted.predictors_.impl_->save(dir + "predictor-impl.json");
  check_written(dir + "predictor-impl.json");

  // Selectors and predictors share the naming scheme and the folder; only the prefix keeps
  // "feature-selector-0-0" and "predictor-0-0" apart.
  save_predictors(fitted.feature_selectors_, "feature-selector", dir);

  save_predictors(fitted.predictors_, "predictor", dir);

  // The SQL goes into a subfolder of its own, which load_pipeline_folder does not read.
  SQLDependencyTracker(dir + "SQL/").save_dependencies(_sql);

  // The hook is optional, and calling an empty std::function would throw. It runs when the folder
  // is complete but not yet in place, so what the pipeline relies on can be written first; if the
  // hook throws, the save is abandoned and the target stays as it was.
  if (_before_move) {
    _before_move(dir);
  }

  // _path and _name are simply joined: "pipelines/" and "p" give "pipelines/p", so _path must
  // bring its own separator.
  move_into_place(&tmp, _path + _name, _temp_dir);
}

// ----------------------------------------------------------------------------

pipelines::Pipeline load_pipeline_folder(const std::string& _folder,
                                         const LoadTrackers& _trackers) {
  // The format first: a later build's pipeline could be read with other
  // values. Pipelines of builds before the numbers name none (format 1).
  const auto json = load_json_obj(_folder + "pipeline.json");
  if (json->has("format_")) {
    const auto folder = fs::path(_folder).lexically_normal();
    // A path that ends in a separator has no filename part. For "pipelines/p/" the parent path is
    // "pipelines/p", whose filename "p" is the name used in the messages.
    const auto name = folder.has_filename()
                          ? folder.filename().string()
                          : folder.parent_path().filename().string();
    const util::SavedFormatPlace at{
        .what = "Could not load the pipeline",
        .name = name,
        .object = "the pipeline",
        .where = "the key \"format_\" of '" +
                 (folder / "pipeline.json").string() + "'",
        .current = util::PIPELINE_FORMAT};
    util::check_saved_format(util::parse_saved_format(json->get("format_"), at),
                             util::PIPELINE_FORMAT, at.what, name);
  }

  const auto obj = load_json_obj(_folder + "obj.json");

  const auto scores = fct::Ref<const metrics::Scores>::make(
      *load_json_obj(_folder + "scores.json"));

  // Everything in pipeline.json is read before the first part is added to a tracker, so a key that
  // cannot be read fails the load while the trackers are still unchanged.
  const bool allow_http =
      jsonutils::JSON::get_value<bool>(*json, "allow_http_");
  const auto creation_time =
      jsonutils::JSON::get_value<std::string>(*json, "creation_time_");
  const auto modified_peripheral =
      load_schemata(*json, "modified_peripheral_schema_");
  const auto modified_population =
      load_schema(*json, "modified_population_schema_");
  const auto peripheral = load_schemata(*json, "peripheral_schema_");
  const auto population = load_schema(*json, "population_schema_");
  const auto targets = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(*json, "targets_"));

  // Each stage is rebuilt with the fingerprints of the stage before it as its dependencies: data
  // frames for the preprocessors, preprocessors for the feature learners, feature learners for the
  // feature selectors, and feature selectors for the predictors. Passing the wrong list would tie
  // a part to the wrong inputs.
  pipelines::Fingerprints fingerprints{
      .df_fingerprints_ = load_fingerprints(*json, "df_fingerprints_"),
      .fl_fingerprints_ = load_fingerprints(*json, "fl_fingerprints_"),
      .fs_fingerprints_ = load_fingerprints(*json, "fs_fingerprints_"),
      .preprocessor_fingerprints_ =
          load_fingerprints(*json, "preprocessor_fingerprints_")};

  const auto pipeline = pipelines::Pipeline(*obj)
                            .with_creation_time(creation_time)
                            .with_scores(scores);

  // Filled step by step and attached to the pipeline only in the return statement, so a load that
  // fails midway hands out no partly fitted pipeline.
  auto fitted = std::make_shared<pipelines::FittedPipeline>();

  const auto& preprocessors = pipeline.definition().preprocessors();
  if (preprocessors.has_) {
    const auto& objs = preprocessors.get_objects();
    // The definition decides how many files are expected; the folder is not searched, and a
    // missing file makes load_json_obj throw.
    for (std::size_t i = 0; i < objs.size(); ++i) {
      const auto saved = load_json_obj(_folder + "preprocessor-" +
                                       std::to_string(i) + ".json");
      const auto preprocessor = preprocessors::PreprocessorParser::parse(
          *saved, fingerprints.df_fingerprints_);
      _trackers.preprocessor_tracker_->add(
          std::shared_ptr<const preprocessors::Preprocessor>(
              preprocessor.ptr()));
      fitted->preprocessors_.push_back(preprocessor.ptr());
    }
  }

  // The placeholder and the peripheral names are not saved; they are derived again from the
  // definition.
  const auto [placeholder, peripheral_names] = pipeline.make_placeholder();
  // The learners are set up with the modified schemata. The unmodified ones are only carried over
  // into the fitted state further down.
  const featurelearners::FeatureLearnerParams fl_params{
      .cmd_ = Poco::JSON::Object(),
      .dependencies_ = fingerprints.preprocessor_fingerprints_,
      .peripheral_ = peripheral_names,
      .peripheral_schema_ = modified_peripheral,
      .placeholder_ = placeholder,
      .population_schema_ = modified_population,
      .target_num_ = -1,
      .origin_ = records::Origin::stored};
  const auto learners = pipelines::Fit::init_feature_learners(
      pipeline, fl_params, targets.size());
  // The position in this list selects the file, so init_feature_learners must return the learners
  // in the order in which they were saved.
  for (std::size_t i = 0; i < learners.size(); ++i) {
    const auto fname =
        _folder + "feature-learner-" + std::to_string(i) + ".json";
    if (!fs::is_regular_file(fname)) {
      throw std::runtime_error("File '" + fname + "' not found!");
    }
    learners[i]->load(fname);
    _trackers.fe_tracker_->add(
        std::shared_ptr<const featurelearners::AbstractFeatureLearner>(
            learners[i]));
    fitted->feature_learners_.push_back(learners[i]);
  }

  fitted->feature_selectors_ = load_predictors(
      pipeline, "feature_selectors_", "feature-selector",
      "feature-selector-impl.json", fingerprints.fl_fingerprints_,
      targets.size(), _folder, _trackers.pred_tracker_.get());

  fitted->predictors_ =
      load_predictors(pipeline, "predictors_", "predictor",
                      "predictor-impl.json", fingerprints.fs_fingerprints_,
                      targets.size(), _folder, _trackers.pred_tracker_.get());

  fitted->fingerprints_ = fingerprints;
  fitted->modified_peripheral_schema_ = modified_peripheral;
  fitted->modified_population_schema_ = modified_population;
  fitted->peripheral_schema_ = peripheral;
  fitted->population_schema_ = population;

  // The fitted state and its scores are attached together. The allow-HTTP flag lives in
  // pipeline.json, not in the definition, and is therefore set separately on the result.
  return pipeline.with_fitted(fitted, scores).with_allow_http(allow_http);
}

}  // namespace pipelinecommands
}  // namespace engine
