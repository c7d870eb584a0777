// The same fit on every thread count: two joins over skewed keys with a
// memory (so through the shared time-stamp index), scoring over several
// batches of candidates, then features, SQL and the saved model compared
// byte for byte; and the cutting of a transform into units of work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "kitespan/algorithm/Aggregator.hpp"
#include "kitespan/algorithm/RSquared.hpp"
#include "kitespan/KiteSpanSupport.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "support/TreeLearnerSupport.hpp"

namespace {

using kelto::test::fit_params;
using kelto::test::index_of;
using kelto::test::settings;
using kelto::test::shared;
using kelto::test::transform_params;
using kelto::test::values_of;
using kitespan::algorithm::KiteSpan;

const std::string lower = "$KELTO_GENERATED_TSts$KELTO_DIFF, '+1 seconds'";
const std::string upper = "$KELTO_GENERATED_TSts$KELTO_DIFF, '+41 seconds'";

/// A population and a peripheral table joined on "a" and on "b"; the keys
/// are skewed (key 0 holds about a third of the rows), and the windows are
/// 40 long, starting 1 before the population row's time stamp.
struct Tables {
  std::optional<helpers::DataFrame> population;
  std::optional<helpers::DataFrame> peripheral;
};

Tables make_tables() {
  std::mt19937 rng(11);
  const auto unit = [&rng] {
    return static_cast<double>(rng() >> 8) / static_cast<double>(1u << 24);
  };
  const auto skewed = [&unit] {
    return static_cast<std::int32_t>(12.0 * std::pow(unit(), 3.0));
  };
  const size_t npop = 300;
  const size_t nper = 2000;
  std::vector<std::int32_t> pa(npop), pb(npop), qa(nper), qb(nper), c(nper);
  std::vector<double> pt(npop), y(npop), qt(nper), ql(nper), qu(nper), x1(nper),
      x2(nper);
  for (size_t i = 0; i < npop; ++i) {
    pa[i] = skewed();
    pb[i] = 11 - skewed();
    pt[i] = std::floor(unit() * 1000.0);
    y[i] = pa[i] % 3 + unit();
  }
  for (size_t i = 0; i < nper; ++i) {
    qa[i] = skewed();
    qb[i] = 11 - skewed();
    // Equal time stamps are frequent, some are missing.
    qt[i] = (i % 97 == 0) ? std::nan("") : std::floor(unit() * 1000.0);
    ql[i] = qt[i] + 1.0;
    qu[i] = qt[i] + 41.0;
    x1[i] = (i % 13 == 0) ? std::nan("") : std::floor(unit() * 100.0) + qa[i];
    x2[i] = unit();
    c[i] = static_cast<std::int32_t>(rng() % 5) - 1;
  }
  Tables t;
  t.population.emplace(helpers::DataFrameParams{
      .indices = {index_of(pa), index_of(pb)},
      .join_keys = {helpers::Column<std::int32_t>(shared(pa), "a"),
                    helpers::Column<std::int32_t>(shared(pb), "b")},
      .name = "population",
      .targets = {helpers::Column<double>(shared(y), "y")},
      .time_stamps = {
          helpers::Column<double>(shared(pt), "ts", {}, "time stamp")}});
  t.peripheral.emplace(helpers::DataFrameParams{
      .categoricals = {helpers::Column<std::int32_t>(shared(c), "c")},
      .indices = {index_of(qa), index_of(qb)},
      .join_keys = {helpers::Column<std::int32_t>(shared(qa), "a"),
                    helpers::Column<std::int32_t>(shared(qb), "b")},
      .name = "p",
      .numericals = {helpers::Column<double>(shared(x1), "x1"),
                     helpers::Column<double>(shared(x2), "x2")},
      .time_stamps = {
          helpers::Column<double>(shared(qt), "ts", {}, "time stamp"),
          helpers::Column<double>(shared(ql), lower, {}, "time stamp"),
          helpers::Column<double>(shared(qu), upper, {}, "time stamp")}});
  return t;
}

KiteSpan make_learner(
    const int _threads,
    const std::string& _aggregations =
        R"(["AVG", "COUNT", "COUNT DISTINCT", "FIRST", "LAST", "MAX",
            "MEDIAN", "MIN", "MODE", "STDDEV", "SUM", "TREND"])",
    const int _num_features = 20,
    const std::string& _extra = R"(, "delta_t_": 10, "max_lag_": 1)") {
  const auto quoted = "\"" + lower + "\", \"" + lower + "\"";
  const auto quoted_upper = "\"" + upper + "\", \"" + upper + "\"";
  return KiteSpan(
      settings(_aggregations, _num_features, _threads, 0, _extra),
      std::make_shared<const std::vector<std::string>>(
          std::vector<std::string>{"p"}),
      kelto::test::placeholder(
          R"({"name_": "population", "join_keys_used_": ["a", "b"],
              "other_join_keys_used_": ["a", "b"],
              "time_stamps_used_": ["ts", "ts"],
              "other_time_stamps_used_": [)" +
          quoted + R"(], "upper_time_stamps_used_": [)" + quoted_upper +
          R"(], "allow_lagged_targets_": [false, false],
              "joined_tables_": [{"name_": "p"}, {"name_": "p"}]})"));
}

