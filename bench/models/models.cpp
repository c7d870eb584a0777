// Times one learner's fit and transform on one of the generated data models:
// (a) the star schema, (b) the snowflake (bench/support/StarSnowflake.hpp),
// (c) the skewed flights-like model (bench/support/SkewedModel.hpp). The tree
// learners fit 20 features, KiteSpan its defaults (AVG, COUNT, MAX, MIN, SUM;
// 200 features). It prints the size of the loaded frames and the resident
// memory before the fit, so that the peak (of /usr/bin/time -v, or printed
// at the end) can be set against them.
//
// Usage: bench_models <a|b|c|a10|b10|s|t> <quillan|dravik|vesko|kitespan>
//                     [threads...]
// a10 and b10 are (a) and (b) with a tenth of every table's rows and of the
// join keys (the same matches per row, a tenth of them in all): for
// profiles and instruction counts of one thread. With KELTO_BENCH_LOG set,
// every progress line of the fit is printed with the seconds since the line
// before (the sub-ensembles' share shows). KELTO_BENCH_FEATURES and
// KELTO_BENCH_SHARE_CONDITIONS set Quillan's number of features and its
// `share_conditions_` (20 and 1.0 by default). With KELTO_BENCH_CSV set to
// a folder, the tables of (a), (b), (s) and their tenths are also written
// there as CSV files ("population.csv" and one per peripheral table), for
// fits of the same data through the engine (bench/models/outside.py).
//
// (s) is the star schema with 5,000 population rows over 95,423 peripheral
// rows on 1,000 keys (about 240,000 matches), on which Quillan tries every
// aggregation of AVG, COUNT, MAX, MIN and SUM at each split
// (`share_aggregations_` 1.0) and KiteSpan fits thirteen aggregations
// (AVG, COUNT, COUNT DISTINCT, COUNT MINUS COUNT DISTINCT, FIRST, LAST, MAX,
// MEDIAN, MIN, MODE, STDDEV, SUM, TREND): 76 candidates, all of which its
// fit keeps, as they are fewer than its 200 features.
//
// (t) is a small model with the settings of (s): 250 population rows over
// 4,771 peripheral rows on 50 keys (about the same 48 matches per population
// row, some 12,000 in all), on which a fit of many threads has little work
// to share. KELTO_BENCH_SAMPLING_FACTOR sets Quillan's `sampling_factor_`
// (0.0 by default; the learner's own default is 1.0).

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "dravik/ensemble/DecisionTreeEnsemble.hpp"
#include "helpers/TransformParams.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"
#include "logging/AbstractLogger.hpp"
#include "quillan/ensemble/DecisionTreeEnsemble.hpp"
#include "support/SkewedModel.hpp"
#include "support/StarSnowflake.hpp"
#include "support/TimingLogger.hpp"
#include "vesko/ensemble/DecisionTreeEnsemble.hpp"

namespace {

/// What a fit needs, over frames that it keeps alive.
struct Inputs {
  helpers::DataFrame population;
  std::vector<helpers::DataFrame> peripheral;
  std::shared_ptr<const helpers::Placeholder> placeholder;
  std::shared_ptr<const std::vector<std::string>> names;
  helpers::WordIndexContainer words;
  helpers::RowIndexContainer rows;
  /// The models (s) and (t): other settings of Quillan and KiteSpan.
  bool small_star = false;
  std::shared_ptr<const logging::AbstractLogger> logger =
      std::getenv("KELTO_BENCH_LOG")
          ? std::make_shared<const bench::TimingLogger>()
          : nullptr;

  helpers::FitParams fit_params() const {
    return helpers::FitParams{.feature_container = std::nullopt,
                              .logger = logger,
                              .peripheral = peripheral,
                              .population = population,
                              .row_indices = rows,
                              .temp_dir = std::nullopt,
                              .word_indices = words};
  }

