// The tuning routine of Quillan: its stages and the commands their points
// become.

#include "monitor/api/FeatureLearning.hpp"
#include "monitor/tuning/Tuning.hpp"

namespace monitor::tuning::quillan {

namespace fl = api::featurelearning;
using api::hyperopt::QuillanSubspace;
using helpers::Stage;

namespace {

api::commands::Pipeline make_cmd(const api::commands::Tune& _cmd,
                                 const helpers::Metric& _metric,
                                 const fl::Aggregations& _aggregations) {
  auto learner = fl::new_quillan();
  learner.aggregation_ = _aggregations;
  learner.loss_function_ = helpers::loss_function(_metric);
  learner.num_threads_ = _cmd.num_threads_;
  return helpers::with_feature_learner(_cmd, learner.to_json());
}

template <class Fill>
Stage stage(const char* _tag, std::optional<int> _d, Fill _fill) {
  return {_tag,
          [_fill] {
            QuillanSubspace s;
            _fill(&s);
            return api::hyperopt::Space().add_feature_learner(s);
          },
          _d, false};
}

Stage base_stage(std::optional<int> _d) {
  return stage("tuning quillan base parameters", _d,
               [](QuillanSubspace* _s) { _s->num_features().shrinkage(); });
}

}  // namespace

helpers::Routine routine() {
  helpers::Routine r;
  r.default_total_ = 91;
  r.make_bases_ = [](const api::commands::Tune& _cmd,
                     const helpers::Metric& _metric) {
    return std::vector<api::commands::Pipeline>{
        make_cmd(_cmd, _metric, {"AVG", "COUNT", "MAX", "MIN", "SUM"}),
        make_cmd(_cmd, _metric,
                 {"AVG", "COUNT", "MAX", "MIN", "SUM", "COUNT DISTINCT",
                  "COUNT MINUS COUNT DISTINCT", "MEDIAN"})};
  };
  r.chain1_ = {base_stage(20)};
  r.chain2_ = {base_stage(20)};
  r.after_ = {
      stage("tuning quillan tree parameters", 20,
            [](QuillanSubspace* _s) { _s->max_length().min_num_samples(); }),
      stage("tuning quillan regularization parameters", 10,
            [](QuillanSubspace* _s) { _s->share_aggregations(); }),
      base_stage(std::nullopt)};
  return r;
}

}  // namespace monitor::tuning::quillan
