// The tuning routine of the XGBoost predictor: its stages, each fitted with the
// validation table.

#include "monitor/api/Predictors.hpp"
#include "monitor/tuning/Tuning.hpp"

namespace monitor::tuning::xgboost {

namespace pr = api::predictors;
using api::hyperopt::XGBoostSubspace;
using helpers::Stage;

namespace {

// Every stage fits its points with the validation table as well.
template <class Fill>
Stage stage(const char* _tag, std::optional<int> _d, Fill _fill) {
  return {_tag,
          [_fill] {
            XGBoostSubspace s;
            _fill(&s);
            return api::hyperopt::Space().add_predictor(s);
          },
          _d, true};
}

Stage base_stage(std::optional<int> _d) {
  // One fixed dimension: every point has 1000 estimators.
  return stage("tuning xgboost base parameters", _d,
               [](XGBoostSubspace* _s) { _s->n_estimators().learning_rate(); });
}

}  // namespace

helpers::Routine routine() {
  helpers::Routine r;
  r.default_total_ = 111;
  r.first_line_ = [](const helpers::Metric&) { return "Tuning XGBoost..."; };
  r.make_bases_ = [](const api::commands::Tune& _cmd,
                     const helpers::Metric& _metric) {
    auto predictor = _metric.is_classification() ? pr::new_xgboost_classifier()
                                                 : pr::new_xgboost_regressor();
    predictor.n_jobs_ = _cmd.num_threads_;
    return std::vector<api::commands::Pipeline>{
        helpers::with_predictor(_cmd, predictor.to_json())};
  };
  r.chain1_ = {
      base_stage(20),
      stage("tuning xgboost tree parameters", 30,
            [](XGBoostSubspace* _s) {
              _s->max_depth().min_child_weights().gamma();
            }),
      stage("tuning xgboost sampling parameters", 20,
            [](XGBoostSubspace* _s) { _s->colsample_bytree().subsample(); }),
      stage("tuning xgboost regularization parameters", 20,
            [](XGBoostSubspace* _s) { _s->reg_alpha().reg_lambda(); }),
      base_stage(std::nullopt)};
  return r;
}

}  // namespace monitor::tuning::xgboost
