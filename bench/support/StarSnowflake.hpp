// The two generated data models that the learner benchmarks compare on: a
// star schema (one population over one peripheral table on 1,000 join keys)
// and a snowflake (population -> orders -> lines). Both are drawn from one
// seeded generator, so that every benchmark and every run sees the same rows,
// and both plant a target that a learner can find through the joins.
//
// A model is kept as plain columns (RawTable), from which the learners' data
// frames, the placeholder and CSV files are made; a benchmark of the engine's
// pipelines turns the same columns into the engine's frames.

#ifndef BENCH_SUPPORT_STARSNOWFLAKE_HPP_
#define BENCH_SUPPORT_STARSNOWFLAKE_HPP_

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/learnerframes/ToImmutable.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "helpers/WordIndexContainer.hpp"
#include "jsonutils/JSON.hpp"

namespace bench::models {

template <class T>
using Named = std::pair<std::string, std::vector<T>>;

/// One table as plain columns, each under its name.
struct RawTable {
  std::string name;
  std::vector<Named<std::int32_t>> join_keys;
  std::vector<Named<double>> time_stamps;
  std::vector<Named<double>> numericals;
  /// Codes 0 .. categories - 1.
  std::vector<Named<std::int32_t>> categoricals;
  std::vector<Named<double>> targets;

  size_t nrows() const {
    for (const auto* cols : {&time_stamps, &numericals, &targets}) {
      if (!cols->empty()) return cols->front().second.size();
    }
    return join_keys.empty() ? 0 : join_keys.front().second.size();
  }

  /// The learners' frame over copies of the columns, with an index for
  /// each join key.
  helpers::DataFrame learner_frame() const {
    helpers::DataFrameParams params{.name = name};
    for (const auto& [col, v] : join_keys) {
      const auto data = std::make_shared<const std::vector<std::int32_t>>(v);
      params.join_keys.emplace_back(data, col);
      params.indices.push_back(engine::learnerframes::index_of(
          engine::containers::Column<std::int32_t>(
              std::make_shared<std::vector<std::int32_t>>(v))));
    }
    const auto doubles = [](const std::vector<Named<double>>& _cols,
                            std::vector<helpers::Column<double>>* _out,
                            const std::string& _unit) {
      for (const auto& [col, v] : _cols) {
        _out->emplace_back(std::make_shared<const std::vector<double>>(v), col,
                           std::vector<schema::Subrole>{}, _unit);
      }
    };
    doubles(time_stamps, &params.time_stamps, "time stamp");
    doubles(numericals, &params.numericals, "");
    doubles(targets, &params.targets, "");
    for (const auto& [col, v] : categoricals) {
      params.categoricals.emplace_back(
          std::make_shared<const std::vector<std::int32_t>>(v), col);
    }
    return helpers::DataFrame(params);
  }

  /// Writes the table as CSV (a header of column names, then the rows;
  /// categories as their codes) to _path.
  void write_csv(const std::string& _path) const {
    std::ofstream out(_path);
    out.precision(17);
    std::vector<std::string> header;
    std::vector<const std::vector<std::int32_t>*> ints;
    std::vector<const std::vector<double>*> floats;
    for (const auto* cols : {&join_keys, &categoricals}) {
      for (const auto& [col, v] : *cols) {
        header.push_back(col);
        ints.push_back(&v);
      }
    }
    for (const auto* cols : {&time_stamps, &numericals, &targets}) {
      for (const auto& [col, v] : *cols) {
        header.push_back(col);
        floats.push_back(&v);
      }
    }
    for (size_t j = 0; j < header.size(); ++j) {
      out << (j ? "," : "") << header[j];
    }
    out << "\n";
    for (size_t i = 0; i < nrows(); ++i) {
      const char* sep = "";
      for (const auto* v : ints) {
        out << sep << (*v)[i];
        sep = ",";
      }
      for (const auto* v : floats) {
        out << sep << (*v)[i];
        sep = ",";
      }
      out << "\n";
    }
  }
};

/// A generated data model: the population first, then the peripheral
/// tables in the order the placeholder names them.
struct DataModel {
  std::vector<RawTable> tables;
  /// The placeholder's JSON (the learners' form, without horizon and memory).
  std::string placeholder_json;

  const RawTable& population() const { return tables.front(); }

  std::shared_ptr<const helpers::Placeholder> placeholder() const {
    return std::make_shared<const helpers::Placeholder>(
        *jsonutils::JSON::parse_object(placeholder_json));
  }

  std::shared_ptr<const std::vector<std::string>> peripheral_names() const {
    auto names = std::make_shared<std::vector<std::string>>();
    for (size_t i = 1; i < tables.size(); ++i) {
      names->push_back(tables[i].name);
    }
    return names;
  }

  /// The learners' frames of the peripheral tables.
  std::vector<helpers::DataFrame> learner_peripheral() const {
    std::vector<helpers::DataFrame> frames;
    for (size_t i = 1; i < tables.size(); ++i) {
      frames.push_back(tables[i].learner_frame());
    }
    return frames;
  }

