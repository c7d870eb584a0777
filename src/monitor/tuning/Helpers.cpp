// What the tuning routines share: progress, budgets, stages, scores.
#include "monitor/tuning/Helpers.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "monitor/tuning/HyperOptRun.hpp"

namespace monitor::tuning::helpers {

namespace commands = api::commands;

namespace {

/// A base pipeline fitted on the training population and scored on the
/// validation population, with its score in the metric's own direction.
struct Base {
  // Rebuilt from the bare command record by tune, which sets the engine port on it before fitting.
  Pipeline pipeline_;
  double score_ = 0.0;
};

/// The pipelines that the failed search `_search` left on the engine (those
/// tagged with its name and not held before it began) are deleted; a
/// failure to do so is only reported.
void clean_up_failed(const api::hyperopt::GaussianHyperparameterSearch& _search,
                     const std::vector<std::string>& _before, int _port,
                     const Logger& _logger) {
  // The objective of a search run in HyperOptRun.cpp tags its pipelines with this same prefix and
  // name, so the two spellings must change together.
  const auto tag = "hyperopt-" + _search.name();
  try {
    for (const auto& name : api::pipeline::list({_port})) {
      // A pipeline listed before the search began is kept even if it carries the tag.
      if (std::find(_before.begin(), _before.end(), name) != _before.end()) {
        continue;
      }
      const auto tags = api::pipeline::load(name, {_port}).get_tags();
      if (std::find(tags.begin(), tags.end(), tag) != tags.end()) {
        api::pipeline::remove(name, {_port});
      }
    }
  } catch (const std::exception& ex) {
    // The error is swallowed here so that run_hyperopt can still report the failure of the search
    // itself, which is the cause that matters to its caller.
    _logger.note("Unable to clean up the pipelines of a failed search: " +
                 std::string(ex.what()));
  }
}

// The score and the pipeline travel together, so the next stage compares its result with the score
// of the pipeline it really starts from.
StageResult pass_on(const RunHyperoptParams& _params) {
  return {_params.previous_score_, _params.base_pipeline_, std::nullopt};
}

}  // namespace

// ----------------------------------------------------------------------------

Logger::Logger(const api::communication::Logger* _logger, int _total)
    : logger_(_logger), total_num_iterations_(_total) {
  if (!_logger) {
    throw std::runtime_error("'logger' cannot be nil");
  }
}

void Logger::log(const std::string& _msg) const {
  // The percentage inside the line is ignored: one matching line counts as one iteration, and the
  // routine's own percentage is logged in its place.
  if (_msg.find("Progress:") != std::string::npos) {
    increment();
  }
}

void Logger::increment() const {
  ++num_iterations_;
  // Multiplying before dividing keeps the integer division from truncating to zero: 13 of 40
  // iterations give 1300 / 40 = 32.
  const int n = num_iterations_ * 100 / total_num_iterations_;
  logger_->log("Progress: " + std::to_string(n) + "%");
}

int Logger::num_remaining() const {
  // More progress lines than the budget allows would make the difference negative, so it is held
  // at zero, which run_hyperopt treats as nothing to do.
  return std::max(0, total_num_iterations_ - num_iterations_);
}

int calc_n_iter(int _default_n_iter, int _default_total, int _actual_total) {
  // One iteration comes off both totals, matching the single one that tune counts for preparing
  // the bases. With d = 20, T0 = 101 and T = 51 the share is 20 * 50 / 100 = 10; with T = 5 it is
  // 0.8, which truncates to 0 and makes the stage pass its input on.
  const double share = static_cast<double>(_default_n_iter) *
                       static_cast<double>(_actual_total - 1) /
                       static_cast<double>(_default_total - 1);
  return static_cast<int>(std::trunc(share));
}

double calc_ratio_iter(std::size_t _num_dimensions, int _n_iter) {
  // Eight random points per dimension, capped by the budget: 3 dimensions and 40 iterations give
  // 24 / 40 = 0.6, while 10 iterations give 1.0, a stage of random points alone. The caller must
  // rule out zero iterations, since they are the divisor.
  const auto random = std::min<double>(_n_iter, 8.0 * _num_dimensions);
  return random / static_cast<double>(_n_iter);
}

bool is_worse(double _current, double _previous, const Metric& _metric) {
  return _metric.is_maximised() ? _current < _previous : _current > _previous;
}

StageResult run_hyperopt(const RunHyperoptParams& _params) {
  if (_params.n_iter_ <= 0) {
    return pass_on(_params);
  }
  const auto dims = _params.param_space_.num_dimensions();
  if (dims == 0) {
    throw std::runtime_error("paramSpace contains no dimensions");
  }
  // A search of one point draws it at random and has nothing to compare it
  // with: the optimiser refuses it before anything is fitted, so the stage
  // passes its input on without asking the engine. Its evaluation falls to
  // the last stage.
  if (_params.n_iter_ == 1) {
    return pass_on(_params);
  }

  auto handle = api::pipeline::from_command(_params.base_pipeline_.cmd());
  handle.tags({_params.tag_});

  auto search = api::hyperopt::new_gaussian_hyperparameter_search(
      _params.param_space_, handle, _params.n_iter_, _params.metric_->name());
  search.port(_params.port_);
  search.early_stopping(_params.early_stopping_);
  search.ratio_iter(calc_ratio_iter(dims, _params.n_iter_));

  std::vector<std::string> before;
  try {
    // The list has to be taken before the fit: it is what lets the clean-up tell older pipelines
    // from those of this search.
    before = api::pipeline::list({_params.port_});
    search.fit(_params.logger_, _params.population_training_,
               _params.population_validation_, _params.peripheral_);
  } catch (const std::exception& ex) {
    _params.logger_->note(ex.what());
    // Without a name of its own the search has no tag to look for, so there is nothing to clean up
    // by.
    if (search.name() != "NOT FITTED") {
      clean_up_failed(search, before, _params.port_, *_params.logger_);
    }
    auto result = pass_on(_params);
    result.failure_ = ex.what();
    return result;
  }

  auto best = search.best_pipeline();
  const double best_score = search.best_score();
  search.clean_up();

  // An equal score counts as progress, so the newly found pipeline replaces the base on a tie.
  if (is_worse(best_score, _params.previous_score_, *_params.metric_)) {
    return pass_on(_params);
  }
  best.port(_params.port_);
  return {best_score, best, std::nullopt};
}

// ----------------------------------------------------------------------------

Pipeline tune(const Routine& _routine, const commands::Tune& _cmd, int _port,
              const api::communication::Logger* _logger,
              const StageRunner& _runner) {
  if (!_logger) {
    throw std::runtime_error("'logger' cannot be nil");
  }
  const auto first_line = [&](const Metric* _metric) {
    // A routine's own first line needs the metric. Logged before the metric is parsed, the line is
    // the generic one even if the routine supplies its own.
    return _routine.first_line_ && _metric ? _routine.first_line_(*_metric)
                                           : "Tuning " + _cmd.what_ + "...";
  };
  if (!_routine.first_line_after_metric_) {
    _logger->log(first_line(nullptr));
  }
  const int total = _cmd.n_iter_ >= 1 ? static_cast<int>(_cmd.n_iter_)
                                      : _routine.default_total_;
  // An unknown score name fails here, before tables are fetched or pipelines fitted. Whether the
  // first line has been logged by then depends on first_line_after_metric_.
  const auto metric = Metric::from_string(_cmd.score_);
  if (_routine.first_line_after_metric_) {
    _logger->log(first_line(&metric));
  }
  const Logger progress(_logger, total);

  const auto tables = tuning::hyperoptrun::retrieve_data_frames(
      _port, _cmd.population_training_df_, _cmd.population_validation_df_,
      _cmd.peripheral_dfs_);

  // The bases, each fitted and scored before the next one.
  std::vector<Base> bases;
  for (const auto& record : _routine.make_bases_(_cmd, metric)) {
    Base base;
    base.pipeline_ = api::pipeline::from_command(record);
    base.pipeline_.port(_port);
    base.pipeline_.fit(nullptr, tables.population_training_,
                       tables.peripheral_);
    const auto scores = base.pipeline_.score(
        nullptr, tables.population_validation_, tables.peripheral_);
    base.score_ = metric.mean_of(scores);
    bases.push_back(std::move(base));
  }
  // Preparing the bases counts as one iteration however many there are, which is the one that
  // calc_n_iter subtracts.
  progress.increment();

  RunHyperoptParams params;
  // This points to a local of tune, so a runner must not keep the pointer after it returns.
  params.logger_ = &progress;
  params.metric_ = metric;
  params.peripheral_ = tables.peripheral_;
  params.population_training_ = tables.population_training_;
  params.population_validation_ = tables.population_validation_;
  params.port_ = _port;

  int attempted = 0;
  int failed = 0;
  std::optional<std::string> first_failure;
  // The chains share one params object and the failure counters by reference. The fields set in
  // the loop are overwritten for each stage; those set above stay the same for the whole routine.
  const auto run_chain = [&](const std::vector<Stage>& _stages, Base _from) {
    for (const auto& stage : _stages) {
      params.base_pipeline_ = _from.pipeline_;
      params.previous_score_ = _from.score_;
      // A fixed share depends on the totals alone. A stage without one takes what the progress
      // lines have left over, so iterations that earlier stages skipped fall to it.
      params.n_iter_ =
          stage.d_ ? calc_n_iter(*stage.d_, _routine.default_total_, total)
                   : progress.num_remaining();
      params.early_stopping_ = stage.early_stopping_;
      params.param_space_ = stage.space_();
      params.tag_ = stage.tag_;
      const auto result = _runner(params);
      // With one iteration or none run_hyperopt passes its input on without searching, so such a
      // stage counts neither as a success nor as a failure.
      if (params.n_iter_ > 1) {
        ++attempted;
        if (result.failure_) {
          ++failed;
          if (!first_failure) {
            first_failure = result.failure_;
          }
        }
      }
      _from = {result.pipeline_, result.score_};
    }
    return _from;
  };

  // A routine must supply at least one base: at() throws on an empty list.
  Base current = run_chain(_routine.chain1_, bases.at(0));
  if (bases.size() > 1) {
    const Base second = run_chain(_routine.chain2_, bases.at(1));
    if (is_worse(current.score_, second.score_, metric)) {
      current = second;
    }
  }
  current = run_chain(_routine.after_, current);

  // Nothing was tuned when every search that ran failed: the untuned base
  // is no answer to a tuning request.
  if (attempted > 0 && failed == attempted) {
    throw std::runtime_error(*first_failure);
  }
  return current.pipeline_;
}

// ----------------------------------------------------------------------------

commands::Pipeline with_feature_learner(const commands::Tune& _cmd,
                                        const commands::Var& _learner) {
  auto record = _cmd.pipeline_.deep_copy();
  // The whole list is replaced, and because the record is a deep copy the command stays as it was
  // for the next base.
  record.feature_learners_ = {_learner};
  return record;
}

commands::Pipeline with_predictor(const commands::Tune& _cmd,
                                  const commands::Var& _predictor) {
  auto record = _cmd.pipeline_.deep_copy();
  record.predictors_ = {_predictor};
  return record;
}

std::string loss_function(const Metric& _metric) {
  return _metric.is_classification() ? "CrossEntropyLoss" : "SquareLoss";
}

}  // namespace monitor::tuning::helpers
