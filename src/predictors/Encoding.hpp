// The dense re-coding of a categorical column's codes to those seen in
// training.
#ifndef PREDICTORS_ENCODING_HPP_
#define PREDICTORS_ENCODING_HPP_

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "helpers/Feature.hpp"

namespace predictors {

/// Maps the category codes of one categorical column onto the dense range
/// 0, 1, ... of the codes seen in training: a code seen in training becomes
/// its rank among them, any other code (a new category, or null when no null
/// occurred in training) becomes -1. The one-hot block of the column is as
/// wide as the number of codes seen, whatever their values, so sparse
/// project-wide codes (7 and 2,000,000) cost two columns, not two million.
class Encoding {
 public:
  /// An encoding that has not been fitted.
  Encoding() = default;

  /// From the JSON object written by to_json_obj.
  explicit Encoding(const Poco::JSON::Object& _obj);

  /// Records the codes of the column (null, -1, included). A column without
  /// rows leaves the encoding unfitted.
  void fit(const helpers::Feature<int, true>& _codes);

  /// Whether the encoding has been fitted.
  bool is_fitted() const { return max_ >= min_; }

  /// The encoded codes, in a new in-memory column of the same length.
  helpers::Feature<int, true> transform(
      const helpers::Feature<int, true>& _codes) const;

  /// The rank of a code among the codes seen, or -1.
  int32_t transform_one(int32_t _code) const;

  /// The number of columns of the column's one-hot block.
  size_t width() const { return codes_.size(); }

  Poco::JSON::Object::Ptr to_json_obj() const;

  bool operator==(const Encoding& _other) const = default;

  /// The codes seen in training, ascending and without duplicates.
  std::vector<int32_t> codes_;

  /// The largest code seen in training.
  int32_t max_ = std::numeric_limits<int32_t>::min();

  /// The smallest code seen in training.
  int32_t min_ = std::numeric_limits<int32_t>::max();
};

}  // namespace predictors

#endif  // PREDICTORS_ENCODING_HPP_
