// The filters of a pipeline's feature tables.

#include "monitor/data/FeatureFilters.hpp"

#include <algorithm>

#include "monitor/data/helpers/Tables.hpp"

namespace monitor::data::featurefilters {

namespace h = helpers;

namespace {

// Lowers the ASCII letters of `_filter` only, so `_word` must be given in lower case: "SQL LIKE
// AVG" begins with "sql". A filter no longer than the word gives false, since nothing is left for
// an operator.
bool begins_with(const std::string& _filter, const std::string& _word) {
  if (_filter.size() <= _word.size()) return false;
  for (std::size_t i = 0; i < _word.size(); ++i) {
    char c = _filter[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != _word[i]) return false;
  }
  return true;
}

/// The entry of the feature for the target; nullptr when either index lies
/// outside the lists.
const double* entry(const std::vector<std::vector<double>>& _matrix,
                    std::int64_t _ix, std::int64_t _target_ix) {
  // A negative index is refused before the cast to an unsigned type. The target is then checked
  // against this row's own length, so rows may differ in length. The pointer returned points into
  // `_matrix` and lasts only as long as that row is unchanged.
  if (_ix < 0 || static_cast<std::size_t>(_ix) >= _matrix.size()) {
    return nullptr;
  }
  const auto& row = _matrix[static_cast<std::size_t>(_ix)];
  if (_target_ix < 0 || static_cast<std::size_t>(_target_ix) >= row.size()) {
    return nullptr;
  }
  return &row[static_cast<std::size_t>(_target_ix)];
}

// A feature without a value for the target fails before the filter's text is even parsed. With a
// value, a filter that has no operator or whose operand is no number lets the feature pass:
// "correlation>=abc" excludes only features that have no entry.
bool filter_number(const std::vector<std::vector<double>>& _matrix,
                   std::int64_t _ix, std::int64_t _target_ix,
                   const std::string& _filter) {
  const double* value = entry(_matrix, _ix, _target_ix);
  if (value == nullptr) return false;
  const auto [key, op] = h::parse_operator(_filter);
  if (op == h::NO_OPERATOR_FOUND) return true;
  const auto number = h::parse_double(key);
  if (!number) return true;
  return h::apply_operator_float(*value, *number, op);
}

// As with the numbers, an index outside the list fails first, and only then does a filter without
// an operator pass.
bool filter_name(const api::structs::Scores& _scores, std::int64_t _ix,
                 const std::string& _filter) {
  if (_ix < 0 ||
      static_cast<std::size_t>(_ix) >= _scores.feature_names_.size()) {
    return false;
  }
  const auto [key, op] = h::parse_operator(_filter);
  if (op == h::NO_OPERATOR_FOUND) return true;
  return h::apply_operator_string(
      _scores.feature_names_[static_cast<std::size_t>(_ix)], key, op);
}

bool filter_sql(const std::string& _sql, const std::string& _filter) {
  // Without SQL text every filter on SQL fails, the negated ones too: "sql NOT LIKE SUM" does not
  // pass a feature whose text is missing.
  if (_sql.empty()) return false;
  const auto [key, op] = h::parse_operator(_filter);
  if (op == h::NO_OPERATOR_FOUND) return true;
  return h::apply_operator_string(_sql, key, op);
}

std::vector<std::string> make_default_scores(const std::vector<double>& _scores,
                                             const std::string& _prefix) {
  std::vector<std::string> out;
  // The filter carries the rounded number, not the exact score it came from, so a threshold can
  // lie slightly above or below that score.
  for (const double v : h::make_intervals(_scores, 5)) {
    out.push_back(_prefix + h::round_general(v));
  }
  return out;
}

}  // namespace

// The first word picks the data to compare with, and no word here begins another, so the order of
// the tests does not matter. Only the beginning is compared. A filter with any other beginning
// passes.
bool apply_filter(const api::structs::Pipeline& _pipe, const std::string& _sql,
                  std::int64_t _ix, std::int64_t _target_ix,
                  const std::string& _filter) {
  const auto& s = _pipe.scores_;
  if (begins_with(_filter, "correlation")) {
    return filter_number(s.feature_correlations_, _ix, _target_ix, _filter);
  }
  if (begins_with(_filter, "importance")) {
    return filter_number(s.feature_importances_, _ix, _target_ix, _filter);
  }
  if (begins_with(_filter, "name")) return filter_name(s, _ix, _filter);
  if (begins_with(_filter, "sql")) return filter_sql(_sql, _filter);
  return true;
}

bool include(const api::structs::Pipeline& _pipe, const std::string& _sql,
             std::int64_t _ix, std::int64_t _target_ix,
             const std::vector<std::string>& _filters) {
  // The filters are joined by "and": the first that fails decides, and an empty list lets every
  // feature pass.
  for (const auto& f : _filters) {
    if (!apply_filter(_pipe, _sql, _ix, _target_ix, f)) return false;
  }
  return true;
}

std::vector<std::string> make_default(
    const api::structs::Pipeline& _pipe,
    const std::vector<std::string>& _feature_sql, std::int64_t _target_ix,
    const std::vector<std::string>& _filters) {
  const auto& s = _pipe.scores_;
  const auto collect = [&](const std::vector<std::vector<double>>& _matrix) {
    std::vector<double> values;
    for (std::size_t i = 0; i < _matrix.size(); ++i) {
      // The SQL list may be shorter than the matrix, or empty when the files could not be read.
      // The features beyond its end are judged with an empty text and so fail any SQL filter.
      const std::string sql = i < _feature_sql.size() ? _feature_sql[i] : "";
      const auto ix = static_cast<std::int64_t>(i);
      // Only features that pass the current filters contribute values, so the suggested thresholds
      // follow the selection. When none passes, just the fixed texts remain.
      if (!include(_pipe, sql, ix, _target_ix, _filters)) continue;
      if (const double* v = entry(_matrix, ix, _target_ix)) {
        values.push_back(*v);
      }
    }
    return values;
  };
  auto out =
      make_default_scores(collect(s.feature_correlations_), "correlation>=");
  const auto importances =
      make_default_scores(collect(s.feature_importances_), "importance>=");
  out.insert(out.end(), importances.begin(), importances.end());
  for (const char* fixed :
       {"name LIKE feature_", "name NOT LIKE feature_", "sql LIKE AVG",
        "sql NOT LIKE AVG", "sql LIKE SUM", "sql NOT LIKE SUM"}) {
    out.emplace_back(fixed);
  }
  // Sorting as text groups the filters by their first word but does not order negative thresholds
  // by value: "correlation>=-0.2" comes before "correlation>=-0.5", and both before
  // "correlation>=0.1".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace monitor::data::featurefilters
