#ifndef ENGINE_FEATURELEARNERS_ABSTRACTFEATURELEARNER_HPP_
#define ENGINE_FEATURELEARNERS_ABSTRACTFEATURELEARNER_HPP_

namespace engine {
namespace featurelearners {

/// Interface through which the pipelines use the feature learners (filled
/// in by the learner adapters).
class AbstractFeatureLearner {
 public:
  virtual ~AbstractFeatureLearner() = default;
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_ABSTRACTFEATURELEARNER_HPP_
