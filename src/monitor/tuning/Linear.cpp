// The tuning routine of the linear predictors.

#include "monitor/api/Predictors.hpp"
#include "monitor/tuning/Tuning.hpp"

namespace monitor::tuning::linear {

namespace pr = api::predictors;

helpers::Routine routine() {
  helpers::Routine r;
  r.default_total_ = 51;
  r.first_line_after_metric_ = true;
  r.first_line_ = [](const helpers::Metric& _metric) {
    return _metric.is_classification() ? "Tuning logistic regression..."
                                       : "Tuning linear regression...";
  };
  r.make_bases_ = [](const api::commands::Tune& _cmd,
                     const helpers::Metric& _metric) {
    auto predictor = _metric.is_classification() ? pr::new_logistic_regression()
                                                 : pr::new_linear_regression();
    predictor.learning_rate_ = 0.9;
    predictor.reg_lambda_ = 1e-10;
    return std::vector<api::commands::Pipeline>{
        helpers::with_predictor(_cmd, predictor.to_json())};
  };
  r.chain1_ = {{"tuning base parameters",
                [] {
                  api::hyperopt::LinearSubspace s;
                  s.reg_lambda().learning_rate();
                  return api::hyperopt::Space().add_predictor(s);
                },
                std::nullopt, false}};
  return r;
}

}  // namespace monitor::tuning::linear
