// Times Quillan's fit and transform on a generated data model, writes the
// same data as CSV files and the fitted features' SQL for the comparison
// query (run.js), and reports the peak memory of the process.
//
// Usage: bench_quillan <data folder> [population rows] [peripheral rows]
//                      [join keys] [threads...]

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/TransformParams.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/DecisionTreeEnsemble.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

template <class F>
double seconds(F _f) {
  const auto begin = std::chrono::steady_clock::now();
  _f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
      .count();
}

template <class T>
std::shared_ptr<const std::vector<T>> shared(std::vector<T> _v) {
  return std::make_shared<const std::vector<T>>(std::move(_v));
}

helpers::JoinKeyIndexPtr index_of(const std::vector<std::int32_t>& _keys) {
  engine::containers::Column<std::int32_t> col(
      std::make_shared<std::vector<std::int32_t>>(_keys));
  auto index = std::make_shared<helpers::JoinKeyIndex>();
  index->calculate(col);
  return index;
}

helpers::Column<double> doubles(const std::vector<double>& _v,
                                const std::string& _name,
                                const std::string& _unit = "") {
  return helpers::Column<double>(shared(_v), _name, {}, _unit);
}

std::shared_ptr<const quillan::descriptors::Hyperparameters> settings(
    const int _threads) {
  const auto obj = jsonutils::JSON::parse_object(
      R"({"aggregation_": ["AVG", "COUNT", "SUM"], "allow_sets_": true,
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
  if (argc < 2) {
    std::cerr << "usage: bench_quillan <data folder> [population rows] "
                 "[peripheral rows] [join keys] [threads...]\n";
    return 2;
  }
  const std::string folder = argv[1];
  const size_t npop = argc > 2 ? std::stoul(argv[2]) : 20000;
  const size_t nper = argc > 3 ? std::stoul(argv[3]) : 3000000;
  const int nkeys = argc > 4 ? std::stoi(argv[4]) : 500;
  std::vector<int> threads;
  for (int i = 5; i < argc; ++i) {
    threads.push_back(std::stoi(argv[i]));
  }
  if (threads.empty()) {
    threads = {1, 16};
  }

  std::mt19937 rng(42);
  std::uniform_real_distribution<double> time(0.0, 1.0e6);
  std::uniform_real_distribution<double> value(0.0, 100.0);

  // The population: a join key, a time stamp and a target that depends on
  // the peripheral rows of its key.
  std::vector<std::int32_t> pop_keys(npop);
  std::vector<double> pop_ts(npop);
  std::vector<double> target(npop);
  for (size_t i = 0; i < npop; ++i) {
    pop_keys[i] = static_cast<std::int32_t>(rng() % nkeys);
    pop_ts[i] = time(rng);
    target[i] = pop_keys[i] % 7 + value(rng) * 0.01;
  }

  std::vector<std::int32_t> per_keys(nper);
  std::vector<double> per_ts(nper);
  std::vector<std::vector<double>> num(5, std::vector<double>(nper));
  std::vector<std::vector<std::int32_t>> cat(2,
                                             std::vector<std::int32_t>(nper));
  for (size_t i = 0; i < nper; ++i) {
    per_keys[i] = static_cast<std::int32_t>(rng() % nkeys);
    per_ts[i] = time(rng);
    for (auto& col : num) {
      col[i] = value(rng) + (col.data() == num[0].data() ? per_keys[i] : 0);
    }
    for (auto& col : cat) {
      col[i] = static_cast<std::int32_t>(rng() % 20);
    }
  }

  const helpers::DataFrame population(helpers::DataFrameParams{
      .indices = {index_of(pop_keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(pop_keys), "jk")},
      .name = "population",
      .targets = {doubles(target, "y")},
      .time_stamps = {doubles(pop_ts, "ts", "time stamp")}});

  std::vector<helpers::Column<double>> numericals;
  for (size_t j = 0; j < num.size(); ++j) {
    numericals.push_back(doubles(num[j], "x" + std::to_string(j + 1)));
  }
  std::vector<helpers::Column<std::int32_t>> categoricals;
  for (size_t j = 0; j < cat.size(); ++j) {
    categoricals.push_back(helpers::Column<std::int32_t>(
        shared(cat[j]), "c" + std::to_string(j + 1)));
  }
  const helpers::DataFrame peripheral(helpers::DataFrameParams{
      .categoricals = categoricals,
      .indices = {index_of(per_keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(per_keys), "jk")},
      .name = "peripheral",
      .numericals = numericals,
      .time_stamps = {doubles(per_ts, "ts", "time stamp")}});

  const auto placeholder = std::make_shared<const helpers::Placeholder>(
      *jsonutils::JSON::parse_object(
          R"({"name_": "population", "join_keys_used_": ["jk"],
              "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
              "other_time_stamps_used_": ["ts"],
              "upper_time_stamps_used_": [""],
              "allow_lagged_targets_": [false],
              "joined_tables_": [{"name_": "peripheral"}]})"));
  const auto names = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"peripheral"});

  const helpers::WordIndexContainer words({}, {{}});
  const helpers::FitParams fit_params{
      .feature_container = std::nullopt,
      .logger = nullptr,
      .peripheral = {peripheral},
      .population = population,
      .row_indices = helpers::RowIndexContainer({}, {{}}),
      .temp_dir = std::nullopt,
      .word_indices = words};

  std::cout << "population rows: " << npop << ", peripheral rows: " << nper
            << ", join keys: " << nkeys << std::endl;

  std::vector<std::string> sql;
  for (const auto t : threads) {
    quillan::ensemble::DecisionTreeEnsemble learner(settings(t), names,
                                                    placeholder);
    const auto fit = seconds([&] { learner.fit(fit_params); });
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
    const auto transform = seconds([&] {
      const auto features = learner.transform(transform_params);
      for (const auto& f : features) {
        for (const auto v : f) {
          checksum += v;
        }
      }
    });
    std::cout << "threads " << t << ": fit " << fit << " s, transform "
              << transform << " s (" << learner.num_features()
              << " features, checksum " << checksum << ")" << std::endl;
    // The CSV files hold the category codes as the categories' texts.
    sql = learner.to_sql(
        std::make_shared<const transpilation::SQLite3Generator>(), "1_",
        [](const std::int32_t _c) { return std::to_string(_c); });
  }

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "peak memory: " << usage.ru_maxrss / 1024 << " MiB" << std::endl;

  if (folder == "-") {
    return 0;
  }
  {
    std::ofstream out(folder + "/population.csv");
    out << "rownum,jk,ts\n";
    out.precision(17);
    for (size_t i = 0; i < npop; ++i) {
      out << i << "," << pop_keys[i] << "," << pop_ts[i] << "\n";
    }
  }
  {
    std::ofstream out(folder + "/peripheral.csv");
    out << "jk,ts,x1,x2,x3,x4,x5,c1,c2\n";
    out.precision(17);
    for (size_t i = 0; i < nper; ++i) {
      out << per_keys[i] << "," << per_ts[i];
      for (const auto& col : num) {
        out << "," << col[i];
      }
      for (const auto& col : cat) {
        out << "," << col[i];
      }
      out << "\n";
    }
  }
  {
    std::ofstream out(folder + "/features.sql");
    for (const auto& s : sql) {
      out << s;
    }
  }
  return 0;
}
