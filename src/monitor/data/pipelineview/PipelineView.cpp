// The records of the pipeline list and of the page of one pipeline, made from
// the pipeline records that the engine posted.

#include "monitor/data/pipelineview/PipelineView.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "monitor/api/pipeline/Diagram.hpp"
#include "monitor/api/pipeline/Dialect.hpp"
#include "monitor/data/FeatureFilters.hpp"
#include "monitor/data/FeatureView.hpp"
#include "monitor/data/helpers/Tables.hpp"
#include "monitor/data/pipelineview/Filters.hpp"

namespace monitor::data::pipelineview {

namespace h = helpers;

// Picks one target's score, or the average over all targets when `_ix` is negative, and throws
// when no usable score exists. For {0.8, 0.9}, `_ix` -1 gives 0.85, 1 gives 0.9 and 2 throws.
double extract_score(const std::vector<double>& _values, std::int64_t _ix) {
  if (_values.empty()) throw std::runtime_error("No data");
  // This looks at the whole list, so one negative entry rejects the request even when the entry at
  // `_ix` is itself not negative. It also keeps a negative entry from entering the average below.
  if (h::any_is_negative(_values)) throw std::runtime_error("Missing data");
  if (_ix < 0) return h::get_average(_values);
  if (static_cast<std::size_t>(_ix) < _values.size()) {
    return _values[static_cast<std::size_t>(_ix)];
  }
  throw std::runtime_error("ix out of bounds");
}

// Turns each of the throws of `extract_score` into "--", so one missing score costs a table a
// single cell and not the whole row.
std::string extract_score_str(const std::vector<double>& _values,
                              std::int64_t _ix) {
  try {
    // The single score goes through `get_average_string` as a list of one, so it gets the same
    // formatting as the averages in the pipeline tables.
    return h::get_average_string({extract_score(_values, _ix)});
  } catch (const std::exception&) {
    return "--";
  }
}

namespace {

/// The score lists by their names in the routes.
const std::vector<double>* score_list(const api::structs::Scores& _s,
                                      const std::string& _score) {
  if (_score == "auc") return &_s.auc_;
  if (_score == "accuracy") return &_s.accuracy_;
  if (_score == "cross_entropy") return &_s.cross_entropy_;
  if (_score == "mae") return &_s.mae_;
  if (_score == "rmse") return &_s.rmse_;
  if (_score == "rsquared") return &_s.rsquared_;
  // An unknown score name yields nullptr, which callers must test before use. The other results
  // point into `_s` and stay valid only as long as that record does.
  return nullptr;
}

/// AUC and accuracy write "data" first, the others "labels" first.
JsonValue plot(const std::string& _score, JsonValue _data, JsonValue _labels) {
  // Both branches take the arguments as data, then labels; only the order in which the keys are
  // written differs.
  if (_score == "auc" || _score == "accuracy") {
    return JsonValue(JsonValue::Object{{"data", std::move(_data)},
                                       {"labels", std::move(_labels)}});
  }
  return JsonValue(JsonValue::Object{{"labels", std::move(_labels)},
                                     {"data", std::move(_data)}});
}

// One non-empty list is enough, so a pipeline with accuracy but no AUC still counts and its AUC
// cells show "--".
bool has_classification(const api::structs::Scores& _s) {
  return !_s.accuracy_.empty() || !_s.auc_.empty() ||
         !_s.cross_entropy_.empty();
}

bool has_regression(const api::structs::Scores& _s) {
  return !_s.mae_.empty() || !_s.rmse_.empty() || !_s.rsquared_.empty();
}

// The separator goes before every text but the first, so an empty list gives an empty string and
// one text stands without a comma.
std::string join(const std::vector<std::string>& _texts) {
  std::string out;
  for (std::size_t i = 0; i < _texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += _texts[i];
  }
  return out;
}

// The sign is tested before the cast, because a negative index would turn into a huge unsigned
// number. A negative index is therefore never within, unlike in `extract_score`, where it asks for
// the average.
bool within(std::int64_t _ix, std::size_t _size) {
  return _ix >= 0 && static_cast<std::size_t>(_ix) < _size;
}

}  // namespace

JsonValue empty_score_plot(const std::string& _score) {
  return plot(_score, JsonValue(JsonValue::Array{}),
              JsonValue(JsonValue::Array{}));
}

// Plots one averaged score per pipeline that passes the filters. Labels and series are extended
// together, so position i in both belongs to the same pipeline.
JsonValue new_score_plot(const std::string& _score, const Filters& _filters,
                         const StandardVariables& _vars) {
  std::vector<double> series;
  std::vector<std::string> labels;
  for (const auto* pipe : h::get_sorted_pipelines(_vars)) {
    const auto* list = score_list(pipe->scores_, _score);
    // The score name is the same for every pipeline, so if it is unknown for the first it is
    // unknown for all and the loop can end.
    if (list == nullptr) break;
    if (!filters::include_pipeline(*pipe, _filters)) continue;
    // A pipeline without usable scores is left out altogether, label included, instead of being
    // drawn as zero.
    if (list->empty() || h::any_is_negative(*list)) continue;
    labels.push_back(pipe->name_);
    series.push_back(h::get_average(*list));
  }
  // The series is wrapped in an outer array, so "data" holds one series even when no pipeline
  // passed; `empty_score_plot` holds no series at all.
  return plot(_score, JsonValue(JsonValue::Array{h::numbers(series)}),
              JsonValue::strings(labels));
}

// Builds one curve for target `_t`. An unknown pipeline, curve name or target gives empty data and
// labels rather than an error, so callers always get the same two keys.
JsonValue new_curve(const std::string& _curve, const std::string& _name,
                    std::int64_t _t, const StandardVariables& _vars) {
  std::vector<double> data, labels;
  const auto* pipe = h::get_pipeline(_name, _vars);
  // The vectors are captured by reference, so the lambda writes whatever they hold when it is
  // called. The early returns rely on this to hand back a plot that is still empty.
  const auto result = [&data, &labels]() {
    return JsonValue(JsonValue::Object{{"data", h::numbers(data)},
                                       {"labels", h::numbers(labels)}});
  };
  if (pipe == nullptr || _t < 0) return result();
  const auto& s = pipe->scores_;
  const auto t = static_cast<std::size_t>(_t);
  if (_curve == "accuracy") {
    // Three separate lists are indexed with `t` below, and each can have its own length, so each
    // is checked.
    if (t >= s.accuracy_curves_.size() || t >= s.prediction_min_.size() ||
        t >= s.prediction_step_size_.size()) {
      return result();
    }
    data = s.accuracy_curves_[t];
    // The labels are computed from the minimum and the step and start one step above the minimum.
    // With minimum 0.0 and step 0.25, the first three labels are 0.25, 0.5 and 0.75.
    for (std::size_t i = 0; i < data.size(); ++i) {
      // One product and one sum per threshold, never a running sum.
      labels.push_back(s.prediction_min_[t] +
                       static_cast<double>(i + 1) * s.prediction_step_size_[t]);
    }
  } else if (_curve == "lift") {
    if (t >= s.proportion_.size() || t >= s.lift_.size()) return result();
    labels = s.proportion_[t];
    data = s.lift_[t];
  } else if (_curve == "precision_recall") {
    if (t >= s.tpr_.size() || t >= s.precision_.size()) return result();
    // The true positive rate is the same quantity as recall, so the list that supplies the data of
    // the ROC curve serves as the labels here.
    labels = s.tpr_[t];
    data = s.precision_[t];
  } else if (_curve == "roc") {
    if (t >= s.tpr_.size() || t >= s.fpr_.size()) return result();
    // The end points (1, 1) and (0, 0) are added to the stored points so that the curve spans the
    // whole range. A false positive rate of {0.4} with a true positive rate of {0.9} becomes
    // labels 1, 0.4, 0 and data 1, 0.9, 0. Additions to labels and data must stay paired.
    labels.push_back(1.0);
    labels.insert(labels.end(), s.fpr_[t].begin(), s.fpr_[t].end());
    labels.push_back(0.0);
    data.push_back(1.0);
    data.insert(data.end(), s.tpr_[t].begin(), s.tpr_[t].end());
    data.push_back(0.0);
  }
  return result();
}

std::vector<std::vector<std::string>> new_score_history(
    const std::string& _name, std::int64_t _target_ix,
    const StandardVariables& _vars) {
  std::vector<std::vector<std::string>> rows;
  const auto* pipe = h::get_pipeline(_name, _vars);
  if (pipe == nullptr) return rows;
  // The columns follow from the pipeline's current scores, not from each history entry, so all
  // rows have the same width. An entry that lacks one of the scores shows "--" there.
  const bool classification = has_classification(pipe->scores_);
  const bool regression = has_regression(pipe->scores_);
  for (const auto& entry : pipe->scores_.history_) {
    std::vector<std::string> row{entry.date_time_};
    if (classification) {
      for (const auto* list :
           {&entry.accuracy_, &entry.auc_, &entry.cross_entropy_}) {
        row.push_back(extract_score_str(*list, _target_ix));
      }
    }
    if (regression) {
      for (const auto* list : {&entry.mae_, &entry.rmse_, &entry.rsquared_}) {
        row.push_back(extract_score_str(*list, _target_ix));
      }
    }
    row.push_back(entry.set_used_);
    rows.push_back(std::move(row));
  }
  // The times are compared as texts, which matches their order in time only while they are written
  // at fixed width with the largest unit first. The stable sort keeps entries with equal times in
  // the order of the history.
  std::stable_sort(
      rows.begin(), rows.end(),
      [](const auto& _a, const auto& _b) { return _a[0] < _b[0]; });
  return rows;
}

ListItems new_sidebar_data(std::int64_t _target_ix, const Filters& _filters,
                           const StandardVariables& _vars) {
  ListItems items;
  if (!_vars.pipelines_map_) return items;
  for (const auto& [name, pipe] : *_vars.pipelines_map_) {
    if (!filters::include_pipeline(pipe, _filters)) continue;
    const auto& s = pipe.scores_;
    // AUC takes precedence over R-squared when a record has both for this target.
    if (within(_target_ix, s.auc_.size())) {
      items.push_back(
          ListItem{"AUC", name, s.auc_[static_cast<std::size_t>(_target_ix)]});
    } else if (within(_target_ix, s.rsquared_.size())) {
      items.push_back(
          ListItem{"R-squared", name,
                   s.rsquared_[static_cast<std::size_t>(_target_ix)]});
    } else {
      // A pipeline that passes the filters is listed even without a score for this target,
      // including when the target index is negative.
      items.push_back(ListItem{"--", name, 0.0});
    }
  }
  items.sort();
  return items;
}

// Shared by the fitted and the deployed table, which differ only in `_include`. `_include` is
// called only while this function runs, so it may hold references to the caller's arguments.
std::vector<std::vector<std::string>> retrieve_pipelines(
    const StandardVariables& _vars,
    const std::function<bool(const api::structs::Pipeline&)>& _include) {
  std::vector<std::vector<std::string>> rows;
  if (!_vars.pipelines_map_) return rows;
  // These flags are taken once for the whole project, before `_include` drops anything. Every row
  // thus has the same columns, and filtering the table does not change its layout.
  const bool classification = h::has_classification_scores(_vars);
  const bool regression = h::has_regression_scores(_vars);
  for (const auto& [name, pipe] : *_vars.pipelines_map_) {
    if (!_include(pipe)) continue;
    const auto& s = pipe.scores_;
    // The sort at the end reads the name at position 0 and the creation time at position 2, so a
    // new cell placed ahead of them must be matched there.
    std::vector<std::string> row{name, join(pipe.tags_), pipe.creation_time_};
    if (classification) {
      row.push_back(h::get_average_string(s.accuracy_));
      row.push_back(h::get_average_string(s.auc_));
      row.push_back(h::get_average_string(s.cross_entropy_));
    }
    if (regression) {
      row.push_back(h::get_average_string(s.mae_));
      row.push_back(h::get_average_string(s.rmse_));
      row.push_back(h::get_average_string(s.rsquared_));
    }
    row.push_back(join(pipe.targets_));
    // The data the pipeline was fitted on; a record without its name
    // shows the data it was last scored on.
    if (classification || regression) {
      row.push_back(pipe.population_schema_.name_.empty()
                        ? s.set_used_
                        : pipe.population_schema_.name_);
    }
    // Every row ends in an empty cell, whichever score columns are present.
    row.emplace_back();
    rows.push_back(std::move(row));
  }
  // Latest creation time first, compared as text, and for equal times the names in descending
  // order. The tie-break matters because `std::sort` may otherwise leave equal rows in either
  // order.
  std::sort(rows.begin(), rows.end(), [](const auto& _a, const auto& _b) {
    if (_a[2] != _b[2]) return _a[2] > _b[2];
    return _a[0] > _b[0];
  });
  return rows;
}

std::vector<std::vector<std::string>> new_fitted_pipelines_data(
    const Filters& _filters, const StandardVariables& _vars) {
  return retrieve_pipelines(_vars,
                            [&_filters](const api::structs::Pipeline& _p) {
                              return filters::include_pipeline(_p, _filters);
                            });
}

std::vector<std::vector<std::string>> new_deployed_pipelines_data(
    const Filters& _filters, const StandardVariables& _vars) {
  return retrieve_pipelines(
      _vars, [&_filters](const api::structs::Pipeline& _p) {
        // The flag is tested first, so the filters are not evaluated for pipelines that are not
        // deployed.
        return _p.allow_http_ && filters::include_pipeline(_p, _filters);
      });
}

// The caller must hold the project's lock, since `filters::make_default` requires it.
JsonValue new_list_pipelines_data(const Filters& _filters,
                                  const StandardVariables& _vars) {
  // `getenv` returns a null pointer when the variable is not set, and a `std::string` must not be
  // built from one, hence the test below.
  const char* home = std::getenv("HOME");
  return JsonValue(JsonValue::Object{
      {"DefaultFilters",
       JsonValue::strings(filters::make_default(_vars, _filters))},
      {"Dialects", JsonValue::strings(api::pipeline::dialect::ALL)},
      {"HasClassificationScores", h::has_classification_scores(_vars)},
      {"HasRegressionScores", h::has_regression_scores(_vars)},
      {"HomeDir", home == nullptr ? std::string() : std::string(home)},
      {"LoadFailures",
       JsonValue::strings(_vars.load_failures_ ? _vars.load_failures_->lines()
                                               : std::vector<std::string>{})}});
}

// Carries the same keys as `new_list_pipelines_data`, with null for the lists, so a key added to
// one belongs in the other too.
JsonValue empty_list_pipelines_data() {
  return JsonValue(JsonValue::Object{{"DefaultFilters", nullptr},
                                     {"Dialects", nullptr},
                                     {"HasClassificationScores", false},
                                     {"HasRegressionScores", false},
                                     {"HomeDir", ""},
                                     {"LoadFailures", nullptr}});
}

// The two score flags here describe this pipeline alone, whereas those of
// `new_list_pipelines_data` cover the project.
JsonValue new_get_pipeline_data(const std::string& _name,
                                std::int32_t _target_ix,
                                const Filters& _filters,
                                const StandardVariables& _vars) {
  const auto* pipe = h::get_pipeline(_name, _vars);
  if (pipe == nullptr) return empty_get_pipeline_data();
  const auto sql = featureview::load_feature_sql_or_none(
      _name, pipe->scores_.feature_names_, _vars);
  return JsonValue(JsonValue::Object{
      {"DefaultFilters", JsonValue::strings(featurefilters::make_default(
                             *pipe, sql, _target_ix, _filters))},
      {"HasClassificationScores", has_classification(pipe->scores_)},
      {"HasRegressionScores", has_regression(pipe->scores_)},
      {"NumFeatureLearners",
       static_cast<std::int64_t>(pipe->feature_learners_.size())},
      {"NumPredictors", static_cast<std::int64_t>(pipe->predictors_.size())},
      {"NumPreprocessors",
       static_cast<std::int64_t>(pipe->preprocessors_.size())},
      {"Targets", JsonValue::strings(pipe->targets_)}});
}

// Returned for an unknown pipeline as well, so its keys must stay the same as those of the filled
// record.
JsonValue empty_get_pipeline_data() {
  return JsonValue(JsonValue::Object{{"DefaultFilters", nullptr},
                                     {"HasClassificationScores", false},
                                     {"HasRegressionScores", false},
                                     {"NumFeatureLearners", 0},
                                     {"NumPredictors", 0},
                                     {"NumPreprocessors", 0},
                                     {"Targets", nullptr}});
}

namespace {

// The name is passed separately because the callers do not take it from the schema: peripheral
// tables get theirs from the pipeline's list, the population from the data model.
JsonValue schema_json(const std::string& _name,
                      const api::commands::Schema& _schema) {
  return JsonValue(JsonValue::Object{
      {"name", JsonValue(_name)},
      {"categorical", JsonValue::strings(_schema.categorical_)},
      {"join_key", JsonValue::strings(_schema.join_key_)},
      {"numerical", JsonValue::strings(_schema.numerical_)},
      {"target", JsonValue::strings(_schema.target_)},
      {"text", JsonValue::strings(_schema.text_)},
      {"time_stamp", JsonValue::strings(_schema.time_stamp_)}});
}

}  // namespace

JsonValue new_pipeline_schema(const std::string& _name,
                              const StandardVariables& _vars) {
  JsonValue::Array peripheral;
  const auto* pipe = h::get_pipeline(_name, _vars);
  if (pipe == nullptr) {
    // An unknown pipeline gives the usual shape with no peripheral tables and a nameless, default
    // population schema, so readers need no special case.
    return JsonValue(JsonValue::Object{
        {"peripheral", JsonValue(std::move(peripheral))},
        {"population", schema_json("", api::commands::Schema())}});
  }
  // Names and schemas are matched by position and the schemas set the count. With three schemas
  // and two names, the third schema appears with an empty name; a name without a schema is not
  // shown.
  for (std::size_t i = 0; i < pipe->peripheral_schema_.size(); ++i) {
    const auto name =
        i < pipe->peripheral_.size() ? pipe->peripheral_[i] : std::string();
    peripheral.push_back(schema_json(name, pipe->peripheral_schema_[i]));
  }
  return JsonValue(JsonValue::Object{
      {"peripheral", JsonValue(std::move(peripheral))},
      {"population",
       schema_json(pipe->data_model_.name_, pipe->population_schema_)}});
}

std::string new_data_model(const std::string& _name,
                           const StandardVariables& _vars) {
  const auto* pipe = h::get_pipeline(_name, _vars);
  if (pipe == nullptr) return "";
  // A data model that cannot be drawn gives the same empty text as an unknown pipeline, so the
  // rest of the page is not affected.
  try {
    return api::pipeline::diagram::new_data_model(pipe->data_model_).to_html();
  } catch (const std::exception&) {
    return "";
  }
}

// The data go into an outer array as a single series, the same shape that `new_score_plot` writes,
// while the labels stay a flat list.
JsonValue Chart::to_json() const {
  return JsonValue(JsonValue::Object{
      {"data", JsonValue(JsonValue::Array{h::numbers(data_)})},
      {"labels", JsonValue::strings(labels_)}});
}

Chart new_column_importances(const std::string& _name, std::int64_t _target_ix,
                             const StandardVariables& _vars) {
  const auto* pipe = h::get_pipeline(_name, _vars);
  if (pipe == nullptr) return Chart();
  const auto& s = pipe->scores_;
  // Importances and descriptions belong together by position. If the counts differ, the pairing is
  // unknown and an index could run past the descriptions, so the chart stays empty.
  if (s.column_importances_.size() != s.column_descriptions_.size()) {
    return Chart();
  }
  // The comparison below indexes every row at `t` without a check, so a single row too short for
  // the target empties the whole chart.
  for (const auto& row : s.column_importances_) {
    if (!within(_target_ix, row.size())) return Chart();
  }
  const auto t = static_cast<std::size_t>(_target_ix);
  // Indices are sorted in place of the values, so each importance can still be matched with its
  // description afterwards.
  std::vector<std::size_t> order(s.column_importances_.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&s, t](std::size_t _a, std::size_t _b) {
              const double a = s.column_importances_[_a][t];
              const double b = s.column_importances_[_b][t];
              // NaN last, so that the order stays strict and weak.
              if (std::isnan(a) != std::isnan(b)) return std::isnan(b);
              // Larger values come first; equal values, and pairs of NaN, fall through to the
              // index and keep their stored order. For {0.2, NaN, 0.5, 0.2} the resulting order is
              // 2, 0, 3, 1.
              if (!std::isnan(a) && a != b) return a > b;
              return _a < _b;
            });
  Chart out;
  for (const auto i : order) {
    const auto& d = s.column_descriptions_[i];
    out.labels_.push_back(d.table_ + "." + d.name_);
    // Shares are shown as percentages: 0.25 becomes 25.
    out.data_.push_back(s.column_importances_[i][t] * 100.0);
  }
  return out;
}

