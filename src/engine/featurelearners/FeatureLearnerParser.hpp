#ifndef ENGINE_FEATURELEARNERS_FEATURELEARNERPARSER_HPP_
#define ENGINE_FEATURELEARNERS_FEATURELEARNERPARSER_HPP_

#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/featurelearners/FeatureLearnerParams.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace featurelearners {

/// Makes the adapter that "type_" of the command names; the only place
/// that chooses a learner by its name.
struct FeatureLearnerParser {
  static fct::Ref<AbstractFeatureLearner> parse(
      const FeatureLearnerParams& _params);
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_FEATURELEARNERPARSER_HPP_
