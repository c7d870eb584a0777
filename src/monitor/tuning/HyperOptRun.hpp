#ifndef MONITOR_TUNING_HYPEROPTRUN_HPP_
#define MONITOR_TUNING_HYPEROPTRUN_HPP_

// One hyperparameter search of an engine, run inside the monitor: every point
// the optimiser proposes becomes a pipeline that is fitted and scored on the
// same engine.

#include <map>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/optimiser/HyperOpt.hpp"
#include "monitor/hyperopt/Space.hpp"

/// One hyperparameter search of an engine, run inside the monitor: every
/// point the optimiser proposes becomes a pipeline that is fitted and scored
/// on the same engine. Failures are thrown as std::runtime_error with the
/// chained texts of the steps.
namespace monitor::tuning::hyperoptrun {

using Table = api::pipeline::Table;

/// One evaluated point with the name of the pipeline fitted for it.
struct ParamEvaluation {
  hyperopt::space::Evaluation evaluation_;
  std::string pipeline_name_;

  /// {"evaluation": {...}, "pipeline_name": ...}.
  Poco::JSON::Object::Ptr to_json() const;
};

/// The tables of a search.
struct Tables {
  Table population_training_;
  Table population_validation_;
  std::vector<Table> peripheral_;
};

class HyperOptRun {
 public:
  /// Reads the search record and its three data-frame keys from the body;
  /// fails with "Unable to deserialize input string: " and the cause.
  HyperOptRun(const std::string& _body, int _engine_port);

  /// Runs the search; afterwards `total_evaluations` holds the earlier
  /// evaluations, then one per new pipeline. `_logger` may be null. A
  /// search that is cancelled (its logger throws) or fails midway keeps the
  /// evaluations made before in `total_evaluations`.
  void optimize(const api::communication::Logger* _logger);

  const std::vector<ParamEvaluation>& total_evaluations() const {
    return total_evaluations_;
  }

  /// The evaluations as the JSON text of the reply.
  std::string total_evaluations_json() const;

  /// The search record as the body gave it.
  const api::commands::Hyperopt& cmd() const { return cmd_; }

  /// Called after each new evaluation, while the search runs on.
  void on_evaluation(std::function<void(const ParamEvaluation&)> _f) {
    on_evaluation_ = std::move(_f);
  }

 private:
  double objective(const hyperopt::space::Point& _point);

  api::commands::Hyperopt cmd_;
  api::commands::Var population_training_df_;
  api::commands::Var population_validation_df_;
  std::vector<api::commands::Var> peripheral_dfs_;
  int engine_port_;
  Tables tables_;
  std::vector<std::string> pipeline_names_;
  std::vector<ParamEvaluation> total_evaluations_;
  std::function<void(const ParamEvaluation&)> on_evaluation_;
};

/// The optimiser and surrogate that a search record sets up, without an
/// objective and a space.
optimiser::HyperOpt make_optimiser(const api::commands::Hyperopt& _cmd);

/// The handles of the training, validation and peripheral tables.
Tables retrieve_data_frames(int _port, const api::commands::Var& _training,
                            const api::commands::Var& _validation,
                            const std::vector<api::commands::Var>& _peripheral);

/// The score to minimise: the mean of the metric's list, negated for the
/// metrics that are better when larger.
double extract_score(const std::map<std::string, std::vector<double>>& _scores,
                     const std::string& _metric);

/// "f0_num_features_" -> "F0NumFeatures".
std::string format_parameter_name(const std::string& _key);

/// The search space of a parameter space, dimension by dimension.
hyperopt::space::Space convert_space(const api::commands::Space& _space);

}  // namespace monitor::tuning::hyperoptrun

#endif  // MONITOR_TUNING_HYPEROPTRUN_HPP_
