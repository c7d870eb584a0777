#include "monitor/api/featurelearning/FeatureLearning.hpp"
#include "monitor/tuning/Tuning.hpp"

namespace monitor::tuning::vesko {

namespace fl = api::featurelearning;
using api::hyperopt::VeskoSubspace;
using helpers::Stage;

namespace {

template <class Fill>
Stage stage(const char* _tag, std::optional<int> _d, Fill _fill) {
  return {_tag,
          [_fill] {
            VeskoSubspace s;
            _fill(&s);
            return api::hyperopt::Space().add_feature_learner(s);
          },
          _d, false};
}

Stage base_stage(std::optional<int> _d) {
  return stage("tuning vesko base parameters", _d, [](VeskoSubspace* _s) {
    _s->num_features(10, 50).shrinkage(0.0, 0.3);
  });
}

}  // namespace

helpers::Routine routine() {
  helpers::Routine r;
  r.default_total_ = 71;
  r.make_bases_ = [](const api::commands::Tune& _cmd,
                     const helpers::Metric& _metric) {
    // The learner's own propositionalization record keeps its loss.
    auto learner = fl::new_vesko();
    learner.loss_function_ = helpers::loss_function(_metric);
    learner.num_threads_ = _cmd.num_threads_;
    return std::vector<api::commands::Pipeline>{
        helpers::with_feature_learner(_cmd, learner.to_json())};
  };
  r.chain1_ = {base_stage(20),
               stage("tuning vesko tree parameters", 20,
                     [](VeskoSubspace* _s) {
                       _s->max_depth(1, 8).min_num_samples(1, 500);
                     }),
               stage("tuning vesko regularization parameters", 10,
                     [](VeskoSubspace* _s) { _s->reg_lambda(0.0, 0.0001); }),
               base_stage(std::nullopt)};
  return r;
}

}  // namespace monitor::tuning::vesko
