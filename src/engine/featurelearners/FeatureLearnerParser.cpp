// Makes the adapter that "type_" of the command names; the only place that
// chooses a learner by its name.

#include "engine/featurelearners/FeatureLearnerParser.hpp"

#include <stdexcept>
#include <string>

#include "engine/featurelearners/FeatureLearner.hpp"
#include "engine/featurelearners/LearnerTraits.hpp"
#include "jsonutils/JSON.hpp"
#include "records/Records.hpp"

namespace engine {
namespace featurelearners {

namespace {

/// One kind of learner: its "type_" and how its adapter is made.
struct Kind {
  const char* type_;
  fct::Ref<AbstractFeatureLearner> (*make_)(const FeatureLearnerParams&);
};

template <class LearnerType>
constexpr Kind kind() {
  return Kind{.type_ = LearnerTraits<LearnerType>::type_,
              .make_ = [](const FeatureLearnerParams& _params)
                  -> fct::Ref<AbstractFeatureLearner> {
                return fct::Ref<FeatureLearner<LearnerType>>::make(_params);
              }};
}

/// The learners: the only list of them (their names are their traits').
constexpr Kind KINDS[] = {kind<kitespan::algorithm::KiteSpan>(),
                          kind<quillan::ensemble::DecisionTreeEnsemble>(),
                          kind<dravik::ensemble::DecisionTreeEnsemble>(),
                          kind<vesko::ensemble::DecisionTreeEnsemble>()};

/// The kind that the record's "type_" names.
const Kind& known_kind(const Poco::JSON::Object& _cmd) {
  const auto type = jsonutils::JSON::get_value<std::string>(_cmd, "type_");
  for (const auto& known : KINDS) {
    if (type == known.type_) {
      return known;
    }
  }
  throw std::runtime_error("Feature learning algorithm of type '" + type +
                           "' not known!");
}

}  // namespace

std::vector<std::string> FeatureLearnerParser::check(
    const Poco::JSON::Object& _cmd) {
  return records::check_record(known_kind(_cmd).type_, _cmd).warnings_;
}

fct::Ref<AbstractFeatureLearner> FeatureLearnerParser::parse(
    const FeatureLearnerParams& _params) {
  const auto& kind = known_kind(_params.cmd_);
  // The learners read the record with thread counts already capped.
  return kind.make_(FeatureLearnerParams{
      .cmd_ = records::check_record(kind.type_, _params.cmd_, _params.origin_)
                  .record_,
      .dependencies_ = _params.dependencies_,
      .peripheral_ = _params.peripheral_,
      .peripheral_schema_ = _params.peripheral_schema_,
      .placeholder_ = _params.placeholder_,
      .population_schema_ = _params.population_schema_,
      .target_num_ = _params.target_num_,
      .origin_ = _params.origin_});
}

}  // namespace featurelearners
}  // namespace engine
