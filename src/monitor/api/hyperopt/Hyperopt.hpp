// The client of the hyperparameter searches that an engine holds.
#ifndef MONITOR_API_HYPEROPT_HYPEROPT_HPP_
#define MONITOR_API_HYPEROPT_HYPEROPT_HPP_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/hyperopt/Subspace.hpp"
#include "monitor/api/hyperopt/Subspaces.generated.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"

/// The monitor's client of the hyperparameter searches that an engine holds:
/// a handle on one search record that registers, launches, reloads and saves
/// it and answers its best pipeline and score; listing, loading and deleting
/// searches by name; parameter spaces built from subspaces. Every exchange is
/// a connection of its own; failures are thrown as std::runtime_error with
/// full-sentence texts (the engine's replies unchanged).
namespace monitor::api::hyperopt {

using Table = pipeline::Table;

// The subspaces (Subspace.hpp) of each learner and predictor kind, with a
// setter per key that the record table's tune column names, are written from
// the table (Subspaces.generated.hpp).

/// A parameter space; it has no operation for feature-selector subspaces.
class Space {
 public:
  const commands::Space& cmd() const { return cmd_; }
  Space& add_feature_learner(const FeatureLearnerSubspace& _s);
  Space& add_predictor(const PredictorSubspace& _s);
  /// The number of keys over all subspaces of the three lists.
  std::size_t num_dimensions() const;

 private:
  commands::Space cmd_;
};

/// What every kind of search offers.
class HyperparameterOptimization {
 public:
  virtual ~HyperparameterOptimization() = default;
  virtual pipeline::Pipeline best_pipeline() const = 0;
  /// In the metric's own direction.
  virtual double best_score() const = 0;
  /// Deletes every pipeline of the search but the best.
  virtual void clean_up() const = 0;
  virtual void fit(const communication::Logger* _logger,
                   const Table& _population_training,
                   const Table& _population_validation,
                   const std::vector<Table>& _peripheral) = 0;
  virtual void refresh() = 0;
};

class GaussianHyperparameterSearch final : public HyperparameterOptimization {
 public:
  GaussianHyperparameterSearch(commands::Hyperopt _cmd, int _port)
      : cmd_(std::move(_cmd)), port_(_port) {}

  pipeline::Pipeline best_pipeline() const override;
  double best_score() const override;
  void clean_up() const override;
  void fit(const communication::Logger* _logger,
           const Table& _population_training,
           const Table& _population_validation,
           const std::vector<Table>& _peripheral) override;
  void refresh() override;

  /// What `fit` does in two steps, for callers that name the search before
  /// it runs: registers the record under a fresh name, then runs it.
  void register_record() { send(); }
  void fit_registered(const communication::Logger* _logger,
                      const Table& _population_training,
                      const Table& _population_validation,
                      const std::vector<Table>& _peripheral);

  const commands::Hyperopt& cmd() const { return cmd_; }
  const std::string& name() const { return cmd_.name_; }
  int port() const { return port_; }
  void port(int _port) { port_ = _port; }
  void early_stopping(bool _value) { cmd_.early_stopping_ = _value; }
  void ratio_iter(double _value) { cmd_.ratio_iter_ = _value; }

 private:
  /// Registers the record on the engine under a fresh name.
  void send();
  void save() const;
  /// The best entry of the evaluations (lowest stored score, earlier on
  /// ties).
  const commands::ObjectPtr& best_evaluation() const;
  std::string best_pipeline_name() const;

  commands::Hyperopt cmd_;
  int port_;
};

/// The record of a new search with every setting at its default.
commands::Hyperopt default_gaussian_search(std::int64_t _n_iter,
                                           const std::string& _score);

/// A new search over `_space` from `_base` with the defaults of a new
/// handle, on the engine client's current engine port.
GaussianHyperparameterSearch new_gaussian_hyperparameter_search(
    const Space& _space, const pipeline::Pipeline& _base, std::int64_t _n_iter,
    const std::string& _score);

/// A handle on the record read from the JSON text, on the current port.
GaussianHyperparameterSearch new_gaussian_hyperparameter_search_from_json(
    const std::string& _text);

/// The search that the value's "type_" names.
std::shared_ptr<HyperparameterOptimization> parse(
    const commands::Var& _value, const std::vector<int>& _port = {});

std::vector<std::string> list(const std::vector<int>& _port = {});
bool exists(const std::string& _name, const std::vector<int>& _port = {});

/// Loads the search from disc first when the engine does not hold it.
std::shared_ptr<HyperparameterOptimization> load(
    const std::string& _name, const std::vector<int>& _port = {});

/// Asks the engine to load the saved search folder of that name
/// (`Hyperopt.load`); throws the engine's reply unless it is "Success!".
void load_from_disc(const std::string& _name,
                    const std::vector<int>& _port = {});
inline void load_from_disc(const std::string& _name, int _port) {
  load_from_disc(_name, std::vector<int>{_port});
}

/// Sends `Hyperopt.delete`; throws the engine's reply unless it is
/// "Success!".
void remove(const std::string& _name, const std::vector<int>& _port = {});

/// The search record that the engine holds under that name.
commands::Hyperopt refresh_record(const std::string& _name,
                                  const std::vector<int>& _port = {});

}  // namespace monitor::api::hyperopt

#endif  // MONITOR_API_HYPEROPT_HYPEROPT_HPP_
