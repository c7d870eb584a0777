// What the tuning routines share: progress, budgets, stages, scores.
#ifndef MONITOR_TUNING_HELPERS_HPP_
#define MONITOR_TUNING_HELPERS_HPP_

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/api/commands/Records.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/api/hyperopt/Metric.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"

/// What the tuning routines share: the progress logger, the split of the
/// iteration budget, one stage (a small search started from the pipeline of
/// the step before), the comparison of scores and the course of a routine.
namespace monitor::tuning::helpers {

using api::hyperopt::Metric;
using api::pipeline::Pipeline;
using api::pipeline::Table;

/// Counts the iterations of a routine and reports them as "Progress: n%".
/// Every other line that reaches it (the searches' own lines) is dropped.
class Logger : public api::communication::Logger {
 public:
  /// Fails with "'logger' cannot be nil" without a logger.
  Logger(const api::communication::Logger* _logger, int _total);

  void log(const std::string& _msg) const override;
  void increment() const;
  int num_remaining() const;
  /// Sends a line to the wrapped logger as it is.
  void note(const std::string& _msg) const { logger_->log(_msg); }

 private:
  const api::communication::Logger* logger_;
  mutable int num_iterations_ = 0;
  int total_num_iterations_;
};

/// trunc(d (T - 1) / (T0 - 1)): a stage's share of the budget T when its
/// share of the default total T0 is d.
int calc_n_iter(int _default_n_iter, int _default_total, int _actual_total);

/// min(nIter, 8 dims) / nIter: the share of random points of a stage.
double calc_ratio_iter(std::size_t _num_dimensions, int _n_iter);

/// Is `_current` worse than `_previous` for the metric? Equal scores and
/// NaN are not worse.
bool is_worse(double _current, double _previous, const Metric& _metric);

/// The arguments of one stage.
struct RunHyperoptParams {
  Pipeline base_pipeline_;
  bool early_stopping_ = false;
  const Logger* logger_ = nullptr;
  std::optional<Metric> metric_;
  int n_iter_ = 0;
  api::hyperopt::Space param_space_;
  std::vector<Table> peripheral_;
  Table population_training_;
  Table population_validation_;
  int port_ = 0;
  double previous_score_ = 0.0;
  std::string tag_;
};

/// The outcome of a stage: the pipeline and score it passes on, and the
/// cause when its search failed (the input is then passed on).
struct StageResult {
  double score_ = 0.0;
  Pipeline pipeline_;
  std::optional<std::string> failure_;
};

/// One stage. Errors of the search's best pipeline, best score and
/// clean-up, and a space without dimensions, are thrown.
StageResult run_hyperopt(const RunHyperoptParams& _params);

/// One step of a routine's plan: a stage over the parameters that `space_`
/// fills, with its share `d_` of the default total (no share: the rest).
struct Stage {
  std::string tag_;
  std::function<api::hyperopt::Space()> space_;
  std::optional<int> d_;
  bool early_stopping_ = false;
};

/// A tuning routine as data: its base pipelines, its stages and how they
/// chain. With two bases, `chain1_` starts from the first, `chain2_` from
/// the second, the better result (the first on equal scores) is picked and
/// `after_` continues from it; with one base only `chain1_` and `after_`
/// run.
struct Routine {
  int default_total_ = 0;
  /// The first log line, given the metric (empty: "Tuning <what>...").
  std::function<std::string(const Metric&)> first_line_;
  /// Whether the first line is logged after the metric is parsed.
  bool first_line_after_metric_ = false;
  /// The base pipeline records made from the tuning record.
  std::function<std::vector<api::commands::Pipeline>(const api::commands::Tune&,
                                                     const Metric&)>
      make_bases_;
  std::vector<Stage> chain1_;
  std::vector<Stage> chain2_;
  std::vector<Stage> after_;
};

/// Runs one stage; replaced in tests.
using StageRunner = std::function<StageResult(const RunHyperoptParams&)>;

/// The course of every routine: first line, progress logger, metric, tables,
/// base preparation, stages; returns the pipeline of the last step. When
/// every search that ran failed, fails with the first cause.
Pipeline tune(const Routine& _routine, const api::commands::Tune& _cmd,
              int _port, const api::communication::Logger* _logger,
              const StageRunner& _runner = run_hyperopt);

/// A deep copy of the tuning record's pipeline whose feature learners are
/// the one given record.
api::commands::Pipeline with_feature_learner(
    const api::commands::Tune& _cmd, const api::commands::Var& _learner);

/// A deep copy of the tuning record's pipeline whose predictors are the one
/// given record.
api::commands::Pipeline with_predictor(const api::commands::Tune& _cmd,
                                       const api::commands::Var& _predictor);

/// "CrossEntropyLoss" for a classification metric, else "SquareLoss".
std::string loss_function(const Metric& _metric);

}  // namespace monitor::tuning::helpers

#endif  // MONITOR_TUNING_HELPERS_HPP_
