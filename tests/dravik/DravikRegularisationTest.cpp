// The penalty on the leaf weights must not drown the signal at the values a
// user sets: the target counts the peripheral rows of the last seven time
// units above a threshold, and Dravik must find it for reg_lambda_ 0 to 1,
// with less and less of it as the penalty grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "dravik/DravikSupport.hpp"

namespace {

using dravik::ensemble::DecisionTreeEnsemble;
using kelto::test::dravik_settings;
using kelto::test::dravik_transform_params;
using kelto::test::fit_params;
using kelto::test::index_of;
using kelto::test::names_p;
using kelto::test::shared;
using kelto::test::star_placeholder;
using kelto::test::values_of;

struct Planted {
  helpers::DataFrame population;
  helpers::DataFrame peripheral;
  std::vector<double> y;
};

Planted planted(const size_t _npop, const size_t _nper) {
  std::mt19937 rng(31);
  std::vector<std::int32_t> pk(_npop), qk(_nper);
  std::vector<double> pt(_npop), y(_npop), qt(_nper), x(_nper);
  for (size_t i = 0; i < _npop; ++i) {
    pk[i] = static_cast<std::int32_t>(rng() % 100);
    pt[i] = static_cast<double>(rng() % 100);
  }
  for (size_t q = 0; q < _nper; ++q) {
    qk[q] = static_cast<std::int32_t>(rng() % 100);
    qt[q] = static_cast<double>(rng() % 100);
    x[q] = static_cast<double>(rng() % 100);
  }
  for (size_t i = 0; i < _npop; ++i) {
    double s = 0.0;
    for (size_t q = 0; q < _nper; ++q) {
      if (qk[q] == pk[i] && qt[q] <= pt[i] && qt[q] > pt[i] - 7.0 &&
          x[q] > 50.0) {
        s += 1.0;
      }
    }
    y[i] = s;
  }
  return Planted{
      helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(pk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
          .name = "population",
          .targets = {helpers::Column<double>(shared(y), "y")},
          .time_stamps = {helpers::Column<double>(shared(pt), "ts", {},
                                                  "time stamp")}}),
      helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(qk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
          .name = "p",
          .numericals = {helpers::Column<double>(shared(x), "x")},
          .time_stamps = {helpers::Column<double>(shared(qt), "ts", {},
                                                  "time stamp")}}),
      y};
}

double r_squared(const std::vector<double>& _a, const std::vector<double>& _b) {
  const auto n = static_cast<double>(_a.size());
  double ma = 0.0, mb = 0.0;
  for (size_t i = 0; i < _a.size(); ++i) {
    ma += _a[i] / n;
    mb += _b[i] / n;
  }
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (size_t i = 0; i < _a.size(); ++i) {
    sab += (_a[i] - ma) * (_b[i] - mb);
    saa += (_a[i] - ma) * (_a[i] - ma);
    sbb += (_b[i] - mb) * (_b[i] - mb);
  }
  return saa > 0.0 && sbb > 0.0 ? sab * sab / (saa * sbb) : 0.0;
}

double best_r_squared(const Planted& _t, const double _lambda) {
  DecisionTreeEnsemble model(
      dravik_settings(R"(, "num_features_": 3, "max_depth_": 3,
          "min_num_samples_": 10, "shrinkage_": 0.3, "delta_t_": 0,
          "reg_lambda_": )" +
                      std::to_string(_lambda)),
      names_p(), star_placeholder("ts"));
  model.fit(fit_params(_t.population, {_t.peripheral}));
  double best = 0.0;
  for (const auto& feature : values_of(model.transform(
           dravik_transform_params(model, _t.population, {_t.peripheral})))) {
    best = std::max(best, r_squared(feature, _t.y));
  }
  return best;
}

TEST(DravikRegularisation, OrdinaryPenaltiesKeepThePlantedSignal) {
  // On few rows an unscaled penalty zeroed every weight; on more it left
  // almost nothing of the signal.
  for (const size_t npop : {300u, 2000u}) {
    const auto t = planted(npop, 4 * npop);
    std::vector<double> found;
    for (const double lambda : {0.0, 0.1, 1.0, 10.0}) {
      found.push_back(best_r_squared(t, lambda));
    }
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_GT(found[k], 0.9) << npop << " rows, case " << k;
    }
    // A strong penalty may cost some of the signal, but not all of it.
    EXPECT_GT(found[3], 0.5) << npop << " rows";
  }
}

}  // namespace
