#ifndef LEARNERS_HYPERPARAMETERREADING_HPP_
#define LEARNERS_HYPERPARAMETERREADING_HPP_

// How the tree learners read their hyperparameters from a JSON object: the
// required loss, optional values with their defaults, counts that must not
// be negative and optional nested settings.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "jsonutils/JSON.hpp"

namespace learners {
namespace hyperparameters {

inline std::string read_loss_function(const Poco::JSON::Object& _obj) {
  if (!_obj.has("loss_function_")) {
    throw std::runtime_error("Value named 'loss_function_' not found!");
  }
  return _obj.get("loss_function_").convert<std::string>();
}

template <class T>
T optional_value(const Poco::JSON::Object& _obj, const std::string& _key,
                 const T _default) {
  return _obj.has(_key) ? jsonutils::JSON::get_value<T>(_obj, _key) : _default;
}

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

/// Nested settings of type T under _key, or null without them.
template <class T>
std::shared_ptr<const T> optional_object(const Poco::JSON::Object& _obj,
                                         const std::string& _key) {
  if (!_obj.has(_key)) {
    return nullptr;
  }
  return std::make_shared<const T>(*jsonutils::JSON::get_object(_obj, _key));
}

}  // namespace hyperparameters
}  // namespace learners

#endif  // LEARNERS_HYPERPARAMETERREADING_HPP_