namespace {

/// The features in the order of the sort key with their SQL; `_visit` sees
/// each and applies the filters.
template <class Visit>
bool walk_features(const std::string& _name, std::int64_t _target_ix,
                   const std::string& _sort_by, const StandardVariables& _vars,
                   const Visit& _visit) {
  const auto* pipe = h::get_pipeline(_name, _vars);
  if (pipe == nullptr) return false;
  const auto& s = pipe->scores_;
  const auto sql =
      featureview::load_feature_sql_or_none(_name, s.feature_names_, _vars);
  std::vector<std::int64_t> order;
  // A failing `argsort`, for whatever reason, falls back to the stored order of the features, so
  // the page still lists them.
  try {
    order = h::argsort(_sort_by, _target_ix, *pipe);
  } catch (const std::exception&) {
    order.resize(s.feature_names_.size());
    std::iota(order.begin(), order.end(), 0);
  }
  for (const auto ix : order) {
    // The order comes from another function, so each index is checked before it is used on the
    // feature names.
    if (!within(ix, s.feature_names_.size())) continue;
    const auto i = static_cast<std::size_t>(ix);
    // The SQL is looked up by the feature's own index, not by its place in the sorted order. The
    // list may be shorter than the names, and then the visitor gets an empty text.
    _visit(*pipe, i, i < sql.size() ? sql[i] : std::string());
  }
  return true;
}

Chart feature_chart(const std::string& _name, std::int64_t _target_ix,
                    const std::string& _sort_by, const Filters& _filters,
                    const StandardVariables& _vars, bool _importances) {
  Chart out;
  walk_features(
      _name, _target_ix, _sort_by, _vars,
      [&](const api::structs::Pipeline& _pipe, std::size_t _i,
          const std::string& _sql) {
        const auto& s = _pipe.scores_;
        // Both matrices are indexed by feature first and target second. A reference suffices, as
        // the matrix lives in the pipeline record.
        const auto& matrix =
            _importances ? s.feature_importances_ : s.feature_correlations_;
        // A feature without a value for this target gets no bar, whereas `new_feature_table` keeps
        // it and shows "--".
        if (_i >= matrix.size() || !within(_target_ix, matrix[_i].size())) {
          return;
        }
        if (!featurefilters::include(_pipe, _sql, static_cast<std::int64_t>(_i),
                                     _target_ix, _filters)) {
          return;
        }
        const double v = matrix[_i][static_cast<std::size_t>(_target_ix)];
        out.labels_.push_back(s.feature_names_[_i]);
        // Importances become percentages; correlations keep their own scale.
        out.data_.push_back(_importances ? v * 100.0 : v);
      });
  return out;
}

}  // namespace

