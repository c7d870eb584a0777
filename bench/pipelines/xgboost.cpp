// Times pipelines whose predictor is XGBoost, and where their fit's time
// goes:
//
//   star [trees] [threads] [features]: KiteSpan and an XGBoostRegressor (300
//     trees of depth 6, 16 threads) on the generated star schema; the same
//     pipeline without predictors (KiteSpan alone) and the XGBoostRegressor
//     alone on the features KiteSpan made, and each progress line of the
//     full fit with the seconds since the line before.
//   matrix <folder> [threads] [trees] [tree method]: an XGBoostRegressor on
//     the 1,000,000 x 50 matrix that bench/predictors/generate.py writes, as
//     the population's numerical columns of a pipeline without feature
//     learners (bench/predictors/reference.py xgboost_hist times the
//     library's own train on the same data).
//
// Usage: bench_pipeline_xgboost star|matrix ...

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <memory>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/dependency/DataFrameTracker.hpp"
#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/Transform.hpp"
#include "jsonutils/JSON.hpp"
#include "logging/AbstractLogger.hpp"
#include "predictors/PredictorImpl.hpp"
#include "predictors/PredictorParser.hpp"
#include "support/StarSnowflake.hpp"
#include "support/EngineFrame.hpp"
#include "support/Timing.hpp"

namespace {

using bench::seconds;

using bench::engine_frame;

using engine::containers::DataFrame;

/// Prints each progress line with the seconds since the line before, and
/// counts the lines.
class TimingLogger : public logging::AbstractLogger {
 public:
  explicit TimingLogger(const bool _print) : print_(_print) {}

  // The method is const in the base class, so the count and the last time are mutable.
  void log(const std::string& _msg) const override {
    const auto now = std::chrono::steady_clock::now();
    ++lines_;
    // The test asks whether the message starts with the prefix. Lines for single trees are counted
    // but neither printed nor used to reset the clock, so the next printed line shows the time of
    // all the trees before it: 300 trees of 0.1 s appear as one step of about 30 s.
    if (print_ && _msg.rfind("XGBoost: Trained tree", 0) != 0) {
      std::cout << "  [+" << std::chrono::duration<double>(now - last_).count()
                << " s] " << _msg << std::endl;
      last_ = now;
    }
  }

  // Includes the lines that were not printed, also when printing is off.
  size_t lines() const { return lines_; }

 private:
  const bool print_;
  mutable size_t lines_ = 0;
  // The first printed line is measured from the construction of the logger.
  mutable std::chrono::steady_clock::time_point last_ =
      std::chrono::steady_clock::now();
};

// An empty _tree_method leaves the key "tree_method_" out of the JSON altogether instead of
// sending an empty name.
std::string xgboost_json(const int _trees, const int _threads,
                         const std::string& _tree_method) {
  return R"({"type_": "XGBoostRegressor", "reg_alpha_": 0.0,
      "booster_": "gbtree", "colsample_bylevel_": 1.0,
      "colsample_bytree_": 1.0, "early_stopping_rounds_": 10,
      "learning_rate_": 0.3, "gamma_": 0.0, "reg_lambda_": 1.0,
      "max_delta_step_": 0.0, "max_depth_": 6, "min_child_weights_": 1.0,
      "n_estimators_": )" +
         std::to_string(_trees) +
         R"(, "normalize_type_": "tree", "num_parallel_tree_": 1,
      "n_jobs_": )" +
         std::to_string(_threads) + R"(, "objective_": "reg:squarederror",
      "one_drop_": false, "rate_drop_": 0.0, "sample_type_": "uniform",
      "silent_": true, "skip_drop_": 0.0, "subsample_": 1.0)" +
         (_tree_method.empty()
              ? std::string()
              : R"(, "tree_method_": ")" + _tree_method + "\"") +
         "}";
}

