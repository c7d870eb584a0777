// The tuning routine of Dravik: the boosted trees' staged routine over Dravik's
// search space.

#include "monitor/api/FeatureLearning.hpp"
#include "monitor/tuning/Tuning.hpp"
#include "monitor/tuning/BoostedTrees.hpp"

namespace monitor::tuning::dravik {

helpers::Routine routine() {
  return helpers::boosted_trees_routine<api::hyperopt::DravikSubspace>(
      "dravik", [] { return api::featurelearning::new_dravik(); });
}

}  // namespace monitor::tuning::dravik
