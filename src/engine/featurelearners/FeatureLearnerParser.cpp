#include "engine/featurelearners/FeatureLearnerParser.hpp"

#include <stdexcept>
#include <string>

#include "engine/featurelearners/FeatureLearner.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace featurelearners {

fct::Ref<AbstractFeatureLearner> FeatureLearnerParser::parse(
    const FeatureLearnerParams& _params) {
  const auto type =
      jsonutils::JSON::get_value<std::string>(_params.cmd_, "type_");

  if (type == "KiteSpan") {
    return fct::Ref<FeatureLearner<kitespan::algorithm::KiteSpan>>::make(
        _params);
  }

  if (type == "Quillan") {
    return fct::Ref<
        FeatureLearner<quillan::ensemble::DecisionTreeEnsemble>>::make(_params);
  }

  if (type == "Dravik") {
    return fct::Ref<
        FeatureLearner<dravik::ensemble::DecisionTreeEnsemble>>::make(_params);
  }

  if (type == "Vesko") {
    return fct::Ref<
        FeatureLearner<vesko::ensemble::DecisionTreeEnsemble>>::make(_params);
  }

  throw std::runtime_error("Feature learning algorithm of type '" + type +
                           "' not known!");
}

}  // namespace featurelearners
}  // namespace engine
