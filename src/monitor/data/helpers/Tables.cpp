// What the page tables share: filters, sorting, bin edges, number texts.
#include "monitor/data/helpers/Tables.hpp"

#include <Poco/UTF8String.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace monitor::data::helpers {

// Supplies the building blocks of the page tables. parse_operator splits a filter into a value and
// an operator code, which apply_operator_string and apply_operator_float then test against a
// field; parse_double can turn the value into the number the latter needs. Other functions format
// metrics, choose bin edges, and order features, data frames and pipelines. The functions that
// return record pointers copy nothing, so those pointers depend on the maps in StandardVariables.
std::pair<std::string, int> parse_operator(const std::string& _filter) {
  // Tried in this order; a later text replaces an earlier one only when it
  // begins strictly earlier.
  static const std::pair<const char*, int> operators[] = {
      {"=", EQUAL},     {">=", GREATER_EQUAL},   {"<=", SMALLER_EQUAL},
      {">", GREATER},   {"<", SMALLER},          {"!=", NOT_EQUAL},
      {" LIKE ", LIKE}, {" NOT LIKE ", NOT_LIKE}};
  // Starting at the length of the text means "nothing found yet", since a match always begins
  // before it.
  std::size_t best = _filter.size();
  int op = NO_OPERATOR_FOUND;
  std::string value;
  for (const auto& [text, code] : operators) {
    const auto pos = _filter.find(text);
    // In "auc >= 0.8", "=" matches at 5, then ">=" at 4 replaces it, and ">" at 4 does not, being
    // no earlier. The same rule lets "!=" win over "=" and " NOT LIKE " over " LIKE ".
    if (pos != std::string::npos && pos < best) {
      best = pos;
      op = code;
      value = _filter.substr(pos + std::char_traits<char>::length(text));
    }
  }
  const auto begin = value.find_first_not_of(" \t");
  // Reached with an empty or blank value. Without an operator the filter's text is dropped, and
  // the result is "" with NO_OPERATOR_FOUND.
  if (begin == std::string::npos) return {"", op};
  const auto end = value.find_last_not_of(" \t");
  return {value.substr(begin, end - begin + 1), op};
}

