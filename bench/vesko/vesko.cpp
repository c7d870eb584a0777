// Times Vesko's fit and transform on the generated data model of the
// KiteSpan benchmark, reports the peak resident memory, and writes the data
// and the features' SQL for the comparison run (run.js).
//
// Usage: bench_vesko <data folder> [population rows] [peripheral rows]
//                     [join keys] [threads...]

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vesko/ensemble/DecisionTreeEnsemble.hpp"
#include "helpers/DataFrame.hpp"
#include "support/GeneratedModel.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/TransformParams.hpp"
#include "jsonutils/JSON.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

// On Linux ru_maxrss counts kibibytes, so dividing by 1024 * 1024 gives GiB: 2,097,152 becomes
// 2.0. It is a high-water mark of the whole process and never falls, so the figure for a later
// thread count also covers the runs before it.
double peak_gib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);
}

// The thread count is spliced in as the last member of the JSON text, so that only the closing
// brace has to follow it. Everything else, the seed included, is fixed, so the runs differ in
// nothing but their threads.
std::shared_ptr<const vesko::Hyperparameters> settings(const int _threads) {
  const auto obj = jsonutils::JSON::parse_object(
      R"({"loss_function_": "SquareLoss", "num_features_": 10,
          "max_depth_": 2, "min_num_samples_": 200, "gamma_": 0,
          "reg_lambda_": 0, "sampling_factor_": 1, "delta_t_": 0,
          "num_subfeatures_": 10, "seed_": 5843, "shrinkage_": 0.3,
          "silent_": true, "allow_avg_": true,
          "num_threads_": )" +
      std::to_string(_threads) + "}");
  return std::make_shared<const vesko::Hyperparameters>(*obj);
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = bench::parse_model_args(argc, argv, "bench_vesko");
  if (!args) {
    return 2;
  }
  const std::string& folder = args->folder;
  const std::vector<int>& threads = args->threads;
  const auto model = bench::generate_model(*args);
  // These references point into the generated model, which has to outlive the loop below.
  const helpers::DataFrame& population = *model.population;
  const helpers::DataFrame& peripheral = *model.peripheral;
  const auto& placeholder = model.placeholder;
  const auto& names = model.names;
  const helpers::WordIndexContainer& words = *model.words;
  const helpers::FitParams fit_params = model.fit_params();

  // Holds a copy of the ensemble trained last. It stays empty when the list of thread counts is
  // empty, and then no SQL is written.
  std::optional<vesko::ensemble::DecisionTreeEnsemble> last;
  for (const auto t : threads) {
    // Within the loop this name hides the generated data model, which is reached through the
    // references taken above. After the loop, model means the data again.
    vesko::ensemble::DecisionTreeEnsemble model(settings(t), names,
                                                placeholder);
    const auto fit = bench::seconds([&] { model.fit(fit_params); });
    // The identity selection: with 10 features the index is 0 to 9, so transform is asked for
    // every feature in order. It can only be sized once fit has run.
    std::vector<size_t> index(model.num_features());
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
    // Summing every value uses the result, so the work can't be dropped, and gives a number to
    // compare between thread counts. The summation is part of the transform time.
    double checksum = 0.0;
    const auto transform = bench::seconds([&] {
      const auto features = model.transform(transform_params);
      for (const auto& f : features) {
        for (const auto v : f) {
          checksum += v;
        }
      }
    });
    std::cout << "threads " << t << ": fit " << fit << " s, transform "
              << transform << " s (" << model.num_features()
              << " features, checksum " << checksum << "), peak memory so far "
              << peak_gib() << " GiB" << std::endl;
    // The copy is made after both timings and after the peak was printed, and it replaces the copy
    // from the previous round.
    last.emplace(model);
  }

  // The data as staging tables and the features' SQL for the comparison.
  const transpilation::SQLite3Generator gen;
  // Joins the column names with commas, none before the first. The names go through the generator
  // so that the CSV headers carry its staging column names.
  const auto header = [&](const std::vector<std::string>& _names) {
    std::string h;
    for (size_t j = 0; j < _names.size(); ++j) {
      h += (j ? "," : "") + gen.make_staging_table_colname(_names[j]);
    }
    return h;
  };
  model.write_csv(
      folder, header({"jk", "ts"}),
      header({"jk", "ts", "x1", "x2", "x3", "x4", "x5", "c1", "c2"}), false);
  {
    // The order is fixed: the population's table name on the first line, the peripheral's on the
    // second. The braces close the file here.
    std::ofstream out(folder + "/tables.txt");
    out << transpilation::SQLGenerator::make_staging_table_name("population")
        << "\n"
        << transpilation::SQLGenerator::make_staging_table_name("peripheral")
        << "\n";
  }
  if (last) {
    // Category codes are written as their numbers.
    const helpers::StringIterator categories(
        [](size_t i) { return strings::String(std::to_string(i)); }, 20);
    const helpers::VocabularyTree vocabulary({}, {{}}, last->placeholder(),
                                             last->peripheral(),
                                             *last->peripheral_schema());
    const auto sql =
        last->to_sql(categories, vocabulary,
                     std::make_shared<const transpilation::SQLite3Generator>(),
                     "1_", 0, true);
    std::ofstream out(folder + "/features.sql");
    // Statements are written in the order to_sql returns them, with nothing added between them.
    for (const auto& s : sql) {
      out << s;
    }
  }
  return 0;
}
