#ifndef KITESPAN_CONTAINERS_ABSTRACTFEATURE_HPP_
#define KITESPAN_CONTAINERS_ABSTRACTFEATURE_HPP_

// What one KiteSpan feature computes: an aggregation of some data of one
// peripheral table over the matched rows that satisfy its conditions.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "schema/enums/Aggregation.hpp"
#include "kitespan/containers/Condition.hpp"
#include "kitespan/enums/DataUsed.hpp"

namespace kitespan {
namespace containers {

/// What one KiteSpan feature computes: an aggregation of some data of one
/// peripheral table over the matched rows that satisfy its conditions.
struct AbstractFeature {
  AbstractFeature(const schema::enums::Aggregation _aggregation,
                  const std::vector<Condition>& _conditions,
                  const enums::DataUsed _data_used, const size_t _input_col,
                  const size_t _output_col, const size_t _peripheral)
      : aggregation_(_aggregation),
        categorical_value_(-1),
        conditions_(_conditions),
        data_used_(_data_used),
        input_col_(_input_col),
        output_col_(_output_col),
        peripheral_(_peripheral) {}

  AbstractFeature(const schema::enums::Aggregation _aggregation,
                  const std::vector<Condition>& _conditions,
                  const enums::DataUsed _data_used, const size_t _input_col,
                  const size_t _peripheral)
      : AbstractFeature(_aggregation, _conditions, _data_used, _input_col, 0,
                        _peripheral) {}

  AbstractFeature(const schema::enums::Aggregation _aggregation,
                  const std::vector<Condition>& _conditions,
                  const size_t _input_col, const size_t _peripheral,
                  const enums::DataUsed _data_used,
                  const std::int32_t _categorical_value)
      : aggregation_(_aggregation),
        categorical_value_(_categorical_value),
        conditions_(_conditions),
        data_used_(_data_used),
        input_col_(_input_col),
        output_col_(0),
        peripheral_(_peripheral) {}

  explicit AbstractFeature(const Poco::JSON::Object& _obj);

  Poco::JSON::Object::Ptr to_json_obj() const;

  bool operator==(const AbstractFeature& _other) const = default;

  /// Equal in every member but the aggregation: the two features extract
  /// the same values from the same matches.
  bool same_input(const AbstractFeature& _other) const {
    return categorical_value_ == _other.categorical_value_ &&
           data_used_ == _other.data_used_ && input_col_ == _other.input_col_ &&
           output_col_ == _other.output_col_ &&
           peripheral_ == _other.peripheral_ &&
           conditions_ == _other.conditions_;
  }

  schema::enums::Aggregation aggregation_;
  std::int32_t categorical_value_;
  std::vector<Condition> conditions_;
  enums::DataUsed data_used_;
  size_t input_col_;
  size_t output_col_;
  size_t peripheral_;
};

}  // namespace containers
}  // namespace kitespan

#endif  // KITESPAN_CONTAINERS_ABSTRACTFEATURE_HPP_
