// Accumulates importances per input column and keeps two vectors of importance
// factors of sub-features.

#include "schema/ImportanceMaker.hpp"

#include <cmath>

namespace schema {

// _ix counts through both factor vectors as if they were joined. With sizes 3 and 2, index 4 lands
// in importance_factors2_[1], and index 5 makes at() throw std::out_of_range.
void ImportanceMaker::add_to_importance_factors(const size_t _ix,
                                                const double _value) {
  const auto l1 = importance_factors1_.size();
  if (_ix < l1) {
    importance_factors1_[_ix] += _value;
    return;
  }
  importance_factors2_.at(_ix - l1) += _value;
}

void ImportanceMaker::add_to_importances(const ColumnDescription& _desc,
                                         const double _value) {
  const auto it = importances_.find(_desc);
  if (it == importances_.end()) {
    importances_.emplace(_desc, _value);
  } else {
    it->second += _value;
  }
}

void ImportanceMaker::fill_zeros_from_columns(
    const std::string& _marker, const std::string& _table,
    const std::vector<std::string>& _colnames) {
  for (const auto& name : _colnames) {
    // Adding 0.0 creates the entry if it is absent and leaves an existing sum as it is, so this
    // can run before or after real importances are added.
    add_to_importances(ColumnDescription(_marker, _table, name), 0.0);
  }
}

void ImportanceMaker::fill_zeros(const Schema& _schema,
                                 const std::string& _table,
                                 const bool _is_population) {
  const std::string marker = _is_population ? ColumnDescription::POPULATION
                                            : ColumnDescription::PERIPHERAL;
  fill_zeros_from_columns(marker, _table, _schema.categorical_);
  fill_zeros_from_columns(marker, _table, _schema.discrete_);
  fill_zeros_from_columns(marker, _table, _schema.numerical_);
  fill_zeros_from_columns(marker, _table, _schema.text_);
  fill_zeros_from_columns(marker, _table, _schema.time_stamps_);
}

void ImportanceMaker::merge(
    const std::map<ColumnDescription, double>& _importances) {
  for (const auto& [desc, value] : _importances) {
    add_to_importances(desc, value);
  }
}

// Scales the importances only; both factor vectors keep their values.
void ImportanceMaker::multiply(const double _factor) {
  for (auto& [desc, value] : importances_) {
    value *= _factor;
  }
}

// Divides by the sum of absolute values, so signs survive: 3 and -1 become 0.75 and -0.25.
void ImportanceMaker::normalize() {
  double sum = 0.0;
  for (const auto& [desc, value] : importances_) {
    sum += std::abs(value);
  }
  // Written as a negation so that a NaN sum returns here too. An empty map or all zeros is left
  // unchanged rather than divided by zero.
  if (!(sum > 0.0)) {
    return;
  }
  for (auto& [desc, value] : importances_) {
    value /= sum;
  }
}

// Moves the importances of _descs out of the map, in the order of _descs. A column without an
// entry gives 0.0, and so does the second mention of a duplicate, since the first one erased the
// entry.
std::vector<double> ImportanceMaker::retrieve_kite_span(
    const std::vector<ColumnDescription>& _descs) {
  std::vector<double> result(_descs.size(), 0.0);
  for (size_t i = 0; i < _descs.size(); ++i) {
    const auto it = importances_.find(_descs[i]);
    if (it != importances_.end()) {
      result[i] = it->second;
      importances_.erase(it);
    }
  }
  return result;
}

void ImportanceMaker::transfer(const ColumnDescription& _old,
                               const ColumnDescription& _new) {
  if (_old == _new) {
    return;
  }
  const auto it = importances_.find(_old);
  if (it == importances_.end()) {
    return;
  }
  // Copied before the erase, which invalidates the iterator. If _new already has an entry the two
  // are summed: 0.2 moved onto 0.3 gives 0.5.
  const auto value = it->second;
  importances_.erase(it);
  add_to_importances(_new, value);
}

// Map keys are const, so the marker is changed by building a second map. Entries that differed
// only in their marker fall together and are summed.
void ImportanceMaker::transfer_population() {
  ImportanceMaker other;
  for (const auto& [desc, value] : importances_) {
    other.add_to_importances(ColumnDescription(ColumnDescription::PERIPHERAL,
                                               desc.table_, desc.name_),
                             value);
  }
  // Only the map is taken over; the factor vectors of the temporary are empty and must not replace
  // this object's.
  importances_ = std::move(other.importances_);
}

}  // namespace schema
