#ifndef VESKO_UTILS_JSONARRAYS_HPP_
#define VESKO_UTILS_JSONARRAYS_HPP_

// Numbers read from JSON arrays.

#include <Poco/JSON/Array.h>

#include <stdexcept>
#include <vector>

namespace vesko {
namespace utils {

/// Numbers read from JSON arrays.
struct JSONArrays {
  /// Every element as a double (integers and numeric text converted).
  static std::vector<double> to_doubles(const Poco::JSON::Array::Ptr& _arr) {
    if (!_arr) {
      throw std::runtime_error(
          "Error in JSON: Array does not exist or is not an array!");
    }
    std::vector<double> result;
    result.reserve(_arr->size());
    for (size_t i = 0; i < _arr->size(); ++i) {
      result.push_back(
          _arr->get(static_cast<unsigned int>(i)).convert<double>());
    }
    return result;
  }
};

}  // namespace utils
}  // namespace vesko

#endif  // VESKO_UTILS_JSONARRAYS_HPP_
