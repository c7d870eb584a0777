#ifndef TRANSPILATION_SERVERGENERATOR_HPP_
#define TRANSPILATION_SERVERGENERATOR_HPP_

// Everything in which the SQL of the server databases and of Spark differs.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace transpilation {

/// Everything in which the SQL of the server databases and of Spark differs.
/// One record per dialect; `ServerGenerator` is the one implementation that
/// reads it, so the dialects cannot drift apart in their logic.
struct DialectTraits {
  /// How a table is made from a query and how a shift is added to a time.
  enum class Family { bigquery, mysql, postgres, spark, tsql };

  Family family_;

  /// The name quotes.
  const char* q1_;
  const char* q2_;

  /// true: a backslash escapes in string literals (and in BigQuery's
  /// names), so it is doubled.
  bool backslash_escapes_;

  /// The function that writes a character by its code (CHR, CHAR, chr).
  const char* char_function_;

  /// Column types. An empty VARCHAR base means the plain string type.
  const char* float_type_;
  const char* string_type_;

  /// The natural logarithm.
  const char* ln_;

  /// The lower-casing frame of staged text.
  const char* text_open_;
  const char* text_close_;

  /// Seasonal pieces: hour, minute, month open (close is the hour close),
  /// weekday open and close, year open.
  const char* hour_open_;
  const char* minute_open_;
  const char* month_open_;
  const char* two_digit_close_;
  const char* weekday_open_;
  const char* weekday_close_;
  const char* year_open_;
  const char* substring_open_;

  /// The column types of the connectors' table statements: floating
  /// point, integer, text and time stamp.
  const char* ddl_types_[4];

  /// The longest name of a table, index or column that a script makes, in
  /// bytes; 0: no limit. PostgreSQL cuts longer names to 63 bytes, MariaDB
  /// refuses names past 64 characters (kept to 63 bytes, as PostgreSQL's),
  /// SQL Server past 128 and BigQuery's columns past 300; a metastore of
  /// Spark keeps table names of up to 255 characters.
  std::size_t longest_name_;
};

/// The generator of one server dialect (BigQuery, MySQL/MariaDB,
/// PostgreSQL, T-SQL) or of Spark SQL, over its traits record. Immutable
/// after construction; any thread may use it.
class ServerGenerator : public SQLDialectGenerator {
 public:
  ServerGenerator(const TranspilationParams& _params,
                  const DialectTraits& _traits);
  ~ServerGenerator() override = default;

  std::string aggregation(
      const schema::enums::Aggregation& _agg, const std::string& _colname1,
      const std::optional<std::string>& _colname2) const final;

  std::string create_table(const schema::enums::Aggregation& _agg,
                           const std::string& _feature_prefix,
                           const std::string& _feature_num) const final;

  std::string drop_table_if_exists(const std::string& _table_name) const final;

  std::string statement_kind(
      const schema::enums::Aggregation& _agg) const final;

  std::string create_shared_table(
      const std::string& _table,
      const std::vector<std::pair<schema::enums::Aggregation, std::string>>&
          _columns) const final;

  std::string copy_feature_table(const std::string& _shared_table,
                                 const std::string& _feature_prefix,
                                 const std::string& _feature_num) const final;

  std::string group_by(const schema::enums::Aggregation _agg,
                       const std::string& _value) const final;

  bool uses_row_statistics(const schema::enums::Aggregation& _agg) const final;

  std::string make_row_statistics(
      const std::string& _table, const std::vector<std::string>& _values,
      const std::string& _from_and_where) const final;

  std::string join_row_statistics(const std::string& _table) const final;

  std::string row_statistics_aggregation(const schema::enums::Aggregation& _agg,
                                         const std::string& _value,
                                         const size_t _index) const final;

  std::string make_staging_table_column(const std::string& _raw_name,
                                        const std::string& _alias) const final;

  std::string make_staging_table_colname(
      const std::string& _raw_name) const final;

  std::string make_feature_table(const std::string& _main_table,
                                 const std::vector<std::string>& _autofeatures,
                                 const std::vector<std::string>& _targets,
                                 const std::vector<std::string>& _categorical,
                                 const std::vector<std::string>& _numerical,
                                 const std::string& _prefix) const final;

