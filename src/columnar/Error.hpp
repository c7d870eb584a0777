#ifndef COLUMNAR_ERROR_HPP_
#define COLUMNAR_ERROR_HPP_

// The one error type of the columnar layer.

#include <stdexcept>
#include <string>

namespace columnar {

/// Every failure of the columnar layer (malformed input, unsupported feature,
/// failed I/O) is raised as this error; its message is a plain sentence.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& _msg) : std::runtime_error(_msg) {}
};

}  // namespace columnar

#endif  // COLUMNAR_ERROR_HPP_
