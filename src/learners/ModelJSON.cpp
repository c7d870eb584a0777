// The head of a tree learner's saved form: its type, hyperparameters,
// peripheral names, placeholder and the schemas it was fitted on (each where
// present; schemas come in pairs).

#include "learners/ModelJSON.hpp"

#include <Poco/JSON/Array.h>

#include "debug/Assert.hpp"
#include "jsonutils/JSON.hpp"

namespace learners {

// Builds the JSON object for a learner in two independent steps: model_json_head creates it, and
// set_no_subfeatures adds two arrays to an object that the caller already holds. A null optional
// part leaves its key out altogether instead of storing a null, so the set of keys varies from
// model to model.
Poco::JSON::Object::Ptr model_json_head(
    const std::string& _type, const Poco::JSON::Object::Ptr& _hyperparameters,
    const std::shared_ptr<const std::vector<std::string>>& _peripheral,
    const std::shared_ptr<const helpers::Placeholder>& _placeholder,
    const std::shared_ptr<const schema::Schema>& _population_schema,
    const std::shared_ptr<const std::vector<schema::Schema>>&
        _peripheral_schema) {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", _type);
  obj->set("hyperparameters_", _hyperparameters);
  if (_peripheral) {
    obj->set("peripheral_",
             jsonutils::JSON::vector_to_array_ptr<std::string>(*_peripheral));
  }
  if (_placeholder) {
    obj->set("placeholder_", _placeholder->to_json_obj());
  }
  if (_population_schema) {
    // The loop below dereferences the peripheral schemas, so a null pointer must not get past this
    // point; an empty vector may, and gives an empty array.
    if (!_peripheral_schema) {
      debug::Assert::throw_exception(
          "Model has no peripheral schema - did you maybe forget to fit it?");
    }
    Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
    // The array keeps the order of the vector, which is all that tells the schemas' positions
    // apart.
    for (const auto& s : *_peripheral_schema) {
      arr->add(s.to_json_obj());
    }
    obj->set("peripheral_schema_", arr);
    obj->set("population_schema_", _population_schema->to_json_obj());
  }
  return obj;
}

void set_no_subfeatures(const helpers::Placeholder* _placeholder,
                        Poco::JSON::Object* _obj) {
  Poco::JSON::Array::Ptr sub1(new Poco::JSON::Array());
  Poco::JSON::Array::Ptr sub2(new Poco::JSON::Array());
  // Without a placeholder both arrays stay empty, but their keys are still set.
  if (_placeholder) {
    for (size_t i = 0; i < _placeholder->joined_tables_.size(); ++i) {
      // An empty Var is written as null, so two joined tables give [null, null] under both keys.
      sub1->add(Poco::Dynamic::Var());
      sub2->add(Poco::Dynamic::Var());
    }
  }
  _obj->set("subfeatures1_", sub1);
  _obj->set("subfeatures2_", sub2);
}

}  // namespace learners
