// Reading a pipeline's definition once: its keys, part lists, data model
// and placeholder, each error kept for the phase that first uses the value.

#include "engine/pipelines/Definition.hpp"

#include <stdexcept>

#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "engine/pipelines/PlaceholderMaker.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "jsonutils/JSON.hpp"
#include "predictors/PredictorParser.hpp"

namespace engine {
namespace pipelines {

namespace {

// Records what the key holds without judging it: a missing key, a null and a value of another type
// stay apart in has_, is_null_ and array_, so that get_array(), array_or_empty() and check() can
// each treat them in their own way.
PartList read_list(const Poco::JSON::Object& _obj, const std::string& _key) {
  PartList list;
  list.key_ = _key;
  list.has_ = _obj.has(_key);
  // get() also gives an empty value for a missing key, so has_ is tested first to tell null from
  // absent.
  list.is_null_ = list.has_ && _obj.get(_key).isEmpty();
  list.array_ = _obj.getArray(_key);
  if (list.array_) {
    for (std::size_t i = 0; i < list.array_->size(); ++i) {
      // Null pointers are kept, so index i here is index i in the array and error messages can
      // name the element.
      list.objects_.push_back(
          list.array_->getObject(static_cast<unsigned int>(i)));
    }
  }
  return list;
}

// A missing peripheral_ gives an empty list of names, while null or a value that is no array
// throws through array_or_empty().
std::shared_ptr<const std::vector<std::string>> read_peripheral(
    const PartList& _list) {
  const auto arr = _list.array_or_empty();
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

}  // namespace

const Poco::JSON::Array::Ptr& PartList::get_array() const {
  if (!array_) {
    throw std::runtime_error("Array named '" + key_ + "' not found!");
  }
  return array_;
}

Poco::JSON::Array::Ptr PartList::array_or_empty() const {
  if (!has_) {
    return new Poco::JSON::Array();
  }
  return get_array();
}

const std::vector<Poco::JSON::Object::Ptr>& PartList::get_objects() const {
  // Called for its check alone: without it a missing array would look like an empty list.
  get_array();
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    if (!objects_[i]) {
      throw std::runtime_error("Element " + std::to_string(i) + " in array '" +
                               key_ + "' is not a proper JSON object.");
    }
  }
  return objects_;
}

// Deferred::of runs its callable at once, so the order matters: data_model_ must be set before the
// tree, the placeholder and the population, which call data_model(), and check() must run after
// the part lists are read. If data_model_ failed, its error is thrown again inside the members
// built on it and stored there too.
Definition::Definition(const Poco::JSON::Object& _obj) : obj_(_obj) {
  data_model_or_null_ = obj_.getObject("data_model_");
  data_model_ = Deferred<Poco::JSON::Object::Ptr>::of(
      [this] { return jsonutils::JSON::get_object(obj_, "data_model_"); });
  data_model_tree_ = Deferred<std::shared_ptr<const DataModel>>::of(
      [this] { return DataModel::parse(*data_model()); });
  feature_learners_ = read_list(obj_, "feature_learners_");
  feature_selectors_ = read_list(obj_, "feature_selectors_");
  include_categorical_ = Deferred<bool>::of([this] {
    return jsonutils::JSON::get_value<bool>(obj_, "include_categorical_");
  });
  const auto peripheral = read_list(obj_, "peripheral_");
  peripheral_ = Deferred<std::shared_ptr<const std::vector<std::string>>>::of(
      [&peripheral] { return read_peripheral(peripheral); });
  placeholder_ = Deferred<PlaceholderAndNames>::of([this] {
    const auto placeholder = std::make_shared<const helpers::Placeholder>(
        PlaceholderMaker::make_placeholder(*data_model(), "t1", nullptr, true));
    // The names are derived from the placeholder, so both are kept as a pair under one error.
    const auto names = std::make_shared<const std::vector<std::string>>(
        PlaceholderMaker::make_peripheral(*placeholder));
    return PlaceholderAndNames(placeholder, names);
  });
  population_ = Deferred<std::shared_ptr<const std::string>>::of([this] {
    return std::make_shared<const std::string>(
        jsonutils::JSON::get_value<std::string>(*data_model(), "name_"));
  });
  predictors_ = read_list(obj_, "predictors_");
  preprocessors_ = read_list(obj_, "preprocessors_");
  share_selected_features_ = Deferred<double>::of([this] {
    return jsonutils::JSON::get_value<double>(obj_, "share_selected_features_");
  });
  tags_ = read_list(obj_, "tags_");
  text_ = Deferred<std::string>::of(
      [this] { return jsonutils::JSON::stringify(obj_); });
  unknown_keys_ =
      Deferred<std::vector<std::string>>::of([this] { return check(); });
}

const PartList& Definition::predictor_list(const std::string& _purpose) const {
  if (_purpose == "feature_selectors_") {
    return feature_selectors_;
  }
  if (_purpose == "predictors_") {
    return predictors_;
  }
  throw std::runtime_error("Unknown kind of predictors: '" + _purpose + "'.");
}

// Stops with an exception at the first thing that rules out a fit and otherwise gathers the
// parsers' warnings. The constructor runs it inside Deferred::of, so neither outcome is seen until
// unknown_keys() is called.
std::vector<std::string> Definition::check() const {
  const auto& data_model = data_model_or_null_;
  if (!data_model) {
    throw std::runtime_error(
        "The pipeline has no data model: 'data_model_' must be an object "
        "whose 'name_' names the population table.");
  }
  // The isString() test keeps a number from being converted to a name, and an empty string is
  // refused like a missing key.
  if (!data_model->has("name_") || !data_model->get("name_").isString() ||
      data_model->getValue<std::string>("name_").empty()) {
    throw std::runtime_error(
        "The data model has no population: 'data_model_' needs a 'name_', "
        "the name of the population table.");
  }

  using Check = std::vector<std::string> (*)(const Poco::JSON::Object&);
  // The order decides which error is reported first and how the warnings are sorted; selectors and
  // predictors share one parser.
  const std::pair<const PartList*, Check> lists[] = {
      {&preprocessors_, &preprocessors::PreprocessorParser::check},
      {&feature_learners_, &featurelearners::FeatureLearnerParser::check},
      {&feature_selectors_, &predictors::PredictorParser::check},
      {&predictors_, &predictors::PredictorParser::check}};

  std::vector<std::string> warnings;
  for (const auto& [list, check] : lists) {
    if (!list->has_ || list->is_null_) {
      // An absent or null list is no error here, unlike in get_array(), which throws for both.
      continue;
    }
    if (!list->array_) {
      throw std::runtime_error("'" + list->key_ +
                               "' must be an array of objects.");
    }
    for (std::size_t i = 0; i < list->objects_.size(); ++i) {
      const auto& elem = list->objects_[i];
      if (!elem) {
        throw std::runtime_error("Element " + std::to_string(i) + " in '" +
                                 list->key_ + "' is not a proper JSON object.");
      }
      const auto more = check(*elem);
      warnings.insert(warnings.end(), more.begin(), more.end());
    }
  }
  return warnings;
}

}  // namespace pipelines
}  // namespace engine
