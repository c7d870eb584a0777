// Writes the SQL of one feature or one condition.

#include "kitespan/containers/SQLMaker.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "util/Parser.hpp"
#include "kitespan/algorithm/Aggregator.hpp"
#include "learners/GeneratedNames.hpp"

namespace kitespan {
namespace containers {
namespace {

using enums::DataUsed;
using schema::enums::Aggregation;

}  // namespace

// Builds the SQL that computes features into tables, with t1 as the population table and t2 as the
// peripheral one. feature_block and shared_block choose names and a table head, then hand over to
// grouped_block, which assembles the statements. That method takes the selected expressions from
// select_statement and the joins and filters from from_and_where. Aggregations that the dialect
// computes from row statistics need a helper table first, and the text returned by
// value_to_be_aggregated is the key that ties a feature to its entry there.
std::string SQLMaker::t1(const std::string& _colname) const {
  return "t1." + dialect_->quote_identifier(
                     dialect_->make_staging_table_colname(_colname));
}

std::string SQLMaker::t2(const std::string& _colname) const {
  return "t2." + dialect_->quote_identifier(
                     dialect_->make_staging_table_colname(_colname));
}

// A negative code and a null category both end up as the literal for the text NULL. A code beyond
// the list of categories throws std::out_of_range.
std::string SQLMaker::category(const std::int32_t _code) const {
  if (_code < 0) {
    return dialect_->quote_literal("NULL");
  }
  const auto text = categories_.at(static_cast<size_t>(_code));
  return dialect_->quote_literal(text.is_null() ? "NULL" : text.str());
}

std::string SQLMaker::number(const double _x) const {
  return util::Parser::to_precise_string(_x);
}

// Both numbers are one-based: with the prefix "a_", peripheral 0 and input column 2 give "a_1_3".
// The value expression and the join build their names from this, so they must keep using it
// together.
std::string SQLMaker::subfeature_name(const AbstractFeature& _feature) const {
  return prefix_ + std::to_string(_feature.peripheral_ + 1) + "_" +
         std::to_string(_feature.input_col_ + 1);
}

std::string SQLMaker::finite(const std::string& _value) const {
  // Infinite values never enter the engine's lists: NULL keeps them out of
  // every aggregation in SQL too.
  const auto max = number(std::numeric_limits<double>::max());
  // The CASE has no ELSE, so a value outside the range of finite doubles becomes NULL.
  return "CASE WHEN " + _value + " BETWEEN -" + max + " AND " + max + " THEN " +
         _value + " END";
}

std::string SQLMaker::value_to_be_aggregated(
    const AbstractFeature& _feature) const {
  const auto ix = _feature.input_col_;
  const auto ox = _feature.output_col_;
  const auto& in = input_schema_;
  const auto& out = output_schema_;
  switch (_feature.data_used_) {
    case DataUsed::categorical:
      // Without a chosen category the column itself is aggregated. With one, each row becomes 1 or
      // 0, so that a sum, for example, counts the rows of that category.
      if (_feature.categorical_value_ < 0) {
        return t2(in.categorical_.at(ix));
      }
      return "CASE WHEN " + t2(in.categorical_.at(ix)) + " = " +
             category(_feature.categorical_value_) + " THEN 1 ELSE 0 END";
    case DataUsed::discrete:
      return finite(t2(in.discrete_.at(ix)));
    case DataUsed::numerical:
      return finite(t2(in.numerical_.at(ix)));
    case DataUsed::na:
      return "*";
    case DataUsed::same_units_categorical:
      // A null category on the population side never counts as equal.
      return "CASE WHEN " + t1(out.categorical_.at(ox)) + " = " +
             t2(in.categorical_.at(ix)) + " THEN 1 ELSE 0 END";
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
      // The difference is population minus peripheral: 10 in t1 and 7 in t2 give 3. The time stamp
      // variants use the same expression.
      return finite("( " + t1(out.discrete_.at(ox)) + " - " +
                    t2(in.discrete_.at(ix)) + " )");
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
      return finite("( " + t1(out.numerical_.at(ox)) + " - " +
                    t2(in.numerical_.at(ix)) + " )");
    case DataUsed::subfeatures: {
      const auto s = subfeature_name(_feature);
      // The table behind this alias is joined with a LEFT JOIN in from_and_where, so a peripheral
      // row may have no partner there. COALESCE turns the resulting NULL into 0.0.
      return "COALESCE( f_" + s + "." +
             dialect_->quote_identifier("feature_" + s) + ", 0.0 )";
    }
    default:
      throw std::runtime_error(
          "KiteSpan: features of the kind '" +
          enums::Parser<DataUsed>::to_str(_feature.data_used_) +
          "' have no SQL form.");
  }
}

std::optional<std::string> SQLMaker::make_additional_argument(
    const AbstractFeature& _feature) const {
  const auto agg = _feature.aggregation_;
  // These three take the time stamp of the peripheral row itself. The test stands before the
  // general one, so they never get the age computed below.
  if (agg == Aggregation::avg_time_between || agg == Aggregation::first ||
      agg == Aggregation::last) {
    return t2(input_schema_.time_stamps_.at(0));
  }
  if (algorithm::Aggregator::is_time_based(agg)) {
    // The age of the peripheral row as seen from the population row: time stamps 20 in t1 and 13
    // in t2 give 7.
    return t1(output_schema_.time_stamps_.at(0)) + " - " +
           t2(input_schema_.time_stamps_.at(0));
  }
  return std::nullopt;
}

// Aggregations based on row statistics pass as COUNT wherever the dialect picks a table head or a
// GROUP BY. Table heads and grouping both go through here, so the two agree.
Aggregation SQLMaker::grouped(const Aggregation _agg) const {
  return dialect_->uses_row_statistics(_agg) ? Aggregation::count : _agg;
}

std::string SQLMaker::select_statement(
    const AbstractFeature& _feature,
    const std::vector<std::string>& _statistics) const {
  const auto value = value_to_be_aggregated(_feature);
  if (dialect_->uses_row_statistics(_feature.aggregation_)) {
    // The position in the list tells the dialect which statistics belong to this value: for the
    // list x, y the value y has index 1. The search compares SQL text, so the list must come from
    // row_statistics over features that include this one.
    const auto it = std::find(_statistics.begin(), _statistics.end(), value);
    if (it == _statistics.end()) {
      throw std::runtime_error(
          "KiteSpan: a feature's statement lacks the statistics of its "
          "value.");
    }
    return dialect_->row_statistics_aggregation(
        _feature.aggregation_, value,
        static_cast<size_t>(it - _statistics.begin()));
  }
  return dialect_->aggregation(_feature.aggregation_, value,
                               make_additional_argument(_feature));
}

// Features over the same expression share one entry, kept in order of first appearance: two such
// aggregations of x around one of y give x, y. An empty result tells grouped_block that no helper
// table is needed.
std::vector<std::string> SQLMaker::row_statistics(
    const std::vector<const AbstractFeature*>& _features) const {
  std::vector<std::string> values;
  for (const auto* f : _features) {
    if (!dialect_->uses_row_statistics(f->aggregation_)) {
      continue;
    }
    const auto v = value_to_be_aggregated(*f);
    if (std::find(values.begin(), values.end(), v) == values.end()) {
      values.push_back(v);
    }
  }
  return values;
}

std::string SQLMaker::condition(const Condition& _condition) const {
  const auto ix = _condition.input_col_;
  const auto ox = _condition.output_col_;
  switch (_condition.data_used_) {
    case DataUsed::lag: {
      const auto T1 = t1(output_schema_.time_stamps_.at(0));
      const auto T2 = t2(input_schema_.time_stamps_.at(0));
      // The window on the age t1 - t2 includes the lower bound and excludes the upper one, so
      // adjoining windows share no row. With bounds 7 and 14 and t1 = 20, the time stamp 13
      // matches since 20 <= 20, while 6 fails since 20 > 20 is false.
      return "( " + T2 + " + " + number(_condition.bound_upper_) + " > " + T1 +
             " AND " + T2 + " + " + number(_condition.bound_lower_) +
             " <= " + T1 + " )";
    }
    case DataUsed::same_units_categorical:
      return t1(output_schema_.categorical_.at(ox)) + " = " +
             t2(input_schema_.categorical_.at(ix));
    case DataUsed::categorical:
      return t2(input_schema_.categorical_.at(ix)) + " = " +
             category(_condition.category_used_);
    default:
      return "";
  }
}

// The form without an extra join serves the query that fills the statistics table, which cannot
// join the table it is about to create.
std::string SQLMaker::from_and_where(const AbstractFeature& _feature) const {
  return from_and_where(_feature, "");
}

std::string SQLMaker::from_and_where(const AbstractFeature& _feature,
                                     const std::string& _join) const {
  const auto& d = *dialect_;
  const auto& in = input_schema_;
  const auto& out = output_schema_;

  std::string sql = d.make_joins(out.name_, in.name_, out.join_keys_.at(0),
                                 in.join_keys_.at(0));

  if (_feature.data_used_ == DataUsed::subfeatures) {
    const auto s = subfeature_name(_feature);
    sql += "LEFT JOIN " + d.schema() + d.quote_identifier("FEATURE_" + s) +
           " f_" + s + "\n";
    sql += "ON t2." + d.rowid() + " = f_" + s + "." + d.rownum() + "\n";
  }
  // Extra joins have to stand here, after the tables they may refer to and before the WHERE
  // clause.
  sql += _join;

  bool where = false;
  // Time stamps restrict the rows only if both tables have them. A second peripheral time stamp is
  // passed along when there is one, otherwise an empty string.
  if (!in.time_stamps_.empty() && !out.time_stamps_.empty()) {
    sql += "WHERE " +
           d.make_time_stamps(out.time_stamps_.at(0), in.time_stamps_.at(0),
                              in.time_stamps_.size() > 1 ? in.time_stamps_.at(1)
                                                         : std::string(),
                              "t1", "t2", "t1");
    where = true;
  }

  for (const auto& c : _feature.conditions_) {
    // The first restriction opens the clause and later ones extend it, whether or not the time
    // stamps have already written WHERE.
    sql += where ? "AND " : "WHERE ";
    where = true;
    sql += condition(c) + "\n";
  }
  return sql;
}

// The name to drop and the table head are both built from prefix_ and _num, and have to keep
// denoting the same table.
std::string SQLMaker::feature_block(const AbstractFeature& _feature,
                                    const std::string& _num) const {
  const auto& d = *dialect_;
  return grouped_block(
      {&_feature}, {learners::GeneratedNames::feature_colname(prefix_, _num)},
      learners::GeneratedNames::feature_table(prefix_, _num),
      d.create_table(grouped(_feature.aggregation_), prefix_, _num));
}

// The columns of the table head and the selected expressions follow the order of _features, and
// _nums must hold a number for each of them. The features must also agree in their matched rows,
// because grouped_block reads joins and conditions from the first one.
std::string SQLMaker::shared_block(
    const std::vector<const AbstractFeature*>& _features,
    const std::vector<std::string>& _nums, const std::string& _table) const {
  const auto& d = *dialect_;
  std::vector<std::pair<Aggregation, std::string>> columns;
  std::vector<std::string> names;
  for (size_t i = 0; i < _features.size(); ++i) {
    names.push_back(
        learners::GeneratedNames::feature_colname(prefix_, _nums.at(i)));
    columns.emplace_back(grouped(_features[i]->aggregation_), names.back());
  }
  return grouped_block(_features, names, _table,
                       d.create_shared_table(_table, columns));
}

std::string SQLMaker::grouped_block(
    const std::vector<const AbstractFeature*>& _features,
    const std::vector<std::string>& _names, const std::string& _table,
    const std::string& _head) const {
  const auto& d = *dialect_;
  // Joins, conditions and grouping come from the first feature alone and are not compared with
  // those of the others. An empty list throws here.
  const auto& first = *_features.at(0);
  const auto statistics = row_statistics(_features);
  // Named apart from the feature tables ("FEATURE_..."), and made and
  // dropped within the feature's block (no empty lines between its
  // statements), so that the block stays the feature's own.
  const auto statistics_table =
      "ROW_STATISTICS_" + (_table.rfind("FEATURE_", 0) == 0
                               ? _table.substr(std::string("FEATURE_").size())
                               : _table);
  std::string sql = d.drop_table_if_exists(_table);
  std::string join;
  if (!statistics.empty()) {
    // The statistics are computed over the same joins and conditions as the final query, so they
    // cover the rows that it aggregates.
    sql += d.make_row_statistics(statistics_table, statistics,
                                 from_and_where(first));
    join = d.join_row_statistics(statistics_table);
  }
  sql += _head + "SELECT ";
  for (size_t i = 0; i < _features.size(); ++i) {
    // Each expression can end in a comma because the row number column always follows the loop.
    sql += (i == 0 ? "" : "       ") +
           select_statement(*_features[i], statistics) + " AS " +
           d.quote_identifier(_names.at(i)) + ",\n";
  }
  sql += "       t1." + d.rowid() + " AS " + d.rownum() + "\n";
  sql += from_and_where(first, join);
  sql += d.group_by(grouped(first.aggregation_), value_to_be_aggregated(first));
  if (statistics.empty()) {
    return sql + ";\n\n\n";
  }
  // The helper table may go only after the statement that reads it has ended.
  return sql + ";\n" + d.drop_table_if_exists(statistics_table) + "\n";
}

}  // namespace containers
}  // namespace kitespan