std::vector<std::string> sql_of(const KiteSpan& _model) {
  const std::vector<std::string> categories = {"c0", "c1", "c2", "c3"};
  const schema::StringIterator iterator(
      [&categories](size_t i) { return strings::String(categories.at(i)); },
      categories.size());
  const helpers::VocabularyTree vocabulary({}, {{}, {}}, _model.placeholder(),
                                           _model.peripheral(),
                                           *_model.peripheral_schema());
  return _model.to_sql(
      iterator, vocabulary,
      std::make_shared<const transpilation::SQLite3Generator>(), "1_", 0, true);
}

TEST(KiteSpanThreadCounts, EveryThreadCountGivesTheSameFeaturesSQLAndModel) {
  const auto tables = make_tables();
  const auto& population = *tables.population;
  const auto& peripheral = *tables.peripheral;
  const auto few = std::make_shared<const std::vector<size_t>>(
      std::vector<size_t>{5, 1, 290, 42});

  struct Result {
    std::string model;
    std::vector<std::string> sql;
    std::vector<std::vector<double>> all;
    std::vector<std::vector<double>> few;
  };
  const auto run = [&](const int _threads) {
    auto model = make_learner(_threads);
    model.fit(fit_params(population, {peripheral}), false);
    const auto params = transform_params(model, population, {peripheral});
    // The saved model, but for the thread count among its settings.
    Poco::JSON::Object::Ptr obj = model.to_json_obj(false);
    obj->remove("hyperparameters_");
    return Result{.model = jsonutils::JSON::stringify(*obj),
                  .sql = sql_of(model),
                  .all = values_of(model.transform(params, nullptr, false)),
                  .few = values_of(model.transform(params, few, false))};
  };

  const auto one = run(1);
  // More candidates than one scoring batch holds, so that the batches share
  // the fit's tables.
  const auto model = jsonutils::JSON::parse_object(one.model);
  EXPECT_EQ(model->getArray("features_")->size(), 20u);
  ASSERT_EQ(one.all.size(), 20u);
  // One statement of its own per feature, last, after those that compute
  // several features of one join at once.
  ASSERT_GE(one.sql.size(), 20u);
  for (size_t k = 0; k < 20; ++k) {
    const auto& own = one.sql[one.sql.size() - 20 + k];
    EXPECT_EQ(own.find("DROP TABLE IF EXISTS \"FEATURE_1_" +
                       std::to_string(k + 1) + "\";"),
              0u)
        << own;
  }
  double sum = 0.0;
  for (const auto& col : one.all) {
    for (const auto v : col) {
      sum += std::abs(v);
    }
  }
  EXPECT_GT(sum, 0.0);

  for (const int threads : {2, 3, 8, 16}) {
    const auto other = run(threads);
    EXPECT_EQ(other.model, one.model) << threads << " threads";
    EXPECT_EQ(other.sql, one.sql) << threads << " threads";
    // Bitwise: the same doubles, not merely close ones.
    EXPECT_EQ(other.all, one.all) << threads << " threads";
    EXPECT_EQ(other.few, one.few) << threads << " threads";
  }

  // A few rows give the values of the whole transform, the other rows 0.
  for (size_t f = 0; f < one.all.size(); ++f) {
    for (const auto r : *few) {
      ASSERT_EQ(one.few[f][r], one.all[f][r]) << "feature " << f;
    }
    ASSERT_EQ(one.few[f][0], 0.0);
  }
}

TEST(KiteSpanThreadCounts,
     TheFitHandsBackTheKeptFeaturesAsATransformGivesThem) {
  const auto tables = make_tables();
  const auto& population = *tables.population;
  const auto& peripheral = *tables.peripheral;
  for (const int threads : {1, 16}) {
    auto model = make_learner(threads);
    helpers::Features kept;
    model.fit(fit_params(population, {peripheral}), false, &kept);
    const auto params = transform_params(model, population, {peripheral});
    // Several scoring batches over two joins, 20 kept: bitwise the same
    // doubles as a transform of every row.
    ASSERT_EQ(kept.size(), 20u) << threads << " threads";
    EXPECT_EQ(values_of(kept),
              values_of(model.transform(params, nullptr, false)))
        << threads << " threads";
  }
}