// The outcome of one fit: the fitted pipeline for further use, the seconds of the fit alone and
// the number of progress messages.
struct Run {
  std::shared_ptr<const engine::pipelines::FittedPipeline> fitted;
  double seconds = 0.0;
  size_t log_lines = 0;
};

/// Fits the pipeline _json on fresh trackers (nothing is retrieved).
Run fit(const std::string& _json, const DataFrame& _population,
        const std::vector<DataFrame>& _peripheral,
        const fct::Ref<engine::containers::Encoding>& _cats,
        const bool _print) {
  // The frames are registered under their own names, while the parameters below name the
  // population "population". The frame passed in must therefore carry that name, as matrix makes
  // sure by setting table.name.
  auto frames = std::make_shared<std::map<std::string, DataFrame>>();
  (*frames)[_population.name()] = _population;
  for (const auto& df : _peripheral) {
    (*frames)[df.name()] = df;
  }
  // A new logger for each fit, so its line count belongs to this fit only.
  const auto logger = std::make_shared<const TimingLogger>(_print);
  const engine::pipelines::Pipeline pipeline(
      *jsonutils::JSON::parse_object(_json));
  // The trackers are made here and not handed in by the caller. That is why the fit of both parts
  // in star trains KiteSpan again, although the same learner was fitted just before.
  const engine::pipelines::FitParams params{
      .categories_ = _cats,
      .data_frame_tracker_ = engine::dependency::DataFrameTracker(frames),
      .fe_tracker_ = fct::Ref<engine::pipelines::FeatureLearnerTracker>::make(),
      .build_dependencies_ = {},
      .logger_ = logger,
      .peripheral_dfs_ = _peripheral,
      .population_df_ = _population,
      .population_name_ = "population",
      .pred_tracker_ = fct::Ref<engine::pipelines::PredictorTracker>::make(),
      .preprocessor_tracker_ =
          fct::Ref<engine::pipelines::PreprocessorTracker>::make(),
      .validation_df_ = std::nullopt};
  Run run;
  // Only the fit is timed; parsing the JSON and building the parameters are already done. The
  // scores, the second part of the result, are dropped.
  run.seconds = seconds([&] {
    run.fitted = engine::pipelines::Fit::fit(pipeline, params).first;
  });
  run.log_lines = logger->lines();
  return run;
}

// _learners and _predictors are pasted between brackets as they are, so each is either one or more
// JSON objects separated by commas or an empty string for an empty list.
std::string pipeline_json(const std::string& _data_model,
                          const std::string& _learners,
                          const std::string& _predictors) {
  // The peripheral table is listed only when there is a learner to use it. Callers must pass
  // matching frames to fit: one peripheral frame with a learner, none without.
  const bool peripheral = !_learners.empty();
  return R"({"type_": "Pipeline", "name_": "p", "include_categorical_": false,
    "data_model_": )" +
         _data_model + R"(, "peripheral_": [)" +
         (peripheral ? R"({"name_": "peripheral"})" : "") + R"(],
    "feature_learners_": [)" +
         _learners + R"(], "feature_selectors_": [], "predictors_": [)" +
         _predictors + R"(], "share_selected_features_": 0, "tags_": []})";
}