  std::string make_joins(const std::string& _output_name,
                         const std::string& _input_name,
                         const std::string& _output_join_keys_name,
                         const std::string& _input_join_keys_name) const final;

  std::string make_postprocessing(
      const std::vector<std::string>& _sql) const final;

  /// The columns of a features table: each feature with its value
  /// expression, then the targets, numerical and categorical columns.
  std::string make_select_of(const std::vector<std::string>& _autofeatures,
                             const std::vector<std::string>& _values,
                             const std::vector<std::string>& _targets,
                             const std::vector<std::string>& _categorical,
                             const std::vector<std::string>& _numerical) const;

  std::string make_select(
      const std::string& _main_table,
      const std::vector<std::string>& _autofeatures,
      const std::vector<std::string>& _targets,
      const std::vector<std::string>& _categorical,
      const std::vector<std::string>& _numerical) const final;

  std::string make_sql(const std::string& _main_table,
                       const std::vector<std::string>& _autofeatures,
                       const std::vector<std::string>& _sql,
                       const std::vector<std::string>& _targets,
                       const std::vector<std::string>& _categorical,
                       const std::vector<std::string>& _numerical) const final;

  std::vector<std::string> make_staging_tables(
      const bool _population_needs_targets,
      const std::vector<bool>& _peripheral_needs_targets,
      const schema::Schema& _population_schema,
      const std::vector<schema::Schema>& _peripheral_schema,
      const std::vector<std::optional<StagingWindow>>& _windows = {})
      const final;

  std::string make_subfeature_joins(
      const std::string& _feature_prefix, const size_t _offset,
      const std::string& _alias,
      const std::string& _feature_postfix) const final;

  std::string make_time_stamps(const std::string& _time_stamp_name,
                               const std::string& _lower_time_stamp_name,
                               const std::string& _upper_time_stamp_name,
                               const std::string& _output_alias,
                               const std::string& _input_alias,
                               const std::string& _t1_or_t2) const final;

  std::shared_ptr<const MappingGenerator> mapping() const final;

  std::string rowid() const final { return quote("rowid"); }

  std::string rownum() const final { return rowid(); }

  std::string quotechar1() const final { return traits_.q1_; }

  std::string quotechar2() const final { return traits_.q2_; }

  std::string schema() const final;

  std::string split_text_fields(
      const std::shared_ptr<schema::ColumnDescription>& _desc,
      const bool _for_mapping) const final;

  std::string string_contains(const std::string& _colname,
                              const std::string& _keyword,
                              const bool _contains) const final;

  std::shared_ptr<const TrimmingGenerator> trimming() const final;

  std::string quote_identifier(const std::string& _name) const final {
    return quote(_name);
  }

  std::string quote_literal(const std::string& _text) const final;

  std::string fit_name(const std::string& _name) const final;

  std::string type_name(const transpilation::Datatype _type) const final;

  std::optional<std::uint64_t> categorical_length() const final;

  // ---- Members of the server dialects -------------------------------------

  /// A marked column name as the SQL before the column, the bare column and
  /// the SQL after it.
  std::tuple<std::string, std::string, std::string> demangle_colname(
      const std::string& _raw_name) const;

  /// The expression with every separator of the word splitter turned into
  /// a blank.
  /// _expr with the letters A to Z lower-cased and no others.
  std::string fold_case(const std::string& _expr) const;

  std::string replace_separators(const std::string& _expr) const;

  /// The name (before it is fitted) of the staging table of the marked
  /// table _name; a word table of the text-field splitter (a name that
  /// holds the text-field marker) is named as word_table_name names it.
  std::string staging_table_name(const std::string& _name) const final;

  /// The name (before it is fitted) of the word table of the text column
  /// _column of the marked table _table: its staging table's name and the
  /// text's staged column.
  std::string word_table_name(const std::string& _table,
                              const std::string& _column) const;

  /// The text _text (an expression of a string type) as the engine reads
  /// it: NULL where it is empty or one of the engine's null words.
  std::string read_null_words(const std::string& _text) const;

  /// The number _number (an expression of the floating point type) with
  /// NaN as NULL, in the dialects whose doubles hold NaN and order it
  /// among the numbers; the others return it as it is.
  std::string read_nan(const std::string& _number) const;

  /// _sql with every value between the markers kReadNanBegin and
  /// kReadNanEnd read by read_nan.
  std::string read_marked_nan(const std::string& _sql) const;

