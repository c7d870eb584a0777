// Times the fit and transform of the tree learners on the snowflake variant
// of the generated data model: under the peripheral table lies a table of
// its own (1,000,000 rows by default) joined on an order key, so that every
// learner first fits its AVG and SUM sub-ensembles (num_subfeatures_ 5).
// Reports the peak resident memory. With KELTO_BENCH_DATA set to a folder,
// the Quillan run writes the three tables there as CSV files and the last
// fit's SQL (features.sql, SQLite dialect) for the comparison (run.js).
//
// Usage: bench_snowflake <dravik|vesko|quillan> [population rows]
//                        [peripheral rows] [join keys] [sub rows]
//                        [threads...]

#include <functional>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dravik/ensemble/DecisionTreeEnsemble.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/ensemble/DecisionTreeEnsemble.hpp"
#include "support/TimingLogger.hpp"
#include "support/TreeLearnerBench.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "vesko/ensemble/DecisionTreeEnsemble.hpp"

namespace {

// Gives the settings for one learner and thread count. All but num_threads_ is fixed, the seed
// included, so runs that differ only in threads fit the same task. Names other than "quillan" get
// the second form.
std::string settings_json(const std::string& _learner, const int _threads) {
  const auto threads = std::to_string(_threads);
  if (_learner == "quillan") {
    return R"({"aggregation_": ["AVG", "COUNT", "SUM"], "allow_sets_": true,
        "delta_t_": 0.0, "grid_factor_": 1.0, "loss_function_": "SquareLoss",
        "max_length_": 3, "min_num_samples_": 200, "num_features_": 10,
        "num_subfeatures_": 5, "num_threads_": )" +
           threads + R"(, "regularization_": 0.0,
        "round_robin_": false, "sampling_factor_": 0.0, "seed_": 5543,
        "share_aggregations_": -1.0, "share_conditions_": 1.0,
        "shrinkage_": 0.1, "silent_": true})";
  }
  // dravik and vesko share one set of settings and differ only in depth: 2 for vesko, 3 for
  // dravik.
  return R"({"loss_function_": "SquareLoss", "num_features_": 10,
      "max_depth_": )" +
         std::string(_learner == "vesko" ? "2" : "3") +
         R"(, "min_num_samples_": 200, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 1, "delta_t_": 0, "num_subfeatures_": 5,
      "seed_": 5843, "shrinkage_": 0.3, "silent_": true,
      "allow_null_weights_": false, "allow_avg_": true, "num_threads_": )" +
         threads + "}";
}

