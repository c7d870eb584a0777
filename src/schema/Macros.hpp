#ifndef SCHEMA_MACROS_HPP_
#define SCHEMA_MACROS_HPP_

// The plain-text markers inside generated table, column and join-key names.

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "schema/ImportanceMaker.hpp"

namespace schema {

/// Plain-text markers inside generated table, column and join-key names:
/// writing them, reading them back and removing them for display.
struct Macros {
  // Join parameters.
  static constexpr const char* join_param() { return "$KELTO_JOIN_PARAM"; }
  static constexpr const char* delimiter() {
    return "$KELTO_JOIN_PARAM_DELIMITER";
  }
  static constexpr const char* name() { return "$KELTO_JOIN_PARAM_NAME"; }
  static constexpr const char* alias() { return "$KELTO_JOIN_PARAM_ALIAS"; }
  static constexpr const char* join_key() {
    return "$KELTO_JOIN_PARAM_JOIN_KEY";
  }
  static constexpr const char* other_join_key() {
    return "$KELTO_JOIN_PARAM_OTHER_JOIN_KEY";
  }
  static constexpr const char* time_stamp() {
    return "$KELTO_JOIN_PARAM_TIME_STAMP";
  }
  static constexpr const char* other_time_stamp() {
    return "$KELTO_JOIN_PARAM_OTHER_TIME_STAMP";
  }
  static constexpr const char* upper_time_stamp() {
    return "$KELTO_JOIN_PARAM_UPPER_TIME_STAMP";
  }
  static constexpr const char* joined_to_name() {
    return "$KELTO_JOIN_PARAM_JOINED_TO_NAME";
  }
  static constexpr const char* joined_to_alias() {
    return "$KELTO_JOIN_PARAM_JOINED_TO_ALIAS";
  }
  static constexpr const char* one_to_one() {
    return "$KELTO_JOIN_PARAM_ONE_TO_ONE";
  }
  static constexpr const char* end() { return "$KELTO_JOIN_PARAM_END"; }
  static constexpr const char* table() { return "$KELTO_JOIN_PARAM_TABLE"; }
  static constexpr const char* column() { return "$KELTO_JOIN_PARAM_COLUMN"; }

  // Composite join keys, staging and population suffixes.
  static constexpr const char* multiple_join_keys_begin() {
    return "$KELTO_MULTIPLE_JOIN_KEYS_BEGIN";
  }
  static constexpr const char* multiple_join_keys_sep() {
    return "$KELTO_JOIN_KEY_SEP";
  }
  static constexpr const char* multiple_join_keys_end() {
    return "$KELTO_MULTIPLE_JOIN_KEYS_END";
  }
  static constexpr const char* staging_table_num() {
    return "$KELTO_STAGING_TABLE_NUM";
  }
  static constexpr const char* population() { return "$KELTO_POPULATION"; }

