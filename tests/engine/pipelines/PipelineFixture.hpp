/*
 * Builds small pipelines as JSON text and fits them on two tiny tables with parts that live for
 * one test. A test changes the JSON or replaces a table, calls fit(), and passes the returned
 * pipeline on with transform_params(). The trackers and the category encoding are shared by the
 * fits of a fixture, which is how a later fit can find the parts of an earlier one. The logger
 * keeps its lines until clear() is called, so a test clears it before the fit whose messages it
 * wants to check.
 */
#ifndef TESTS_ENGINE_PIPELINES_PIPELINEFIXTURE_HPP_
#define TESTS_ENGINE_PIPELINES_PIPELINEFIXTURE_HPP_

// What the pipeline tests share, among it a logger that keeps every line it is
// given.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dependency/DataFrameTracker.hpp"
#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/Params.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"
#include "logging/AbstractLogger.hpp"

namespace pipelines_test {

/// Keeps every line it is given.
class RecordingLogger : public logging::AbstractLogger {
 public:
  void log(const std::string& _msg) const override {
    std::lock_guard<std::mutex> guard(mtx_);
    lines_.push_back(_msg);
  }

  // Returns a copy made under the lock, so has() and has_containing() can search it without
  // holding the mutex while other threads log.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(mtx_);
    return lines_;
  }

  // Matches a whole line exactly; has_containing() is the one for parts of a line.
  bool has(const std::string& _line) const {
    const auto l = lines();
    return std::find(l.begin(), l.end(), _line) != l.end();
  }

  bool has_containing(const std::string& _part) const {
    const auto l = lines();
    return std::any_of(l.begin(), l.end(), [&](const std::string& _s) {
      return _s.find(_part) != std::string::npos;
    });
  }

  void clear() {
    std::lock_guard<std::mutex> guard(mtx_);
    lines_.clear();
  }

 private:
  // Mutable because log() is const in the interface and yet has to lock and append.
  mutable std::mutex mtx_;
  mutable std::vector<std::string> lines_;
};

inline Poco::JSON::Object parse(const std::string& _text) {
  return *jsonutils::JSON::parse_object(_text);
}

// The aggregations are pasted in as they are, so they have to be the text of a JSON array, quotes
// included.
inline std::string kitespan(const std::string& _aggregations = R"(["COUNT"])",
                            const int _num_features = 1) {
  return R"({"type_": "KiteSpan", "aggregation_": )" + _aggregations +
         R"(, "loss_function_": "SquareLoss", "min_df_": 1,
         "n_most_frequent_": 0, "num_features_": )" +
         std::to_string(_num_features) +
         R"(, "num_threads_": 1, "silent_": true, "vocab_size_": 0})";
}

// std::to_string writes six decimals, so 1.0 becomes 1.000000 and anything finer is lost.
inline std::string linear(const double _reg_lambda = 0.0) {
  return R"({"type_": "LinearRegression", "learning_rate_": 0.9,
           "reg_lambda_": )" +
         std::to_string(_reg_lambda) + "}";
}

/// The pipeline JSON of a population joined to one peripheral table on id.
inline std::string pipeline_json(
    const std::string& _learners = "[" + kitespan() + "]",
    const std::string& _predictors = "[" + linear() + "]",
    const std::string& _selectors = "[]", const double _share = 0.0,
    const std::string& _relationship = "") {
  // The lists in data_model_ run parallel to joined_tables_, one entry per joined table, so
  // another table would need another entry in each. The peripheral table joins nothing and has
  // empty lists. The relationship is left out altogether if none is given. Learners, selectors and
  // predictors have to be texts of JSON arrays.
  return R"({"type_": "Pipeline", "name_": "p", "include_categorical_": false,
    "data_model_": {"name_": "population", "join_keys_used_": ["id"],
      "other_join_keys_used_": ["id"], "time_stamps_used_": [""],
      "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [0], "memory_": [0],)" +
         (_relationship.empty()
              ? std::string()
              : R"("relationship_": [")" + _relationship + R"("],)") +
         R"("joined_tables_": [{"name_": "peripheral", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": []}]},
    "peripheral_": [{"name_": "peripheral"}],
    "feature_learners_": )" +
         _learners + R"(, "feature_selectors_": )" + _selectors +
         R"(, "predictors_": )" + _predictors +
         R"(, "share_selected_features_": )" + std::to_string(_share) +
         R"(, "tags_": []})";
}