  helpers::TransformParams transform_params(
      const std::vector<size_t>& _index) const {
    return helpers::TransformParams{.feature_container = std::nullopt,
                                    .index = _index,
                                    .logger = nullptr,
                                    .peripheral = peripheral,
                                    .population = population,
                                    .temp_dir = std::nullopt,
                                    .word_indices = words};
  }
};

Inputs star_or_snowflake(const bool _star, const bool _tenth,
                         const bool _small_star = false,
                         const bool _tiny = false) {
  bench::models::StarArgs star;
  bench::models::SnowflakeArgs snowflake;
  if (_small_star) {
    star.npop = 5000;
    star.nper = 95423;
  }
  if (_tiny) {
    star.npop = 250;
    star.nper = 4771;
    star.nkeys = 50;
  }
  if (_tenth) {
    star.npop /= 10;
    star.nper /= 10;
    star.nkeys /= 10;
    snowflake.npop /= 10;
    snowflake.norders /= 10;
    snowflake.nlines /= 10;
    snowflake.nkeys /= 10;
  }
  // The raw columns go out of scope here: the frames hold their own copies.
  const auto model = _star ? bench::models::star_model(star)
                           : bench::models::snowflake_model(snowflake);
  if (const char* folder = std::getenv("KELTO_BENCH_CSV"); folder && *folder) {
    model.write_csv(folder);
  }
  const bench::models::LearnerInputs in(model);
  std::vector<std::vector<std::shared_ptr<const textmining::RowIndex>>> none(
      in.peripheral.size());
  return Inputs{.population = in.population,
                .peripheral = in.peripheral,
                .placeholder = in.placeholder,
                .names = in.names,
                .words = in.words,
                .rows = helpers::RowIndexContainer({}, none),
                .small_star = _small_star};
}

Inputs skewed() {
  auto m = bench::generate_skewed_model(bench::SkewedArgs{});
  return Inputs{.population = *m.population,
                .peripheral = {*m.peripheral},
                .placeholder = m.placeholder,
                .names = m.names,
                .words = *m.words,
                .rows = helpers::RowIndexContainer(*m.words)};
}

double frame_mib(const helpers::DataFrame& _df) {
  const size_t ints = _df.categoricals.size() + _df.join_keys.size();
  const size_t doubles = _df.discretes.size() + _df.numericals.size() +
                         _df.targets.size() + _df.time_stamps.size();
  return static_cast<double>(_df.nrows() * (4 * ints + 8 * doubles)) /
         (1024.0 * 1024.0);
}

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident * sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// Quillan's number of features: KELTO_BENCH_FEATURES or 20 (fewer, to
/// compare two builds on a model whose full fit takes too long).
std::string quillan_features() {
  const char* env = std::getenv("KELTO_BENCH_FEATURES");
  return env && *env ? std::to_string(std::stoi(env)) : "20";
}

/// Quillan's `share_conditions_`: KELTO_BENCH_SHARE_CONDITIONS or 1.0 (below
/// 1.0 a candidate tree draws its conditions, and one group of workers fits
/// all candidates).
std::string quillan_share_conditions() {
  const char* env = std::getenv("KELTO_BENCH_SHARE_CONDITIONS");
  return env && *env ? std::to_string(std::stod(env)) : "1.0";
}

/// Quillan's `sampling_factor_`: KELTO_BENCH_SAMPLING_FACTOR or 0.0.
std::string quillan_sampling_factor() {
  const char* env = std::getenv("KELTO_BENCH_SAMPLING_FACTOR");
  return env && *env ? std::to_string(std::stod(env)) : "0.0";
}

std::string tree_settings(const std::string& _learner, const int _threads,
                          const bool _small_star) {
  const auto threads = std::to_string(_threads);
  if (_learner == "quillan") {
    return std::string(_small_star
                           ? R"({"aggregation_": ["AVG", "COUNT", "MAX", "MIN",
        "SUM"], "share_aggregations_": 1.0,)"
                           : R"({"aggregation_": ["AVG", "COUNT", "SUM"],
        "share_aggregations_": -1.0,)") +
           R"( "allow_sets_": true,
        "delta_t_": 0.0, "grid_factor_": 1.0, "loss_function_": "SquareLoss",
        "max_length_": 3, "min_num_samples_": 200, "num_features_": )" +
           quillan_features() + R"(,
        "num_subfeatures_": 5, "num_threads_": )" +
           threads + R"(, "regularization_": 0.0,
        "round_robin_": false, "sampling_factor_": )" +
           quillan_sampling_factor() + R"(, "seed_": 5543,
        "share_conditions_": )" +
           quillan_share_conditions() + R"(,
        "shrinkage_": 0.1, "silent_": true})";
  }
  return R"({"loss_function_": "SquareLoss", "num_features_": 20,
      "max_depth_": )" +
         std::string(_learner == "vesko" ? "2" : "3") +
         R"(, "min_num_samples_": 200, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 1, "delta_t_": 0, "num_subfeatures_": 5,
      "seed_": 5843, "shrinkage_": 0.3, "silent_": true,
      "allow_null_weights_": false, "allow_avg_": true, "num_threads_": )" +
         threads + "}";
}