  // Tags of derived columns and tables.
  static constexpr const char* text_field() { return "$KELTO_TEXT_FIELD"; }
  static constexpr const char* generated_ts() { return "$KELTO_GENERATED_TS"; }
  static constexpr const char* diffstr() { return "$KELTO_DIFFSTR"; }
  static constexpr const char* mapping() { return "__mapping_"; }
  static constexpr const char* email_domain_begin() {
    return "$KELTO_EMAIL_DOMAIN";
  }
  static constexpr const char* email_domain_end() { return "$KELTO_EMAIL_END"; }
  static constexpr const char* dummy_begin() { return "$KELTO_DUMMY_BEGIN"; }
  static constexpr const char* dummy_end() { return "$KELTO_DUMMY_END"; }
  static constexpr const char* imputation_begin() {
    return "$KELTO_IMPUTATION_BEGIN";
  }
  static constexpr const char* imputation_replacement() {
    return "$KELTO_IMPUTATION_REPLACEMENT";
  }
  static constexpr const char* imputation_end() {
    return "$KELTO_IMPUTATION_END";
  }
  static constexpr const char* substring() { return "$KELTO_SUBSTRING"; }
  static constexpr const char* begin() { return "$KELTO_BEGIN"; }
  static constexpr const char* hour_begin() { return "$KELTO_HOUR_BEGIN"; }
  static constexpr const char* hour_end() { return "$KELTO_HOUR_END"; }
  static constexpr const char* minute_begin() { return "$KELTO_MINUTE_BEGIN"; }
  static constexpr const char* minute_end() { return "$KELTO_MINUTE_END"; }
  static constexpr const char* month_begin() { return "$KELTO_MONTH_BEGIN"; }
  static constexpr const char* month_end() { return "$KELTO_MONTH_END"; }
  static constexpr const char* weekday_begin() {
    return "$KELTO_WEEKDAY_BEGIN";
  }
  static constexpr const char* weekday_end() { return "$KELTO_WEEKDAY_END"; }
  static constexpr const char* year_begin() { return "$KELTO_YEAR_BEGIN"; }
  static constexpr const char* year_end() { return "$KELTO_YEAR_END"; }

  // ---- Generated names -------------------------------------------------

  /// The value of a field: the text behind the key (and "=") up to the next
  /// "$KELTO_JOIN_PARAM" or the end. A key the name lacks gives "".
  static std::string get_param(const std::string& _name,
                               const std::string& _key);

  /// The join-parameter block to append for one merged table.
  static std::string make_table_name(
      const std::string& _join_key, const std::string& _other_join_key,
      const std::string& _time_stamp, const std::string& _other_time_stamp,
      const std::string& _upper_time_stamp, const std::string& _name,
      const std::string& _alias, const std::string& _joined_to_name,
      const std::string& _joined_to_alias, const bool _one_to_one);

  /// A column of a merged table, wrapped with its table and alias.
  static std::string make_colname(const std::string& _table,
                                  const std::string& _alias,
                                  const std::string& _colname);

  /// name, alias, join key, other join key, time stamp, other time stamp,
  /// upper time stamp, joined-to name, joined-to alias, one-to-one.
  static std::tuple<std::string, std::string, std::string, std::string,
                    std::string, std::string, std::string, std::string,
                    std::string, bool>
  parse_table_name(const std::string& _name);

  static std::pair<std::string, std::string> parse_table_colname(
      const std::string& _table, const std::string& _colname);

  static std::string remove_staging_table_num(const std::string& _name);

  static std::vector<std::string> extract_table_names(const std::string& _name);

  static std::vector<std::string> parse_join_key_name(const std::string& _name);

  /// Whether the table is a text-field table made from a text column of
  /// the population: its name holds the population's name immediately
  /// followed by the text-field marker. The one test used wherever
  /// text-field tables are told apart.
  static bool is_text_field_of(const std::string& _table_name,
                               const std::string& _population_name);

  // ---- Cleaning generated names ----------------------------------------

  static std::string remove_mappings(const std::string& _name);
  static std::string remove_population(const std::string& _name);
  static std::string remove_text_field(const std::string& _name);
  static std::string remove_time_diff(const std::string& _name);
  static std::string remove_email(const std::string& _name);
  static std::string remove_imputation(const std::string& _name);
  static std::string remove_substring(const std::string& _name);
  static std::string remove_seasonal(const std::string& _name);

  /// Replaces every marked column name in the text by its bare column.
  static std::string remove_colnames(const std::string& _text);

  static std::vector<std::string> modify_colnames(
      const std::vector<std::string>& _names,
      const std::function<std::string(const std::string&)>& _modifier);

  static ImportanceMaker modify_column_importances(
      const ImportanceMaker& _importance_maker,
      const std::function<std::string(const std::string&, const std::string&)>&
          _modifier);
};

}  // namespace schema

#endif  // SCHEMA_MACROS_HPP_
