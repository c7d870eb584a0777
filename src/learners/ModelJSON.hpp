#ifndef LEARNERS_MODELJSON_HPP_
#define LEARNERS_MODELJSON_HPP_

// The head of a tree learner's saved form: its type, hyperparameters,
// peripheral names, placeholder and the schemas it was fitted on (each where
// present; schemas come in pairs).

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "helpers/Placeholder.hpp"
#include "schema/Schema.hpp"

namespace learners {

/// The head of a tree learner's saved form: its type, hyperparameters,
/// peripheral names, placeholder and the schemas it was fitted on (each
/// where present; schemas come in pairs).
Poco::JSON::Object::Ptr model_json_head(
    const std::string& _type, const Poco::JSON::Object::Ptr& _hyperparameters,
    const std::shared_ptr<const std::vector<std::string>>& _peripheral,
    const std::shared_ptr<const helpers::Placeholder>& _placeholder,
    const std::shared_ptr<const schema::Schema>& _population_schema,
    const std::shared_ptr<const std::vector<schema::Schema>>&
        _peripheral_schema);

/// "subfeatures1_" and "subfeatures2_" with one empty slot per joined table:
/// a learner without sub-ensembles.
void set_no_subfeatures(const helpers::Placeholder* _placeholder,
                        Poco::JSON::Object* _obj);

}  // namespace learners

#endif  // LEARNERS_MODELJSON_HPP_
