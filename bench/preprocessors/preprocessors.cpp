// Times the mapping (AVG, COUNT, VAR) and the category trimmer on a
// population of generated categorical columns, and the data-model check of a
// joined data model, and writes the same data as CSV files for the
// comparison (run.js).
//
// Usage: bench_preprocessors <data folder> [rows] [population rows]
//                            [peripheral rows] [join keys]

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/datamodelcheck/DataModelChecker.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "jsonutils/JSON.hpp"
#include "support/Timing.hpp"

namespace {

using bench::seconds;

using engine::containers::Column;
using engine::containers::DataFrame;
using engine::containers::Encoding;

// ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB. The value is a high-water mark and
// never falls when memory is freed.
double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// The checks read nothing of a learner but its type.
class Learner : public engine::featurelearners::AbstractFeatureLearner {
 public:
  std::map<schema::ColumnDescription, double> column_importances(
      const std::vector<double>&) const override {
    return {};
  }
  std::shared_ptr<AbstractFeatureLearner> clone() const override {
    return std::make_shared<Learner>();
  }
  Poco::JSON::Object::Ptr fingerprint() const override { return nullptr; }
  void fit(const engine::featurelearners::FitParams&) override {}
  bool is_classification() const override { return false; }
  void load(const std::string&) override {}
  helpers::Placeholder make_placeholder() const override {
    throw std::logic_error("unused");
  }
  size_t num_features() const override { return 0; }
  bool population_needs_targets() const override { return false; }
  void save(const std::string&) const override {}
  bool silent() const override { return true; }
  bool supports_multiple_targets() const override { return false; }
  Poco::JSON::Object to_json_obj(const bool) const override {
    return Poco::JSON::Object();
  }
  std::vector<std::string> to_sql(
      const schema::StringIterator&, const bool, const bool,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>&,
      const std::string&, const learners::Sharing) const override {
    return {};
  }
  std::vector<helpers::Feature<double, true>> transform(
      const engine::featurelearners::TransformParams&) const override {
    return {};
  }
  std::string type() const override { return "KiteSpan"; }
};

// Copies the values into a vector owned by the column, so the caller's vector stays intact for the
// CSV files written at the end of main.
Column<std::int32_t> codes(const std::vector<std::int32_t>& _v,
                           const std::string& _name) {
  return Column<std::int32_t>(std::make_shared<std::vector<std::int32_t>>(_v),
                              _name);
}

Column<double> doubles(const std::vector<double>& _v,
                       const std::string& _name) {
  return Column<double>(std::make_shared<std::vector<double>>(_v), _name);
}

// Describes one join, pop to per on jk with the time stamps ts. The names must match the columns
// that main adds to both frames. Each list holds one entry for each joined table, so a second
// table would need a second entry in all of them.
helpers::Placeholder placeholder() {
  return helpers::Placeholder(*jsonutils::JSON::parse_object(
      R"({"name_": "pop", "join_keys_used_": ["jk"],
          "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
          "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
          "allow_lagged_targets_": [false], "propositionalization_": [false],
          "joined_tables_": [{"name_": "per"}]})"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: bench_preprocessors <data folder> [rows] "
                 "[population rows] [peripheral rows] [join keys]\n";
    return 2;
  }
  // The folder has to exist beforehand: std::ofstream creates files, but no folders.
  const std::string folder = argv[1];
  const std::size_t rows = argc > 2 ? std::stoul(argv[2]) : 1000000;
  const std::size_t pop_rows = argc > 3 ? std::stoul(argv[3]) : 20000;
  const std::size_t per_rows = argc > 4 ? std::stoul(argv[4]) : 3000000;
  const std::size_t num_keys = argc > 5 ? std::stoul(argv[5]) : 500;

  // The fixed seed makes equal arguments give equal data. All columns draw from this one generator
  // in turn, so an added or moved draw changes every value after it.
  std::mt19937_64 rng(42);

  // ---- Categorical columns of 1,000 and 100,000 categories -----------------