int star(const int _trees, const int _threads, const int _features) {
  const auto model = bench::models::star_model();
  // One encoding serves both tables, so equal strings get equal codes in each.
  const auto cats = fct::Ref<engine::containers::Encoding>::make();
  // The first table of the model is the population and the second the peripheral table.
  const auto population = engine_frame(model.tables[0], cats);
  const std::vector<DataFrame> peripheral = {
      engine_frame(model.tables[1], cats)};
  const std::string data_model =
      R"({"name_": "population", "join_keys_used_": ["jk"],
      "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
      "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [0], "memory_": [0],
      "joined_tables_": [{"name_": "peripheral", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": []}]})";
  // Eight aggregations, from which the learner may build up to _features features. The data model
  // above and this learner go unchanged into both fits, so their times can be compared.
  const std::string learner =
      R"({"type_": "KiteSpan", "aggregation_": ["AVG", "COUNT",
      "COUNT DISTINCT", "MAX", "MEDIAN", "MIN", "STDDEV", "SUM"],
      "loss_function_": "SquareLoss", "min_df_": 30, "n_most_frequent_": 0,
      "num_features_": )" +
      std::to_string(_features) + R"(, "num_threads_": )" +
      std::to_string(_threads) + R"(, "silent_": true, "vocab_size_": 0})";
  // With an empty tree method the predictor runs with its default one, unlike matrix, where main
  // passes "hist" unless told otherwise.
  const auto predictor = xgboost_json(_trees, _threads, "");
  std::cout << "star schema: " << model.tables[0].nrows() << " x "
            << model.tables[1].nrows() << " rows; KiteSpan " << _features
            << " features, XGBoostRegressor " << _trees << " trees, "
            << _threads << " threads" << std::endl;

  // Gives the time of the learner alone and also the fitted pipeline that makes the predictor's
  // input below.
  const auto alone = fit(pipeline_json(data_model, learner, ""), population,
                         peripheral, cats, false);
  std::cout << "KiteSpan alone (pipeline without predictors): " << alone.seconds
            << " s" << std::endl;

  // The predictor alone, on the features KiteSpan made.
  engine::pipelines::FloatFeatures features;
  {
    auto frames = std::make_shared<std::map<std::string, DataFrame>>();
    // Built from the same JSON as the fit above, because the fitted parts of that fit are attached
    // to it.
    const engine::pipelines::Pipeline pipeline(
        *jsonutils::JSON::parse_object(pipeline_json(data_model, learner, "")));
    const auto result = engine::pipelines::Transform::transform(
        engine::pipelines::TransformParams{
            .categories_ = cats,
            .data_frame_tracker_ = engine::dependency::DataFrameTracker(frames),
            .logger_ = nullptr,
            .peripheral_dfs_ = peripheral,
            .population_df_ = population},
        pipeline.with_fitted(alone.fitted,
                             fct::Ref<const metrics::Scores>::make()),
        *alone.fitted);
    // Kept outside the block, as the predictor below trains on these columns.
    features = result.numerical_;
  }
  // Describes the input to the predictor as a single group of numerical columns, for example
  // {200}, with no categorical ones. The size comes from the transform's result, so it stays right
  // if the learner makes fewer features than requested.
  const auto impl = std::make_shared<predictors::PredictorImpl>(
      std::vector<size_t>{features.size()}, std::vector<std::string>{},
      std::vector<std::string>{});
  auto xgb = predictors::PredictorParser::parse(
      *jsonutils::JSON::parse_object(predictor), impl, {});
  // Uses the target column of the population frame, the same values that the pipeline's own fit is
  // given.
  const helpers::Feature<double, true> target(
      population.targets().at(0).data_ptr());
  // Only the training is timed; making the features and parsing the predictor happen before.
  const auto predictor_alone = seconds([&] {
    xgb->fit(nullptr, {}, features, target, std::nullopt, std::nullopt,
             std::nullopt);
  });
  std::cout << "XGBoostRegressor alone on " << features.size()
            << " features: " << predictor_alone << " s" << std::endl;

  std::cout << "pipeline of both, progress lines:" << std::endl;
  // Trains both parts from scratch with printing on, so the progress lines show how the time
  // divides between them.
  const auto both = fit(pipeline_json(data_model, learner, predictor),
                        population, peripheral, cats, true);
  // The difference between the two totals is what the pipeline adds around its parts: 31 s for
  // both against 10 s + 20 s alone leaves 1 s.
  std::cout << "pipeline of both: " << both.seconds << " s (" << both.log_lines
            << " progress lines); KiteSpan + XGBoost alone: "
            << alone.seconds + predictor_alone << " s" << std::endl;
  return 0;
}

