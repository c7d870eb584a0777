// A flights-like data model whose join keys are skewed as real entities are:
// a population of trips with an origin, a destination and a departure time,
// and a peripheral table of earlier trips over the same keys, joined twice
// (origin to origin, destination to destination) with a memory of one day and
// a horizon of one second. Both keys follow a Zipf law over the key values,
// so that a few keys hold a large share of the rows and of their windows.
// Every number comes from one seeded generator (uniform doubles and the Zipf
// draw are written out here, not taken from the standard library's
// distributions, whose results differ between library versions).

#ifndef BENCH_SUPPORT_SKEWEDMODEL_HPP_
#define BENCH_SUPPORT_SKEWEDMODEL_HPP_

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/GeneratedModel.hpp"

namespace bench {

/// The sizes of the skewed model.
struct SkewedArgs {
  size_t npop = 20000;
  size_t nper = 3000000;
  int nkeys = 300;
  /// The number of numerical peripheral columns ("x1", "x2", ...).
  size_t nnum = 40;
  /// The exponent of the Zipf law of both join keys.
  double zipf = 1.0;
};

/// One second's horizon and one day's memory, in seconds.
constexpr double skewed_horizon = 1.0;
constexpr double skewed_memory = 86400.0;

/// The generated columns, the learners' data frames over them and what a fit
/// needs besides.
struct SkewedModel {
  std::vector<std::int32_t> pop_origin;
  std::vector<std::int32_t> pop_dest;
  std::vector<double> pop_ts;
  std::vector<double> target;
  std::vector<std::int32_t> per_origin;
  std::vector<std::int32_t> per_dest;
  std::vector<double> per_ts;
  /// The peripheral time stamp plus the horizon (rows count from then on),
  /// and plus horizon and memory (rows count up to then).
  std::vector<double> per_lower;
  std::vector<double> per_upper;
  std::vector<std::vector<double>> num;
  std::vector<std::vector<std::int32_t>> cat;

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

  /// Writes population.csv (rownum, origin, dest, ts) and peripheral.csv
  /// (origin, dest, ts, lower, upper, x..., c...) into _folder, numbers in
  /// their shortest round-trip form.
  void write_csv(const std::string& _folder) const {
    const auto put = [](std::ofstream& _out, const auto _x) {
      char buf[32];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), _x);
      _out.write(buf, end - buf);
    };
    {
      std::ofstream out(_folder + "/population.csv");
      out << "rownum,origin,dest,ts\n";
      for (size_t i = 0; i < pop_origin.size(); ++i) {
        out << i << "," << pop_origin[i] << "," << pop_dest[i] << ",";
        put(out, pop_ts[i]);
        out << "\n";
      }
    }
    std::ofstream out(_folder + "/peripheral.csv");
    out << "origin,dest,ts,lower,upper";
    for (size_t j = 0; j < num.size(); ++j) {
      out << ",x" << j + 1;
    }
    for (size_t j = 0; j < cat.size(); ++j) {
      out << ",c" << j + 1;
    }
    out << "\n";
    for (size_t i = 0; i < per_origin.size(); ++i) {
      out << per_origin[i] << "," << per_dest[i];
      for (const auto x : {per_ts[i], per_lower[i], per_upper[i]}) {
        out << ",";
        put(out, x);
      }
      for (const auto& col : num) {
        out << ",";
        put(out, col[i]);
      }
      for (const auto& col : cat) {
        out << "," << col[i];
      }
      out << "\n";
    }
  }
};

/// The seeded draws of the model.
class SkewedDraws {
 public:
  SkewedDraws(const int _nkeys, const double _s) : rng_(42) {
    cdf_.resize(_nkeys);
    double sum = 0.0;
    for (int k = 0; k < _nkeys; ++k) {
      sum += 1.0 / std::pow(static_cast<double>(k + 1), _s);
      cdf_[k] = sum;
    }
    for (auto& c : cdf_) {
      c /= sum;
    }
  }

  /// A uniform double in [0, 1) from the top 53 bits of a 64-bit draw.
  double uniform() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }

  /// A key's rank under the Zipf law: rank 0 is the most frequent.
  std::int32_t zipf_rank() {
    const auto u = uniform();
    const auto it = std::upper_bound(cdf_.begin(), cdf_.end(), u);
    return static_cast<std::int32_t>(
        std::min<size_t>(it - cdf_.begin(), cdf_.size() - 1));
  }

  /// A value in [0, 100) on a grid of 1/100, short as text.
  double value() { return std::floor(uniform() * 10000.0) / 100.0; }

 private:
  std::mt19937_64 rng_;
  std::vector<double> cdf_;
};