Chart new_correlations(const std::string& _name, std::int64_t _target_ix,
                       const std::string& _sort_by, const Filters& _filters,
                       const StandardVariables& _vars) {
  return feature_chart(_name, _target_ix, _sort_by, _filters, _vars, false);
}

Chart new_feature_importances(const std::string& _name, std::int64_t _target_ix,
                              const std::string& _sort_by,
                              const Filters& _filters,
                              const StandardVariables& _vars) {
  auto out = feature_chart(_name, _target_ix, _sort_by, _filters, _vars, true);
  if (_sort_by == "cumulativeimportance") {
    // Each bar becomes the sum of itself and all before it, so 50, 30, 20 turns into 50, 80, 100.
    // Only features that passed the filters are summed, so the last bar can stay below 100.
    // Starting at 1 also covers empty data.
    for (std::size_t i = 1; i < out.data_.size(); ++i) {
      out.data_[i] += out.data_[i - 1];
    }
  }
  return out;
}

std::vector<std::vector<std::string>> new_feature_table(
    const std::string& _name, const std::string& _sort_by,
    std::int64_t _target_ix, const Filters& _filters,
    const StandardVariables& _vars) {
  std::vector<std::vector<std::string>> rows;
  // Checks both the feature and the target index, so a missing correlation or importance affects
  // only its own cell.
  const auto cell = [_target_ix](const std::vector<std::vector<double>>& _m,
                                 std::size_t _i) {
    if (_i >= _m.size() || !within(_target_ix, _m[_i].size())) {
      return std::string("--");
    }
    return h::round_general(_m[_i][static_cast<std::size_t>(_target_ix)]);
  };
  walk_features(
      _name, _target_ix, _sort_by, _vars,
      [&](const api::structs::Pipeline& _pipe, std::size_t _i,
          const std::string& _sql) {
        if (!featurefilters::include(_pipe, _sql, static_cast<std::int64_t>(_i),
                                     _target_ix, _filters)) {
          return;
        }
        const auto& s = _pipe.scores_;
        // The four cells are name, correlation, importance and an empty one. Importances remain
        // plain shares here and are not multiplied by 100 as in the charts.
        rows.push_back({s.feature_names_[_i], cell(s.feature_correlations_, _i),
                        cell(s.feature_importances_, _i), ""});
      });
  return rows;
}

}  // namespace monitor::data::pipelineview
