// Times KiteSpan on the skewed model (bench/support/SkewedModel.hpp): the
// fit with scoring (every candidate on every population row, 200 kept), the
// transform of the kept features for 10 rows and for all rows, on each thread
// count given. It prints a digest of the kept features' SQL-free description
// and of the transformed values, which must not change with the thread count.
//
// Usage: bench_kitespan_skewed <data folder> [threads...]
//        bench_kitespan_skewed <data folder> csv   (writes the data only)

#include <sys/resource.h>

#include <bit>
#include <cstdint>
#include <iostream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "helpers/TransformParams.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"
#include "support/SkewedModel.hpp"

namespace {

// The client's wider choice of aggregations.
std::shared_ptr<const kitespan::Hyperparameters> settings(const int _threads) {
  const auto obj = jsonutils::JSON::parse_object(
      R"({"aggregation_": ["AVG", "COUNT", "COUNT DISTINCT",
          "COUNT MINUS COUNT DISTINCT", "FIRST", "LAST", "MAX", "MEDIAN",
          "MIN", "MODE", "STDDEV", "SUM", "TREND"],
          "loss_function_": "SquareLoss", "min_df_": 30,
          "n_most_frequent_": 0, "num_features_": 200, "num_threads_": )" +
      std::to_string(_threads) + R"(, "silent_": true, "vocab_size_": 500})");
  return std::make_shared<const kitespan::Hyperparameters>(*obj);
}

/// The processor seconds of the whole process so far (all threads): on a
/// loaded machine a steadier measure of the work than the wall time.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto s = [](const timeval& _t) {
    return static_cast<double>(_t.tv_sec) +
           static_cast<double>(_t.tv_usec) * 1e-6;
  };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

std::uint64_t mix(std::uint64_t _h, const std::uint64_t _x) {
  return (_h ^ _x) * 0x100000001b3ULL;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr
        << "usage: bench_kitespan_skewed <data folder> [threads...|csv]\n";
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<int> threads;
  bool csv = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "csv") {
      csv = true;
    } else {
      threads.push_back(std::stoi(argv[i]));
    }
  }
  if (threads.empty() && !csv) {
    threads = {1, 4, 16};
  }

  const auto model = bench::generate_skewed_model(bench::SkewedArgs{});
  if (csv) {
    model.write_csv(folder);
    return 0;
  }
  const auto fit_params = model.fit_params();

  for (const auto t : threads) {
    kitespan::algorithm::KiteSpan learner(settings(t), model.names,
                                          model.placeholder);
    const auto cpu_before = cpu_seconds();
    const auto fit = bench::seconds([&] { learner.fit(fit_params, false); });
    const auto fit_cpu = cpu_seconds() - cpu_before;

    std::uint64_t digest = 0xcbf29ce484222325ULL;
    // The saved model without its settings, which name the thread count.
    Poco::JSON::Object::Ptr saved = learner.to_json_obj(false);
    saved->remove("hyperparameters_");
    digest = mix(digest,
                 std::hash<std::string>()(jsonutils::JSON::stringify(*saved)));

    std::vector<size_t> index(learner.num_features());
    std::iota(index.begin(), index.end(), 0);
    const helpers::TransformParams params{.feature_container = std::nullopt,
                                          .index = index,
                                          .logger = nullptr,
                                          .peripheral = {*model.peripheral},
                                          .population = *model.population,
                                          .temp_dir = std::nullopt,
                                          .word_indices = *model.words};
    const auto ten = std::make_shared<const std::vector<size_t>>(
        std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto small =
        bench::seconds([&] { learner.transform(params, ten, false); });

    std::optional<helpers::Features> features;
    const auto all = bench::seconds(
        [&] { features.emplace(learner.transform(params, nullptr, false)); });
    for (const auto& f : *features) {
      for (const auto v : f) {
        digest = mix(digest, std::bit_cast<std::uint64_t>(v));
      }
    }
    std::cout << "threads " << t << ": fit " << fit << " s (" << fit_cpu
              << " s of CPU), transform of 10 rows " << small
              << " s, of all rows " << all << " s (" << learner.num_features()
              << " features), digest " << std::hex << digest << std::dec
              << std::endl;
  }
  return 0;
}
