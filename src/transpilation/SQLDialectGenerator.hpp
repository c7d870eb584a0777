#ifndef TRANSPILATION_SQLDIALECTGENERATOR_HPP_
#define TRANSPILATION_SQLDIALECTGENERATOR_HPP_

// The interface of an SQL dialect, and the window through which population rows
// reach a peripheral table's rows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "schema/Schema.hpp"
#include "schema/enums/Aggregation.hpp"
#include "transpilation/Datatype.hpp"

namespace transpilation {

class MappingGenerator;
class TrimmingGenerator;

/// The window through which the population's rows reach a peripheral
/// table's rows: the rows of the same join key whose time stamp lies after
/// the population row's less the memory and not after the population
/// row's. Raw column names of the schemata: the population's join key and
/// time stamp, the peripheral table's join key and time stamp, and its upper
/// time stamp (the time stamp shifted by the memory).
struct StagingWindow {
  std::string population_join_key_;
  std::string population_time_stamp_;
  std::string join_key_;
  std::string time_stamp_;
  std::string upper_time_stamp_;
};

/// One SQL dialect. Everything that writes a piece of an exported script
/// (staging, preprocessors, feature learners, the whole script) asks this
/// object for every text that depends on the dialect, so nothing else knows
/// which dialect it writes. Implementations are immutable and hold no
/// state that changes: one object serves any number of threads.
///
/// The 23 operations are kept in a fixed order; the quoting and type-name
/// members that follow them are the one place where a dialect's identifiers,
/// string literals and column types are written, for generated SQL and for
/// the table statements of the connectors alike.
class SQLDialectGenerator {
 public:
  SQLDialectGenerator() = default;
  SQLDialectGenerator(const SQLDialectGenerator&) = default;
  SQLDialectGenerator& operator=(const SQLDialectGenerator&) = default;
  virtual ~SQLDialectGenerator() = default;

  /// The aggregate of the value over the joined input rows of one output
  /// row; the additional argument is the second expression that order- and
  /// time-dependent aggregations need.
  virtual std::string aggregation(
      const schema::enums::Aggregation& _agg, const std::string& _colname1,
      const std::optional<std::string>& _colname2) const = 0;

  /// The head of the statement that creates the table of one feature.
  virtual std::string create_table(const schema::enums::Aggregation& _agg,
                                   const std::string& _feature_prefix,
                                   const std::string& _feature_num) const = 0;

  /// Which features can share one statement: those whose aggregations give
  /// the same text here (and that read the same join under the same
  /// condition) can be computed by one join and one grouping, one column
  /// each. Empty where the aggregation needs a statement of its own.
  virtual std::string statement_kind(
      const schema::enums::Aggregation& _agg) const = 0;

  /// The head of the statement that creates _table with one column per
  /// feature (its aggregation and column name), all of one statement_kind,
  /// up to the "SELECT " of the aggregations; group_by of any of the
  /// aggregations ends it.
  virtual std::string create_shared_table(
      const std::string& _table,
      const std::vector<std::pair<schema::enums::Aggregation, std::string>>&
          _columns) const = 0;

  /// Whether _agg is written by row_statistics_aggregation in a plain
  /// grouping of the joined rows, which reads each output row's statistics
  /// of the value (mean, extremes, mean magnitude) from a table that
  /// make_row_statistics fills before the statement, instead of by windows.
  virtual bool uses_row_statistics(
      const schema::enums::Aggregation& /*_agg*/) const {
    return false;
  }

  /// The complete statements that fill _table with one row per output row
  /// of the join _from_and_where (the output table under "t1"): the mean,
  /// the extremes and the mean magnitude of each of _values, numbered by
  /// their place, ending in one empty line. Empty where the dialect has
  /// no such form.
  virtual std::string make_row_statistics(
      const std::string& /*_table*/,
      const std::vector<std::string>& /*_values*/,
      const std::string& /*_from_and_where*/) const {
    return "";
  }

  /// The join of the table of make_row_statistics to the output rows,
  /// placed after the statement's other joins.
  virtual std::string join_row_statistics(const std::string& /*_table*/) const {
    return "";
  }

  /// The aggregate of _value (the _index-th value of make_row_statistics)
  /// over the joined rows of a grouping that join_row_statistics joined.
  virtual std::string row_statistics_aggregation(
      const schema::enums::Aggregation& /*_agg*/, const std::string& /*_value*/,
      const size_t /*_index*/) const {
    return "";
  }

  /// One complete statement (with its DROP first) that creates a feature's
  /// own table from the column of a table that create_shared_table made.
  virtual std::string copy_feature_table(
      const std::string& _shared_table, const std::string& _feature_prefix,
      const std::string& _feature_num) const = 0;

  /// One complete statement that drops the table when it exists.
  virtual std::string drop_table_if_exists(
      const std::string& _table_name) const = 0;

  /// The clause that groups a feature's joined rows per output row.
  virtual std::string group_by(const schema::enums::Aggregation _agg,
                               const std::string& _value) const = 0;

  /// The expression that reads the (possibly marked) column from the table
  /// under the alias.
  virtual std::string make_staging_table_column(
      const std::string& _raw_name, const std::string& _alias) const = 0;

