// A pipeline as a client defined it: its JSON kept whole and read lazily, its
// creation time, whether it may be used over HTTP, its fitted state (null until
// fitted) and its scores.

#include "engine/pipelines/Pipeline.hpp"

#include <Poco/JSON/Array.h>

#include <ctime>

#include "engine/pipelines/FittedPipeline.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"

namespace engine {
namespace pipelines {

namespace {

// The format gives 19 characters, such as "2024-05-01 13:45:00", in the server's local time zone,
// so the 32-byte buffer leaves room. localtime_r fills the caller's own tm, where localtime would
// use a static buffer shared between threads.
std::string local_date_time() {
  const auto now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Poco::JSON::Array::Ptr strings_to_array(const std::vector<std::string>& _v) {
  return jsonutils::JSON::vector_to_array_ptr(_v);
}

}  // namespace

std::vector<std::string> Pipeline::check_definition(
    const Poco::JSON::Object& _obj) {
  return Definition(_obj).unknown_keys();
}

// The definition goes straight into a shared pointer, so later copies of the pipeline share one
// Definition instead of reading the JSON again.
Pipeline::Pipeline(const Poco::JSON::Object& _obj)
    : Pipeline(std::make_shared<const Definition>(_obj)) {}

// _definition must not be null, as it is dereferenced right here. fitted_ stays null, which marks
// the pipeline as unfitted, while scores_ starts as an empty object so that to_monitor can read it
// without a check.
Pipeline::Pipeline(const std::shared_ptr<const Definition>& _definition)
    : allow_http_(false),
      creation_time_(local_date_time()),
      definition_(_definition),
      include_categorical_(_definition->include_categorical()),
      scores_(fct::Ref<const metrics::Scores>::make()) {}

Pipeline Pipeline::with_allow_http(const bool _allow_http) const {
  auto copy = *this;
  copy.allow_http_ = _allow_http;
  return copy;
}

Pipeline Pipeline::with_creation_time(const std::string& _creation_time) const {
  auto copy = *this;
  copy.creation_time_ = _creation_time;
  return copy;
}

// Both fields change in one copy, so no reader sees a new fitted state with the scores of an old
// one. The pipeline it is called on stays as it was.
Pipeline Pipeline::with_fitted(
    const std::shared_ptr<const FittedPipeline>& _fitted,
    const fct::Ref<const metrics::Scores>& _scores) const {
  auto copy = *this;
  copy.fitted_ = _fitted;
  copy.scores_ = _scores;
  return copy;
}

Pipeline Pipeline::with_scores(
    const fct::Ref<const metrics::Scores>& _scores) const {
  auto copy = *this;
  copy.scores_ = _scores;
  return copy;
}

Poco::JSON::Object Pipeline::to_monitor(const std::string& _name) const {
  Poco::JSON::Object obj;
  obj.set("name_", _name);
  obj.set("allow_http_", allow_http_);
  obj.set("creation_time_", creation_time_);
  const auto& def = *definition_;
  for (const auto* list :
       {&def.feature_learners(), &def.feature_selectors(), &def.predictors(),
        &def.preprocessors(), &def.tags()}) {
    obj.set(list->key_, list->array_or_empty());
  }
  obj.set("data_model_", def.data_model());

  // Before a fit these four keys are left out, not set to null, so their presence tells the
  // monitor that the pipeline is fitted.
  if (fitted_) {
    obj.set("num_features_", fitted_->predictors_.num_features());
    Poco::JSON::Array::Ptr peripheral(new Poco::JSON::Array());
    for (const auto& schema : *fitted_->peripheral_schema_) {
      peripheral->add(schema.to_json_obj());
    }
    obj.set("peripheral_schema_", peripheral);
    obj.set("population_schema_", fitted_->population_schema_->to_json_obj());
    obj.set("targets_",
            strings_to_array(fitted_->modified_population_schema_->targets_));
  }

  const transpilation::HumanReadableSQLGenerator generator;
  const auto readable = schema::Macros::modify_colnames(
      scores_->feature_names(), [&generator](const std::string& _name) {
        return generator.make_staging_table_colname(_name);
      });
  // This is a separate JSON object, so putting the readable names over the raw ones leaves the
  // shared scores_ untouched.
  auto scores = scores_->to_json_obj();
  scores.set("feature_names_", strings_to_array(readable));
  obj.set("scores_", Poco::JSON::Object::Ptr(new Poco::JSON::Object(scores)));
  obj.set("feature_names_", strings_to_array(readable));
  return obj;
}

}  // namespace pipelines
}  // namespace engine
