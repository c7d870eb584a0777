#ifndef LEARNERS_SUBENSEMBLEFIT_HPP_
#define LEARNERS_SUBENSEMBLEFIT_HPP_

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "helpers/Placeholder.hpp"
#include "helpers/Schema.hpp"
#include "helpers/TableHolder.hpp"
#include "learners/Subensembles.hpp"

namespace learners {

/// Fits the sub-ensembles of one level of a boosted tree learner (Dravik,
/// Vesko): for every joined table of _holder that has joins of its own,
/// first all AVG, then all SUM sub-ensembles. Each is an `Ensemble` one
/// level down, fitted against the parent's loss through the row map that
/// carries its population's rows up to the loss's rows; the loss is reset
/// after each one. _learner names the learner in the log.
///
/// `Ensemble` grants this function access to its members (`fit_level`,
/// the schemas, trees and sub-ensembles); `Run` and `Level` are its own
/// records of a worker's fit.
template <class Ensemble, class Run, class Level>
void fit_subensembles(const Ensemble& _parent, const Run& _run,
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
          std::make_shared<const helpers::Schema>(sub_population.to_schema());
      child.peripheral_schema_ = _run.peripheral_schema;
      child.trees_ = std::move(level.trees);
      child.subensembles_avg_ = std::move(level.avg);
      child.subensembles_sum_ = std::move(level.sum);
      (avg ? _level->avg : _level->sum)[i] =
          std::make_shared<const Ensemble>(std::move(child));
    }
  }
}

}  // namespace learners

#endif  // LEARNERS_SUBENSEMBLEFIT_HPP_
