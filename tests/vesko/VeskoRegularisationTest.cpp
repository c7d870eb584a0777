// Vesko puts its penalty once on the summed statistics of its leaves' linear
// models and scores splits by the loss alone: ordinary values of
// reg_lambda_ must keep the planted signal, as they do for Dravik.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/PlantedSignal.hpp"
#include "vesko/VeskoSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::vesko_support;
using vesko::ensemble::DecisionTreeEnsemble;

double best_r_squared(const Planted& _t, const double _lambda) {
  DecisionTreeEnsemble model(settings(R"(, "num_features_": 3, "max_depth_": 3,
          "min_num_samples_": 10, "shrinkage_": 0.3, "reg_lambda_": )" +
                                      std::to_string(_lambda)),
                             names_p(), star_placeholder("ts"));
  model.fit(fit_params(_t.population, {_t.peripheral}));
  double best = 0.0;
  for (const auto& feature : values_of(model.transform(
           all_features(model, _t.population, {_t.peripheral})))) {
    best = std::max(best, r_squared(feature, _t.y));
  }
  return best;
}

TEST(VeskoRegularisation, OrdinaryPenaltiesKeepThePlantedSignal) {
  for (const size_t npop : {300u, 2000u}) {
    const auto t = planted(npop, 4 * npop);
    for (const double lambda : {0.0, 0.1, 1.0}) {
      EXPECT_GT(best_r_squared(t, lambda), 0.9)
          << npop << " rows, reg_lambda_ " << lambda;
    }
  }
}

}  // namespace