// Fits and transforms a fresh learner for each thread count on the same data, prints one line for
// each, and returns the last learner. The result is empty if _threads is empty. Learner and
// Hyperparameters must belong together, and settings_json must know the name.
template <class Learner, class Hyperparameters>
std::optional<Learner> run(
    const std::string& _learner, const helpers::FitParams& _fit,
    const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::shared_ptr<const std::vector<std::string>>& _names,
    const std::shared_ptr<const helpers::Placeholder>& _placeholder,
    const std::vector<int>& _threads) {
  // Keeps the previous learner alive while the next one is fitted, so its memory is part of the
  // later peaks.
  std::optional<Learner> last;
  for (const auto t : _threads) {
    Learner model(
        std::make_shared<const Hyperparameters>(
            *jsonutils::JSON::parse_object(settings_json(_learner, t))),
        _names, _placeholder);
    const auto fit = bench::seconds([&] { model.fit(_fit); });
    // Asks for every fitted feature in its own order: with 10 features, index is 0 to 9. It can be
    // filled only after the fit, when num_features is known.
    std::vector<size_t> index(model.num_features());
    for (size_t i = 0; i < index.size(); ++i) {
      index[i] = i;
    }
    // Adds up all feature values in a fixed order, so equal features give an equal sum whatever
    // the thread count. The summing is part of the transform time.
    double checksum = 0.0;
    const auto transform = bench::seconds([&] {
      const auto features = model.transform(
          helpers::TransformParams{.feature_container = std::nullopt,
                                   .index = index,
                                   .logger = nullptr,
                                   .peripheral = _peripheral,
                                   .population = _population,
                                   .temp_dir = std::nullopt,
                                   .word_indices = _fit.word_indices});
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
    // The peak belongs to the process and never falls. With several thread counts, a later line
    // may thus show the peak of an earlier run; to measure one count by itself, start the program
    // with that count alone.
    std::cout << _learner << ", threads " << t << ": fit " << fit
              << " s, transform " << transform << " s (" << model.num_features()
              << " features, checksum " << checksum << "), peak memory so far "
              << bench::peak_gib() << " GiB" << std::endl;
    // model is moved from here, so whatever reads it has to come before this line.
    last.emplace(std::move(model));
  }
  return last;
}

/// Writes one table as CSV under the staging names of its columns.
void write_table(
    const std::string& _path, const std::vector<std::string>& _names,
    const std::vector<std::function<void(std::ostream&, size_t)>>& _columns,
    const size_t _nrows) {
  const transpilation::SQLite3Generator gen;
  std::ofstream out(_path);
  // 17 significant digits let every double be read back unchanged; 0.1 is written as
  // 0.10000000000000001.
  out.precision(17);
  // The header comes from _names and the rows from _columns, so both must have the same length and
  // order.
  for (size_t j = 0; j < _names.size(); ++j) {
    out << (j ? "," : "") << gen.make_staging_table_colname(_names[j]);
  }
  out << "\n";
  for (size_t i = 0; i < _nrows; ++i) {
    for (size_t j = 0; j < _columns.size(); ++j) {
      if (j) {
        out << ",";
      }
      _columns[j](out, i);
    }
    out << "\n";
  }
}

/// A CSV column over _v.
template <class T>
std::function<void(std::ostream&, size_t)> column(const std::vector<T>& _v) {
  // Captures the vector by reference, without a copy. It must outlive the returned function, so
  // pass a named vector and no temporary, and ask for no row beyond its size.
  return [&_v](std::ostream& _out, const size_t _i) { _out << _v[_i]; };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_snowflake <dravik|vesko|quillan> [population "
                 "rows] [peripheral rows] [join keys] [sub rows] "
                 "[threads...]\n";
    return 2;
  }
  const std::string learner = argv[1];
  bench::ModelArgs args;
  args.folder = ".";
  if (argc > 2) args.npop = std::stoul(argv[2]);
  if (argc > 3) args.nper = std::stoul(argv[3]);
  if (argc > 4) args.nkeys = std::stoi(argv[4]);
  size_t nsub = 1000000;
  if (argc > 5) nsub = std::stoul(argv[5]);
  if (argc > 6) {
    // Thread counts on the command line replace the defaults instead of adding to them.
    args.threads.clear();
    for (int i = 6; i < argc; ++i) {
      args.threads.push_back(std::stoi(argv[i]));
    }
  }
  const auto model = bench::generate_model(args);

  // The order key of the peripheral rows and the table under them: each
  // order has about ten rows there, whose first column drives the target
  // through the orders' key.
  std::mt19937 rng(7);
  // Separate from the generator's seed above: a fixed seed of 7 and one shared rng make the keys
  // and values repeatable, provided the draws keep their order.
  std::uniform_real_distribution<double> value(0.0, 100.0);
  // 1,000,000 sub rows give 100,000 orders. Below 10 sub rows the division yields 0, and the
  // maximum lifts it to 1, so that the modulo below has a valid divisor.
  const auto norders =
      static_cast<std::int32_t>(std::max<size_t>(nsub / 10, 1));
  std::vector<std::int32_t> order_keys(args.nper);
  for (auto& k : order_keys) {
    // Keys are drawn at random, so several peripheral rows can share an order, and some orders may
    // have none.
    k = static_cast<std::int32_t>(rng() % norders);
  }
  std::vector<std::int32_t> sub_keys(nsub);
  std::vector<double> z1(nsub), z2(nsub);
  for (size_t i = 0; i < nsub; ++i) {
    sub_keys[i] = static_cast<std::int32_t>(rng() % norders);
    // The shift depends on the order alone, so the mean of z1 differs between orders: order 27
    // adds 27 % 13 = 1 for a mean near 51, order 12 adds 12 for one near 62. z2 has no shift, and
    // its mean is near 50 for all orders.
    z1[i] = value(rng) + sub_keys[i] % 13;
    z2[i] = value(rng);
  }
  const auto& p = *model.peripheral;
  // Works on a copy of the parameters: the new frame has everything the generated one has plus the
  // key ok, while model.peripheral keeps its old shape.
  auto params = p.to_params();
  params.join_keys.push_back(
      helpers::Column<std::int32_t>(bench::shared(order_keys), "ok"));
  // The index goes in at the same position as its join key, so the two lists must grow together.
  params.indices.push_back(bench::index_of(order_keys));
  const helpers::DataFrame peripheral(params);
  const helpers::DataFrame sub(helpers::DataFrameParams{
      .indices = {bench::index_of(sub_keys)},
      .join_keys = {helpers::Column<std::int32_t>(bench::shared(sub_keys),
                                                  "ok")},
      .name = "sub",
      .numericals = {bench::doubles(z1, "z1"), bench::doubles(z2, "z2")}});
  // tables and names run in parallel: the name at a position belongs to the table at that
  // position.
  const std::vector<helpers::DataFrame> tables = {peripheral, sub};
  const auto names = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"peripheral", "sub"});
  // The nesting gives the chain population to peripheral on jk and ts, then peripheral to sub on
  // ok. The column names must match those of the frames, and the table names those in names.
  const auto placeholder = std::make_shared<const helpers::Placeholder>(
      *jsonutils::JSON::parse_object(
          R"({"name_": "population", "join_keys_used_": ["jk"],
              "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
              "other_time_stamps_used_": ["ts"],
              "upper_time_stamps_used_": [""],
              "allow_lagged_targets_": [false],
              "joined_tables_": [{"name_": "peripheral",
                "join_keys_used_": ["ok"], "other_join_keys_used_": ["ok"],
                "time_stamps_used_": [""], "other_time_stamps_used_": [""],
                "upper_time_stamps_used_": [""],
                "allow_lagged_targets_": [false],
                "joined_tables_": [{"name_": "sub"}]}]})"));
  // One empty entry stands for the population and one for each of the two tables, since no text
  // columns are used here. Another table would need another entry, here and in row_indices below.
  const helpers::WordIndexContainer words({}, {{}, {}});
  // Stays null unless KELTO_BENCH_LOG is set, in which case any value, even an empty one, turns
  // the logger on.
  std::shared_ptr<const logging::AbstractLogger> logger;
  if (std::getenv("KELTO_BENCH_LOG")) {
    logger = std::make_shared<const bench::TimingLogger>();
  }
  const helpers::FitParams fit{
      .feature_container = std::nullopt,
      .logger = logger,
      .peripheral = tables,
      .population = *model.population,
      .row_indices = helpers::RowIndexContainer({}, {{}, {}}),
      .temp_dir = std::nullopt,
      .word_indices = words};
  std::cout << "sub rows: " << nsub << std::endl;
  // The learner types are template arguments, so the name has to be mapped to them by hand. For
  // dravik and vesko the returned learner is dropped, as only the Quillan branch writes SQL.
  if (learner == "dravik") {
    run<dravik::ensemble::DecisionTreeEnsemble, dravik::Hyperparameters>(
        learner, fit, *model.population, tables, names, placeholder,
        args.threads);
  } else if (learner == "vesko") {
    run<vesko::ensemble::DecisionTreeEnsemble, vesko::Hyperparameters>(
        learner, fit, *model.population, tables, names, placeholder,
        args.threads);
  } else if (learner == "quillan") {
    const auto last = run<quillan::ensemble::DecisionTreeEnsemble,
                          quillan::descriptors::Hyperparameters>(
        learner, fit, *model.population, tables, names, placeholder,
        args.threads);
    const char* folder = std::getenv("KELTO_BENCH_DATA");
    // last is empty when there was no thread count to run; an unset or empty KELTO_BENCH_DATA
    // skips the export.
    if (last && folder && *folder) {
      const std::string dir = folder;
      // Category codes are written as their numbers, in the tables and in
      // the SQL alike.
      const auto sql = last->to_sql(
          std::make_shared<const transpilation::SQLite3Generator>(), "1_",
          [](const std::int32_t _c) { return std::to_string(_c); });
      std::ofstream out(dir + "/features.sql");
      for (const auto& statement : sql) {
        out << statement;
      }
      // Holds only the key and the time stamp; the target is not exported.
      write_table(dir + "/population.csv", {"jk", "ts"},
                  {column(model.pop_keys), column(model.pop_ts)},
                  model.pop_keys.size());
      std::vector<std::string> per_names = {"jk", "ts"};
      // From here on, each push to per_names needs its matching push to per_columns. The result is
      // jk, ts, the x columns, the c columns and finally ok, with x1 taken from num[0].
      std::vector<std::function<void(std::ostream&, size_t)>> per_columns = {
          column(model.per_keys), column(model.per_ts)};
      for (size_t j = 0; j < model.num.size(); ++j) {
        per_names.push_back("x" + std::to_string(j + 1));
        per_columns.push_back(column(model.num[j]));
      }
      for (size_t j = 0; j < model.cat.size(); ++j) {
        per_names.push_back("c" + std::to_string(j + 1));
        per_columns.push_back(column(model.cat[j]));
      }
      per_names.push_back("ok");
      // order_keys is still read here, long after the frame was built from it, so it must not be
      // moved from earlier.
      per_columns.push_back(column(order_keys));
      write_table(dir + "/peripheral.csv", per_names, per_columns,
                  order_keys.size());
      write_table(dir + "/sub.csv", {"ok", "z1", "z2"},
                  {column(sub_keys), column(z1), column(z2)}, nsub);
      std::cout << "wrote the tables and " << sql.size() << " statements to "
                << dir << std::endl;
    }
  } else {
    std::cerr << "unknown learner '" << learner << "'\n";
    return 2;
  }
  return 0;
}
