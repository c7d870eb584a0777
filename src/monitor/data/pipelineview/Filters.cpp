// The filters of the pipeline tables and score plots.
#include "monitor/data/pipelineview/Filters.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>

#include "monitor/data/helpers/Tables.hpp"

namespace monitor::data::pipelineview::filters {

namespace h = helpers;

namespace {

/// Whether the filter begins with the field word (case-insensitive) and is
/// longer than it.
bool begins_with(const std::string& _filter, const std::string& _word) {
  // The filter must be strictly longer, so a bare "auc" matches no field. This also keeps the
  // index below in range.
  if (_filter.size() <= _word.size()) return false;
  for (std::size_t i = 0; i < _word.size(); ++i) {
    char c = _filter[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only the filter's letters are folded, so _word has to be given in lower case.
    if (c != _word[i]) return false;
  }
  return true;
}

// The order of the tests matters: a filter without a readable operator or number passes every
// pipeline, even one without scores, and only a readable filter turns away pipelines whose scores
// are missing or negative.
bool filter_score(const std::vector<double>& _scores,
                  const std::string& _filter) {
  const auto [value, op] = h::parse_operator(_filter);
  if (op == h::NO_OPERATOR_FOUND) return true;
  const auto number = h::parse_double(value);
  if (!number) return true;
  if (_scores.empty()) return false;
  if (h::any_is_negative(_scores)) return false;
  return h::apply_operator_float(h::get_average(_scores), *number, op);
}

// Also used for the creation time, which is compared as text and not parsed.
bool filter_text(const std::string& _field, const std::string& _filter) {
  const auto [value, op] = h::parse_operator(_filter);
  if (op == h::NO_OPERATOR_FOUND) return true;
  return h::apply_operator_string(_field, value, op);
}

// One matching value is enough, so a pipeline with several tags passes if any of them fits.
bool any_matches(const std::vector<std::string>& _values,
                 const std::string& _key, int _op) {
  return std::any_of(_values.begin(), _values.end(), [&](const auto& _v) {
    return h::apply_operator_string(_v, _key, _op);
  });
}

bool filter_list(const std::vector<std::string>& _values,
                 const std::string& _filter) {
  const auto [value, op] = h::parse_operator(_filter);
  if (op == h::NO_OPERATOR_FOUND) return true;
  // A pipeline without tags or targets fails every readable filter on them.
  if (_values.empty()) return false;
  return any_matches(_values, value, op);
}

void append_score(const std::vector<double>& _scores,
                  std::vector<double>* _defaults) {
  if (_scores.empty()) return;
  const double mean = h::get_average(_scores);
  // A negative mean adds nothing, which keeps it out of the values the suggested limits are made
  // from.
  if (mean < 0.0) return;
  _defaults->push_back(mean);
}

std::vector<std::string> make_default_vars(const std::set<std::string>& _vars,
                                           const std::string& _prefix) {
  std::vector<std::string> out;
  for (const auto& v : _vars) out.push_back(_prefix + v);
  return out;
}

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, so the leap day falls at
// the end of the year, and are grouped in eras of 400 years or 146097 days. For 1970-01-01 y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates towards zero, so 399 is taken off first for negative years to round down:
  // January of year 0 has y = -1 and belongs to era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// The first field word that matches decides. No word here is the beginning of another, so the
// order is free; a new word that extends an existing one would have to be tested before it.
bool apply_filter(const api::structs::Pipeline& _pipe,
                  const std::string& _filter) {
  const auto& s = _pipe.scores_;
  if (begins_with(_filter, "accuracy"))
    return filter_score(s.accuracy_, _filter);
  if (begins_with(_filter, "auc")) return filter_score(s.auc_, _filter);
  if (begins_with(_filter, "created")) {
    return filter_text(_pipe.creation_time_, _filter);
  }
  if (begins_with(_filter, "cross-entropy")) {
    return filter_score(s.cross_entropy_, _filter);
  }
  if (begins_with(_filter, "id")) return filter_text(_pipe.name_, _filter);
  if (begins_with(_filter, "mae")) return filter_score(s.mae_, _filter);
  if (begins_with(_filter, "rmse")) return filter_score(s.rmse_, _filter);
  if (begins_with(_filter, "r-squared")) {
    return filter_score(s.rsquared_, _filter);
  }
  if (begins_with(_filter, "set-used"))
    return filter_text(s.set_used_, _filter);
  if (begins_with(_filter, "tag")) return filter_list(_pipe.tags_, _filter);
  if (begins_with(_filter, "target"))
    return filter_list(_pipe.targets_, _filter);
  // A filter on an unknown field hides nothing.
  return true;
}

// A pipeline must pass all filters; an empty list lets every pipeline in.
bool include_pipeline(const api::structs::Pipeline& _pipe,
                      const std::vector<std::string>& _filters) {
  for (const auto& f : _filters) {
    if (!apply_filter(_pipe, f)) return false;
  }
  return true;
}

std::vector<std::string> make_default_scores(const std::vector<double>& _scores,
                                             const std::string& _prefix) {
  std::vector<std::string> out;
  for (const double v : h::make_intervals(_scores, 5)) {
    // The prefix holds the field word and the operator, so each entry has the form that
    // apply_filter takes.
    out.push_back(_prefix + h::round_metric(v));
  }
  return out;
}

std::optional<std::int64_t> parse_date_time(const std::string& _text) {
  // Exactly "YYYY-MM-DD hh:mm:ss".
  static const char* pattern = "dddd-dd-dd dd:dd:dd";
  // The fixed length keeps both indexes below in range, and the digit test that follows ensures
  // std::stoi gets plain digits and cannot throw.
  if (_text.size() != 19) return std::nullopt;
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = _text[i];
    if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) {
      return std::nullopt;
    }
  }
  const auto num = [&](std::size_t _pos, std::size_t _len) {
    return std::stoi(_text.substr(_pos, _len));
  };
  const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  static const int days_in_month[] = {31, 28, 31, 30, 31, 30,
                                      31, 31, 30, 31, 30, 31};
  // 2000 and 2024 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested first, because it indexes days_in_month further on in the same condition.
  if (month < 1 || month > 12 || day < 1 ||
      day > days_in_month[month - 1] + (month == 2 && leap ? 1 : 0) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // The day count is 64 bits wide, so the product is too. "1970-01-02 00:00:01" gives 1 * 86400 +
  // 1 = 86401.
  return days_from_civil(year, static_cast<unsigned>(month),
                         static_cast<unsigned>(day)) *
             86400 +
         hour * 3600 + minute * 60 + second;
}

// The inverse of parse_date_time, without any time zone shift.
std::string format_date_time(std::int64_t _seconds) {
  std::int64_t days = _seconds / 86400;
  std::int64_t rest = _seconds % 86400;
  // Times before 1970 leave a negative remainder; borrowing a day mends it. For -1 the rest
  // becomes 86399 and the day -1, printed as 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // civil_from_days
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The leap days are taken out before dividing by 365. Day 1460 is the leap day closing the
  // fourth year: 1460 - 1 = 1459 gives year 3, where a plain division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February; these belong to the next
  // calendar year, which is why y is raised below.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                static_cast<long long>(y), m, d,
                static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

std::vector<std::string> make_default_time_stamps(
    const std::vector<std::string>& _time_stamps, const std::string& _prefix) {
  std::vector<double> seconds;
  seconds.reserve(_time_stamps.size());
  for (const auto& t : _time_stamps) {
    const auto s = parse_date_time(t);
    if (!s) {
      std::cerr << "Cannot read the creation time '" << t
                << "' as YYYY-MM-DD hh:mm:ss." << std::endl;
      // One unreadable time stamp drops all creation-time suggestions, not just its own.
      return {};
    }
    seconds.push_back(static_cast<double>(*s));
  }
  std::vector<std::string> out;
  for (const double v : h::make_intervals(seconds, 5)) {
    // The limits are computed as doubles and cut to whole seconds before they are printed.
    out.push_back(_prefix +
                  format_date_time(static_cast<std::int64_t>(std::trunc(v))));
  }
  return out;
}

// Suggests filters from the pipelines that pass the current ones, so the proposed limits narrow
// along with the selection. Without a pipelines map the lists simply stay empty.
std::vector<std::string> make_default(
    const StandardVariables& _vars, const std::vector<std::string>& _filters) {
  std::vector<double> auc, accuracy, cross_entropy, mae, rmse, rsquared;
  std::vector<std::string> created;
  std::set<std::string> sets_used, tags, targets;
  if (_vars.pipelines_map_) {
    for (const auto& [name, pipe] : *_vars.pipelines_map_) {
      if (!include_pipeline(pipe, _filters)) continue;
      const auto& s = pipe.scores_;
      append_score(s.accuracy_, &accuracy);
      append_score(s.auc_, &auc);
      append_score(s.cross_entropy_, &cross_entropy);
      append_score(s.mae_, &mae);
      append_score(s.rmse_, &rmse);
      append_score(s.rsquared_, &rsquared);
      created.push_back(pipe.creation_time_);
      sets_used.insert(s.set_used_);
      // The sets merge repeated tags and targets, so each is suggested once.
      tags.insert(pipe.tags_.begin(), pipe.tags_.end());
      targets.insert(pipe.targets_.begin(), pipe.targets_.end());
    }
  }
  std::vector<std::string> out;
  const auto append = [&out](std::vector<std::string> _more) {
    out.insert(out.end(), _more.begin(), _more.end());
  };
  append(make_default_vars(tags, "tag="));
  // Scores that are better when high get a lower limit, error measures an upper one.
  append(make_default_scores(auc, "auc>="));
  append(make_default_scores(accuracy, "accuracy>="));
  append(make_default_scores(cross_entropy, "cross-entropy<="));
  append(make_default_scores(mae, "mae<="));
  append(make_default_scores(rmse, "rmse<="));
  append(make_default_scores(rsquared, "r-squared>="));
  append(make_default_time_stamps(created, "created>="));
  append(make_default_vars(sets_used, "set-used="));
  append(make_default_vars(targets, "target="));
  // Sorting mixes all groups into one byte order, so the order of the calls above does not show in
  // the result.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace monitor::data::pipelineview::filters
