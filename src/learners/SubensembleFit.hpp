#ifndef LEARNERS_SUBENSEMBLEFIT_HPP_
#define LEARNERS_SUBENSEMBLEFIT_HPP_

// The sub-ensembles of the boosted tree learners (Dravik, Vesko), fitted and
// applied the same way by both.

#include <cstddef>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "helpers/Placeholder.hpp"
#include "schema/Schema.hpp"
#include "helpers/TableHolder.hpp"
#include "learners/Subensembles.hpp"
#include "logging/AbstractLogger.hpp"

namespace fibers {
class Communicator;
}  // namespace fibers

namespace learners {

/// The sub-ensembles of the boosted tree learners (Dravik, Vesko), fitted
/// and applied the same way by both. An ensemble class grants this struct
/// access to its members (`fit_level`, `predict`, the schemas, trees and
/// sub-ensembles); `Run` and `Level` are its own records of a worker's fit.
struct SubensembleFit {
  /// Fits the sub-ensembles of one level of a boosted tree learner (Dravik,
  /// Vesko): for every joined table of _holder that has joins of its own,
  /// first all AVG, then all SUM sub-ensembles. Each is an `Ensemble` one
  /// level down, fitted against the parent's loss through the row map that
  /// carries its population's rows up to the loss's rows; the loss is reset
  /// after each one. _learner names the learner in the log.
  template <class Ensemble, class Run, class Level>
  static void fit(const Ensemble& _parent, const Run& _run,
                  const helpers::TableHolder& _holder, const RowMap* _map,
                  const std::string& _learner, Level* _level) {
    const auto& ph = _parent.placeholder();
    const auto num_subfeatures =
        static_cast<size_t>(_parent.hyperparameters().num_subfeatures_);
    const auto m = _holder.subtables_.size();
    _level->avg.assign(m, nullptr);
    _level->sum.assign(m, nullptr);
    for (const bool avg : {true, false}) {
      for (size_t i = 0; i < m; ++i) {
        if (!_holder.subtables_[i] || i >= ph.joined_tables_.size() ||
            !has_subensembles(ph.joined_tables_[i])) {
          continue;
        }
        const auto& sub = *_holder.subtables_[i];
        const auto& sub_population = sub.main_tables_.at(0);
        const auto own_map =
            RowMap::make(_holder.main_tables_.at(i),
                         _holder.peripheral_tables_.at(i), sub_population, avg);
        // Composed with the level's own map below the population.
        const auto composed = _map ? own_map.then(*_map) : RowMap();
        const auto& map = _map ? composed : own_map;

        Ensemble child(
            _parent.hyperparameters_, _parent.peripheral_,
            std::make_shared<const helpers::Placeholder>(ph.joined_tables_[i]));
        Level level;
        child.fit_level(_run, sub, &map, num_subfeatures,
                        _learner + ": Training subfeatures...", &level);
        _run.loss->init_yhat_old(_run.initial_prediction);
        _run.loss->calc_gradients();

        child.population_schema_ =
            std::make_shared<const schema::Schema>(sub_population.to_schema());
        child.peripheral_schema_ = _run.peripheral_schema;
        child.trees_ = std::move(level.trees);
        child.subensembles_avg_ = std::move(level.avg);
        child.subensembles_sum_ = std::move(level.sum);
        (avg ? _level->avg : _level->sum)[i] =
            std::make_shared<const Ensemble>(std::move(child));
      }
    }
  }

  /// Computes the features numbered _index of _ensemble for the population of
  /// _holder (one worker's share), the trees reading the joined tables'
  /// subfeature columns _subfeatures. Each feature's values, one per row of
  /// the population view of its table, go to _emit with the feature's
  /// position in _index; a progress line through _log follows each.
  template <class Ensemble, class Log, class Emit>
  static void apply(const Ensemble& _ensemble,
                    const helpers::TableHolder& _holder,
                    const Subfeatures& _subfeatures,
                    const std::vector<size_t>& _index, const Log& _log,
                    const Emit& _emit) {
    for (size_t j = 0; j < _index.size(); ++j) {
      const auto f = _index[j];
      const auto& tree = _ensemble.trees_.at(f);
      const auto p = tree.peripheral_used();
      const auto& pop = _holder.main_tables_.at(p);
      const auto* sf = p < _subfeatures.size() && _subfeatures[p].size() > 0
                           ? &_subfeatures[p]
                           : nullptr;
      _emit(j, pop, tree.transform(pop, _holder.peripheral_tables_.at(p), sf));
      _log("Built FEATURE_" + std::to_string(f + 1) + ". Progress: " +
           std::to_string((j + 1) * 100 / _index.size()) + "%.");
    }
  }

  /// The subfeature columns of the holder's joined tables: the features of
  /// each table's AVG, then its SUM sub-ensemble for the table's population.
  template <class Subensembles>
  static Subfeatures predict(
      const Subensembles& _avg, const Subensembles& _sum,
      const helpers::TableHolder& _holder,
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const size_t _k, fibers::Communicator* _comm,
      const std::string& _learner) {
    Subfeatures result(_holder.subtables_.size());
    for (size_t i = 0; i < result.size(); ++i) {
      if (!_holder.subtables_[i] || i >= _avg.size() || !_avg[i]) {
        continue;
      }
      if (i >= _sum.size() || !_sum[i]) {
        throw std::runtime_error(
            _learner + ": an AVG sub-ensemble has no SUM sub-ensemble.");
      }
      const auto& sub = *_holder.subtables_[i];
      std::vector<std::shared_ptr<const std::vector<double>>> columns;
      _avg[i]->predict(sub, _logger, _k, _comm, &columns);
      _sum[i]->predict(sub, _logger, _k, _comm, &columns);
      result[i] = SubfeatureColumns(sub.main_tables_.at(0), std::move(columns));
    }
    return result;
  }

  /// The features of every tree of the sub-ensemble _ensemble for the
  /// population of _holder, after the subfeatures of its own joined tables,
  /// appended to _out; progress lines go through _log.
  template <class Ensemble, class Log>
  static void predict_all(
      const Ensemble& _ensemble, const helpers::TableHolder& _holder,
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const size_t _k, fibers::Communicator* _comm, const std::string& _learner,
      const Log& _log,
      std::vector<std::shared_ptr<const std::vector<double>>>* _out) {
    const auto subfeatures =
        predict(_ensemble.subensembles_avg_, _ensemble.subensembles_sum_,
                _holder, _logger, _k, _comm, _learner);
    _log(_learner + ": Building subfeatures...");
    std::vector<size_t> all(_ensemble.trees_.size());
    std::iota(all.begin(), all.end(), size_t(0));
    apply(_ensemble, _holder, subfeatures, all, _log,
          [&](size_t, const auto&, std::vector<double> _values) {
            _out->push_back(std::make_shared<const std::vector<double>>(
                std::move(_values)));
          });
  }

  /// The number of subfeature columns of joined table _p: the features of
  /// its AVG and its SUM sub-ensemble; 0 without them.
  template <class Subensembles>
  static size_t num_subfeatures(const Subensembles& _avg,
                                const Subensembles& _sum, const size_t _p) {
    if (_p >= _avg.size() || !_avg[_p]) {
      return 0;
    }
    return _avg[_p]->num_features() + _sum.at(_p)->num_features();
  }
};

}  // namespace learners

#endif  // LEARNERS_SUBENSEMBLEFIT_HPP_
