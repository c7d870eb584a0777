// Times KiteSpan's fit and transform on a generated data model and writes
// the same data as CSV files for the comparison query (run.js).
//
// Usage: bench_kitespan <data folder> [population rows] [peripheral rows]
//                       [join keys] [threads...]

#include <chrono>
#include <cstdint>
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
#include "jsonutils/JSON.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"

namespace {

std::shared_ptr<const kitespan::Hyperparameters> settings(
    const int _num_features, const int _threads) {
  const auto obj = jsonutils::JSON::parse_object(
      R"({"aggregation_": ["AVG", "COUNT", "MAX", "MIN", "SUM"],
          "loss_function_": "SquareLoss", "min_df_": 30,
          "n_most_frequent_": 0, "num_features_": )" +
      std::to_string(_num_features) + R"(, "num_threads_": )" +
      std::to_string(_threads) + R"(, "silent_": true, "vocab_size_": 500})");
  return std::make_shared<const kitespan::Hyperparameters>(*obj);
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = bench::parse_model_args(argc, argv, "bench_kitespan");
  if (!args) {
    return 2;
  }
  const std::string& folder = args->folder;
  const std::vector<int>& threads = args->threads;
  const auto model = bench::generate_model(*args);
  const helpers::DataFrame& population = *model.population;
  const helpers::DataFrame& peripheral = *model.peripheral;
  const auto& placeholder = model.placeholder;
  const auto& names = model.names;
  const helpers::WordIndexContainer& words = *model.words;
  const helpers::FitParams fit_params = model.fit_params();

  for (const auto t : threads) {
    // Fit with scoring: all candidates on all rows, ten kept.
    kitespan::algorithm::KiteSpan fitted(settings(10, t), names, placeholder);
    const auto fit = bench::seconds([&] { fitted.fit(fit_params, false); });

    // Transform of every candidate (the same aggregations as the query).
    kitespan::algorithm::KiteSpan all(settings(1000, t), names, placeholder);
    all.fit(fit_params, false);
    std::vector<size_t> index(all.num_features());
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
      const auto features = all.transform(transform_params, nullptr, false);
      for (const auto& f : features) {
        for (const auto v : f) {
          checksum += v;
        }
      }
    });
    std::cout << "threads " << t << ": fit " << fit << " s ("
              << fitted.num_features() << " of " << all.num_features()
              << " candidates kept), transform " << transform << " s ("
              << all.num_features() << " features, checksum " << checksum << ")"
              << std::endl;
  }

  // The same data for the comparison query.
  model.write_csv(folder, "rownum,jk,ts", "jk,ts,x1,x2,x3,x4,x5,c1,c2", true);
  return 0;
}
