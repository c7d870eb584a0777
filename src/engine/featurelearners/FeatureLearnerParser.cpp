#include "engine/featurelearners/FeatureLearnerParser.hpp"

#include <stdexcept>
#include <string>

#include "engine/featurelearners/FeatureLearner.hpp"
#include "jsonutils/JSON.hpp"
#include "records/Records.hpp"

namespace engine {
namespace featurelearners {

namespace {

/// The learners' type names: the only list of them.
constexpr const char* TYPES[] = {"KiteSpan", "Quillan", "Dravik", "Vesko"};

/// The record's type after checking that it names a learner.
std::string known_type(const Poco::JSON::Object& _cmd) {
  const auto type = jsonutils::JSON::get_value<std::string>(_cmd, "type_");
  for (const auto* known : TYPES) {
    if (type == known) {
      return type;
    }
  }
  throw std::runtime_error("Feature learning algorithm of type '" + type +
                           "' not known!");
}

}  // namespace

std::vector<std::string> FeatureLearnerParser::check(
    const Poco::JSON::Object& _cmd) {
  return records::check_record(known_type(_cmd), _cmd).warnings_;
}

fct::Ref<AbstractFeatureLearner> FeatureLearnerParser::parse(
    const FeatureLearnerParams& _params) {
  const auto type = known_type(_params.cmd_);
  // The learners read the record with thread counts already capped.
  const FeatureLearnerParams params{
      .cmd_ =
          records::check_record(type, _params.cmd_, _params.origin_).record_,
      .dependencies_ = _params.dependencies_,
      .peripheral_ = _params.peripheral_,
      .peripheral_schema_ = _params.peripheral_schema_,
      .placeholder_ = _params.placeholder_,
      .population_schema_ = _params.population_schema_,
      .target_num_ = _params.target_num_,
      .origin_ = _params.origin_};

  if (type == "KiteSpan") {
    return fct::Ref<FeatureLearner<kitespan::algorithm::KiteSpan>>::make(
        params);
  }

  if (type == "Quillan") {
    return fct::Ref<
        FeatureLearner<quillan::ensemble::DecisionTreeEnsemble>>::make(params);
  }

  if (type == "Dravik") {
    return fct::Ref<
        FeatureLearner<dravik::ensemble::DecisionTreeEnsemble>>::make(params);
  }

  if (type == "Vesko") {
    return fct::Ref<
        FeatureLearner<vesko::ensemble::DecisionTreeEnsemble>>::make(params);
  }

  throw std::runtime_error("Feature learning algorithm of type '" + type +
                           "' not known!");
}

}  // namespace featurelearners
}  // namespace engine