template <class Learner, class Hyperparameters>
void run_tree(const std::string& _learner, const Inputs& _in, const int _t) {
  Learner learner(
      std::make_shared<const Hyperparameters>(*jsonutils::JSON::parse_object(
          tree_settings(_learner, _t, _in.small_star))),
      _in.names, _in.placeholder);
  const auto fit = bench::seconds([&] { learner.fit(_in.fit_params()); });
  std::vector<size_t> index(learner.num_features());
  std::iota(index.begin(), index.end(), 0);
  double checksum = 0.0;
  const auto transform = bench::seconds([&] {
    for (const auto& f : learner.transform(_in.transform_params(index))) {
      for (const auto v : f) checksum += v;
    }
  });
  // The model's JSON, hashed, tells apart fits whose bits differ (it holds
  // the settings, the thread count among them: compare fits of one count).
  const auto model = std::hash<std::string>{}(
      jsonutils::JSON::stringify(*learner.to_json_obj(false)));
  std::cout << _learner << ", threads " << _t << ": fit " << fit
            << " s, transform " << transform << " s (" << learner.num_features()
            << " features, checksum " << checksum << ", model " << std::hex
            << model << std::dec << "), peak " << peak_mib() << " MiB"
            << std::endl;
}

void run_kitespan(const Inputs& _in, const int _t) {
  const auto settings = std::make_shared<
      const kitespan::Hyperparameters>(*jsonutils::JSON::parse_object(
      std::string(
          _in.small_star
              ? R"({"aggregation_": ["AVG", "COUNT", "COUNT DISTINCT",
                     "COUNT MINUS COUNT DISTINCT", "FIRST", "LAST", "MAX",
                     "MEDIAN", "MIN", "MODE", "STDDEV", "SUM", "TREND"],)"
              : R"({"aggregation_": ["AVG", "COUNT", "MAX", "MIN", "SUM"],)") +
      R"( "loss_function_": "SquareLoss", "min_df_": 30,
              "n_most_frequent_": 0, "num_features_": 200,
              "num_threads_": )" +
      std::to_string(_t) + R"(, "silent_": true, "vocab_size_": 500})"));
  kitespan::algorithm::KiteSpan learner(settings, _in.names, _in.placeholder);
  const auto fit =
      bench::seconds([&] { learner.fit(_in.fit_params(), false); });
  std::vector<size_t> index(learner.num_features());
  std::iota(index.begin(), index.end(), 0);
  double checksum = 0.0;
  const auto transform = bench::seconds([&] {
    for (const auto& f :
         learner.transform(_in.transform_params(index), nullptr, false)) {
      for (const auto v : f) checksum += v;
    }
  });
  std::cout << "kitespan, threads " << _t << ": fit " << fit << " s, transform "
            << transform << " s (" << learner.num_features()
            << " features, checksum " << checksum << "), peak " << peak_mib()
            << " MiB" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_models <a|b|c|a10|b10|s|t> "
                 "<quillan|dravik|vesko|kitespan> [threads...]\n";
    return 2;
  }
  const std::string model = argv[1];
  const std::string learner = argv[2];
  std::vector<int> threads;
  for (int i = 3; i < argc; ++i) threads.push_back(std::stoi(argv[i]));
  if (threads.empty()) threads = {1, 4, 16};
  if (model != "a" && model != "b" && model != "c" && model != "a10" &&
      model != "b10" && model != "s" && model != "t") {
    std::cerr << "unknown model '" << model
              << "': use a, b, c, a10, b10, s or t\n";
    return 2;
  }
  if (learner != "quillan" && learner != "dravik" && learner != "vesko" &&
      learner != "kitespan") {
    std::cerr << "unknown learner '" << learner
              << "': use quillan, dravik, vesko or kitespan\n";
    return 2;
  }
  const Inputs in =
      model == "c"
          ? skewed()
          : star_or_snowflake(model != "b" && model != "b10", model.size() > 1,
                              model == "s" || model == "t", model == "t");
  double frames = frame_mib(in.population);
  for (const auto& p : in.peripheral) frames += frame_mib(p);
  std::cout << "model " << model << ": loaded frames " << frames
            << " MiB, resident before the fit " << resident_mib() << " MiB"
            << std::endl;
  for (const auto t : threads) {
    if (learner == "quillan") {
      run_tree<quillan::ensemble::DecisionTreeEnsemble,
               quillan::descriptors::Hyperparameters>(learner, in, t);
    } else if (learner == "dravik") {
      run_tree<dravik::ensemble::DecisionTreeEnsemble, dravik::Hyperparameters>(
          learner, in, t);
    } else if (learner == "vesko") {
      run_tree<vesko::ensemble::DecisionTreeEnsemble, vesko::Hyperparameters>(
          learner, in, t);
    } else {
      run_kitespan(in, t);
    }
  }
  return 0;
}
