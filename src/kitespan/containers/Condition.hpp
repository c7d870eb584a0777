#ifndef KITESPAN_CONTAINERS_CONDITION_HPP_
#define KITESPAN_CONTAINERS_CONDITION_HPP_

// A restriction of the matched rows that a feature aggregates: a category of a
// peripheral column ("categorical"), a lag window ("lag") or equal categories
// of a population and a peripheral column ("same_units_categorical").

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>

#include "kitespan/enums/DataUsed.hpp"

namespace kitespan {
namespace containers {

/// A restriction of the matched rows that a feature aggregates: a category
/// of a peripheral column ("categorical"), a lag window ("lag") or equal
/// categories of a population and a peripheral column
/// ("same_units_categorical").
struct Condition {
  /// A same-unit condition.
  Condition(const enums::DataUsed _data_used, const size_t _input_col,
            const size_t _output_col, const size_t _peripheral)
      : bound_lower_(0.0),
        bound_upper_(0.0),
        category_used_(-1),
        data_used_(_data_used),
        input_col_(_input_col),
        output_col_(_output_col),
        peripheral_(_peripheral) {}

  /// A lag condition.
  Condition(const double _bound_lower, const double _bound_upper,
            const enums::DataUsed _data_used, const size_t _peripheral)
      : bound_lower_(_bound_lower),
        bound_upper_(_bound_upper),
        category_used_(-1),
        data_used_(_data_used),
        input_col_(0),
        output_col_(0),
        peripheral_(_peripheral) {}

  /// A categorical condition.
  Condition(const std::int32_t _category_used, const enums::DataUsed _data_used,
            const size_t _input_col, const size_t _peripheral)
      : bound_lower_(0.0),
        bound_upper_(0.0),
        category_used_(_category_used),
        data_used_(_data_used),
        input_col_(_input_col),
        output_col_(0),
        peripheral_(_peripheral) {}

  explicit Condition(const Poco::JSON::Object& _obj);

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// Equal in every member (bounds as doubles, so a NaN bound is never
  /// equal).
  bool operator==(const Condition& _other) const = default;

  double bound_lower_;
  double bound_upper_;
  std::int32_t category_used_;
  enums::DataUsed data_used_;
  size_t input_col_;
  size_t output_col_;
  size_t peripheral_;
};

}  // namespace containers
}  // namespace kitespan

#endif  // KITESPAN_CONTAINERS_CONDITION_HPP_
