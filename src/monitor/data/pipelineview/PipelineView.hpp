#ifndef MONITOR_DATA_PIPELINEVIEW_PIPELINEVIEW_HPP_
#define MONITOR_DATA_PIPELINEVIEW_PIPELINEVIEW_HPP_

// The records of the pipeline list and of the page of one pipeline, made from
// the pipeline records that the engine posted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Records.hpp"

/// The records of the pipeline list and of the page of one pipeline, made
/// from the pipeline records that the engine posted. The caller holds the
/// project's lock for reading; nothing here asks the engine.
namespace monitor::data::pipelineview {

using helpers::JsonValue;
using Filters = std::vector<std::string>;

/// The score of a per-target list: the mean for a negative index, else the
/// entry. Throws "No data", "Missing data" or "ix out of bounds".
double extract_score(const std::vector<double>& _values, std::int64_t _ix);

/// "--" when extract_score fails, else the 4-digit form.
std::string extract_score_str(const std::vector<double>& _values,
                              std::int64_t _ix);

/// One score per pipeline across the project: "auc", "accuracy",
/// "cross_entropy", "mae", "rmse" or "rsquared". {"data": [[...]],
/// "labels": [...]} (key order as the page expects for the score).
JsonValue new_score_plot(const std::string& _score, const Filters& _filters,
                         const StandardVariables& _vars);

/// The empty form of the score plot (no inner list).
JsonValue empty_score_plot(const std::string& _score);

/// "accuracy", "lift", "precision_recall" or "roc".
JsonValue new_curve(const std::string& _curve, const std::string& _name,
                    std::int64_t _target_ix, const StandardVariables& _vars);

std::vector<std::vector<std::string>> new_score_history(
    const std::string& _name, std::int64_t _target_ix,
    const StandardVariables& _vars);

ListItems new_sidebar_data(std::int64_t _target_ix, const Filters& _filters,
                           const StandardVariables& _vars);

/// The rows of the pipeline tables, newest first.
std::vector<std::vector<std::string>> retrieve_pipelines(
    const StandardVariables& _vars,
    const std::function<bool(const api::structs::Pipeline&)>& _include);

std::vector<std::vector<std::string>> new_fitted_pipelines_data(
    const Filters& _filters, const StandardVariables& _vars);
std::vector<std::vector<std::string>> new_deployed_pipelines_data(
    const Filters& _filters, const StandardVariables& _vars);

JsonValue new_list_pipelines_data(const Filters& _filters,
                                  const StandardVariables& _vars);
JsonValue empty_list_pipelines_data();

JsonValue new_get_pipeline_data(const std::string& _name,
                                std::int32_t _target_ix,
                                const Filters& _filters,
                                const StandardVariables& _vars);
JsonValue empty_get_pipeline_data();

/// The columns a request to the deployed pipeline sends, by role:
/// {"population": {"name": ..., "join_key": [...], ...}, "peripheral":
/// [...]}, each table with the roles of the pipeline's schema and its
/// name ("name" of a peripheral table: the placeholder's). Empty tables
/// for an unknown pipeline.
JsonValue new_pipeline_schema(const std::string& _name,
                              const StandardVariables& _vars);

/// The HTML of the data-model diagram; empty for an unknown pipeline.
std::string new_data_model(const std::string& _name,
                           const StandardVariables& _vars);

/// Chart records: {"data": [[values]], "labels": [names]}.
struct Chart {
  std::vector<double> data_;
  std::vector<std::string> labels_;
  JsonValue to_json() const;
};

Chart new_column_importances(const std::string& _name, std::int64_t _target_ix,
                             const StandardVariables& _vars);
Chart new_correlations(const std::string& _name, std::int64_t _target_ix,
                       const std::string& _sort_by, const Filters& _filters,
                       const StandardVariables& _vars);
Chart new_feature_importances(const std::string& _name, std::int64_t _target_ix,
                              const std::string& _sort_by,
                              const Filters& _filters,
                              const StandardVariables& _vars);
std::vector<std::vector<std::string>> new_feature_table(
    const std::string& _name, const std::string& _sort_by,
    std::int64_t _target_ix, const Filters& _filters,
    const StandardVariables& _vars);

/// Rows [setting, description, value] of the learner, predictor or
/// preprocessor at `_ix` of the pipeline.
std::vector<std::vector<std::string>> new_feature_learner_hyperparameters(
    const std::string& _name, std::int64_t _ix, const StandardVariables& _vars);
std::vector<std::vector<std::string>> new_predictor_hyperparameters(
    const std::string& _name, std::int64_t _ix, const StandardVariables& _vars);
std::vector<std::vector<std::string>> new_preprocessor_hyperparameters(
    const std::string& _name, std::int64_t _ix, const StandardVariables& _vars);

}  // namespace monitor::data::pipelineview

#endif  // MONITOR_DATA_PIPELINEVIEW_PIPELINEVIEW_HPP_