  /// The statement of one staging table; _peripheral where features join
  /// it as their peripheral table (t2).
  std::string make_staging_table(const bool _include_targets,
                                 const schema::Schema& _schema,
                                 const bool _peripheral) const;

  /// The staged columns (the row number first) that MariaDB's index over
  /// _indexed (a join key, then time stamps) carries besides them, as many
  /// as its limits of 32 columns and 3,072 bytes take.
  std::vector<std::string> covered_columns(
      const bool _include_targets, const schema::Schema& _schema,
      const std::vector<std::string>& _indexed) const;

  /// Whether MariaDB holds a column staged as a VARCHAR of _nchar
  /// characters as TEXT: it makes a cast to a VARCHAR of more than 512
  /// characters a TEXT column, which no index of several columns takes.
  static bool is_mariadb_text(const std::uint64_t _nchar) {
    return _nchar > 512;
  }

  /// The column definitions of one staging table.
  std::vector<std::string> make_staging_columns(
      const bool _include_targets, const schema::Schema& _schema) const;

  /// The statements that drop and create the index of one column; empty in
  /// dialects without indices.
  std::string create_index(const std::string& _table,
                           const std::string& _column) const;

  /// The same for an index over several columns, in their order, named by
  /// them; the columns _covered follow them in the index, not in its name.
  std::string create_index(const std::string& _table,
                           const std::vector<std::string>& _columns,
                           const std::vector<std::string>& _covered = {}) const;

  /// An identifier of at most _max bytes (MySQL's 64, PostgreSQL's 63):
  /// the name itself where it fits, else its start (never a part of a
  /// UTF-8 character) and a hash of the whole.
  static std::string fit_identifier(const std::string& _name, size_t _max = 64);

  /// The SKEW or KURTOSIS of the deviations _column (each row's deviation
  /// from the mean over the mean magnitude) in a grouping.
  std::string moment_of_deviations(const schema::enums::Aggregation& _agg,
                                   const std::string& _column) const;

  /// _value as the statistics read it: a double in MySQL.
  std::string as_double(const std::string& _value) const;

  /// The outer aggregation that reduces a window expression, if any.
  std::optional<std::string> make_outer_aggregation(
      const schema::enums::Aggregation& _agg) const;

  /// What the outer query selects of a feature's column _column: its outer
  /// aggregation (make_outer_aggregation), or the column itself.
  std::string outer_aggregate(const schema::enums::Aggregation& _agg,
                              const std::string& _column) const;

  /// The updates that copy every feature into "FEATURES" + suffix.
  std::string make_updates(const std::vector<std::string>& _autofeatures,
                           const std::string& _suffix) const;

  /// The parameters the generator was made from.
  const TranspilationParams& params() const { return params_; }

 private:
  bool is(const DialectTraits::Family _f) const {
    return traits_.family_ == _f;
  }

  std::string quote(const std::string& _name) const;

  /// A table that the script makes, its name fitted.
  std::string table(const std::string& _name) const {
    return schema() + quote(fit_name(_name));
  }

  /// A source table, by its own name.
  std::string source_table(const std::string& _name) const {
    return schema() + quote(_name);
  }

  std::string varchar(const size_t _n) const;

  std::string categorical_type() const;
  std::string join_key_type() const;
  std::string text_type() const;

  /// The time shift of a marked time stamp, applied to prefix and postfix.
  std::pair<std::string, std::string> edit_prefix_postfix(
      const std::string& _raw_name, const std::string& _prefix,
      const std::string& _postfix) const;

  std::string stage_time_stamp(const std::string& _name) const;

  std::string window() const {
    return " OVER ( PARTITION BY t1." + rowid() + " )";
  }

  std::string nulls_last(const std::string& _v) const {
    return "CASE WHEN " + _v + " IS NULL THEN 1 ELSE 0 END, ";
  }

  std::string make_ewma_aggregation(const double _half_life,
                                    const std::string& _value,
                                    const std::string& _time) const;

  std::string make_moment_aggregation(const std::string& _value,
                                      const int _power) const;

  const TranspilationParams params_;

  const DialectTraits traits_;
};

}  // namespace transpilation

#endif  // TRANSPILATION_SERVERGENERATOR_HPP_
