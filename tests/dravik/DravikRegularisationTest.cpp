// The penalty on the leaf weights must not drown the signal at the values a
// user sets: the target counts the peripheral rows of the last seven time
// units above a threshold, and Dravik must find it for reg_lambda_ 0 to 1,
// with less and less of it as the penalty grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dravik/DravikSupport.hpp"
#include "support/PlantedSignal.hpp"

namespace {

using dravik::ensemble::DecisionTreeEnsemble;
using kelto::test::dravik_settings;
using kelto::test::dravik_transform_params;
using kelto::test::fit_params;
using kelto::test::names_p;
using kelto::test::Planted;
using kelto::test::planted;
using kelto::test::r_squared;
using kelto::test::star_placeholder;
using kelto::test::values_of;

double best_r_squared(const Planted& _t, const double _lambda) {
  DecisionTreeEnsemble model(dravik_settings(
                                 R"(, "num_features_": 3, "max_depth_": 3,
          "min_num_samples_": 10, "shrinkage_": 0.3, "delta_t_": 0,
          "reg_lambda_": )" + std::to_string(_lambda)),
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
