#ifndef LEARNERS_HYPERPARAMETERREADING_HPP_
#define LEARNERS_HYPERPARAMETERREADING_HPP_

// The check of the tree learners' hyperparameters that their records leave
// to them: counts that must not be negative, also in stored records.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "jsonutils/JSON.hpp"

namespace learners {
namespace hyperparameters {

/// A required count; a negative one fails naming _learner.
inline std::int32_t non_negative(const Poco::JSON::Object& _obj,
                                 const std::string& _key,
                                 const std::string& _learner) {
  const auto n = jsonutils::JSON::get_value<std::int32_t>(_obj, _key);
  if (n < 0) {
    throw std::runtime_error(_learner + ": '" + _key +
                             "' must not be negative, got " +
                             std::to_string(n) + ".");
  }
  return n;
}

}  // namespace hyperparameters
}  // namespace learners

#endif  // LEARNERS_HYPERPARAMETERREADING_HPP_