/// Frames from the CSV loader, the trackers of one engine and a recording
/// logger.
class PipelineFixture {
 public:
  // Members are initialised in the order of their declaration, whatever the order written here, so
  // frames_ has to stay declared before data_frame_tracker_, which is built from it.
  PipelineFixture()
      : frames_(std::make_shared<
                std::map<std::string, engine::containers::DataFrame>>()),
        fe_tracker_(fct::Ref<engine::pipelines::FeatureLearnerTracker>::make()),
        pred_tracker_(fct::Ref<engine::pipelines::PredictorTracker>::make()),
        preprocessor_tracker_(
            fct::Ref<engine::pipelines::PreprocessorTracker>::make()),
        logger_(std::make_shared<RecordingLogger>()),
        data_frame_tracker_(frames_) {
    // Targets 10, 0 and 5 belong to ids with 2, 1 and 2 peripheral rows; the expected metrics in
    // the tests are worked out from these numbers.
    population_ = fx_.load("population", "id,y\n1,10\n2,0\n3,5\n",
                           kelto::test::schema({}, {"id"}, {}, {"y"}, {}, {}));
    peripheral_ = fx_.load("peripheral", "id,x\n1,5\n1,7\n2,1\n3,4\n3,9\n",
                           kelto::test::schema({}, {"id"}, {"x"}, {}, {}, {}));
    (*frames_)["population"] = population_;
    (*frames_)["peripheral"] = peripheral_;
  }

  // Reads the members at the time of the call, so a test that replaces population_ or peripheral_
  // affects the next fit. A validation frame has to be set on the result.
  engine::pipelines::FitParams fit_params() const {
    return engine::pipelines::FitParams{
        .categories_ = categories_,
        .data_frame_tracker_ = data_frame_tracker_,
        .fe_tracker_ = fe_tracker_,
        .build_dependencies_ = {},
        .logger_ = logger_,
        .peripheral_dfs_ = {peripheral_},
        .population_df_ = population_,
        .population_name_ = "population",
        .pred_tracker_ = pred_tracker_,
        .preprocessor_tracker_ = preprocessor_tracker_,
        .validation_df_ = std::nullopt};
  }

  engine::pipelines::TransformParams transform_params(
      const bool _predict = false, const bool _score = false) const {
    return engine::pipelines::TransformParams{
        .categories_ = categories_,
        .data_frame_tracker_ = data_frame_tracker_,
        .logger_ = logger_,
        .peripheral_dfs_ = {peripheral_},
        .population_df_ = population_,
        .predict_ = _predict,
        .score_ = _score};
  }

  /// A fitted copy of the pipeline.
  engine::pipelines::Pipeline fit(const std::string& _json) {
    // The pipeline is built anew from the text each time, so nothing passes from one fit to the
    // next except through the shared members. Exceptions of the fit reach the test.
    const engine::pipelines::Pipeline pipeline(parse(_json));
    const auto [fitted, scores] =
        engine::pipelines::Fit::fit(pipeline, fit_params());
    return pipeline.with_fitted(fitted, scores);
  }

  kelto::test::LearnerFixture fx_;
  std::shared_ptr<std::map<std::string, engine::containers::DataFrame>> frames_;
  engine::containers::DataFrame population_;
  engine::containers::DataFrame peripheral_;
  fct::Ref<engine::pipelines::FeatureLearnerTracker> fe_tracker_;
  fct::Ref<engine::pipelines::PredictorTracker> pred_tracker_;
  fct::Ref<engine::pipelines::PreprocessorTracker> preprocessor_tracker_;
  std::shared_ptr<RecordingLogger> logger_;
  // Fit and transform have to use the same encoding, or a category's code would stand for
  // different texts in the two.
  fct::Ref<engine::containers::Encoding> categories_ =
      fct::Ref<engine::containers::Encoding>::make();
  engine::dependency::DataFrameTracker data_frame_tracker_;
};

// Copies the column out, so the result stays valid after the feature is gone.
inline std::vector<double> values(const helpers::Feature<double, true>& _f) {
  return std::vector<double>(_f.data(), _f.data() + _f.size());
}

}  // namespace pipelines_test

#endif  // TESTS_ENGINE_PIPELINES_PIPELINEFIXTURE_HPP_
