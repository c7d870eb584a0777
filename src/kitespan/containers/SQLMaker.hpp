#ifndef KITESPAN_CONTAINERS_SQLMAKER_HPP_
#define KITESPAN_CONTAINERS_SQLMAKER_HPP_

// Writes the SQL of one feature or one condition.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "kitespan/containers/AbstractFeature.hpp"
#include "kitespan/containers/Condition.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace kitespan {
namespace containers {

/// Writes the SQL of one feature or one condition. The peripheral table is
/// read under the alias "t2", the table it is joined to under "t1"; every
/// identifier and literal is written by the dialect.
class SQLMaker {
 public:
  SQLMaker(
      const schema::StringIterator& _categories, const std::string& _prefix,
      const schema::Schema& _input_schema, const schema::Schema& _output_schema,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect)
      : categories_(_categories),
        prefix_(_prefix),
        input_schema_(_input_schema),
        output_schema_(_output_schema),
        dialect_(_dialect) {}

  /// The DROP and CREATE block of a feature with number _num.
  std::string feature_block(const AbstractFeature& _feature,
                            const std::string& _num) const;

  /// The statement that creates _table with one column per feature, the
  /// features numbered _nums: they read the same join under the same
  /// conditions (the same from_and_where) and their aggregations are of one
  /// statement_kind of the dialect.
  std::string shared_block(const std::vector<const AbstractFeature*>& _features,
                           const std::vector<std::string>& _nums,
                           const std::string& _table) const;

  /// The joins and the WHERE clause of a feature's statement: features with
  /// the same text can share a statement.
  std::string from_and_where(const AbstractFeature& _feature) const;

  /// The aggregation a feature's statement is grouped as: a plain grouping
  /// (that of COUNT) where the dialect aggregates it over the output row's
  /// staged statistics (uses_row_statistics), else its own.
  schema::enums::Aggregation grouped(
      const schema::enums::Aggregation _agg) const;

  /// The feature's aggregate; _statistics are the values of the
  /// statement's table of row statistics, where it has one.
  std::string select_statement(
      const AbstractFeature& _feature,
      const std::vector<std::string>& _statistics = {}) const;

  std::string value_to_be_aggregated(const AbstractFeature& _feature) const;

  std::optional<std::string> make_additional_argument(
      const AbstractFeature& _feature) const;

  /// The text of one condition, without a keyword or line break.
  std::string condition(const Condition& _condition) const;

 private:
  /// from_and_where with _join after the joins of the tables.
  std::string from_and_where(const AbstractFeature& _feature,
                             const std::string& _join) const;

  /// The values of _features that need row statistics, each once.
  std::vector<std::string> row_statistics(
      const std::vector<const AbstractFeature*>& _features) const;

  /// The statements of _features (of one join and one set of conditions)
  /// that drop and create _table, _head the start of its CREATE: the
  /// statement of their row statistics before it where they need them,
  /// and its drop after.
  std::string grouped_block(
      const std::vector<const AbstractFeature*>& _features,
      const std::vector<std::string>& _names, const std::string& _table,
      const std::string& _head) const;

  std::string t1(const std::string& _colname) const;
  std::string t2(const std::string& _colname) const;
  std::string category(const std::int32_t _code) const;
  std::string subfeature_name(const AbstractFeature& _feature) const;
  std::string number(const double _x) const;

  /// _value where it is a finite number, else NULL.
  std::string finite(const std::string& _value) const;

 private:
  const schema::StringIterator categories_;
  const std::string prefix_;
  const schema::Schema input_schema_;
  const schema::Schema output_schema_;
  const std::shared_ptr<const transpilation::SQLDialectGenerator> dialect_;
};

}  // namespace containers
}  // namespace kitespan

#endif  // KITESPAN_CONTAINERS_SQLMAKER_HPP_
