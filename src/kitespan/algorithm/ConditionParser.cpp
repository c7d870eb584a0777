// Turns the conditions of features into predicates over matches.

#include "kitespan/algorithm/ConditionParser.hpp"

#include <stdexcept>

namespace kitespan {
namespace algorithm {

// The result follows the order of _index, not of _features: with _index {4, 1} the first predicate
// belongs to feature 4 and the second to feature 1. An index past the end of _features throws
// std::out_of_range.
std::vector<ConditionParser::Predicate>
ConditionParser::make_condition_functions(
    const helpers::TableHolder& _table_holder,
    const std::vector<size_t>& _index,
    const std::vector<containers::AbstractFeature>& _features) {
  std::vector<Predicate> result;
  for (const auto ix : _index) {
    result.push_back(make_apply_conditions(_table_holder, _features.at(ix)));
  }
  return result;
}

ConditionParser::Predicate ConditionParser::make_apply_conditions(
    const helpers::TableHolder& _table_holder,
    const containers::AbstractFeature& _feature) {
  const auto conditions = parse_conditions(_table_holder, _feature);
  if (conditions.empty()) {
    return [](const containers::Match&) { return true; };
  }
  if (conditions.size() == 1) {
    return conditions[0];
  }
  // The list is captured by value because the local vector is gone by the time the predicate runs.
  return [conditions](const containers::Match& _m) {
    for (const auto& c : conditions) {
      if (!c(_m)) {
        return false;
      }
    }
    return true;
  };
}

std::vector<ConditionParser::Predicate> ConditionParser::parse_conditions(
    const helpers::TableHolder& _table_holder,
    const containers::AbstractFeature& _feature) {
  // One join index selects both tables, so main_tables_ and peripheral_tables_ must run in
  // parallel.
  const auto p = _feature.peripheral_;
  const helpers::DataFrame& population = _table_holder.main_tables_.at(p);
  const auto& peripheral = _table_holder.peripheral_tables_.at(p);
  std::vector<Predicate> result;
  for (const auto& c : _feature.conditions_) {
    result.push_back(parse_single_condition(population, peripheral, c));
  }
  return result;
}

ConditionParser::Predicate ConditionParser::parse_single_condition(
    const helpers::DataFrame& _population,
    const helpers::DataFrame& _peripheral,
    const containers::Condition& _condition) {
  switch (_condition.data_used_) {
    case enums::DataUsed::categorical:
      return make_categorical(_peripheral, _condition);
    case enums::DataUsed::lag:
      return make_lag(_population, _peripheral, _condition);
    case enums::DataUsed::same_units_categorical:
      return make_same_units_categorical(_population, _peripheral, _condition);
    default:
      throw std::runtime_error("Unknown condition");
  }
}

ConditionParser::Predicate ConditionParser::make_categorical(
    const helpers::DataFrame& _peripheral,
    const containers::Condition& _condition) {
  const auto col = _peripheral.categoricals.at(_condition.input_col_);
  const auto k = _condition.category_used_;
  // ix_input is a row of the peripheral table. A negative k is compared like any other code,
  // whereas make_same_units_categorical rejects negative codes.
  return
      [col, k](const containers::Match& _m) { return col[_m.ix_input] == k; };
}

ConditionParser::Predicate ConditionParser::make_lag(
    const helpers::DataFrame& _population,
    const helpers::DataFrame& _peripheral,
    const containers::Condition& _condition) {
  // at(0) throws here, while the predicate is built, if either table has no time stamp; no match
  // has to test for it.
  const auto t = _population.time_stamps.at(0);
  const auto u = _peripheral.time_stamps.at(0);
  const auto a = _condition.bound_lower_;
  const auto b = _condition.bound_upper_;
  return [t, u, a, b](const containers::Match& _m) {
    const double p = t[_m.ix_output];
    const double q = u[_m.ix_input];
    // The window is half-open: q + a <= p < q + b. With q = 100, a = 10 and b = 20, p = 110 passes
    // and p = 120 fails, so windows that share a bound never both take a match. The negated
    // comparison also rejects a NaN in p, q or b.
    if (!(q + b > p)) {
      return false;
    }
    return p >= q + a;
  };
}

ConditionParser::Predicate ConditionParser::make_same_units_categorical(
    const helpers::DataFrame& _population,
    const helpers::DataFrame& _peripheral,
    const containers::Condition& _condition) {
  const auto out = _population.categoricals.at(_condition.output_col_);
  const auto in = _peripheral.categoricals.at(_condition.input_col_);
  return [out, in](const containers::Match& _m) {
    const auto p = out[_m.ix_output];
    // Null categories have negative codes, so without the first test two nulls would compare
    // equal.
    return p >= 0 && in[_m.ix_input] == p;
  };
}

}  // namespace algorithm
}  // namespace kitespan
