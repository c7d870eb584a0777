/*
 * Collects importance values in a map keyed by column description, where adding to a known column
 * sums and adding to a new one creates it. Merging, zero filling and transfers between columns all
 * go through that same addition, so colliding entries are summed, not overwritten. The factor
 * vectors are separate state, sized at construction and untouched by scaling or normalizing.
 */
#ifndef SCHEMA_IMPORTANCEMAKER_HPP_
#define SCHEMA_IMPORTANCEMAKER_HPP_

// Accumulates importances per input column and keeps two vectors of importance
// factors of sub-features.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "schema/Schema.hpp"

namespace schema {

/// Accumulates importances per input column and keeps two vectors of
/// importance factors of sub-features.
class ImportanceMaker {
 public:
  // Leaves both factor vectors empty, so add_to_importance_factors throws for every index.
  ImportanceMaker() = default;

  ImportanceMaker(const size_t _num_subfeatures1,
                  const size_t _num_subfeatures2)
      : importance_factors1_(_num_subfeatures1, 0.0),
        importance_factors2_(_num_subfeatures2, 0.0) {}

  ~ImportanceMaker() = default;

  void add_to_importance_factors(const size_t _ix, const double _value);

  void add_to_importances(const ColumnDescription& _desc, const double _value);

  void fill_zeros_from_columns(const std::string& _marker,
                               const std::string& _table,
                               const std::vector<std::string>& _colnames);

  void fill_zeros(const Schema& _schema, const std::string& _table,
                  const bool _is_population);

  void merge(const std::map<ColumnDescription, double>& _importances);

  void multiply(const double _factor);

  void normalize();

  std::vector<double> retrieve_kite_span(
      const std::vector<ColumnDescription>& _descs);

  void transfer(const ColumnDescription& _old, const ColumnDescription& _new);

  void transfer_population();

  const std::vector<double>& importance_factors1() const {
    return importance_factors1_;
  }

  const std::vector<double>& importance_factors2() const {
    return importance_factors2_;
  }

  // Refers to the live map: retrieve_kite_span and transfer erase entries from it, which
  // invalidates iterators to them.
  const std::map<ColumnDescription, double>& importances() const {
    return importances_;
  }

 private:
  std::vector<double> importance_factors1_;
  std::vector<double> importance_factors2_;
  // Ordered by marker, then table, then name, so iteration order does not depend on the order of
  // insertion.
  std::map<ColumnDescription, double> importances_;
};

}  // namespace schema

#endif  // SCHEMA_IMPORTANCEMAKER_HPP_
