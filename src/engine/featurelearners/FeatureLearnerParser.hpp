#ifndef ENGINE_FEATURELEARNERS_FEATURELEARNERPARSER_HPP_
#define ENGINE_FEATURELEARNERS_FEATURELEARNERPARSER_HPP_

// Makes the adapter that "type_" of the command names; the only place that
// chooses a learner by its name.

#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/featurelearners/FeatureLearnerParams.hpp"
#include "fct/Ref.hpp"

#include <string>
#include <vector>

namespace engine {
namespace featurelearners {

/// Makes the adapter that "type_" of the command names; the only place
/// that chooses a learner by its name.
struct FeatureLearnerParser {
  static fct::Ref<AbstractFeatureLearner> parse(
      const FeatureLearnerParams& _params);

  /// Checks a learner's record as parse() would, without making the
  /// learner: its type and its keys. Returns the warnings on unknown keys.
  static std::vector<std::string> check(const Poco::JSON::Object& _cmd);
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_FEATURELEARNERPARSER_HPP_
