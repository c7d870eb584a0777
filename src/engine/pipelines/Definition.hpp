#ifndef ENGINE_PIPELINES_DEFINITION_HPP_
#define ENGINE_PIPELINES_DEFINITION_HPP_

// A pipeline's definition read once where the command arrives: its own
// keys, its part lists, its data model and the placeholder made of it.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/pipelines/DataModel.hpp"
#include "engine/pipelines/Deferred.hpp"
#include "helpers/Placeholder.hpp"

namespace engine {
namespace pipelines {

/// One list of a pipeline's parts ("preprocessors_", "feature_learners_",
/// "feature_selectors_", "predictors_", "tags_"). The parts stay JSON
/// objects: their parsers read them.
struct PartList {
  /// The array, failing as a required array of the JSON would.
  const Poco::JSON::Array::Ptr& get_array() const;

  /// The array; an empty one when the key is missing.
  Poco::JSON::Array::Ptr array_or_empty() const;

  /// The elements, failing on the first that is no object.
  const std::vector<Poco::JSON::Object::Ptr>& get_objects() const;

  /// Whether the array is there and has elements.
  bool any() const { return array_ && array_->size() > 0; }

  /// The key ("predictors_", ...).
  std::string key_;

  /// Whether the definition has the key at all.
  bool has_ = false;

  /// Whether the key is there with null.
  bool is_null_ = false;

  /// The array (null when the key is missing or holds no array).
  Poco::JSON::Array::Ptr array_;

  /// One per element of the array; null where an element is no object.
  std::vector<Poco::JSON::Object::Ptr> objects_;
};

/// The placeholder of the data model and the names of the peripheral tables
/// it refers to.
using PlaceholderAndNames =
    std::pair<std::shared_ptr<const helpers::Placeholder>,
              std::shared_ptr<const std::vector<std::string>>>;

/// A pipeline's definition as a client sent it, read once when the command
/// arrives: its own keys, its data model and the placeholder made of it.
/// Immutable, so one definition is shared by every copy of the pipeline and
/// every phase (fit, transform, score, check, SQL export, saving).
class Definition {
 public:
  explicit Definition(const Poco::JSON::Object& _obj);

  /// The JSON as it came (written to "obj.json", posted to the monitor).
  const Poco::JSON::Object& obj() const { return obj_; }

  /// obj() as text, by which two definitions are compared.
  const std::string& text() const { return text_.get(); }

  /// "include_categorical_".
  bool include_categorical() const { return include_categorical_.get(); }

  /// "share_selected_features_".
  double share_selected_features() const {
    return share_selected_features_.get();
  }

  /// "data_model_", required.
  const Poco::JSON::Object::Ptr& data_model() const {
    return data_model_.get();
  }

  /// The data model as the staging of the frames reads it.
  const std::shared_ptr<const DataModel>& data_model_tree() const {
    return data_model_tree_.get();
  }

  /// The population table's name ("name_" of the data model).
  const std::shared_ptr<const std::string>& population() const {
    return population_.get();
  }

  /// The names under which the peripheral frames are passed ("peripheral_").
  const std::shared_ptr<const std::vector<std::string>>& peripheral() const {
    return peripheral_.get();
  }

  /// The placeholder and the names of the tables it joins.
  const PlaceholderAndNames& placeholder() const { return placeholder_.get(); }

  /// The warnings on keys nothing reads, or the error of a definition that
  /// cannot be fitted (see Pipeline::check_definition).
  const std::vector<std::string>& unknown_keys() const {
    return unknown_keys_.get();
  }

  const PartList& feature_learners() const { return feature_learners_; }
  const PartList& feature_selectors() const { return feature_selectors_; }
  const PartList& predictors() const { return predictors_; }
  const PartList& preprocessors() const { return preprocessors_; }
  const PartList& tags() const { return tags_; }

  /// "feature_selectors_" or "predictors_" by name.
  const PartList& predictor_list(const std::string& _purpose) const;

 private:
  std::vector<std::string> check() const;

  Poco::JSON::Object obj_;
  Poco::JSON::Object::Ptr data_model_or_null_;
  Deferred<Poco::JSON::Object::Ptr> data_model_;
  Deferred<std::shared_ptr<const DataModel>> data_model_tree_;
  PartList feature_learners_;
  PartList feature_selectors_;
  Deferred<bool> include_categorical_;
  Deferred<std::shared_ptr<const std::vector<std::string>>> peripheral_;
  Deferred<PlaceholderAndNames> placeholder_;
  Deferred<std::shared_ptr<const std::string>> population_;
  PartList predictors_;
  PartList preprocessors_;
  Deferred<double> share_selected_features_;
  PartList tags_;
  Deferred<std::string> text_;
  Deferred<std::vector<std::string>> unknown_keys_;
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_DEFINITION_HPP_
