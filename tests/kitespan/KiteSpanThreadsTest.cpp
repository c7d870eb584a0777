// The same features from one and from several workers, over slices larger
// than one block of rows, with a row list and without.
#include <gtest/gtest.h>

#include <random>

#include "jsonutils/JSON.hpp"
#include "kitespan/KiteSpanSupport.hpp"
#include "support/TreeLearnerSupport.hpp"

namespace {

using kelto::test::fit_params;
using kelto::test::index_of;
using kelto::test::settings;
using kelto::test::shared;
using kelto::test::transform_params;
using kelto::test::values_of;
using kitespan::algorithm::KiteSpan;

// Fits one model per worker count on the same seeded random tables and checks that neither the
// fitted features nor their values depend on that count. The values from one worker over all
// population rows are the reference: the runs with two and eight workers, and then the run limited
// to a row list, are measured against them. The comparison is exact, so a sum whose order of
// addition changed with the number of workers could fail through rounding alone.
TEST(KiteSpanThreads, OneTwoAndEightWorkersAgree) {
  std::mt19937 rng(3);
  const size_t npop = 10001;
  const size_t nper = 3000;
  std::vector<std::int32_t> pk(npop), qk(nper), cat(nper);
  std::vector<double> pt(npop), y(npop), qt(nper), x(nper);
  for (size_t i = 0; i < npop; ++i) {
    pk[i] = static_cast<std::int32_t>(rng() % 50);
    pt[i] = static_cast<double>(rng() % 1000);
    y[i] = static_cast<double>(rng() % 10);
  }
  for (size_t i = 0; i < nper; ++i) {
    // Keys reach 59 here but only 49 in the population, so peripheral rows with keys 50 to 59 have
    // no partner.
    qk[i] = static_cast<std::int32_t>(rng() % 60);
    qt[i] = static_cast<double>(rng() % 1000);
    x[i] = (rng() % 10 == 0) ? std::nan("") : static_cast<double>(rng() % 100);
    // The cast comes before the subtraction: the generator's result is unsigned, so 0 - 1 would
    // wrap around instead of giving -1. The codes run from -1 to 2.
    cat[i] = static_cast<std::int32_t>(rng() % 4) - 1;
  }
  const helpers::DataFrame population(helpers::DataFrameParams{
      .indices = {index_of(pk)},
      .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
      .name = "population",
      .targets = {helpers::Column<double>(shared(y), "y")},
      .time_stamps = {
          helpers::Column<double>(shared(pt), "ts", {}, "time stamp")}});
  const helpers::DataFrame peripheral(helpers::DataFrameParams{
      .categoricals = {helpers::Column<std::int32_t>(shared(cat), "c")},
      .indices = {index_of(qk)},
      .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
      .name = "p",
      .numericals = {helpers::Column<double>(shared(x), "x")},
      .time_stamps = {
          helpers::Column<double>(shared(qt), "ts", {}, "time stamp")}});

  // The worker count is the only thing that differs between the models; tables, settings and
  // placeholder are the same for each.
  const auto make = [&](const int _threads) {
    KiteSpan model(
        settings(R"(["AVG", "COUNT", "MAX", "LAST", "TREND", "MEDIAN"])", 12,
                 _threads, 2, R"(, "delta_t_": 100, "max_lag_": 2)"),
        std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"p"}),
        kelto::test::placeholder(R"({"name_": "population",
          "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
          "time_stamps_used_": ["ts"], "other_time_stamps_used_": ["ts"],
          "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
          "joined_tables_": [{"name_": "p"}]})"));
    model.fit(fit_params(population, {peripheral}), false);
    return model;
  };

  const auto one = make(1);
  const auto two = make(2);
  const auto eight = make(8);
  // Stops here unless there are twelve features, since comparisons over empty feature lists would
  // pass without checking anything.
  ASSERT_EQ(one.num_features(), 12u);
  EXPECT_EQ(jsonutils::JSON::stringify(
                *one.to_json_obj(false)->getArray("features_")),
            jsonutils::JSON::stringify(
                *eight.to_json_obj(false)->getArray("features_")));

  const auto all = values_of(one.transform(
      transform_params(one, population, {peripheral}), nullptr, false));
  EXPECT_EQ(
      values_of(two.transform(transform_params(two, population, {peripheral}),
                              nullptr, false)),
      all);
  EXPECT_EQ(
      values_of(eight.transform(
          transform_params(eight, population, {peripheral}), nullptr, false)),
      all);

  // A row list: only its rows are written, with the same values.
  std::vector<size_t> some;
  // Rows 0, 3, 6 up to 9999, 3334 in all; the last population row, 10000, is not among them.
  for (size_t r = 0; r < npop; r += 3) {
    some.push_back(r);
  }
  const auto part = values_of(eight.transform(
      transform_params(eight, population, {peripheral}),
      std::make_shared<const std::vector<size_t>>(some), false));
  for (size_t i = 0; i < part.size(); ++i) {
    // The columns keep the full population length and are indexed by population row, not by
    // position in the list. Rows left out stay at 0.0.
    for (size_t r = 0; r < npop; ++r) {
      ASSERT_EQ(part[i][r], r % 3 == 0 ? all[i][r] : 0.0)
          << "feature " << i << ", row " << r;
    }
  }

  // An empty row list computes nothing.
  const auto none = values_of(
      eight.transform(transform_params(eight, population, {peripheral}),
                      std::make_shared<const std::vector<size_t>>(), false));
  // The list passed here is present but empty, unlike the null pointer in the first calls, which
  // stands for all rows.
  for (const auto& col : none) {
    for (const auto v : col) {
      ASSERT_EQ(v, 0.0);
    }
  }
}

}  // namespace