int matrix(const std::string& _folder, const int _threads, const int _trees,
           const std::string& _tree_method) {
  // Reads the whole file into a string first, since the parser takes text and not a stream.
  const auto meta = jsonutils::JSON::parse_object([&] {
    std::ifstream in(_folder + "/meta.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  // The shape comes from the metadata, and the sizes of both reads below follow from it. At
  // 1,000,000 x 50 the matrix takes 400 MB.
  const auto rows = meta->getValue<size_t>("rows");
  const auto cols = meta->getValue<size_t>("cols");
  std::vector<double> x(rows * cols), y(rows);
  std::ifstream(_folder + "/X.bin", std::ios::binary)
      .read(reinterpret_cast<char*>(x.data()),
            static_cast<std::streamsize>(x.size() * sizeof(double)));
  std::ifstream(_folder + "/y.bin", std::ios::binary)
      .read(reinterpret_cast<char*>(y.data()),
            static_cast<std::streamsize>(y.size() * sizeof(double)));
  bench::models::RawTable table;
  table.name = "population";
  // X.bin holds one column after the other: with 1,000,000 rows, column 2 covers the values from
  // 2,000,000 up to but not including 3,000,000. A file stored row by row would load without an
  // error but mix up the features.
  for (size_t j = 0; j < cols; ++j) {
    table.numericals.emplace_back(
        "x" + std::to_string(j),
        std::vector<double>(x.begin() + j * rows, x.begin() + (j + 1) * rows));
  }
  table.targets = {{"y", std::move(y)}};
  x = {};
  const auto cats = fct::Ref<engine::containers::Encoding>::make();
  // Must come before the table is reset below, as the frame is built from it.
  const auto population = engine_frame(table, cats);
  // Only the frame is kept, as a client's process holds only its matrix.
  table = bench::models::RawTable();
  // The lists are empty because there is no joined table to describe.
  const std::string data_model =
      R"({"name_": "population", "join_keys_used_": [],
      "other_join_keys_used_": [], "time_stamps_used_": [],
      "other_time_stamps_used_": [], "upper_time_stamps_used_": [],
      "allow_lagged_targets_": [], "horizon_": [], "memory_": [],
      "joined_tables_": []})";
  // Without a learner, the numerical columns of the population are all that the predictor gets.
  const auto json = pipeline_json(data_model, "",
                                  xgboost_json(_trees, _threads, _tree_method));
  const auto run = fit(json, population, {}, cats, false);
  // Prints a single line of JSON, so the result can be read by a script. An empty tree method is
  // shown as "default".
  std::cout << "{\"engine\": \"kelto pipeline\", \"rows\": " << rows
            << ", \"cols\": " << cols << ", \"trees\": " << _trees
            << ", \"tree_method\": \""
            << (_tree_method.empty() ? "default" : _tree_method)
            << "\", \"fit_s\": " << run.seconds << "}" << std::endl;
  return 0;
}

}  // namespace

// Returns 0 after a completed run, 1 after an exception and 2 when the arguments don't name a
// valid mode.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "star") {
      // The order of the optional numbers differs between the modes: star takes the trees before
      // the threads, matrix the threads before the trees.
      return star(argc > 2 ? std::stoi(argv[2]) : 300,
                  argc > 3 ? std::stoi(argv[3]) : 16,
                  argc > 4 ? std::stoi(argv[4]) : 200);
    }
    // matrix without a folder falls through to the usage text. An empty string as the fifth
    // argument selects the library's default tree method; leaving it out selects "hist".
    if (mode == "matrix" && argc > 2) {
      return matrix(argv[2], argc > 3 ? std::stoi(argv[3]) : 16,
                    argc > 4 ? std::stoi(argv[4]) : 20,
                    argc > 5 ? argv[5] : "hist");
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: bench_pipeline_xgboost star [trees] [threads] "
               "[features] | matrix <folder> [threads] [trees] [tree "
               "method]\n";
  return 2;
}
