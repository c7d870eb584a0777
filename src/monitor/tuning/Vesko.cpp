// The tuning routine of Vesko: the boosted trees' staged routine over Vesko's
// search space.

#include "monitor/api/FeatureLearning.hpp"
#include "monitor/tuning/Tuning.hpp"
#include "monitor/tuning/BoostedTrees.hpp"

namespace monitor::tuning::vesko {

helpers::Routine routine() {
  return helpers::boosted_trees_routine<api::hyperopt::VeskoSubspace>(
      "vesko", [] { return api::featurelearning::new_vesko(); });
}

}  // namespace monitor::tuning::vesko
