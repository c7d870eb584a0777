#ifndef TRANSPILATION_SQLGENERATOR_HPP_
#define TRANSPILATION_SQLGENERATOR_HPP_

// The functions that every SQL dialect shares: they read the `$KELTO_` markers
// of generated table and column names and turn them into table names, join
// conditions and time differences, and they rewrite names.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "transpilation/SQLDialectGenerator.hpp"

namespace transpilation {

/// The functions that every SQL dialect shares: they read the `$KELTO_`
/// markers of generated table and column names and turn them into table
/// names, join conditions and time differences, and they rewrite names.
/// Never instantiated; no state.
class SQLGenerator {
 public:
  SQLGenerator() = delete;

  /// The "LEFT JOIN" clauses of the tables that a marked table name says
  /// are joined to it many-to-one; empty when there are none.
  static std::string handle_many_to_one_joins(
      const std::string& _table_name, const std::string& _t1_or_t2,
      const SQLDialectGenerator* _sql_dialect_generator);

  /// An "ON" clause that equates the parts of two (possibly composite) join
  /// keys; with the staging flag the columns are read as staging-column
  /// expressions.
  static std::string handle_multiple_join_keys(
      const std::string& _output_join_keys_name,
      const std::string& _input_join_keys_name,
      const std::string& _output_alias, const std::string& _input_alias,
      const bool _for_staging,
      const SQLDialectGenerator* _sql_dialect_generator);

  /// The plain name of a marked table.
  static std::string get_table_name(const std::string& _raw_name);

  /// Whether the column is staged: placeholder join keys, composite join
  /// keys and mapping columns are not.
  static bool include_column(const std::string& _name);

  /// Refuses a marked column name whose values (imputation value, substring
  /// position and length, time difference) are not what their markers
  /// promise: they are written into the SQL as they are, so no name can
  /// smuggle SQL into a script.
  static void check_marked_values(const std::string& _name);

  /// The script that drops every table that the statements create: the
  /// leading DROP TABLE IF EXISTS statement of each, one a line.
  static std::string make_postprocessing(const std::vector<std::string>& _sql);

  /// The name of the staging table of a marked table.
  static std::string make_staging_table_name(const std::string& _name);

  /// The prefix followed by the decimal digits of the index plus one.
  static std::string make_subfeature_identifier(
      const std::string& _feature_prefix, const size_t _peripheral_used);

  /// The identifier of the feature table that a subfeature join reads: the
  /// joined table's own (_alias "t2"), or that of the table one level up
  /// (the prefix without its last character).
  static std::string make_subfeature_join_identifier(
      const std::string& _feature_prefix, const size_t _offset,
      const std::string& _alias);

  /// A time difference as the text that follows "$KELTO_DIFFSTR": the
  /// numeric form " + N" (seconds) or the interval form ", '+N unit'".
  /// Numbers are written in their shortest round-trip form; a difference
  /// that is not finite is refused.
  static std::string make_time_stamp_diff(const double _diff,
                                          const bool _is_rowid);

  /// The difference in seconds of a time-difference text; reads the short
  /// and the six-decimal forms alike.
  static double parse_time_stamp_diff(const std::string& _diff);

  /// The memory of a time window: the shift in seconds by which the upper
  /// time stamp _upper is the lower one _lower moved later, when it is
  /// that and the shift is positive; else none. With a horizon both are
  /// shifts of one time stamp, by whole seconds: the memory is the
  /// difference of the shifts.
  static std::optional<double> window_memory(const std::string& _lower,
                                             const std::string& _upper);

  /// Whether _ts is the lower end of a memory up to another of the time
  /// stamps _time_stamps: the time windows read it on both sides.
  static bool is_window_start(const std::string& _ts,
                              const std::vector<std::string>& _time_stamps);

  /// Whether _ts is the upper end of a memory over another of the time
  /// stamps _time_stamps and the lower end of none: the time windows read
  /// it no more (they bound the lower time stamp on both sides), so it
  /// needs no index.
  static bool is_memory_bound(const std::string& _ts,
                              const std::vector<std::string>& _time_stamps);

  /// Every byte other than an ASCII letter or digit becomes "_", outer
  /// underscores are trimmed and longer runs end as "__".
  static std::string replace_non_alphanumeric(std::string _old);

  /// ASCII letters lower-cased, except the character after a "%".
  static std::string to_lower(const std::string& _str);

  /// ASCII letters upper-cased, except the character after a "%".
  static std::string to_upper(const std::string& _str);
};

}  // namespace transpilation

#endif  // TRANSPILATION_SQLGENERATOR_HPP_