  const auto categories = fct::Ref<Encoding>::make();
  // Stays empty here: the join keys below are bare codes without texts.
  const auto join_keys = fct::Ref<Encoding>::make();
  // Enters the texts c0 to c99999 in ascending order, before any column uses them. population.csv
  // writes code i as "c" followed by i, so this order must be kept for the codes and the texts to
  // agree.
  for (std::size_t i = 0; i < 100000; ++i) {
    (*categories)["c" + std::to_string(i)];
  }

  std::vector<std::int32_t> c1k(rows);
  std::vector<std::int32_t> c100k(rows);
  std::vector<double> y(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    // At the default 1,000,000 rows, a category of c1k has about 1,000 rows and one of c100k about
    // 10. Both columns use the same encoding, so code 5 is c5 in either.
    c1k[i] = static_cast<std::int32_t>(rng() % 1000);
    c100k[i] = static_cast<std::int32_t>(rng() % 100000);
    // Gives values from 0 to 999.999 in steps of 0.001, which is at most six significant digits.
    // The CSV output below relies on that.
    y[i] = static_cast<double>(rng() % 1000000) / 1000.0;
  }

  DataFrame population("population", categories.ptr(), join_keys.ptr(),
                       nullptr);
  population.add_int_column(codes(c1k, "c1k"), "categorical");
  population.add_int_column(codes(c100k, "c100k"), "categorical");
  population.add_float_column(doubles(y, "y"), "target");

  const auto population_placeholder = helpers::Placeholder(
      *jsonutils::JSON::parse_object(R"({"name_": "population"})"));

  const engine::preprocessors::FitParams fit{
      .categories = categories,
      .logger = nullptr,
      .logging_begin = 0,
      .logging_end = 100,
      .peripheral_dfs = {},
      .peripheral_names = {},
      .placeholder = population_placeholder,
      .population_df = population};
  // The transform gets the same population as the fit, so both times refer to the same rows.
  const auto transform = engine::preprocessors::TransformParams::from_fit(fit);

  // Each call parses a fresh preprocessor outside the timed parts. fit_transform has to come
  // first, because transform works with what p learned there. The resulting frames are dropped;
  // only the times are kept.
  const auto run = [&](const std::string& _label, const std::string& _json) {
    auto p = engine::preprocessors::PreprocessorParser::parse(
        *jsonutils::JSON::parse_object(_json), {});
    const auto fit_s = seconds([&] { p->fit_transform(fit); });
    const auto transform_s = seconds([&] { p->transform(transform); });
    std::cout << _label << ": fit and transform of the fit " << fit_s
              << " s, transform " << transform_s << " s\n";
  };

