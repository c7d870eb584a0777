// A pipeline as a client defined it: its JSON kept whole and read lazily, its
// creation time, whether it may be used over HTTP, its fitted state (null until
// fitted) and its scores.

#include "engine/pipelines/Pipeline.hpp"

#include <Poco/JSON/Array.h>

#include <ctime>
#include <stdexcept>

#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/PlaceholderMaker.hpp"
#include "schema/Macros.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "jsonutils/JSON.hpp"
#include "predictors/PredictorParser.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"

namespace engine {
namespace pipelines {

namespace {

std::string local_date_time() {
  const auto now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

/// The array under _key; a missing key counts as an empty array.
Poco::JSON::Array::Ptr array_or_empty(const Poco::JSON::Object& _obj,
                                      const std::string& _key) {
  if (!_obj.has(_key)) {
    return new Poco::JSON::Array();
  }
  return jsonutils::JSON::get_array(_obj, _key);
}

Poco::JSON::Array::Ptr strings_to_array(const std::vector<std::string>& _v) {
  return jsonutils::JSON::vector_to_array_ptr(_v);
}

}  // namespace

std::vector<std::string> Pipeline::check_definition(
    const Poco::JSON::Object& _obj) {
  const auto data_model = _obj.getObject("data_model_");
  if (!data_model) {
    throw std::runtime_error(
        "The pipeline has no data model: 'data_model_' must be an object "
        "whose 'name_' names the population table.");
  }
  if (!data_model->has("name_") || !data_model->get("name_").isString() ||
      data_model->getValue<std::string>("name_").empty()) {
    throw std::runtime_error(
        "The data model has no population: 'data_model_' needs a 'name_', "
        "the name of the population table.");
  }

  using Check = std::vector<std::string> (*)(const Poco::JSON::Object&);
  const std::pair<const char*, Check> lists[] = {
      {"preprocessors_", &preprocessors::PreprocessorParser::check},
      {"feature_learners_", &featurelearners::FeatureLearnerParser::check},
      {"feature_selectors_", &predictors::PredictorParser::check},
      {"predictors_", &predictors::PredictorParser::check}};

  std::vector<std::string> warnings;
  for (const auto& [key, check] : lists) {
    if (!_obj.has(key) || _obj.get(key).isEmpty()) {
      continue;
    }
    const auto arr = _obj.getArray(key);
    if (!arr) {
      throw std::runtime_error("'" + std::string(key) +
                               "' must be an array of objects.");
    }
    for (std::size_t i = 0; i < arr->size(); ++i) {
      const auto elem = arr->getObject(static_cast<unsigned int>(i));
      if (!elem) {
        throw std::runtime_error("Element " + std::to_string(i) + " in '" +
                                 key + "' is not a proper JSON object.");
      }
      const auto more = check(*elem);
      warnings.insert(warnings.end(), more.begin(), more.end());
    }
  }
  return warnings;
}

Pipeline::Pipeline(const Poco::JSON::Object& _obj)
    : allow_http_(false),
      creation_time_(local_date_time()),
      include_categorical_(
          jsonutils::JSON::get_value<bool>(_obj, "include_categorical_")),
      obj_(_obj),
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

std::pair<std::shared_ptr<const helpers::Placeholder>,
          std::shared_ptr<const std::vector<std::string>>>
Pipeline::make_placeholder() const {
  const auto data_model = jsonutils::JSON::get_object(obj_, "data_model_");
  const auto placeholder = std::make_shared<const helpers::Placeholder>(
      PlaceholderMaker::make_placeholder(*data_model, "t1", nullptr, true));
  const auto peripheral = std::make_shared<const std::vector<std::string>>(
      PlaceholderMaker::make_peripheral(*placeholder));
  return {placeholder, peripheral};
}

std::shared_ptr<const std::vector<std::string>> Pipeline::parse_peripheral()
    const {
  const auto arr = array_or_empty(obj_, "peripheral_");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < arr->size(); ++i) {
    const auto elem = arr->getObject(static_cast<unsigned int>(i));
    if (!elem) {
      throw std::runtime_error("Element " + std::to_string(i) +
                               " in peripheral_ is not a proper JSON object.");
    }
    names.push_back(jsonutils::JSON::get_value<std::string>(*elem, "name_"));
  }
  return std::make_shared<const std::vector<std::string>>(std::move(names));
}

std::shared_ptr<const std::string> Pipeline::parse_population() const {
  const auto data_model = jsonutils::JSON::get_object(obj_, "data_model_");
  return std::make_shared<const std::string>(
      jsonutils::JSON::get_value<std::string>(*data_model, "name_"));
}

Poco::JSON::Object Pipeline::to_monitor(const std::string& _name) const {
  Poco::JSON::Object obj;
  obj.set("name_", _name);
  obj.set("allow_http_", allow_http_);
  obj.set("creation_time_", creation_time_);
  for (const std::string key : {"feature_learners_", "feature_selectors_",
                                "predictors_", "preprocessors_", "tags_"}) {
    obj.set(key, array_or_empty(obj_, key));
  }
  obj.set("data_model_", jsonutils::JSON::get_object(obj_, "data_model_"));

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
  auto scores = scores_->to_json_obj();
  scores.set("feature_names_", strings_to_array(readable));
  obj.set("scores_", Poco::JSON::Object::Ptr(new Poco::JSON::Object(scores)));
  obj.set("feature_names_", strings_to_array(readable));
  return obj;
}

}  // namespace pipelines
}  // namespace engine
