#ifndef KITESPAN_ALGORITHM_CONDITIONPARSER_HPP_
#define KITESPAN_ALGORITHM_CONDITIONPARSER_HPP_

// Turns the conditions of features into predicates over matches.

#include <cstddef>
#include <functional>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/TableHolder.hpp"
#include "kitespan/containers/AbstractFeature.hpp"
#include "kitespan/containers/Match.hpp"

namespace kitespan {
namespace algorithm {

/// Turns the conditions of features into predicates over matches. A
/// predicate owns copies of the columns it reads (sharing their storage)
/// and of its constants.
class ConditionParser {
 public:
  using Predicate = std::function<bool(const containers::Match&)>;

  /// One combined predicate per entry of _index.
  static std::vector<Predicate> make_condition_functions(
      const helpers::TableHolder& _table_holder,
      const std::vector<size_t>& _index,
      const std::vector<containers::AbstractFeature>& _features);

  /// True when every condition of the feature holds; stops at the first
  /// that fails.
  static Predicate make_apply_conditions(
      const helpers::TableHolder& _table_holder,
      const containers::AbstractFeature& _feature);

  static std::vector<Predicate> parse_conditions(
      const helpers::TableHolder& _table_holder,
      const containers::AbstractFeature& _feature);

  static Predicate parse_single_condition(
      const helpers::DataFrame& _population,
      const helpers::DataFrame& _peripheral,
      const containers::Condition& _condition);

  static Predicate make_categorical(const helpers::DataFrame& _peripheral,
                                    const containers::Condition& _condition);

  static Predicate make_lag(const helpers::DataFrame& _population,
                            const helpers::DataFrame& _peripheral,
                            const containers::Condition& _condition);

  /// Equal categories; two null categories are not equal (as SQL's "=").
  static Predicate make_same_units_categorical(
      const helpers::DataFrame& _population,
      const helpers::DataFrame& _peripheral,
      const containers::Condition& _condition);
};

}  // namespace algorithm
}  // namespace kitespan

#endif  // KITESPAN_ALGORITHM_CONDITIONPARSER_HPP_
