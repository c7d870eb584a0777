// The records of the column page.

#include "monitor/data/ColumnView.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

#include "monitor/api/engine/Plots.hpp"
#include "monitor/data/helpers/Tables.hpp"

namespace monitor::data::columnview {

using helpers::JsonValue;

// Builds the plots, column lists and summary tables of the column page from two sources: the data
// frames held in StandardVariables, and answers requested from an engine on the given port. The
// functions that ask the engine catch its exceptions and return an empty result, so callers see a
// failure as missing data. For the summary, summary_input first gathers the roles and the row
// count, and new_column_summary then makes its requests from that record without
// StandardVariables.
JsonValue ColumnPlot::to_json() const {
  return JsonValue(JsonValue::Object{{"data", helpers::numbers(data_)},
                                     {"labels", helpers::numbers(labels_)}});
}

JsonValue CategoricalColumnPlot::to_json() const {
  return JsonValue(JsonValue::Object{{"data", helpers::number_rows(data_)},
                                     {"labels", JsonValue::strings(labels_)}});
}

JsonValue CategoricalCorrelationPlot::to_json() const {
  return JsonValue(JsonValue::Object{{"data", helpers::numbers(data_)},
                                     {"labels", helpers::integers(labels_)}});
}

JsonValue ColumnData::to_json() const {
  return JsonValue(JsonValue::Object{{"ColIndex", col_index_},
                                     {"Names", JsonValue::strings(names_)},
                                     {"Roles", JsonValue::strings(roles_)},
                                     {"NumBins", num_bins_}});
}

// Asks without a target, hence the two empty texts, and returns the frequency of each category as
// a share of their sum.
CategoricalColumnPlot new_categorical_column_plot(const std::string& _name,
                                                  const std::string& _role,
                                                  const std::string& _df_name,
                                                  std::int64_t _num_bins,
                                                  int _port) {
  api::engine::StringColumnPlots plots;
  try {
    plots = api::engine::calc_categorical_column_plots(
        _name, _role, _df_name, _num_bins, "", "", {_port});
  } catch (const std::exception&) {
    return CategoricalColumnPlot();
  }
  CategoricalColumnPlot out;
  out.labels_ = plots.labels_;
  // The record holds a list of rows, and this plot fills just one.
  out.data_.push_back(plots.data_);
  double sum = 0.0;
  for (const double v : out.data_[0]) sum += v;
  // A NaN sum is "not zero" too: the shares then are NaN, as the counts.
  if (sum != 0.0) {
    // Counts of 2, 3 and 5 become 0.2, 0.3 and 0.5. With a sum of zero the division is skipped and
    // the values stay as they came.
    for (auto& v : out.data_[0]) v /= sum;
  }
  return out;
}

CategoricalCorrelationPlot new_categorical_correlation_plot(
    const std::string& _name, const std::string& _role,
    const std::string& _df_name, std::int64_t _num_bins,
    const std::string& _target_name, const std::string& _target_role,
    int _port) {
  try {
    const auto plots = api::engine::calc_categorical_column_plots(
        _name, _role, _df_name, _num_bins, _target_name, _target_role, {_port});
    CategoricalCorrelationPlot out;
    // The labels here are the accumulated frequencies and not the category names that
    // new_categorical_column_plot uses, which is why this record's to_json writes integers.
    out.labels_ = plots.accumulated_frequencies_;
    out.data_ = plots.data_;
    return out;
  } catch (const std::exception&) {
    return CategoricalCorrelationPlot();
  }
}

// Pairs each bin's label with the average of the target in that bin. The densities are not
// returned; they only decide which bins are kept.
ColumnPlot new_column_cross_correlation_plot(const std::string& _name,
                                             const std::string& _role,
                                             const std::string& _df_name,
                                             std::int64_t _num_bins,
                                             const std::string& _target_name,
                                             const std::string& _target_role,
                                             int _port) {
  api::engine::ColumnPlots plots;
  try {
    plots = api::engine::calc_column_plots(_name, _role, _df_name, _num_bins,
                                           _target_name, _target_role, {_port});
  } catch (const std::exception&) {
    return ColumnPlot();
  }
  // One column and one target were asked for, so exactly one list of each kind is expected. The
  // equal lengths allow the loop below to use a single index for all three lists.
  if (plots.feature_densities_.size() != 1 || plots.labels_.size() != 1 ||
      plots.feature_densities_[0].size() != plots.labels_[0].size() ||
      plots.average_targets_.size() != 1 ||
      plots.average_targets_[0].size() != 1 ||
      plots.average_targets_[0][0].size() != plots.labels_[0].size()) {
    return ColumnPlot();
  }
  ColumnPlot out;
  const auto& densities = plots.feature_densities_[0];
  for (std::size_t i = 0; i < densities.size(); ++i) {
    // Skips label and value together, which keeps both output lists parallel: densities 4, 0, 6
    // leave two points.
    if (densities[i] <= 0) continue;
    out.labels_.push_back(plots.labels_[0][i]);
    out.data_.push_back(plots.average_targets_[0][0][i]);
  }
  return out;
}

// Returns the histogram of the column as shares of the rows counted in its bins, leaving out empty
// bins.
ColumnPlot new_column_plot(const std::string& _name, const std::string& _role,
                           const std::string& _df_name, std::int64_t _num_bins,
                           int _port) {
  api::engine::ColumnPlots plots;
  try {
    plots = api::engine::calc_column_plots(_name, _role, _df_name, _num_bins,
                                           "", "", {_port});
  } catch (const std::exception&) {
    return ColumnPlot();
  }
  if (plots.feature_densities_.size() != 1 || plots.labels_.size() != 1 ||
      plots.feature_densities_[0].size() != plots.labels_[0].size()) {
    return ColumnPlot();
  }
  ColumnPlot out;
  std::int64_t sum = 0;
  const auto& densities = plots.feature_densities_[0];
  for (std::size_t i = 0; i < densities.size(); ++i) {
    if (densities[i] <= 0) continue;
    out.labels_.push_back(plots.labels_[0][i]);
    out.data_.push_back(static_cast<double>(densities[i]));
    sum += densities[i];
  }
  // Densities 2, 0 and 6 give a sum of 8 and the shares 0.25 and 0.75. If no bin was kept, the sum
  // is zero and there is nothing to divide.
  if (sum != 0) {
    for (auto& v : out.data_) v /= static_cast<double>(sum);
  }
  return out;
}

namespace {

// Gives nullptr both for an unknown name and when there is no map at all. The result points into
// the map, so it must not be used after the entry is gone.
const api::structs::DataFrame* find(const std::string& _df_name,
                                    const StandardVariables& _vars) {
  if (!_vars.data_frames_map_) return nullptr;
  const auto it = _vars.data_frames_map_->find(_df_name);
  return it == _vars.data_frames_map_->end() ? nullptr : &it->second;
}

struct RoleOfPage {
  // A reference, so the role tables below must not outlive the data frame they are built from.
  const std::vector<std::string>& names;
  const char* label;
};

}  // namespace

// Lists the columns role by role, with names_ and roles_ parallel, and finds the place of
// _col_name in that list. An unknown data frame yields a default record.
ColumnData new_column_data(const std::string& _df_name,
                           const std::string& _col_name,
                           const StandardVariables& _vars) {
  ColumnData out;
  const auto* df = find(_df_name, _vars);
  if (df == nullptr) return out;
  // This order decides ColIndex. new_sidebar_data puts the text columns last instead, so a
  // position in one list need not fit the other.
  const RoleOfPage roles[] = {{df->time_stamps_, "time stamp"},
                              {df->join_keys_, "join key"},
                              {df->targets_, "target"},
                              {df->text_, "text"},
                              {df->categorical_, "categorical"},
                              {df->numerical_, "numerical"},
                              {df->unused_floats_, "unused float"},
                              {df->unused_strings_, "unused string"}};
  for (const auto& role : roles) {
    for (const auto& n : role.names) {
      out.names_.push_back(n);
      out.roles_.emplace_back(role.label);
    }
  }
  const auto it = std::find(out.names_.begin(), out.names_.end(), _col_name);
  // The index counts from 0 across all roles; -1 means that the frame has no such column.
  out.col_index_ =
      it == out.names_.end() ? -1 : std::distance(out.names_.begin(), it);
  // One bin for every 30 rows, kept between 10 and 30: 100 rows give 10 bins, 600 give 20 and 3000
  // give 30.
  out.num_bins_ = std::clamp<std::int64_t>(df->num_rows_ / 30, 10, 30);
  return out;
}

// An unknown data frame gives nullopt, which new_column_summary turns into an empty table.
std::optional<SummaryInput> summary_input(const std::string& _df_name,
                                          const StandardVariables& _vars) {
  const auto* df = find(_df_name, _vars);
  if (df == nullptr) return std::nullopt;
  SummaryInput in;
  in.df_name_ = df->name_;
  in.roles_.categorical = df->categorical_;
  in.roles_.join_key = df->join_keys_;
  in.roles_.numerical = df->numerical_;
  in.roles_.target = df->targets_;
  in.roles_.text = df->text_;
  in.roles_.time_stamp = df->time_stamps_;
  in.roles_.unused_float = df->unused_floats_;
  in.roles_.unused_string = df->unused_strings_;
  in.num_rows_ = df->num_rows_;
  return in;
}

namespace {

using Rows = std::vector<std::vector<std::string>>;

/// Seconds since 1970 as the web pages write a time stamp (UTC,
/// "2001-03-05 10:00:00", with the fraction of a second when there is one);
/// NaN as the empty text.
std::string date_of(const double _seconds) {
  // Infinities end up as the empty text too, not only NaN.
  if (!std::isfinite(_seconds)) return "";
  // Rounding down, not towards zero, keeps the fraction positive before 1970: -0.25 splits into -1
  // and 0.75 and is written "1969-12-31 23:59:59.750".
  const double whole = std::floor(_seconds);
  // Values this far out are written as plain numbers, which keeps the year within the int that
  // std::tm has for it.
  if (std::fabs(whole) > 1e15) return helpers::round_general(_seconds);
  const auto t = static_cast<std::time_t>(whole);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = buf;
  const auto millis = std::lround((_seconds - whole) * 1000.0);
  // A fraction below half a millisecond adds nothing. One that rounds up to 1000 is left off as
  // well, since ".1000" would read as a tenth of a second.
  if (millis > 0 && millis < 1000) {
    char frac[8];
    std::snprintf(frac, sizeof(frac), ".%03ld", millis);
    out += frac;
  }
  return out;
}

/// A span of seconds in the largest unit of which it holds one or more.
std::string span_of(const double _seconds) {
  if (!std::isfinite(_seconds)) return helpers::round_general(_seconds);
  // The size alone picks the unit, and the sign stays in the number: 5400 lies between 3600 and
  // 86400, so it is divided by 3600 to 1.5 and written in hours.
  const double a = std::fabs(_seconds);
  if (a >= 86400.0) return helpers::round_general(_seconds / 86400.0) + " days";
  if (a >= 3600.0) return helpers::round_general(_seconds / 3600.0) + " hours";
  if (a >= 60.0) return helpers::round_general(_seconds / 60.0) + " minutes";
  return helpers::round_general(_seconds) + " seconds";
}

/// The summary of a number or time stamp column: `_position` writes its
/// average, extremes and median, `_spread` its standard deviation.
Rows make_summary(const api::columns::FloatColumn& _col, std::int32_t _num_rows,
                  std::string (*_position)(double),
                  std::string (*_spread)(double)) {
  // One request each, in this order; the first failure empties the table.
  const double avg = _col.avg().get();
  const double max = _col.max().get();
  const double median = _col.median().get();
  const double min = _col.min().get();
  const double stddev = _col.stddev().get();
  const double count = _col.count().get();
  // The rows have their own order, apart from that of the requests above. The last one needs no
  // request, as the row count is passed in.
  return {{"Average", _position(avg)},
          {"Minimum", _position(min)},
          {"Maximum", _position(max)},
          {"Median", _position(median)},
          {"Standard deviation", _spread(stddev)},
          {"Total number of non-NULL entries", helpers::round_general(count)},
          {"Total number of entries", helpers::round_general(_num_rows)}};
}

Rows make_categorical(const api::columns::StringColumn& _col,
                      std::int32_t _num_rows) {
  const double distinct = _col.count_distinct().get();
  const double count = _col.count().get();
  return {
      {"Total number of distinct categories", helpers::round_general(distinct)},
      {"Total number of non-NULL entries", helpers::round_general(count)},
      {"Total number of entries", helpers::round_general(_num_rows)}};
}

bool contains(const std::vector<std::string>& _names, const std::string& _n) {
  return std::find(_names.begin(), _names.end(), _n) != _names.end();
}

}  // namespace

// The column's role decides which requests are made. The groups are tried in turn, so a name
// listed under several roles is treated by the first that matches.
std::vector<std::vector<std::string>> new_column_summary(
    const std::string& _col_name, const std::optional<SummaryInput>& _input,
    int _port) {
  if (!_input) return {};
  try {
    auto df = api::data::new_data_frame(_input->df_name_, _input->roles_);
    df.port(_port);
    const auto& r = _input->roles_;
    if (contains(r.time_stamp, _col_name)) {
      // Positions as dates, the spread as a span of time.
      return make_summary(df.float_col(_col_name), _input->num_rows_, date_of,
                          span_of);
    }
    if (contains(r.numerical, _col_name) || contains(r.target, _col_name) ||
        contains(r.unused_float, _col_name)) {
      return make_summary(df.float_col(_col_name), _input->num_rows_,
                          helpers::round_general, helpers::round_general);
    }
    // These roles hold text, for which only the distinct and the non-NULL entries are counted.
    if (contains(r.categorical, _col_name) || contains(r.join_key, _col_name) ||
        contains(r.text, _col_name) || contains(r.unused_string, _col_name)) {
      return make_categorical(df.string_col(_col_name), _input->num_rows_);
    }
  } catch (const std::exception&) {
    return {};
  }
  // Reached when the column has none of the roles; the table is then empty, as after a failed
  // request.
  return {};
}

ListItems new_sidebar_data(const std::string& _df_name,
                           const StandardVariables& _vars) {
  ListItems items;
  const auto* df = find(_df_name, _vars);
  if (df == nullptr) return items;
  const RoleOfPage roles[] = {{df->time_stamps_, "time stamp"},
                              {df->join_keys_, "join key"},
                              {df->targets_, "target"},
                              {df->categorical_, "categorical"},
                              {df->numerical_, "numerical"},
                              {df->unused_floats_, "unused float"},
                              {df->unused_strings_, "unused string"},
                              {df->text_, "text"}};
  for (const auto& role : roles) {
    for (const auto& n : role.names) {
      // The number is the list's length before the item is added, so it runs on across the roles:
      // two time stamps and one join key get 0, 1 and 2.
      items.push_back(
          ListItem{role.label, n, static_cast<double>(items.size())});
    }
  }
  return items;
}

}  // namespace monitor::data::columnview
