#ifndef TRANSPILATION_DATATYPE_HPP_
#define TRANSPILATION_DATATYPE_HPP_

// The column types that connectors report, that the sniffers infer and from
// which CREATE TABLE statements are written.

#include <cstdint>

namespace transpilation {

/// The column types that connectors report, that the sniffers infer and from
/// which CREATE TABLE statements are written. Lists of Datatype run parallel
/// to lists of column names.
enum class Datatype : std::int32_t {
  double_precision = 0,
  integer = 1,
  string = 2,
  time_stamp = 3,
  unknown_type = 4,
  undetermined = unknown_type
};

}  // namespace transpilation

#endif  // TRANSPILATION_DATATYPE_HPP_
