// Times one predictor on the columns that generate.py wrote: fit, predict,
// and the process's peak resident memory. Prints one JSON line.
//
// Usage: bench_predictors_fit <data folder> <linear|logistic|xgboost|
//                             sparse_linear|sparse_linear_spread> [n_jobs]

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "predictors/JSONFile.hpp"
#include "predictors/PredictorImpl.hpp"
#include "predictors/PredictorParser.hpp"

namespace {

using predictors::FloatFeature;
using predictors::IntFeature;

// Reads exactly _n values in the machine's own byte layout, so T must match the type the file was
// written with. A file that is missing or too short throws; bytes beyond the _n values are
// ignored.
template <class T>
std::vector<T> read(const std::string& _fname, size_t _n) {
  std::vector<T> values(_n);
  std::ifstream in(_fname, std::ios::binary);
  in.read(reinterpret_cast<char*>(values.data()),
          static_cast<std::streamsize>(_n * sizeof(T)));
  if (!in || static_cast<size_t>(in.gcount()) != _n * sizeof(T)) {
    throw std::runtime_error("Could not read " + std::to_string(_n) +
                             " values from '" + _fname + "'.");
  }
  return values;
}

// The steady clock never jumps when the system time is set, so the difference is a true duration
// in seconds.
double seconds_since(std::chrono::steady_clock::time_point _start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       _start)
      .count();
}

// Builds the JSON that PredictorParser turns into a predictor. Names other than "xgboost" and
// "logistic", both sparse ones among them, get a LinearRegression. _n_jobs reaches only the
// XGBoost settings.
std::string command(const std::string& _model, int _n_jobs) {
  if (_model == "xgboost") {
    return R"({"type_": "XGBoostPredictor", "reg_alpha_": 0.0,
      "booster_": "gbtree", "colsample_bylevel_": 1.0,
      "colsample_bytree_": 1.0, "early_stopping_rounds_": 10,
      "learning_rate_": 0.3, "gamma_": 0.0, "reg_lambda_": 1.0,
      "max_delta_step_": 0.0, "max_depth_": 6, "min_child_weights_": 1.0,
      "n_estimators_": 20, "normalize_type_": "tree", "num_parallel_tree_": 1,
      "n_jobs_": )" +
           std::to_string(_n_jobs) + R"(, "objective_": "reg:squarederror",
      "one_drop_": false, "rate_drop_": 0.0, "sample_type_": "uniform",
      "silent_": true, "skip_drop_": 0.0, "subsample_": 1.0})";
  }
  const std::string type =
      _model == "logistic" ? "LogisticRegression" : "LinearRegression";
  return R"({"type_": ")" + type +
         R"(", "learning_rate_": 0.9, "reg_lambda_": 1e-6})";
}

int run(const std::string& _folder, const std::string& _model,
        const int _n_jobs) {
  const auto meta = predictors::JSONFile::load(_folder + "/meta.json");
  // rfind with position 0 can match only at the start, so this is a prefix test that covers
  // sparse_linear and sparse_linear_spread.
  const bool sparse = _model.rfind("sparse_linear", 0) == 0;
  const auto rows = meta->getValue<size_t>("rows");
  // A sparse run uses only the first n rows, while the files are still laid out for rows.
  // sparse_rows must not exceed rows, since the column copies below take n values from each
  // column.
  const auto n = sparse ? meta->getValue<size_t>("sparse_rows") : rows;
  const auto p = meta->getValue<size_t>("cols");

  std::vector<FloatFeature> numerical;
  {
    // X.bin holds one column after the other. With rows = 1000 and n = 100, column 2 is copied
    // from values 2000 to 2099. The block frees the whole matrix before anything is timed.
    const auto x = read<double>(_folder + "/X.bin", rows * p);
    for (size_t j = 0; j < p; ++j) {
      const auto first = x.begin() + static_cast<std::ptrdiff_t>(j * rows);
      numerical.emplace_back(std::make_shared<std::vector<double>>(
          first, first + static_cast<std::ptrdiff_t>(n)));
    }
  }
  auto y = read<double>(
      _folder + (_model == "logistic" ? "/y_class.bin" : "/y.bin"), rows);
  y.resize(n);
  const FloatFeature target(std::make_shared<std::vector<double>>(y));

  // Without a sparse model both lists stay empty, and the encoding steps below run on no columns.
  std::vector<IntFeature> raw;
  std::vector<std::string> categorical_names;
  if (sparse) {
    auto codes = read<int32_t>(
        _folder + (_model == "sparse_linear_spread" ? "/codes_spread.bin"
                                                    : "/codes.bin"),
        rows);
    codes.resize(n);
    raw.emplace_back(std::make_shared<std::vector<int>>(codes));
    categorical_names.push_back("c");
  }

  // The clock starts once all files are in memory, so fit_s covers the encodings, the parsing of
  // the command and the fit, but no disk access.
  const auto start = std::chrono::steady_clock::now();
  auto impl = std::make_shared<predictors::PredictorImpl>(
      std::vector<size_t>{}, categorical_names,
      std::vector<std::string>(p, "x"));
  impl->fit_encodings(raw);
  // The encoded columns serve both fit and predict, so their cost counts towards fit_s alone.
  const auto encoded = impl->transform_encodings(raw);
  const auto cmd = jsonutils::JSON::parse_object(command(_model, _n_jobs));
  const auto predictor = predictors::PredictorParser::parse(*cmd, impl, {});
  predictor->fit(nullptr, encoded, numerical, target, std::nullopt,
                 std::nullopt, std::nullopt);
  const double fit = seconds_since(start);

  const auto start_predict = std::chrono::steady_clock::now();
  const auto predictions = predictor->predict(encoded, numerical);
  const double predict = seconds_since(start_predict);

  // The printed mean uses every prediction and gives a quick check that two runs agree.
  double sum = 0.0;
  for (const double v : predictions) {
    sum += v;
  }
  rusage usage{};
  // Linux reports ru_maxrss in KiB, hence the division by 1024. It is the peak of the whole
  // process, so the matrix loaded above counts too.
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "{\"engine\": \"kelto\", \"model\": \"" << _model
            << "\", \"rows\": " << n << ", \"fit_s\": " << fit
            << ", \"predict_s\": " << predict
            << ", \"peak_rss_mb\": " << usage.ru_maxrss / 1024.0
            << ", \"mean_prediction\": " << sum / static_cast<double>(n) << "}"
            << std::endl;
  return 0;
}

}  // namespace

// Returns 2 when arguments are lacking and 1 when anything throws, including std::stoi on a thread
// count that is no number. Without the third argument, n_jobs is 4.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_predictors_fit <data folder> <model> [n_jobs]"
              << std::endl;
    return 2;
  }
  try {
    return run(argv[1], argv[2], argc > 3 ? std::stoi(argv[3]) : 4);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
