// The tuning routine of KiteSpan: its stages and the commands their points
// become.

#include "monitor/api/FeatureLearning.hpp"
#include "monitor/tuning/Tuning.hpp"

namespace monitor::tuning::kitespan {

namespace fl = api::featurelearning;
using helpers::Stage;

namespace {

api::commands::Pipeline make_cmd(const api::commands::Tune& _cmd,
                                 const helpers::Metric& _metric,
                                 const fl::Aggregations& _aggregations) {
  auto learner = fl::new_kite_span();
  learner.aggregation_ = _aggregations;
  learner.loss_function_ = helpers::loss_function(_metric);
  learner.num_threads_ = _cmd.num_threads_;
  return helpers::with_feature_learner(_cmd, learner.to_json());
}

Stage base_stage(std::optional<int> _d) {
  return {"tuning base parameters",
          [] {
            api::hyperopt::KiteSpanSubspace s;
            s.num_features().n_most_frequent();
            return api::hyperopt::Space().add_feature_learner(s);
          },
          _d, false};
}

}  // namespace

helpers::Routine routine() {
  helpers::Routine r;
  r.default_total_ = 41;
  r.make_bases_ = [](const api::commands::Tune& _cmd,
                     const helpers::Metric& _metric) {
    return std::vector<api::commands::Pipeline>{
        make_cmd(_cmd, _metric, fl::kitespan::DEFAULT),
        make_cmd(_cmd, _metric, fl::kitespan::ALL)};
  };
  r.chain1_ = {base_stage(20)};
  r.chain2_ = {base_stage(std::nullopt)};
  return r;
}

}  // namespace monitor::tuning::kitespan