  std::cout << rows << " rows, columns of 1,000 and 100,000 categories\n";
  run("Mapping (AVG, COUNT, VAR)",
      R"({"type_": "Mapping", "aggregation_": ["AVG", "COUNT", "VAR"],
          "min_freq_": 0, "multithreading_": true})");
  // At the default row count the two columns strain different limits: c1k has 1,000 categories of
  // about 1,000 rows against a maximum of 999, while the categories of c100k average 10 rows, well
  // under the minimum of 30.
  run("CategoryTrimmer (min_freq_ 30, 999 kept)",
      R"({"type_": "CategoryTrimmer", "min_freq_": 30,
          "max_num_categories_": 999})");

  // ---- The joined data model of the KiteSpan benchmark -------------------

  std::vector<std::int32_t> pop_jk(pop_rows);
  std::vector<double> pop_ts(pop_rows);
  for (std::size_t i = 0; i < pop_rows; ++i) {
    // num_keys must be above 0, as it is the divisor. With the defaults, a key has about 40
    // population rows and 6,000 peripheral rows, so the join on jk alone spans some 120 million
    // pairs.
    pop_jk[i] = static_cast<std::int32_t>(rng() % num_keys);
    // Time stamps are whole numbers from 0 to 999999 in both tables, so they overlap over the full
    // range.
    pop_ts[i] = static_cast<double>(rng() % 1000000);
  }
  std::vector<std::int32_t> per_jk(per_rows);
  std::vector<double> per_ts(per_rows);
  std::vector<std::vector<double>> xs(5, std::vector<double>(per_rows));
  std::vector<std::int32_t> per_c1(per_rows);
  std::vector<std::int32_t> per_c2(per_rows);
  for (std::size_t i = 0; i < per_rows; ++i) {
    per_jk[i] = static_cast<std::int32_t>(rng() % num_keys);
    per_ts[i] = static_cast<double>(rng() % 1000000);
    for (auto& x : xs) {
      x[i] = static_cast<double>(rng() % 10000) / 100.0;
    }
    // The codes 0 to 9 and 0 to 49 fall within the texts entered into categories above, so no
    // further entries are needed.
    per_c1[i] = static_cast<std::int32_t>(rng() % 10);
    per_c2[i] = static_cast<std::int32_t>(rng() % 50);
  }

  // pop and per are given the same encodings, so an equal jk code means the same key in both
  // tables.
  DataFrame pop("pop", categories.ptr(), join_keys.ptr(), nullptr);
  pop.add_int_column(codes(pop_jk, "jk"), "join_key");
  pop.add_float_column(doubles(pop_ts, "ts"), "time_stamp");
  DataFrame per("per", categories.ptr(), join_keys.ptr(), nullptr);
  per.add_int_column(codes(per_jk, "jk"), "join_key");
  per.add_float_column(doubles(per_ts, "ts"), "time_stamp");
  for (std::size_t k = 0; k < xs.size(); ++k) {
    per.add_float_column(doubles(xs[k], "x" + std::to_string(k + 1)),
                         "numerical");
  }
  per.add_int_column(codes(per_c1, "c1"), "categorical");
  per.add_int_column(codes(per_c2, "c2"), "categorical");

  // Set from inside the lambda, because seconds hands back only the elapsed time. Printing the
  // count also shows whether two runs came to the same result. Building the placeholder and the
  // argument lists falls within the timed part.
  std::size_t num_warnings = 0;
  const auto check_s = seconds([&] {
    num_warnings =
        engine::datamodelcheck::DataModelChecker::check(
            std::make_shared<const helpers::Placeholder>(placeholder()),
            std::make_shared<const std::vector<std::string>>(
                std::vector<std::string>{"per"}),
            pop, {per}, {std::make_shared<Learner>()}, nullptr)
            .warnings()
            .size();
  });
  std::cout << "Data-model check (" << pop_rows << " population rows, "
            << per_rows << " peripheral rows, " << num_keys
            << " join keys): " << check_s << " s, " << num_warnings
            << " warnings\n";
  // Taken before the CSV files are written, but after both benchmarks, so it covers the larger of
  // the two.
  std::cout << "Peak memory: " << peak_mib() << " MiB\n";

  // ---- The same data as CSV ------------------------------------------------

  {
    std::ofstream f(folder + "/population.csv");
    f << "c1k,c100k,y\n";
    for (std::size_t i = 0; i < rows; ++i) {
      // A stream prints six significant digits by default, just enough for y: 123.456 comes out in
      // full. A wider range or finer steps would be rounded in the file and no longer match the
      // data timed above.
      f << 'c' << c1k[i] << ",c" << c100k[i] << ',' << y[i] << '\n';
    }
  }
  {
    std::ofstream f(folder + "/pop.csv");
    f << "jk,ts\n";
    for (std::size_t i = 0; i < pop_rows; ++i) {
      // Six digits also hold the largest time stamp, 999999. A value of 1000000 would be written
      // as 1e+06.
      f << pop_jk[i] << ',' << pop_ts[i] << '\n';
    }
  }
  {
    std::ofstream f(folder + "/per.csv");
    // Only the key and the time stamp are written; the x and c columns of per exist in memory
    // alone.
    f << "jk,ts\n";
    for (std::size_t i = 0; i < per_rows; ++i) {
      f << per_jk[i] << ',' << per_ts[i] << '\n';
    }
  }
  return 0;
}
