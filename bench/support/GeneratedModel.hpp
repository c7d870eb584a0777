// The generated data model that the learner benchmarks share: a population of
// join keys, time stamps and a target, and a peripheral table of join keys,
// time stamps, five numerical and two categorical columns (and, when asked
// for, a text column), drawn from one seeded generator so that every
// benchmark sees the same rows.

#ifndef BENCH_SUPPORT_GENERATEDMODEL_HPP_
#define BENCH_SUPPORT_GENERATEDMODEL_HPP_

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/learnerframes/ToImmutable.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "helpers/WordIndexContainer.hpp"
#include "jsonutils/JSON.hpp"
#include "strings/String.hpp"
#include "support/Timing.hpp"

namespace bench {

/// The command line shared by the learner benchmarks:
/// <program> <data folder> [population rows] [peripheral rows] [join keys]
/// [threads...].
struct ModelArgs {
  std::string folder;
  size_t npop = 20000;
  size_t nper = 3000000;
  int nkeys = 500;
  std::vector<int> threads = {1, 16};
  /// Whether the peripheral table gets the text column "t1".
  bool text = false;
};

/// The arguments, or nothing (after printing the usage) when the folder is
/// missing.
inline std::optional<ModelArgs> parse_model_args(int argc, char** argv,
                                                 const std::string& _program) {
  if (argc < 2) {
    std::cerr << "usage: " << _program
              << " <data folder> [population rows] [peripheral rows] "
                 "[join keys] [threads...]\n";
    return std::nullopt;
  }
  ModelArgs args;
  args.folder = argv[1];
  if (argc > 2) args.npop = std::stoul(argv[2]);
  if (argc > 3) args.nper = std::stoul(argv[3]);
  if (argc > 4) args.nkeys = std::stoi(argv[4]);
  if (argc > 5) {
    args.threads.clear();
    for (int i = 5; i < argc; ++i) {
      args.threads.push_back(std::stoi(argv[i]));
    }
  }
  return args;
}

template <class T>
std::shared_ptr<const std::vector<T>> shared(std::vector<T> _v) {
  return std::make_shared<const std::vector<T>>(std::move(_v));
}

inline helpers::JoinKeyIndexPtr index_of(
    const std::vector<std::int32_t>& _keys) {
  return engine::learnerframes::index_of(
      engine::containers::Column<std::int32_t>(
          std::make_shared<std::vector<std::int32_t>>(_keys)));
}

inline helpers::Column<double> doubles(const std::vector<double>& _v,
                                       const std::string& _name,
                                       const std::string& _unit = "") {
  return helpers::Column<double>(shared(_v), _name, {}, _unit);
}

/// The raw columns, the learners' data frames over them and what a fit
/// needs besides.
struct GeneratedModel {
  std::vector<std::int32_t> pop_keys;
  std::vector<double> pop_ts;
  std::vector<double> target;
  std::vector<std::int32_t> per_keys;
  std::vector<double> per_ts;
  std::vector<std::vector<double>> num;
  std::vector<std::vector<std::int32_t>> cat;
  /// The texts of "t1" (empty without a text column).
  std::vector<std::string> text;

  std::optional<helpers::DataFrame> population;
  std::optional<helpers::DataFrame> peripheral;
  std::shared_ptr<const helpers::Placeholder> placeholder;
  std::shared_ptr<const std::vector<std::string>> names;
  std::optional<helpers::VocabularyContainer> vocabulary;
  std::optional<helpers::WordIndexContainer> words;

  helpers::FitParams fit_params() const {
    return helpers::FitParams{.feature_container = std::nullopt,
                              .logger = nullptr,
                              .peripheral = {*peripheral},
                              .population = *population,
                              .row_indices = helpers::RowIndexContainer(*words),
                              .temp_dir = std::nullopt,
                              .word_indices = *words};
  }

