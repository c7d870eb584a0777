// What the page tables share: filters, sorting, bin edges, number texts.
#ifndef MONITOR_DATA_HELPERS_TABLES_HPP_
#define MONITOR_DATA_HELPERS_TABLES_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/api/Structs.hpp"

/// What the page tables share: filter operators, sorting, bin edges and the
/// number texts of the tables.
namespace monitor::data::helpers {

/// The operator of a filter expression.
enum Operator : int {
  NO_OPERATOR_FOUND = -1,
  EQUAL = 0,
  GREATER = 1,
  SMALLER = 2,
  GREATER_EQUAL = 3,
  SMALLER_EQUAL = 4,
  NOT_EQUAL = 5,
  LIKE = 6,
  NOT_LIKE = 7
};

/// The value and the operator of a filter such as "auc >= 0.8": the
/// operator that begins earliest wins (of two at the same place, the one
/// tried first: "=", ">=", "<=", ">", "<", "!=", " LIKE ", " NOT LIKE ");
/// the value is what follows it, blanks and tabs trimmed.
std::pair<std::string, int> parse_operator(const std::string& _filter);

/// Compares two texts byte by byte; LIKE and NOT LIKE look for the value
/// in the field, both lower-cased. Any other code answers true.
bool apply_operator_string(const std::string& _field, const std::string& _key,
                           int _op);

/// The same comparisons on numbers; LIKE, NOT LIKE and any other code
/// answer true.
bool apply_operator_float(double _field, double _key, int _op);

bool any_is_negative(const std::vector<double>& _values);

/// The mean of a non-empty list.
double get_average(const std::vector<double>& _values);

/// General form with at most 4 significant digits ('%.4g'), "NaN", "+Inf"
/// and "-Inf".
std::string round_general(double _value);

/// "--" for a negative value, else round_general.
std::string round_metric(double _value);

/// "--" for an empty list, else round_metric of the mean.
std::string get_average_string(const std::vector<double>& _values);

/// The distinct values, ascending, thinned to every k-th (k the number of
/// distinct values over `_num_intervals`, at least 1).
std::vector<double> make_intervals(const std::vector<double>& _values,
                                   std::int64_t _num_intervals);

/// Reads a whole text as a number; nothing when it is none.
std::optional<double> parse_double(const std::string& _text);

/// Reads a decimal integer with an optional sign; nothing when the text
/// is anything else or out of range.
std::optional<std::int64_t> parse_int(const std::string& _text);

/// The feature positions of the pipeline by correlation ("correlation") or
/// importance (any other key) for the target, largest first. Throws
/// "Length of FeatureCorrelations does not match Nfeatures", "Length of
/// FeatureImportances does not match Nfeatures" or "targetIx out of range".
std::vector<std::int64_t> argsort(const std::string& _sort_by,
                                  std::int64_t _target_ix,
                                  const api::structs::Pipeline& _pipe);

/// The project's data-frame records by name. The records stay the map's:
/// the caller holds the project's lock while it uses them.
std::vector<const api::structs::DataFrame*> get_sorted_data_frames(
    const StandardVariables& _vars);

/// The project's pipeline records, oldest first, equal creation times by
/// name; the caller holds the project's lock while it uses them.
std::vector<const api::structs::Pipeline*> get_sorted_pipelines(
    const StandardVariables& _vars);

/// The project's record of the pipeline (nullptr when it has none); the
/// caller holds the project's lock while it uses it.
const api::structs::Pipeline* get_pipeline(const std::string& _name,
                                           const StandardVariables& _vars);

/// Whether a pipeline of the project has classification (regression)
/// scores.
bool has_classification_scores(const StandardVariables& _vars);
bool has_regression_scores(const StandardVariables& _vars);

/// Lower case of every character (Unicode simple case mapping).
std::string to_lower_utf8(const std::string& _text);

}  // namespace monitor::data::helpers

#endif  // MONITOR_DATA_HELPERS_TABLES_HPP_
