// The tuning routine of the boosted tree learners (Dravik, Vesko).
#ifndef MONITOR_TUNING_BOOSTEDTREES_HPP_
#define MONITOR_TUNING_BOOSTEDTREES_HPP_

#include <optional>
#include <string>
#include <vector>

#include "monitor/tuning/Helpers.hpp"

namespace monitor::tuning::helpers {

/// The routine of a boosted tree learner (Dravik, Vesko): one base pipeline
/// with the learner's defaults and the metric's loss, then its base
/// parameters (20 of 71 evaluations), its tree parameters (20), its
/// regularization (10) and its base parameters again (the rest). _name is
/// the learner's name in the stage tags and _new_learner makes its default
/// record; the ranges are the record table's (the learner's subspace).
template <class Subspace, class NewLearner>
Routine boosted_trees_routine(const std::string& _name,
                              const NewLearner& _new_learner) {
  const auto stage = [](const std::string& _tag, std::optional<int> _d,
                        auto _fill) -> Stage {
    return {_tag,
            [_fill] {
              Subspace s;
              _fill(&s);
              return api::hyperopt::Space().add_feature_learner(s);
            },
            _d, false};
  };
  const auto base = [&](std::optional<int> _d) {
    return stage("tuning " + _name + " base parameters", _d,
                 [](Subspace* _s) { _s->num_features().shrinkage(); });
  };
  Routine r;
  r.default_total_ = 71;
  r.make_bases_ = [_new_learner](const api::commands::Tune& _cmd,
                                 const Metric& _metric) {
    // The learner's own propositionalization record keeps its loss.
    auto learner = _new_learner();
    learner.loss_function_ = loss_function(_metric);
    learner.num_threads_ = _cmd.num_threads_;
    return std::vector<api::commands::Pipeline>{
        with_feature_learner(_cmd, learner.to_json())};
  };
  r.chain1_ = {base(20),
               stage("tuning " + _name + " tree parameters", 20,
                     [](Subspace* _s) { _s->max_depth().min_num_samples(); }),
               stage("tuning " + _name + " regularization parameters", 10,
                     [](Subspace* _s) { _s->reg_lambda(); }),
               base(std::nullopt)};
  return r;
}

}  // namespace monitor::tuning::helpers

#endif  // MONITOR_TUNING_BOOSTEDTREES_HPP_