  /// Writes population.csv and peripheral.csv into _folder, under the given
  /// header lines (without their newline); with _rownum the population rows
  /// start with their number.
  void write_csv(const std::string& _folder, const std::string& _pop_header,
                 const std::string& _per_header, const bool _rownum) const {
    {
      std::ofstream out(_folder + "/population.csv");
      out << _pop_header << "\n";
      out.precision(17);
      for (size_t i = 0; i < pop_keys.size(); ++i) {
        if (_rownum) {
          out << i << ",";
        }
        out << pop_keys[i] << "," << pop_ts[i] << "\n";
      }
    }
    std::ofstream out(_folder + "/peripheral.csv");
    out << _per_header << "\n";
    out.precision(17);
    for (size_t i = 0; i < per_keys.size(); ++i) {
      out << per_keys[i] << "," << per_ts[i];
      for (const auto& col : num) {
        out << "," << col[i];
      }
      for (const auto& col : cat) {
        out << "," << col[i];
      }
      if (!text.empty()) {
        out << "," << text[i];
      }
      out << "\n";
    }
  }
};

/// Draws the model: the population's target depends on its join key, the
/// first numerical column on the peripheral row's key.
inline GeneratedModel generate_model(const ModelArgs& _args) {
  const size_t npop = _args.npop;
  const size_t nper = _args.nper;
  const int nkeys = _args.nkeys;
  GeneratedModel m;
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> time(0.0, 1.0e6);
  std::uniform_real_distribution<double> value(0.0, 100.0);

  m.pop_keys.resize(npop);
  m.pop_ts.resize(npop);
  m.target.resize(npop);
  for (size_t i = 0; i < npop; ++i) {
    m.pop_keys[i] = static_cast<std::int32_t>(rng() % nkeys);
    m.pop_ts[i] = time(rng);
    m.target[i] = m.pop_keys[i] % 7 + value(rng) * 0.01;
  }

  m.per_keys.resize(nper);
  m.per_ts.resize(nper);
  m.num.assign(5, std::vector<double>(nper));
  m.cat.assign(2, std::vector<std::int32_t>(nper));
  for (size_t i = 0; i < nper; ++i) {
    m.per_keys[i] = static_cast<std::int32_t>(rng() % nkeys);
    m.per_ts[i] = time(rng);
    for (auto& col : m.num) {
      col[i] = value(rng) + (col.data() == m.num[0].data() ? m.per_keys[i] : 0);
    }
    for (auto& col : m.cat) {
      col[i] = static_cast<std::int32_t>(rng() % 20);
    }
  }
  if (_args.text) {
    // One to four words per row, none of them a part of another, so that a
    // substring test finds what a word test finds.
    static const std::vector<std::string> vocabulary = {
        "alpha",  "bravo",    "charlie", "delta",   "echo",    "foxtrot",
        "golf",   "hotel",    "india",   "juliett", "kilo",    "lima",
        "mike",   "november", "oscar",   "papa",    "quebec",  "romeo",
        "sierra", "tango",    "uniform", "victor",  "whiskey", "yankee"};
    m.text.resize(nper);
    for (size_t i = 0; i < nper; ++i) {
      const auto n = 1 + rng() % 4;
      for (size_t k = 0; k < n; ++k) {
        m.text[i] +=
            (k == 0 ? "" : " ") + vocabulary[rng() % vocabulary.size()];
      }
    }
  }

  m.population.emplace(helpers::DataFrameParams{
      .indices = {index_of(m.pop_keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(m.pop_keys), "jk")},
      .name = "population",
      .targets = {doubles(m.target, "y")},
      .time_stamps = {doubles(m.pop_ts, "ts", "time stamp")}});

  std::vector<helpers::Column<double>> numericals;
  for (size_t j = 0; j < m.num.size(); ++j) {
    numericals.push_back(doubles(m.num[j], "x" + std::to_string(j + 1)));
  }
  std::vector<helpers::Column<std::int32_t>> categoricals;
  for (size_t j = 0; j < m.cat.size(); ++j) {
    categoricals.push_back(helpers::Column<std::int32_t>(
        shared(m.cat[j]), "c" + std::to_string(j + 1)));
  }
  std::vector<helpers::Column<strings::String>> texts;
  if (_args.text) {
    std::vector<strings::String> t(m.text.begin(), m.text.end());
    texts.push_back(
        helpers::Column<strings::String>(shared(std::move(t)), "t1"));
  }
  m.peripheral.emplace(helpers::DataFrameParams{
      .categoricals = categoricals,
      .indices = {index_of(m.per_keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(m.per_keys), "jk")},
      .name = "peripheral",
      .numericals = numericals,
      .text = texts,
      .time_stamps = {doubles(m.per_ts, "ts", "time stamp")}});

  m.placeholder = std::make_shared<const helpers::Placeholder>(
      *jsonutils::JSON::parse_object(
          R"({"name_": "population", "join_keys_used_": ["jk"],
              "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
              "other_time_stamps_used_": ["ts"],
              "upper_time_stamps_used_": [""],
              "allow_lagged_targets_": [false],
              "joined_tables_": [{"name_": "peripheral"}]})"));
  m.names = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"peripheral"});
  m.vocabulary.emplace(1, 1000, *m.population,
                       std::vector<helpers::DataFrame>{*m.peripheral});
  m.words.emplace(*m.population, std::vector<helpers::DataFrame>{*m.peripheral},
                  *m.vocabulary);

  std::cout << "population rows: " << npop << ", peripheral rows: " << nper
            << ", join keys: " << nkeys << std::endl;
  return m;
}

}  // namespace bench

#endif  // BENCH_SUPPORT_GENERATEDMODEL_HPP_