std::string to_lower_utf8(const std::string& _text) {
  try {
    return Poco::UTF8::toLower(_text);
  } catch (const std::exception&) {
    // If Poco throws, only A to Z are lowered and other bytes stay as they are, so a comparison
    // still gets a text.
    std::string out = _text;
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
}

bool apply_operator_string(const std::string& _field, const std::string& _key,
                           int _op) {
  // std::string compares as unsigned bytes (char_traits<char>::compare
  // uses memcmp semantics).
  switch (_op) {
    case EQUAL:
      return _field == _key;
    case GREATER:
      return _field > _key;
    case SMALLER:
      return _field < _key;
    case GREATER_EQUAL:
      return _field >= _key;
    case SMALLER_EQUAL:
      return _field <= _key;
    case NOT_EQUAL:
      return _field != _key;
    // An empty key is found in every field, so LIKE "" accepts all fields and NOT LIKE "" accepts
    // none.
    case LIKE:
      return to_lower_utf8(_field).find(to_lower_utf8(_key)) !=
             std::string::npos;
    case NOT_LIKE:
      return to_lower_utf8(_field).find(to_lower_utf8(_key)) ==
             std::string::npos;
    default:
      return true;
  }
}

// A NaN on either side fails each comparison except NOT_EQUAL, which it passes.
bool apply_operator_float(double _field, double _key, int _op) {
  switch (_op) {
    case EQUAL:
      return _field == _key;
    case GREATER:
      return _field > _key;
    case SMALLER:
      return _field < _key;
    case GREATER_EQUAL:
      return _field >= _key;
    case SMALLER_EQUAL:
      return _field <= _key;
    case NOT_EQUAL:
      return _field != _key;
    default:
      return true;
  }
}

// NaN and -0.0 do not count as negative, and an empty list gives false.
bool any_is_negative(const std::vector<double>& _values) {
  return std::any_of(_values.begin(), _values.end(),
                     [](double _v) { return _v < 0.0; });
}

double get_average(const std::vector<double>& _values) {
  double sum = 0.0;
  for (const double v : _values) sum += v;
  return sum / static_cast<double>(_values.size());
}

std::string round_general(double _value) {
  // NaN and the infinities are handled first, because printf would write them as "nan" and "inf".
  if (std::isnan(_value)) return "NaN";
  if (std::isinf(_value)) return _value > 0 ? "+Inf" : "-Inf";
  // printf's %g is exactly this form: correctly rounded to 4 significant
  // digits (ties to even on the exact binary value), exponent form outside
  // 1e-4 .. 9999.5, trailing zeros dropped. It reads no locale setting
  // for a number without grouping as long as the "C" locale is in force,
  // which the monitor never changes.
  char buf[32];
  // For example, 0.123456 gives "0.1235" and 12345 gives "1.234e+04", the tie going to the even
  // digit. The longest results stay well below 32 characters.
  std::snprintf(buf, sizeof(buf), "%.4g", _value);
  return buf;
}

std::string round_metric(double _value) {
  // Minus infinity also becomes "--" here, while NaN fails this comparison and comes out as "NaN".
  if (_value < 0.0) return "--";
  return round_general(_value);
}

std::string get_average_string(const std::vector<double>& _values) {
  // Tested first, because the mean of no values is 0/0 and would show as "NaN".
  if (_values.empty()) return "--";
  return round_metric(get_average(_values));
}

std::vector<double> make_intervals(const std::vector<double>& _values,
                                   std::int64_t _num_intervals) {
  std::vector<double> distinct = _values;
  // NaN is never equal to itself; keep it out of the sort's comparisons
  // and out of the result.
  distinct.erase(std::remove_if(distinct.begin(), distinct.end(),
                                [](double _v) { return std::isnan(_v); }),
                 distinct.end());
  std::sort(distinct.begin(), distinct.end());
  // unique removes only neighbouring duplicates, so it depends on the sort before it.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const auto n = static_cast<std::int64_t>(distinct.size());
  // The division rounds down, so the result can hold more than `_num_intervals` values: 10
  // distinct values and 3 intervals give step 3 and positions 0, 3, 6 and 9. The largest value may
  // drop out: 4 intervals give step 2 and end at position 8. A count of zero or less keeps every
  // value.
  std::int64_t step = _num_intervals > 0 ? n / _num_intervals : 1;
  if (step == 0) step = 1;
  std::vector<double> out;
  for (std::int64_t i = 0; i < n; i += step) out.push_back(distinct[i]);
  return out;
}

std::optional<double> parse_double(const std::string& _text) {
  if (_text.empty()) return std::nullopt;
  const char* begin = _text.data();
  const char* end = begin + _text.size();
  // from_chars takes no leading plus sign.
  if (*begin == '+') {
    ++begin;
    // Rejects a lone "+" and also "+-5", which from_chars would otherwise read as -5 once the plus
    // is skipped.
    if (begin == end || *begin == '-') return std::nullopt;
  }
  double value = 0.0;
  const auto r = std::from_chars(begin, end, value);
  // from_chars leaves value untouched when the number is out of range, so the result is worked out
  // from the text: "1e400" gives infinity and "-1e-400" gives -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity, underflow zero, as other readers do.
    const bool negative = *begin == '-';
    std::string lower = to_lower_utf8(_text);
    const auto e = lower.find('e');
    const bool tiny =
        e != std::string::npos && lower.find('-', e) != std::string::npos;
    // Text after an out-of-range number still makes the whole input invalid, as it does for a
    // number in range.
    if (r.ptr != end) return std::nullopt;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  // Requiring r.ptr to reach the end rejects "1.5x"; a leading blank already fails in from_chars.
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_int(const std::string& _text) {
  if (_text.empty()) return std::nullopt;
  const char* begin = _text.data();
  const char* end = begin + _text.size();
  if (*begin == '+') {
    ++begin;
    if (begin == end || *begin == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto r = std::from_chars(begin, end, value);
  // Unlike parse_double, overflow gives nothing: 9223372036854775808 is one above the largest
  // 64-bit value and is refused.
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return value;
}

// Pairs each feature's score with its position, sorts the pairs and returns the positions alone.
// Scores 0.2, NaN and 0.9 give 2, 0, 1.
std::vector<std::int64_t> argsort(const std::string& _sort_by,
                                  std::int64_t _target_ix,
                                  const api::structs::Pipeline& _pipe) {
  const auto& scores = _pipe.scores_;
  const auto n = scores.feature_names_.size();
  const bool by_correlation = _sort_by == "correlation";
  const auto& matrix = by_correlation ? scores.feature_correlations_
                                      : scores.feature_importances_;
  // The matrix holds one row per feature and one column per target. Its row count must equal the
  // number of names, because the loop below indexes it by feature.
  if (matrix.size() != n) {
    throw std::runtime_error(
        by_correlation
            ? "Length of FeatureCorrelations does not match Nfeatures"
            : "Length of FeatureImportances does not match Nfeatures");
  }
  std::vector<std::pair<double, std::int64_t>> tuples;
  tuples.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    // Tested for every row, as rows may differ in length, and for a negative index before the cast
    // to unsigned. Without features the loop does not run, so any target gives an empty list.
    if (_target_ix < 0 ||
        static_cast<std::size_t>(_target_ix) >= matrix[j].size()) {
      throw std::runtime_error("targetIx out of range");
    }
    tuples.emplace_back(matrix[j][static_cast<std::size_t>(_target_ix)],
                        static_cast<std::int64_t>(j));
  }
  // Largest first; NaN after every number, so that the comparison stays a
  // strict weak order; equal keys by position.
  std::sort(tuples.begin(), tuples.end(), [](const auto& _a, const auto& _b) {
    const bool na = std::isnan(_a.first);
    const bool nb = std::isnan(_b.first);
    // When exactly one of the two is NaN, the first goes ahead only if the second is the NaN.
    if (na != nb) return nb;
    if (!na && _a.first != _b.first) return _a.first > _b.first;
    return _a.second < _b.second;
  });
  std::vector<std::int64_t> out;
  out.reserve(n);
  for (const auto& t : tuples) out.push_back(t.second);
  return out;
}

std::vector<const api::structs::DataFrame*> get_sorted_data_frames(
    const StandardVariables& _vars) {
  // The map is ordered by name already.
  std::vector<const api::structs::DataFrame*> out;
  // A project without a map is treated like one with an empty map; the pipeline functions below do
  // the same.
  if (!_vars.data_frames_map_) return out;
  out.reserve(_vars.data_frames_map_->size());
  for (const auto& [name, df] : *_vars.data_frames_map_) out.push_back(&df);
  // Sorts by the record's own name_, which need not equal its key; the stable sort keeps records
  // with equal name_ in map order.
  std::stable_sort(out.begin(), out.end(), [](const auto* _a, const auto* _b) {
    return _a->name_ < _b->name_;
  });
  return out;
}

std::vector<const api::structs::Pipeline*> get_sorted_pipelines(
    const StandardVariables& _vars) {
  std::vector<const api::structs::Pipeline*> out;
  if (!_vars.pipelines_map_) return out;
  out.reserve(_vars.pipelines_map_->size());
  for (const auto& [name, p] : *_vars.pipelines_map_) out.push_back(&p);
  std::sort(out.begin(), out.end(), [](const auto* _a, const auto* _b) {
    // The name settles equal creation times, since std::sort promises no order for elements that
    // compare equal.
    if (_a->creation_time_ != _b->creation_time_) {
      return _a->creation_time_ < _b->creation_time_;
    }
    return _a->name_ < _b->name_;
  });
  return out;
}

const api::structs::Pipeline* get_pipeline(const std::string& _name,
                                           const StandardVariables& _vars) {
  if (!_vars.pipelines_map_) return nullptr;
  // find does not insert an unknown name, so a lookup leaves the map as it is. The returned
  // pointer is valid only as long as the map keeps that entry.
  const auto it = _vars.pipelines_map_->find(_name);
  return it == _vars.pipelines_map_->end() ? nullptr : &it->second;
}

// One non-empty list among the three in a single pipeline is enough, and the search stops there.
// The values themselves are not looked at.
bool has_classification_scores(const StandardVariables& _vars) {
  if (!_vars.pipelines_map_) return false;
  for (const auto& [name, p] : *_vars.pipelines_map_) {
    const auto& s = p.scores_;
    if (!s.accuracy_.empty() || !s.auc_.empty() || !s.cross_entropy_.empty()) {
      return true;
    }
  }
  return false;
}

// Independent of the classification test: a project with pipelines of both kinds answers true to
// both, and one without pipelines answers false to both.
bool has_regression_scores(const StandardVariables& _vars) {
  if (!_vars.pipelines_map_) return false;
  for (const auto& [name, p] : *_vars.pipelines_map_) {
    const auto& s = p.scores_;
    if (!s.mae_.empty() || !s.rmse_.empty() || !s.rsquared_.empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace monitor::data::helpers
