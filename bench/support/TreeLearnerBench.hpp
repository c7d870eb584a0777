// The run that the tree learners' benchmarks share: fit and transform on the
// generated data model on each thread count, the peak resident memory, and
// the data as staging tables with the last fit's SQL for the comparison run
// (run.js).

#ifndef BENCH_SUPPORT_TREELEARNERBENCH_HPP_
#define BENCH_SUPPORT_TREELEARNERBENCH_HPP_

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/TransformParams.hpp"
#include "jsonutils/JSON.hpp"
#include "support/GeneratedModel.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace bench {

inline double peak_gib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);
}

/// Runs the benchmark of the learner Ensemble, made with _settings(threads).
template <class Ensemble, class Settings>
int run_tree_learner(int argc, char** argv, const std::string& _program,
                     const Settings& _settings) {
  const auto args = parse_model_args(argc, argv, _program);
  if (!args) {
    return 2;
  }
  const std::string& folder = args->folder;
  const std::vector<int>& threads = args->threads;
  const auto model = generate_model(*args);
  const helpers::DataFrame& population = *model.population;
  const helpers::DataFrame& peripheral = *model.peripheral;
  const auto& placeholder = model.placeholder;
  const auto& names = model.names;
  const helpers::WordIndexContainer& words = *model.words;
  const helpers::FitParams fit_params = model.fit_params();

  std::optional<Ensemble> last;
  for (const auto t : threads) {
    Ensemble model(_settings(t), names, placeholder);
    const auto fit = seconds([&] { model.fit(fit_params); });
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
    double checksum = 0.0;
    const auto transform = seconds([&] {
      const auto features = model.transform(transform_params);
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
          << jsonutils::JSON::stringify(*model.to_json_obj(false));
    }
    std::cout << "threads " << t << ": fit " << fit << " s, transform "
              << transform << " s (" << model.num_features()
              << " features, checksum " << checksum << "), peak memory so far "
              << peak_gib() << " GiB" << std::endl;
    last.emplace(model);
  }

  // The data as staging tables and the features' SQL for the comparison.
  const transpilation::SQLite3Generator gen;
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
    std::ofstream out(folder + "/tables.txt");
    out << transpilation::SQLGenerator::make_staging_table_name("population")
        << "\n"
        << transpilation::SQLGenerator::make_staging_table_name("peripheral")
        << "\n";
  }
  if (last) {
    // Category codes are written as their numbers.
    const schema::StringIterator categories(
        [](size_t i) { return strings::String(std::to_string(i)); }, 20);
    const helpers::VocabularyTree vocabulary({}, {{}}, last->placeholder(),
                                             last->peripheral(),
                                             *last->peripheral_schema());
    const auto sql =
        last->to_sql(categories, vocabulary,
                     std::make_shared<const transpilation::SQLite3Generator>(),
                     "1_", 0, true);
    std::ofstream out(folder + "/features.sql");
    for (const auto& s : sql) {
      out << s;
    }
  }
  return 0;
}

}  // namespace bench

#endif  // BENCH_SUPPORT_TREELEARNERBENCH_HPP_
