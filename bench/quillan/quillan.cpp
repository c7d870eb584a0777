// Times Quillan's fit and transform on a generated data model, writes the
// same data as CSV files and the fitted features' SQL for the comparison
// query (run.js), and reports the peak memory of the process.
//
// Usage: bench_quillan <data folder> [population rows] [peripheral rows]
//                      [join keys] [threads...]
// QUILLAN_AGGREGATION (a JSON list of aggregations) replaces the default
// ["AVG", "COUNT", "SUM"].

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "support/GeneratedModel.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/TransformParams.hpp"
#include "helpers/VocabularyTree.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/ensemble/DecisionTreeEnsemble.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

/// The aggregations: QUILLAN_AGGREGATION (a JSON list) or AVG, COUNT, SUM.
std::string aggregations() {
  const char* env = std::getenv("QUILLAN_AGGREGATION");
  return env && *env ? env : R"(["AVG", "COUNT", "SUM"])";
}

std::shared_ptr<const quillan::descriptors::Hyperparameters> settings(
    const int _threads) {
  const auto obj = jsonutils::JSON::parse_object(
      R"({"aggregation_": )" + aggregations() + R"(, "allow_sets_": true,
          "delta_t_": 0.0, "grid_factor_": 1.0,
          "loss_function_": "SquareLoss", "max_length_": 3,
          "min_num_samples_": 200, "num_features_": 10,
          "num_subfeatures_": 1, "num_threads_": )" +
      std::to_string(_threads) + R"(, "regularization_": 0.0,
          "round_robin_": false, "sampling_factor_": 0.0, "seed_": 5543,
          "share_aggregations_": -1.0, "share_conditions_": 1.0,
          "shrinkage_": 0.1, "silent_": true})");
  return std::make_shared<const quillan::descriptors::Hyperparameters>(*obj);
}

}  // namespace

int main(int argc, char** argv) {
  auto args = bench::parse_model_args(argc, argv, "bench_quillan");
  if (!args) {
    return 2;
  }
  args->text = true;
  const std::string& folder = args->folder;
  const std::vector<int>& threads = args->threads;
  const auto model = bench::generate_model(*args);
  const helpers::DataFrame& population = *model.population;
  const helpers::DataFrame& peripheral = *model.peripheral;
  const auto& placeholder = model.placeholder;
  const auto& names = model.names;
  const helpers::WordIndexContainer& words = *model.words;
  const helpers::FitParams fit_params = model.fit_params();

  std::vector<std::string> sql;
  for (const auto t : threads) {
    quillan::ensemble::DecisionTreeEnsemble learner(settings(t), names,
                                                    placeholder);
    const auto fit = bench::seconds([&] { learner.fit(fit_params); });
    std::vector<size_t> index(learner.num_features());
    for (size_t i = 0; i < index.size(); ++i) {
      index[i] = i;
    }
    const helpers::TransformParams transform_params{
        .feature_container = std::nullopt,
        .index = index,
        .logger = nullptr,
        .peripheral = {peripheral},
        .population = population,
        .temp_dir = std::nullopt,
        .word_indices = words};
    double checksum = 0.0;
    const auto transform = bench::seconds([&] {
      const auto features = learner.transform(transform_params);
      for (const auto& f : features) {
        for (const auto v : f) {
          checksum += v;
        }
      }
    });
    // With KELTO_BENCH_JSON set, the fitted learner is written to
    // <value><threads>.json, so that two builds can be compared.
    if (const char* prefix = std::getenv("KELTO_BENCH_JSON")) {
      std::ofstream(std::string(prefix) + std::to_string(t) + ".json")
          << jsonutils::JSON::stringify(*learner.to_json_obj(false));
    }
    std::cout << "threads " << t << ": fit " << fit << " s, transform "
              << transform << " s (" << learner.num_features()
              << " features, checksum " << checksum << ")" << std::endl;
    // The CSV files hold the category codes as the categories' texts.
    const helpers::VocabularyTree vocabulary(
        model.vocabulary->population(), model.vocabulary->peripheral(),
        learner.placeholder(), learner.peripheral(), {peripheral.to_schema()});
    sql = learner.to_sql(
        std::make_shared<const transpilation::SQLite3Generator>(), "1_",
        [](const std::int32_t _c) { return std::to_string(_c); }, vocabulary);
  }

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "peak memory: " << usage.ru_maxrss / 1024 << " MiB" << std::endl;

  if (folder == "-") {
    return 0;
  }
  model.write_csv(folder, "rownum,jk,ts", "jk,ts,x1,x2,x3,x4,x5,c1,c2,t1",
                  true);
  {
    std::ofstream out(folder + "/features.sql");
    for (const auto& s : sql) {
      out << s;
    }
  }
  return 0;
}
