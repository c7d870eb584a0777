#ifndef TESTS_METRICS_METRICSTESTSUPPORT_HPP_
#define TESTS_METRICS_METRICSTESTSUPPORT_HPP_

// What the metric tests share: reading number arrays out of JSON results.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "helpers/Feature.hpp"
#include "jsonutils/JSON.hpp"

namespace metrics_test {

using Feature = helpers::Feature<double, true>;

inline Feature feature(const std::vector<double>& _values) {
  return Feature(std::make_shared<std::vector<double>>(_values));
}

inline std::vector<Feature> columns(
    const std::vector<std::vector<double>>& _cols) {
  std::vector<Feature> result;
  for (const auto& c : _cols) {
    result.push_back(feature(c));
  }
  return result;
}

/// The numbers of the array under _key.
inline std::vector<double> numbers(const Poco::JSON::Object& _obj,
                                   const std::string& _key) {
  return jsonutils::JSON::array_to_vector<double>(_obj.getArray(_key));
}

/// The numbers of inner array _i of the array under _key.
inline std::vector<double> inner(const Poco::JSON::Object& _obj,
                                 const std::string& _key, const size_t _i) {
  return jsonutils::JSON::array_to_vector<double>(
      _obj.getArray(_key)->getArray(static_cast<unsigned int>(_i)));
}

}  // namespace metrics_test

#endif  // TESTS_METRICS_METRICSTESTSUPPORT_HPP_