/// Draws the model. Origins are key values by rank; destinations run through
/// the keys in another order, so that their most frequent keys differ. The
/// target depends on the origin's key and on the hour of the day; so does
/// "x1", the delay of a peripheral trip.
inline SkewedModel generate_skewed_model(const SkewedArgs& _args) {
  const auto nkeys = _args.nkeys;
  const double span = 365.0 * 86400.0;
  SkewedModel m;
  SkewedDraws draw(nkeys, _args.zipf);
  const auto dest_of = [nkeys](const std::int32_t _rank) {
    return static_cast<std::int32_t>((_rank * 7 + 3) % nkeys);
  };
  const auto hour_of = [](const double _ts) {
    return static_cast<int>(std::fmod(_ts, 86400.0) / 3600.0);
  };

  m.pop_origin.resize(_args.npop);
  m.pop_dest.resize(_args.npop);
  m.pop_ts.resize(_args.npop);
  m.target.resize(_args.npop);
  for (size_t i = 0; i < _args.npop; ++i) {
    m.pop_origin[i] = draw.zipf_rank();
    m.pop_dest[i] = dest_of(draw.zipf_rank());
    m.pop_ts[i] = std::floor(draw.uniform() * span);
    m.target[i] =
        m.pop_origin[i] % 7 + hour_of(m.pop_ts[i]) * 0.1 + draw.uniform() * 0.5;
  }

  const auto nper = _args.nper;
  m.per_origin.resize(nper);
  m.per_dest.resize(nper);
  m.per_ts.resize(nper);
  m.per_lower.resize(nper);
  m.per_upper.resize(nper);
  m.num.assign(_args.nnum, std::vector<double>(nper));
  m.cat.assign(2, std::vector<std::int32_t>(nper));
  for (size_t i = 0; i < nper; ++i) {
    m.per_origin[i] = draw.zipf_rank();
    m.per_dest[i] = dest_of(draw.zipf_rank());
    m.per_ts[i] = std::floor(draw.uniform() * span);
    m.per_lower[i] = m.per_ts[i] + skewed_horizon;
    m.per_upper[i] = m.per_ts[i] + skewed_horizon + skewed_memory;
    for (size_t j = 0; j < m.num.size(); ++j) {
      m.num[j][i] = draw.value();
    }
    if (!m.num.empty()) {
      m.num[0][i] += m.per_origin[i] % 7 + hour_of(m.per_ts[i]);
    }
    m.cat[0][i] = static_cast<std::int32_t>(draw.uniform() * 20.0);
    m.cat[1][i] = static_cast<std::int32_t>(draw.uniform() * 300.0);
  }

  m.population.emplace(helpers::DataFrameParams{
      .indices = {index_of(m.pop_origin), index_of(m.pop_dest)},
      .join_keys = {helpers::Column<std::int32_t>(shared(m.pop_origin),
                                                  "origin"),
                    helpers::Column<std::int32_t>(shared(m.pop_dest), "dest")},
      .name = "population",
      .targets = {doubles(m.target, "y")},
      .time_stamps = {doubles(m.pop_ts, "ts", "time stamp")}});

  // The lower and upper time stamps carry the names that a data model's
  // horizon and memory give them.
  const std::string lower = "$KELTO_GENERATED_TSts$KELTO_DIFF, '+1 seconds'";
  const std::string upper =
      "$KELTO_GENERATED_TSts$KELTO_DIFF, '+1.0000115740740741 days'";

  std::vector<helpers::Column<double>> numericals;
  for (size_t j = 0; j < m.num.size(); ++j) {
    numericals.push_back(doubles(m.num[j], "x" + std::to_string(j + 1)));
  }
  std::vector<helpers::Column<std::int32_t>> categoricals;
  for (size_t j = 0; j < m.cat.size(); ++j) {
    categoricals.push_back(helpers::Column<std::int32_t>(
        shared(m.cat[j]), "c" + std::to_string(j + 1)));
  }
  m.peripheral.emplace(helpers::DataFrameParams{
      .categoricals = categoricals,
      .indices = {index_of(m.per_origin), index_of(m.per_dest)},
      .join_keys = {helpers::Column<std::int32_t>(shared(m.per_origin),
                                                  "origin"),
                    helpers::Column<std::int32_t>(shared(m.per_dest), "dest")},
      .name = "peripheral",
      .numericals = numericals,
      .time_stamps = {doubles(m.per_ts, "ts", "time stamp"),
                      doubles(m.per_lower, lower, "time stamp"),
                      doubles(m.per_upper, upper, "time stamp")}});

  const auto quoted = [](const std::string& _s) { return "\"" + _s + "\""; };
  m.placeholder = std::make_shared<const helpers::Placeholder>(
      *jsonutils::JSON::parse_object(
          R"({"name_": "population", "join_keys_used_": ["origin", "dest"],
              "other_join_keys_used_": ["origin", "dest"],
              "time_stamps_used_": ["ts", "ts"],
              "other_time_stamps_used_": [)" +
          quoted(lower) + ", " + quoted(lower) +
          R"(], "upper_time_stamps_used_": [)" + quoted(upper) + ", " +
          quoted(upper) + R"(],
              "allow_lagged_targets_": [false, false],
              "joined_tables_": [{"name_": "peripheral"},
                                 {"name_": "peripheral"}]})"));
  m.names = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"peripheral"});
  m.vocabulary.emplace(1, 1000, *m.population,
                       std::vector<helpers::DataFrame>{*m.peripheral});
  m.words.emplace(*m.population, std::vector<helpers::DataFrame>{*m.peripheral},
                  *m.vocabulary);

  std::cout << "population rows: " << _args.npop
            << ", peripheral rows: " << nper << " over " << nkeys
            << " Zipf-distributed keys (s = " << _args.zipf << "), "
            << _args.nnum << " numerical columns" << std::endl;
  return m;
}

}  // namespace bench

#endif  // BENCH_SUPPORT_SKEWEDMODEL_HPP_