TEST(KiteSpanThreadCounts, EveryBatchIsScoredAsItsOwnTransformOfTheSample) {
  const auto tables = make_tables();
  const auto& population = *tables.population;
  const auto& peripheral = *tables.peripheral;
  struct Seen {
    size_t first;
    std::vector<std::vector<double>> values;
    std::vector<double> scores;
  };
  std::optional<std::vector<Seen>> first_run;
  for (const int threads : {1, 3, 16}) {
    // Half of the rows sampled: the others are never written and stay 0.
    auto model = make_learner(
        threads,
        R"(["AVG", "COUNT", "COUNT DISTINCT", "FIRST", "LAST", "MAX",
            "MEDIAN", "MIN", "MODE", "STDDEV", "SUM", "TREND"])",
        20, R"(, "delta_t_": 10, "max_lag_": 2, "sampling_factor_": 0.5)");
    // As subfeatures the fit keeps every candidate.
    model.fit(fit_params(population, {peripheral}), true);
    const auto n = model.num_features();
    // More than two batches, so that later batches take over the columns
    // of earlier ones.
    ASSERT_GT(n, 250u);
    const auto sample = model.sample_from_population(population.nrows());
    ASSERT_LT(sample->size(), population.nrows());

    // The sink copies the values and keeps no column.
    std::vector<Seen> seen;
    const auto scores = model.calc_r_squared(
        fit_params(population, {peripheral}), sample, nullptr,
        [&](const size_t _first, const helpers::Features& _values,
            const std::vector<double>& _scores) {
          seen.push_back(Seen{_first, values_of(_values), _scores});
        });
    ASSERT_EQ(scores.size(), n);

    size_t next = 0;
    std::vector<double> joined;
    for (const auto& batch : seen) {
      ASSERT_EQ(batch.first, next) << threads << " threads";
      std::vector<size_t> index(batch.values.size());
      std::iota(index.begin(), index.end(), batch.first);
      const auto all = transform_params(model, population, {peripheral});
      const helpers::TransformParams params{.feature_container = std::nullopt,
                                            .index = index,
                                            .logger = nullptr,
                                            .peripheral = all.peripheral,
                                            .population = all.population,
                                            .temp_dir = std::nullopt,
                                            .word_indices = all.word_indices};
      const auto own = model.transform(params, sample, false);
      EXPECT_EQ(batch.values, values_of(own))
          << threads << " threads, batch at " << batch.first;
      EXPECT_EQ(batch.scores, kitespan::algorithm::RSquared::calculate(
                                  population.targets, own, *sample))
          << threads << " threads, batch at " << batch.first;
      joined.insert(joined.end(), batch.scores.begin(), batch.scores.end());
      next += batch.values.size();
    }
    EXPECT_EQ(next, n);
    EXPECT_EQ(joined, scores);
    if (!first_run) {
      first_run = seen;
    } else {
      ASSERT_EQ(seen.size(), first_run->size());
      for (size_t b = 0; b < seen.size(); ++b) {
        EXPECT_EQ(seen[b].values, (*first_run)[b].values) << threads;
        EXPECT_EQ(seen[b].scores, (*first_run)[b].scores) << threads;
      }
    }
  }
}

