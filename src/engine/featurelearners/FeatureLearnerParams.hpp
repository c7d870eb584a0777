#ifndef ENGINE_FEATURELEARNERS_FEATURELEARNERPARAMS_HPP_
#define ENGINE_FEATURELEARNERS_FEATURELEARNERPARAMS_HPP_

// The record from which an adapter is made.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "helpers/Placeholder.hpp"
#include "records/Records.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace featurelearners {

/// The record from which an adapter is made.
struct FeatureLearnerParams {
  /// The learner's entry of the pipeline's "feature_learners_".
  const Poco::JSON::Object cmd_;
  /// Fingerprints of what the learner's input depends on.
  const std::vector<Poco::JSON::Object::Ptr> dependencies_;
  const std::shared_ptr<const std::vector<std::string>> peripheral_;
  const std::shared_ptr<const std::vector<schema::Schema>> peripheral_schema_;
  const std::shared_ptr<const helpers::Placeholder> placeholder_;
  const std::shared_ptr<const schema::Schema> population_schema_;
  /// -1: all targets; n >= 0: only target n; -2: none.
  const std::int32_t target_num_;
  /// Defined by a client (every bound of the record table holds) or read
  /// back from a saved pipeline (bounds set since do not apply).
  const records::Origin origin_ = records::Origin::defined;
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_FEATURELEARNERPARAMS_HPP_