  void write_csv(const std::string& _folder) const {
    for (const auto& t : tables) {
      t.write_csv(_folder + "/" + t.name + ".csv");
    }
  }
};

/// Everything a learner's fit needs, over frames that it keeps alive.
struct LearnerInputs {
  helpers::DataFrame population;
  std::vector<helpers::DataFrame> peripheral;
  std::shared_ptr<const helpers::Placeholder> placeholder;
  std::shared_ptr<const std::vector<std::string>> names;
  /// No text columns, so no words and no row indices.
  helpers::WordIndexContainer words;

  explicit LearnerInputs(const DataModel& _model)
      : population(_model.population().learner_frame()),
        peripheral(_model.learner_peripheral()),
        placeholder(_model.placeholder()),
        names(_model.peripheral_names()),
        words({},
              std::vector<
                  std::vector<std::shared_ptr<const textmining::WordIndex>>>(
                  peripheral.size())) {}

  helpers::FitParams fit_params() const {
    return helpers::FitParams{
        .feature_container = std::nullopt,
        .logger = nullptr,
        .peripheral = peripheral,
        .population = population,
        .row_indices = helpers::RowIndexContainer(
            {}, std::vector<
                    std::vector<std::shared_ptr<const textmining::RowIndex>>>(
                    peripheral.size())),
        .temp_dir = std::nullopt,
        .word_indices = words};
  }
};

struct StarArgs {
  size_t npop = 20000;
  size_t nper = 1000000;
  std::int32_t nkeys = 1000;
  std::int32_t ncategories = 8;
  std::uint32_t seed = 42;
};

/// Time stamps are days (0 .. 1,000); every peripheral row lies on one of
/// _nkeys keys, uniformly.
///
/// Population "population": "jk", "ts", target "y". Peripheral
/// "peripheral": "jk", "ts", numericals "x1" .. "x5", categorical "c1" with
/// _ncategories categories. The target is the sum of "x1" over the key's
/// earlier rows of category 0, divided by 100, plus noise, so that a
/// condition on the category and the time stamps finds it.
inline DataModel star_model(const StarArgs& _args = {}) {
  std::mt19937_64 rng(_args.seed);
  std::uniform_real_distribution<double> day(0.0, 1000.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<std::int32_t> key(0, _args.nkeys - 1);
  std::uniform_int_distribution<std::int32_t> category(0,
                                                       _args.ncategories - 1);

  RawTable per;
  per.name = "peripheral";
  std::vector<std::int32_t> pk(_args.nper), c1(_args.nper);
  std::vector<double> pts(_args.nper);
  std::vector<std::vector<double>> x(5, std::vector<double>(_args.nper));
  for (size_t i = 0; i < _args.nper; ++i) {
    pk[i] = key(rng);
    pts[i] = day(rng);
    c1[i] = category(rng);
    for (size_t j = 0; j < x.size(); ++j) {
      x[j][i] = 100.0 * unit(rng) + (j == 1 ? pk[i] % 10 : 0);
    }
  }

  // The planted sums, per key in the order of time.
  std::vector<std::vector<std::pair<double, double>>> by_key(_args.nkeys);
  for (size_t i = 0; i < _args.nper; ++i) {
    if (c1[i] == 0) by_key[pk[i]].emplace_back(pts[i], x[0][i]);
  }
  for (auto& rows : by_key) {
    std::sort(rows.begin(), rows.end());
    double sum = 0.0;
    for (auto& [ts, v] : rows) {
      sum += v;
      v = sum;
    }
  }

  RawTable pop;
  pop.name = "population";
  std::vector<std::int32_t> jk(_args.npop);
  std::vector<double> ts(_args.npop), y(_args.npop);
  for (size_t i = 0; i < _args.npop; ++i) {
    jk[i] = key(rng);
    ts[i] = day(rng);
    const auto& rows = by_key[jk[i]];
    const auto it = std::lower_bound(
        rows.begin(), rows.end(), std::pair<double, double>(ts[i], -1.0e300));
    const double sum = it == rows.begin() ? 0.0 : std::prev(it)->second;
    y[i] = sum / 100.0 + unit(rng);
  }
  pop.join_keys = {{"jk", std::move(jk)}};
  pop.time_stamps = {{"ts", std::move(ts)}};
  pop.targets = {{"y", std::move(y)}};

  per.join_keys = {{"jk", std::move(pk)}};
  per.time_stamps = {{"ts", std::move(pts)}};
  for (size_t j = 0; j < x.size(); ++j) {
    per.numericals.emplace_back("x" + std::to_string(j + 1), std::move(x[j]));
  }
  per.categoricals = {{"c1", std::move(c1)}};

  return DataModel{.tables = {std::move(pop), std::move(per)},
                   .placeholder_json =
                       R"({"name_": "population", "join_keys_used_": ["jk"],
              "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
              "other_time_stamps_used_": ["ts"],
              "upper_time_stamps_used_": [""],
              "allow_lagged_targets_": [false],
              "joined_tables_": [{"name_": "peripheral"}]})"};
}

struct SnowflakeArgs {
  size_t npop = 20000;
  size_t norders = 200000;
  size_t nlines = 1200000;
  std::int32_t nkeys = 1000;
  std::int32_t ncategories = 8;
  std::uint32_t seed = 43;
};

/// Population "population": "jk", "ts", target "y". Orders "orders": "jk"
/// (one of _nkeys customers), "ok" (the order's own key, 0 .. norders - 1),
/// "ts", numericals "o1", "o2", categorical "oc". Lines "lines": "ok" (one
/// of the orders, uniformly), numericals "l1" .. "l3", categorical "lc".
/// Orders join the population on "jk" and "ts"; lines join their order on
/// "ok", without time stamps. The target is the number of the customer's
/// earlier orders whose lines of category 0 sum to more than 100 in "l1",
/// plus noise: it takes both joins to find.
inline DataModel snowflake_model(const SnowflakeArgs& _args = {}) {
  std::mt19937_64 rng(_args.seed);
  std::uniform_real_distribution<double> day(0.0, 1000.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<std::int32_t> key(0, _args.nkeys - 1);
  std::uniform_int_distribution<std::int32_t> order(
      0, static_cast<std::int32_t>(_args.norders) - 1);
  std::uniform_int_distribution<std::int32_t> category(0,
                                                       _args.ncategories - 1);

  std::vector<std::int32_t> lok(_args.nlines), lc(_args.nlines);
  std::vector<std::vector<double>> l(3, std::vector<double>(_args.nlines));
  std::vector<double> order_sum(_args.norders);
  for (size_t i = 0; i < _args.nlines; ++i) {
    lok[i] = order(rng);
    lc[i] = category(rng);
    for (auto& col : l) {
      col[i] = 100.0 * unit(rng);
    }
    if (lc[i] == 0) order_sum[lok[i]] += l[0][i];
  }

  std::vector<std::int32_t> ojk(_args.norders), ook(_args.norders),
      oc(_args.norders);
  std::vector<double> ots(_args.norders);
  std::vector<std::vector<double>> o(2, std::vector<double>(_args.norders));
  std::vector<std::vector<double>> big_orders(_args.nkeys);
  for (size_t i = 0; i < _args.norders; ++i) {
    ojk[i] = key(rng);
    ook[i] = static_cast<std::int32_t>(i);
    ots[i] = day(rng);
    oc[i] = category(rng);
    for (auto& col : o) {
      col[i] = 100.0 * unit(rng);
    }
    if (order_sum[i] > 100.0) big_orders[ojk[i]].push_back(ots[i]);
  }
  for (auto& v : big_orders) {
    std::sort(v.begin(), v.end());
  }

  std::vector<std::int32_t> jk(_args.npop);
  std::vector<double> ts(_args.npop), y(_args.npop);
  for (size_t i = 0; i < _args.npop; ++i) {
    jk[i] = key(rng);
    ts[i] = day(rng);
    const auto& v = big_orders[jk[i]];
    y[i] = static_cast<double>(std::lower_bound(v.begin(), v.end(), ts[i]) -
                               v.begin()) +
           unit(rng);
  }

  RawTable pop;
  pop.name = "population";
  pop.join_keys = {{"jk", std::move(jk)}};
  pop.time_stamps = {{"ts", std::move(ts)}};
  pop.targets = {{"y", std::move(y)}};
  RawTable orders;
  orders.name = "orders";
  orders.join_keys = {{"jk", std::move(ojk)}, {"ok", std::move(ook)}};
  orders.time_stamps = {{"ts", std::move(ots)}};
  orders.numericals = {{"o1", std::move(o[0])}, {"o2", std::move(o[1])}};
  orders.categoricals = {{"oc", std::move(oc)}};
  RawTable lines;
  lines.name = "lines";
  lines.join_keys = {{"ok", std::move(lok)}};
  lines.numericals = {{"l1", std::move(l[0])},
                      {"l2", std::move(l[1])},
                      {"l3", std::move(l[2])}};
  lines.categoricals = {{"lc", std::move(lc)}};
  return DataModel{
      .tables = {std::move(pop), std::move(orders), std::move(lines)},
      .placeholder_json =
          R"({"name_": "population", "join_keys_used_": ["jk"],
              "other_join_keys_used_": ["jk"], "time_stamps_used_": ["ts"],
              "other_time_stamps_used_": ["ts"],
              "upper_time_stamps_used_": [""],
              "allow_lagged_targets_": [false],
              "joined_tables_": [{"name_": "orders",
                "join_keys_used_": ["ok"], "other_join_keys_used_": ["ok"],
                "time_stamps_used_": [""], "other_time_stamps_used_": [""],
                "upper_time_stamps_used_": [""],
                "allow_lagged_targets_": [false],
                "joined_tables_": [{"name_": "lines"}]}]})"};
}

}  // namespace bench::models

#endif  // BENCH_SUPPORT_STARSNOWFLAKE_HPP_