TEST(KiteSpanThreadCounts, WindowAggregatesAreThoseOfTheMatchesInTimeOrder) {
  // Every candidate kept (no scoring): AVG, MAX, MIN and SUM of each
  // numerical column (a time stamp is aggregated only in its difference to
  // the population's) and the COUNT of each join, against
  // the matches found row by row here: the same key, lower <= t < upper,
  // in the order of their lower time stamps (equal ones by row), values that
  // are not finite left out, a result that is not finite read as 0.
  const auto tables = make_tables();
  const auto& population = *tables.population;
  const auto& peripheral = *tables.peripheral;
  using kitespan::enums::DataUsed;
  using schema::enums::Aggregation;
  for (const int threads : {1, 3}) {
    auto model = make_learner(
        threads, R"(["AVG", "COUNT", "MAX", "MIN", "SUM"])", 1000, "");
    model.fit(fit_params(population, {peripheral}), false);
    const auto values = values_of(model.transform(
        transform_params(model, population, {peripheral}), nullptr, false));
    const auto& features = model.abstract_features();
    ASSERT_EQ(values.size(), features.size());
    const auto& ql = peripheral.time_stamps.at(1);
    const auto& qu = peripheral.time_stamps.at(2);
    const std::vector<const helpers::Column<double>*> columns = {
        &peripheral.numericals.at(0), &peripheral.numericals.at(1)};
    size_t checked = 0;
    for (size_t f = 0; f < features.size(); ++f) {
      const auto& feature = features[f];
      const bool count = feature.data_used_ == DataUsed::na &&
                         feature.aggregation_ == Aggregation::count;
      if (!count && feature.data_used_ != DataUsed::numerical) {
        continue;
      }
      ASSERT_TRUE(feature.conditions_.empty());
      const auto& pk = population.join_keys.at(feature.peripheral_);
      const auto& qk = peripheral.join_keys.at(feature.peripheral_);
      const auto& pt = population.time_stamps.at(0);
      for (size_t r = 0; r < population.nrows(); ++r) {
        std::vector<size_t> matches;
        for (size_t q = 0; q < peripheral.nrows(); ++q) {
          if (qk[q] == pk[r] && ql[q] <= pt[r] && pt[r] < qu[q]) {
            matches.push_back(q);
          }
        }
        std::stable_sort(
            matches.begin(), matches.end(),
            [&ql](const size_t a, const size_t b) { return ql[a] < ql[b]; });
        double expected = static_cast<double>(matches.size());
        if (!count) {
          std::vector<double> x;
          for (const auto q : matches) {
            const double v = (*columns.at(feature.input_col_))[q];
            if (std::isfinite(v)) {
              x.push_back(v);
            }
          }
          expected = kitespan::algorithm::Aggregator::aggregate_numerical_range(
              x.data(), x.data() + x.size(), feature.aggregation_);
          expected = std::isfinite(expected) ? expected : 0.0;
        }
        ASSERT_EQ(values[f][r], expected) << "feature " << f << ", row " << r
                                          << ", " << threads << " threads";
        ++checked;
      }
    }
    // 2 joins, 2 columns, 4 aggregations and COUNT, all rows.
    EXPECT_EQ(checked, 2u * (2u * 4u + 1u) * population.nrows());
  }
}

TEST(KiteSpanThreadCounts, AFitOnASampleOrWithoutScoringHandsBackNothing) {
  const auto tables = make_tables();
  struct Case {
    std::string extra;
    int num_features;
  };
  // A sample leaves rows unscored; a learner that keeps every candidate
  // scores none.
  for (const auto& c :
       std::vector<Case>{{R"(, "sampling_factor_": 0.5)", 5}, {"", 100000}}) {
    KiteSpan model(settings(R"(["AVG", "SUM"])", c.num_features, 4, 0, c.extra),
                   std::make_shared<const std::vector<std::string>>(
                       std::vector<std::string>{"p"}),
                   make_learner(1).placeholder_ptr());
    helpers::Features kept(1, 1);
    model.fit(fit_params(*tables.population, {*tables.peripheral}), false,
              &kept);
    EXPECT_GT(model.num_features(), 0u) << c.extra;
    EXPECT_TRUE(kept.empty()) << c.extra;
  }
}

TEST(KiteSpanThreadCounts, UnitsOfWorkCoverEveryRowAndFeatureOnce) {
  struct Case {
    size_t rows, cols, workers;
    size_t rows_per_block, blocks, groups;
  };
  const std::vector<Case> cases = {
      // Many rows: blocks of at most 256 rows, many more than workers.
      {20000, 100, 16, 78, 257, 1},
      {1000000, 100, 16, 256, 3907, 1},
      {20000, 100, 1, 256, 79, 1},
      // Few rows on many workers: the features are split as well.
      {10, 200, 16, 1, 10, 26},
      {3, 2, 16, 1, 3, 2},
      // One worker never splits features.
      {10, 200, 1, 1, 10, 1},
      {1, 1, 8, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const auto u = KiteSpan::make_work_units(c.rows, c.cols, c.workers);
    EXPECT_EQ(u.rows_per_block, c.rows_per_block) << c.rows << " rows";
    EXPECT_EQ(u.num_blocks, c.blocks) << c.rows << " rows";
    EXPECT_EQ(u.num_groups, c.groups) << c.rows << " rows";
    EXPECT_GE(u.num_blocks * u.rows_per_block, c.rows);
    EXPECT_LT((u.num_blocks - 1) * u.rows_per_block, c.rows);
    EXPECT_LE(u.num_groups, c.cols);
  }
}

}  // namespace
