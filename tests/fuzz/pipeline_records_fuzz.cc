// libFuzzer target: a Pipeline command's records (the data model, the
// preprocessors, the feature learners, the feature selectors and the
// predictors) as the engine parses them before it touches any data. Every
// input ends in a parsed pipeline or an exception; nothing else (a crash,
// a sanitizer report, a hang) is allowed.
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/featurelearners/FeatureLearnerParams.hpp"
#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "schema/Schema.hpp"
#include "jsonutils/JSON.hpp"
#include "predictors/PredictorImpl.hpp"

namespace {

using engine::pipelines::Fit;

void parse_records(const Poco::JSON::Object& _obj) {
  const engine::pipelines::Pipeline pipeline(_obj);
  const auto [placeholder, names] = pipeline.make_placeholder();

  const auto preprocessors = Fit::init_preprocessors(pipeline, {});
  for (const auto& p : preprocessors) {
    (void)p->fingerprint();
  }

  const engine::featurelearners::FeatureLearnerParams params{
      .cmd_ = Poco::JSON::Object(),
      .dependencies_ = {},
      .peripheral_ = names,
      .peripheral_schema_ =
          std::make_shared<const std::vector<schema::Schema>>(),
      .placeholder_ = placeholder,
      .population_schema_ = std::make_shared<const schema::Schema>(
          std::vector<std::string>{}, std::vector<std::string>{},
          std::vector<std::string>{}, "population", std::vector<std::string>{},
          std::vector<std::string>{}, std::vector<std::string>{},
          std::vector<std::string>{}, std::vector<std::string>{},
          std::vector<std::string>{}),
      .target_num_ = -1};
  for (const auto& learner : Fit::init_feature_learners(pipeline, params, 2)) {
    (void)learner->fingerprint();
  }

  const auto impl = std::make_shared<const predictors::PredictorImpl>(
      std::vector<size_t>{1}, std::vector<std::string>{},
      std::vector<std::string>{"x"});
  for (const auto purpose : {"feature_selectors_", "predictors_"}) {
    for (const auto& set :
         Fit::init_predictors(pipeline, purpose, impl, {}, 2)) {
      for (const auto& predictor : set) {
        (void)predictor->fingerprint();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const std::string text(reinterpret_cast<const char*>(_data), _size);
  try {
    const auto obj = jsonutils::JSON::parse_object(text);
    if (obj) {
      parse_records(*obj);
    }
  } catch (const std::exception&) {
    // Poco's exceptions are std::exceptions too.
  }
  return 0;
}
