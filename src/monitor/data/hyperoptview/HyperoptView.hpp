#ifndef MONITOR_DATA_HYPEROPTVIEW_HYPEROPTVIEW_HPP_
#define MONITOR_DATA_HYPEROPTVIEW_HYPEROPTVIEW_HPP_

#include <map>
#include <string>
#include <vector>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Records.hpp"

/// The table of a project's hyperparameter searches and the clean-up and
/// deletion of a search on the project's engine.
namespace monitor::data::hyperoptview {

/// One row per search that has a best score: name, metric, best score
/// (4 significant digits), best pipeline ("--" when the engine cannot
/// load it), "".
struct HyperoptTable {
  std::vector<std::vector<std::string>> data_;
  helpers::JsonValue to_json() const { return helpers::data_rows(data_); }
};

/// The project's search records by name. The caller holds the project's
/// lock for reading while it copies them; the table is then made without
/// it, because loading a pipeline makes the engine post notices that take
/// that lock for writing.
std::map<std::string, structs::Hyperopt> copy_searches(
    const StandardVariables& _vars);

/// The table of the searches, asking the engine on `_port` for every best
/// pipeline. The filters are not applied. Never fails: a search that
/// cannot be scored is left out.
HyperoptTable new_hyperopt_table(
    const std::vector<std::string>& _filters,
    const std::map<std::string, structs::Hyperopt>& _searches, int _port);

/// The stored score of the evaluation with the lowest stored score (the
/// earlier one of equal scores) and the position of that evaluation.
/// Throws "The hyperopt has not been fitted" without evaluations and the
/// messages of an evaluation without a numeric score.
struct BestEvaluation {
  double stored_score_ = 0.0;
  std::size_t index_ = 0;
};
BestEvaluation find_best_evaluation(const api::commands::Hyperopt& _search);

/// The best score in the metric's own direction ("auc", "accuracy" and
/// "rsquared" are stored negated). Throws "Could not retrieve best score: "
/// and the cause.
double best_score(const api::commands::Hyperopt& _search);

/// The name of the best evaluation's pipeline. Throws "Could not retrieve
/// best pipeline: " and the cause.
std::string best_pipeline_name(const api::commands::Hyperopt& _search);

/// The search's record as the engine on `_port` holds it, loading the
/// saved search first when the engine has not got it.
api::commands::Hyperopt load_search(const std::string& _name, int _port);

/// Deletes on the engine every pipeline of the search's evaluations but
/// the best one (those the engine no longer holds are skipped). The first
/// failure is thrown; pipelines deleted before it stay deleted.
void clean_up(const api::commands::Hyperopt& _search, int _port);

/// Asks the engine to delete the search; throws the engine's reply unless
/// it is "Success!".
void delete_search(const std::string& _name, int _port);

}  // namespace monitor::data::hyperoptview

#endif  // MONITOR_DATA_HYPEROPTVIEW_HYPEROPTVIEW_HPP_