  /// The name under which a staged column is known in the script.
  virtual std::string make_staging_table_colname(
      const std::string& _raw_name) const = 0;

  /// The statements that create "FEATURES" + prefix.
  virtual std::string make_feature_table(
      const std::string& _main_table,
      const std::vector<std::string>& _autofeatures,
      const std::vector<std::string>& _targets,
      const std::vector<std::string>& _categorical,
      const std::vector<std::string>& _numerical,
      const std::string& _prefix) const = 0;

  /// The FROM part of a feature's SELECT.
  virtual std::string make_joins(
      const std::string& _output_name, const std::string& _input_name,
      const std::string& _output_join_keys_name,
      const std::string& _input_join_keys_name) const = 0;

  /// The drops of the tables that the statements create, in their order.
  virtual std::string make_postprocessing(
      const std::vector<std::string>& _sql) const = 0;

  /// The SELECT list of the final features table.
  virtual std::string make_select(
      const std::string& _main_table,
      const std::vector<std::string>& _autofeatures,
      const std::vector<std::string>& _targets,
      const std::vector<std::string>& _categorical,
      const std::vector<std::string>& _numerical) const = 0;

  /// The whole script.
  virtual std::string make_sql(
      const std::string& _main_table,
      const std::vector<std::string>& _autofeatures,
      const std::vector<std::string>& _sql,
      const std::vector<std::string>& _targets,
      const std::vector<std::string>& _categorical,
      const std::vector<std::string>& _numerical) const = 0;

  /// One script per staging table: the population's first, then one per
  /// peripheral schema. `_windows`, where it is not empty, holds for each
  /// peripheral schema the one window through which every feature reads
  /// the table, if there is one: a dialect may stage only the rows that it
  /// reaches.
  virtual std::vector<std::string> make_staging_tables(
      const bool _population_needs_targets,
      const std::vector<bool>& _peripheral_needs_targets,
      const schema::Schema& _population_schema,
      const std::vector<schema::Schema>& _peripheral_schema,
      const std::vector<std::optional<StagingWindow>>& _windows = {}) const = 0;

  /// The LEFT JOIN that attaches a table of subfeatures by row number.
  virtual std::string make_subfeature_joins(
      const std::string& _feature_prefix, const size_t _offset,
      const std::string& _alias, const std::string& _feature_postfix) const = 0;

  /// The time condition of a feature.
  virtual std::string make_time_stamps(
      const std::string& _time_stamp_name,
      const std::string& _lower_time_stamp_name,
      const std::string& _upper_time_stamp_name,
      const std::string& _output_alias, const std::string& _input_alias,
      const std::string& _t1_or_t2) const = 0;

  /// A new mapping generator set up for this dialect; it points back to
  /// this object, which must outlive it.
  virtual std::shared_ptr<const MappingGenerator> mapping() const = 0;

  /// The expression of a staging table's own row number.
  virtual std::string rowid() const = 0;

  /// The column that carries the population row number.
  virtual std::string rownum() const = 0;

  /// The opening quote of identifiers.
  virtual std::string quotechar1() const = 0;

  /// The closing quote of identifiers.
  virtual std::string quotechar2() const = 0;

  /// The text written directly before a table name.
  virtual std::string schema() const = 0;

  /// The script that creates a table with one row per word of a text
  /// column.
  virtual std::string split_text_fields(
      const std::shared_ptr<schema::ColumnDescription>& _desc,
      const bool _for_mapping) const = 0;

  /// A condition that holds when the column contains (or does not contain)
  /// the keyword.
  virtual std::string string_contains(const std::string& _colname,
                                      const std::string& _keyword,
                                      const bool _contains) const = 0;

  /// A new trimming generator set up for this dialect; it points back to
  /// this object, which must outlive it.
  virtual std::shared_ptr<const TrimmingGenerator> trimming() const = 0;

  // ---- Quoting and types --------------------------------------------------

  /// An identifier in the dialect's quotes, the closing quote doubled
  /// inside. Every table, column and schema name passes through here.
  virtual std::string quote_identifier(const std::string& _name) const;

  /// The name (before fit_name) of the staging table of the marked table
  /// _name, a word table of the text-field splitter included.
  virtual std::string staging_table_name(const std::string& _name) const;

  /// The name _name as the dialect's database keeps it apart from every
  /// other name: the name itself where it fits the dialect's longest name,
  /// else its start and a hash of the whole. Every table, index and column
  /// that a script makes is named through here; the source's own names are
  /// not. The default (a dialect without a limit) keeps every name.
  virtual std::string fit_name(const std::string& _name) const { return _name; }

  /// A string literal: the text between single quotes, every ' doubled
  /// (dialects that treat \ as an escape double that as well).
  virtual std::string quote_literal(const std::string& _text) const;

  /// The column type that the dialect gives a column of the connectors'
  /// type; empty for an undetermined type.
  virtual std::string type_name(const transpilation::Datatype _type) const = 0;

  /// The number of characters that the staging tables' type for
  /// categorical columns keeps of a value, which it cuts silently past
  /// that; nullopt where the type has no length (TEXT, STRING).
  virtual std::optional<std::uint64_t> categorical_length() const = 0;
};

}  // namespace transpilation

#endif  // TRANSPILATION_SQLDIALECTGENERATOR_HPP_
