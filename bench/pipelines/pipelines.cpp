// Times the scorer on 10,000,000 rows (both tasks) and a pipeline of
// KiteSpan and a linear regression on a generated data model: the fit, an
// identical second fit (which retrieves every part) and a scoring transform.
// Writes the scorer's arrays as raw doubles for reference.py.
//
// Usage: bench_pipelines <data folder> [scorer rows] [population rows]
//                        [peripheral rows] [join keys] [threads...]

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/dependency/DataFrameTracker.hpp"
#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/Score.hpp"
#include "engine/pipelines/Transform.hpp"
#include "jsonutils/JSON.hpp"
#include "metrics/Scorer.hpp"
#include "support/Timing.hpp"

namespace {

using bench::seconds;

using engine::containers::DataFrame;

// Writes the bare values in the machine's byte order without a header, so a reader gets the count
// from the file size divided by eight.
void write_raw(const std::string& _path, const std::vector<double>& _v) {
  std::ofstream out(_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(_v.data()),
            static_cast<std::streamsize>(_v.size() * sizeof(double)));
}

// Copies _v into a new shared vector, so the caller's array stays untouched and can still be
// written out afterwards.
helpers::Feature<double, true> feature(const std::vector<double>& _v) {
  return helpers::Feature<double, true>(
      std::make_shared<std::vector<double>>(_v));
}

void bench_scorer(const std::string& _dir, const std::size_t _rows) {
  // The fixed seed gives the same arrays on each run with the same number of rows.
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> p(_rows), c(_rows), yhat(_rows), y(_rows);
  for (std::size_t i = 0; i < _rows; ++i) {
    // The range from 0.01 to 0.99 keeps the logarithms of p and of 1 - p finite.
    p[i] = 0.01 + 0.98 * unit(rng);
    // The class is 1 with probability p: for p = 0.7 a draw of 0.4 gives 1 and a draw of 0.9 gives
    // 0. The predictions are therefore well calibrated but not perfect.
    c[i] = unit(rng) < p[i] ? 1.0 : 0.0;
    y[i] = normal(rng);
    // The prediction follows the target with noise of variance 1, which gives a squared
    // correlation of about 0.64 / 1.64 = 0.39.
    yhat[i] = 0.8 * y[i] + normal(rng);
  }
  // Both timings include the copies that feature makes. At 10,000,000 rows of eight bytes that is
  // two copies of 80 MB per call.
  const auto tc = seconds(
      [&] { metrics::Scorer::score(true, {feature(p)}, {feature(c)}); });
  const auto tr = seconds(
      [&] { metrics::Scorer::score(false, {feature(yhat)}, {feature(y)}); });
  std::cout << "scorer, " << _rows << " rows: classification " << tc
            << " s, regression " << tr << " s\n";
  // Written after the timing so that disk access doesn't count. The folder must exist already, as
  // opening a stream doesn't create it.
  write_raw(_dir + "/p.bin", p);
  write_raw(_dir + "/c.bin", c);
  write_raw(_dir + "/yhat.bin", yhat);
  write_raw(_dir + "/y.bin", y);
}

/// A population with a join key, a time stamp and a target; a peripheral
/// table with a join key, a time stamp and five numerical columns.
std::pair<DataFrame, DataFrame> make_frames(const std::size_t _npop,
                                            const std::size_t _nper,
                                            const std::size_t _keys) {
  std::mt19937_64 rng(2);
  // The bounds are inclusive, hence the - 1: keys run from 0 to _keys - 1 and can index sums
  // below. _keys must be at least 1.
  std::uniform_int_distribution<std::int32_t> key(
      0, static_cast<std::int32_t>(_keys) - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  DataFrame population;
  population.set_name("population");
  DataFrame::IntColumn pk(nullptr, _npop);
  DataFrame::FloatColumn pts(nullptr, _npop);
  DataFrame::FloatColumn target(nullptr, _npop);
  for (std::size_t i = 0; i < _npop; ++i) {
    pk[i] = key(rng);
    // Same range as the peripheral time stamps, so a population row has on average half of its
    // key's peripheral rows before it.
    pts[i] = 100.0 * unit(rng);
  }

  DataFrame peripheral;
  peripheral.set_name("peripheral");
  DataFrame::IntColumn k(nullptr, _nper);
  DataFrame::FloatColumn ts(nullptr, _nper);
  std::vector<DataFrame::FloatColumn> x;
  for (int j = 0; j < 5; ++j) {
    x.emplace_back(nullptr, _nper);
    x.back().set_name("x" + std::to_string(j));
  }
  for (std::size_t i = 0; i < _nper; ++i) {
    k[i] = key(rng);
    ts[i] = 100.0 * unit(rng);
    for (auto& col : x) {
      col[i] = unit(rng);
    }
  }
  // The target counts and sums the key's earlier rows, roughly.
  std::vector<double> sums(_keys);
  // Adds up the first numerical column per key over all rows, whatever their time stamp. The time
  // enters only in the next loop.
  for (std::size_t i = 0; i < _nper; ++i) {
    sums[k[i]] += x[0][i];
  }
  for (std::size_t i = 0; i < _npop; ++i) {
    // Time stamps are uniform on 0 to 100, so pts / 100 is roughly the share of the key's rows
    // that lie earlier. A key with a sum of 3000 and a time stamp of 25 gets 750 plus noise below
    // 1, which a SUM feature can nearly reproduce.
    target[i] = sums[pk[i]] * pts[i] / 100.0 + unit(rng);
  }

  // The names "jk" and "ts" must match those in the data model of pipeline_json.
  pk.set_name("jk");
  pts.set_name("ts");
  target.set_name("y");
  population.add_int_column(pk, "join_key");
  population.add_float_column(pts, "time_stamp");
  population.add_float_column(target, "target");
  k.set_name("jk");
  ts.set_name("ts");
  peripheral.add_int_column(k, "join_key");
  peripheral.add_float_column(ts, "time_stamp");
  for (const auto& col : x) {
    peripheral.add_float_column(col, "numerical");
  }
  return {population, peripheral};
}

// Only the thread count varies. The lists of join keys, time stamps and the like hold one entry
// for the single joined table, and stay empty inside that table.
std::string pipeline_json(const int _threads) {
  return R"({"type_": "Pipeline", "name_": "p", "include_categorical_": false,
    "data_model_": {"name_": "population", "join_keys_used_": ["jk"],
      "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
      "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [0], "memory_": [0],
      "joined_tables_": [{"name_": "peripheral", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": []}]},
    "peripheral_": [{"name_": "peripheral"}],
    "feature_learners_": [{"type_": "KiteSpan",
      "aggregation_": ["AVG", "COUNT", "MAX", "MIN", "SUM"],
      "loss_function_": "SquareLoss", "min_df_": 30, "n_most_frequent_": 0,
      "num_features_": 10, "num_threads_": )" +
         std::to_string(_threads) + R"(, "silent_": true, "vocab_size_": 0}],
    "feature_selectors_": [], "predictors_": [{"type_": "LinearRegression",
      "learning_rate_": 0.9, "reg_lambda_": 1e-10}],
    "share_selected_features_": 0, "tags_": []})";
}

void bench_pipeline(const std::size_t _npop, const std::size_t _nper,
                    const std::size_t _keys, const int _threads) {
  // The map behind the data frame trackers, keyed by the names that the pipeline's JSON uses.
  auto frames = std::make_shared<std::map<std::string, DataFrame>>();
  const auto [population, peripheral] = make_frames(_npop, _nper, _keys);
  (*frames)["population"] = population;
  (*frames)["peripheral"] = peripheral;
  // These trackers live through both fits below. They are what lets the second one find the parts
  // trained by the first, so making new ones between the fits would turn it into another full
  // training.
  const auto fe = fct::Ref<engine::pipelines::FeatureLearnerTracker>::make();
  const auto pred = fct::Ref<engine::pipelines::PredictorTracker>::make();
  const auto pre = fct::Ref<engine::pipelines::PreprocessorTracker>::make();
  const auto categories = fct::Ref<engine::containers::Encoding>::make();
  const engine::pipelines::Pipeline pipeline(
      *jsonutils::JSON::parse_object(pipeline_json(_threads)));
  const engine::pipelines::FitParams params{
      .categories_ = categories,
      .data_frame_tracker_ = engine::dependency::DataFrameTracker(frames),
      .fe_tracker_ = fe,
      .build_dependencies_ = {},
      .logger_ = nullptr,
      .peripheral_dfs_ = {peripheral},
      .population_df_ = population,
      .population_name_ = "population",
      .pred_tracker_ = pred,
      .preprocessor_tracker_ = pre,
      .validation_df_ = std::nullopt};

  std::shared_ptr<const engine::pipelines::FittedPipeline> fitted;
  // Starts as a default object and is replaced by the result of each fit.
  fct::Ref<const metrics::Scores> scores =
      fct::Ref<const metrics::Scores>::make();
  const auto first = seconds([&] {
    std::tie(fitted, scores) = engine::pipelines::Fit::fit(pipeline, params);
  });
  // Same pipeline, same parameters and same trackers as before. The gap between the two times
  // shows how much of the first fit was training.
  const auto second = seconds([&] {
    std::tie(fitted, scores) = engine::pipelines::Fit::fit(pipeline, params);
  });
  const auto fitted_pipeline = pipeline.with_fitted(fitted, scores);
  // Covers building the parameters, the transform and the scoring, not the transform alone.
  const auto transform = seconds([&] {
    const engine::pipelines::TransformParams tp{
        .categories_ = categories,
        .data_frame_tracker_ = engine::dependency::DataFrameTracker(frames),
        .logger_ = nullptr,
        .peripheral_dfs_ = {peripheral},
        .population_df_ = population,
        .score_ = true};
    const auto result =
        engine::pipelines::Transform::transform(tp, fitted_pipeline, *fitted);
    // Scores the features that the transform has just returned, so it has to follow it.
    engine::pipelines::Score::score(fitted_pipeline, *fitted, population,
                                    "population", result.numerical_);
  });
  // The r-squared is taken from the scores that the second fit returned. The index 0 stands for
  // the only target, y.
  std::cout << "pipeline, " << _threads << " threads: fit " << first
            << " s, second fit " << second << " s, transform with scores "
            << transform << " s, r-squared " << scores->rsquared().at(0)
            << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: bench_pipelines <data folder> [scorer rows] "
                 "[population rows] [peripheral rows] [join keys] "
                 "[threads...]\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t scorer_rows = argc > 2 ? std::stoul(argv[2]) : 10000000;
  const std::size_t npop = argc > 3 ? std::stoul(argv[3]) : 20000;
  const std::size_t nper = argc > 4 ? std::stoul(argv[4]) : 3000000;
  const std::size_t keys = argc > 5 ? std::stoul(argv[5]) : 500;
  std::vector<int> threads;
  // Every argument from the sixth on is one thread count, and each gets its own run.
  for (int i = 6; i < argc; ++i) {
    threads.push_back(std::stoi(argv[i]));
  }
  if (threads.empty()) {
    threads = {1, 16};
  }
  try {
    bench_scorer(dir, scorer_rows);
    // Each call generates the same frames again from its fixed seed and makes new trackers. The
    // first fit with 16 threads therefore can't retrieve what the run with 1 thread trained.
    for (const auto t : threads) {
      bench_pipeline(npop, nper, keys, t);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
