// The ensemble's fit: candidate trees per feature, the workers' levels
// of sub-ensembles and trees, the choice of the best candidate.
#include "quillan/ensemble/DecisionTreeEnsemble.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/RandomDraws.hpp"
#include "fibers/Communicator.hpp"
#include "fibers/Fibers.hpp"
#include "learners/Matchmaker.hpp"
#include "learners/Scatterer.hpp"
#include "learners/ScoreOrder.hpp"
#include "learners/Subensembles.hpp"
#include "fibers/ThreadDriver.hpp"
#include "memmap/FreedMemory.hpp"
#include "quillan/aggregations/OrderedRun.hpp"
#include "quillan/criteria/Criterion.hpp"
#include "quillan/ensemble/WorkerLog.hpp"

namespace quillan {
namespace ensemble {
namespace {

using decisiontrees::DecisionTree;
using decisiontrees::enums::DataUsed;

bool comparison_only(const helpers::Column<double>& _col) {
  return _col.unit.find("comparison only") != std::string::npos;
}

/// A position from lo to hi drawn by rejection, as every worker does.
size_t draw(std::mt19937* _rng, const size_t _lo, const size_t _hi) {
  return _lo + util::draw_below(_rng, _hi - _lo + 1);
}

size_t broadcast_position(fibers::Communicator* _comm, const size_t _worker,
                          const size_t _k) {
  std::vector<double> v = {static_cast<double>(_k)};
  _comm->broadcast(_worker, &v);
  _comm->barrier();
  return static_cast<size_t>(v[0]);
}

}  // namespace

size_t DecisionTreeEnsemble::best_candidate(
    const std::vector<double>& _scores) {
  const auto best = learners::best_position<learners::Better::higher>(
      _scores, criteria::RSquaredCriterion::kTieTolerance);
  return best < _scores.size() ? best : 0;
}

std::vector<DecisionTree> DecisionTreeEnsemble::build_candidates(
    const helpers::TableHolder& _holder,
    const std::vector<decisiontrees::SameUnits>& _same_units,
    const size_t _feature, std::mt19937* _rng, fibers::Communicator* _comm,
    const size_t _worker) const {
  const auto& hp = hyperparameters();
  const auto& tree_hp = hp.tree_hyperparameters_;
  std::vector<DecisionTree> candidates;
  for (size_t n = 0; n < _holder.peripheral_tables_.size(); ++n) {
    if (n < _holder.propositionalization_.size() &&
        _holder.propositionalization_[n]) {
      continue;
    }
    const auto& df = _holder.peripheral_tables_[n];
    for (const auto& text : hp.aggregation_) {
      const auto& info = aggregations::info(aggregations::parse_kind(text));
      const auto name = info.kind;
      if (!info.takes_column) {
        candidates.emplace_back(name, DataUsed::not_applicable, 0, n, tree_hp);
        continue;
      }
      if (info.by_time && df.time_stamps.empty()) {
        continue;
      }
      if (info.counts_categories) {
        for (size_t i = 0; i < df.categoricals.size(); ++i) {
          if (df.categoricals[i].unit.find("comparison only") ==
              std::string::npos) {
            candidates.emplace_back(name, DataUsed::categorical_input, i, n,
                                    tree_hp);
          }
        }
      }
      for (size_t i = 0; i < df.numericals.size(); ++i) {
        if (!comparison_only(df.numericals[i])) {
          candidates.emplace_back(name, DataUsed::numerical_input, i, n,
                                  tree_hp);
        }
      }
      for (size_t i = 0; i < df.discretes.size(); ++i) {
        if (!comparison_only(df.discretes[i])) {
          candidates.emplace_back(name, DataUsed::discrete_input, i, n,
                                  tree_hp);
        }
      }
      // The differences of same-unit pairs, in their time-stamp form where
      // the pair compares time stamps; the distinct counts take none.
      if (info.takes_pairs && n < _same_units.size() &&
          n < _holder.main_tables_.size()) {
        const auto& su = _same_units[n];
        const auto& pop =
            static_cast<const helpers::DataFrame&>(_holder.main_tables_[n]);
        const auto add_pairs =
            [&](const std::vector<decisiontrees::SameUnitPair>& _pairs,
                const DataUsed _kind, const DataUsed _kind_ts) {
              for (size_t i = 0; i < _pairs.size(); ++i) {
                const auto kind =
                    decisiontrees::SameUnits::is_ts(pop, df, _pairs, i)
                        ? _kind_ts
                        : _kind;
                candidates.emplace_back(name, kind, i, n, tree_hp);
              }
            };
        add_pairs(su.numerical_, DataUsed::same_units_numerical,
                  DataUsed::same_units_numerical_ts);
        add_pairs(su.discrete_, DataUsed::same_units_discrete,
                  DataUsed::same_units_discrete_ts);
      }
    }
  }
  if (candidates.empty()) {
    throw std::runtime_error(
        "No candidate features: no aggregation in 'aggregation_' applies to "
        "the data model.");
  }
  if (hp.round_robin_) {
    auto kept = candidates.at(_feature % candidates.size());
    candidates.clear();
    candidates.push_back(std::move(kept));
    return candidates;
  }
  if (!(hp.share_aggregations_ >= 0.0)) {
    return candidates;
  }
  const auto c = candidates.size();
  const auto keep = static_cast<size_t>(std::min(
      hp.share_aggregations_ * static_cast<double>(c), static_cast<double>(c)));
  if (keep <= 1) {
    const auto k = broadcast_position(_comm, _worker, draw(_rng, 0, c - 1));
    auto kept = candidates.at(k);
    candidates.clear();
    candidates.push_back(std::move(kept));
    return candidates;
  }
  while (candidates.size() > keep) {
    const auto k = broadcast_position(_comm, _worker,
                                      draw(_rng, 0, candidates.size() - 1));
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return candidates;
}

void DecisionTreeEnsemble::fit(const helpers::FitParams& _params) {
  if (!trees_.empty()) {
    throw std::runtime_error("Quillan model has already been fitted!");
  }
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }
  check_targets(_params.population);
  check_aggregations();
  placeholder();

  const auto population_schema =
      std::make_shared<const schema::Schema>(_params.population.to_schema());
  auto peripheral_schema = std::make_shared<Schemas>();
  for (const auto& df : _params.peripheral) {
    peripheral_schema->push_back(df.to_schema());
  }

  // The workers run as fibers that any of the threads takes as it comes:
  // a thread that loses its core holds up only the worker it works on. A
  // small population has fewer workers than threads (num_workers_for_rows):
  // where the features depend on the workers (a sampling_factor_ above 0),
  // such a fit gives those of that many threads.
  const auto n = fibers::ThreadDriver::num_workers_for_rows(
      _params.population.nrows(),
      fibers::ThreadDriver::num_workers(
          static_cast<int>(hyperparameters().num_threads_)));
  const auto [threads, distinct] = thread_numbers(_params.population, n);
  const auto d = std::max<size_t>(std::min(n, distinct), 1);
  // Groups of workers where the candidates' fits draw nothing at random
  // (a draw would depend on the candidates fitted before).
  const size_t num_teams =
      fibers::Fibers::available() && d > 1 &&
              hyperparameters().tree_hyperparameters_->share_conditions_ >= 1.0
          ? Teams::most
          : 1;
  std::vector<Level> levels(num_teams * d);
  std::atomic<bool> failed = false;
  fibers::WorkerGate gate(d);
  std::vector<std::unique_ptr<fibers::Communicator>> comms;
  for (size_t t = 0; t < num_teams; ++t) {
    comms.push_back(
        std::make_unique<fibers::Communicator>(d, failed, &gate, t * d));
  }
  fibers::Communicator joint(num_teams * d, failed, &gate);
  Teams::Shared shared;
  shared.shown.assign(num_teams, std::vector<Teams::Shown>(d));
  const auto other_bytes = other_groups_bytes.load();
  // The workers free and allocate the buffers of every candidate tree and
  // node: on 16 threads the arenas would give them back to the system and
  // fault them in again.
  const memmap::freed_memory::Keep keep;
  // The groups meet apart from each other: while one waits for a worker
  // whose thread has lost its core, the others go on (the run's pace).
  fibers::ThreadDriver::run(
      num_teams * d,
      [&](const size_t _j, const std::atomic<bool>&) {
        const auto k = _j % d;
        Teams teams{.num = num_teams,
                    .team = _j / d,
                    .joint = &joint,
                    .shared = &shared,
                    .other_bytes = other_bytes};
        const helpers::DataFrameView view(_params.population,
                                          rows_of(threads, k));
        fit_worker(_params, view, comms[_j / d].get(), k, &levels[_j],
                   num_teams > 1 ? &teams : nullptr);
      },
      &failed, &gate, num_teams);

  // Only a fit that succeeded in every worker changes the learner.
  population_schema_ = population_schema;
  peripheral_schema_ = peripheral_schema;
  targets_ = {_params.population.targets.at(0).name};
  trees_ = std::move(levels[0].trees);
  subensembles_avg_ = std::move(levels[0].avg);
  subensembles_sum_ = std::move(levels[0].sum);
}

void DecisionTreeEnsemble::fit_worker(const helpers::FitParams& _params,
                                      const helpers::DataFrameView& _population,
                                      fibers::Communicator* _comm,
                                      const size_t _worker, Level* _level,
                                      Teams* _teams) const {
  criteria::RSquaredCriterion criterion(hyperparameters_, _population, _comm);
  fit_level(make_holder_params(_params, _population), _params.logger,
            &criterion, nullptr, hyperparameters().num_features_,
            "Quillan: Training features...", _comm, _worker, _level, _teams);
}

void DecisionTreeEnsemble::fit_level(
    const helpers::TableHolderParams& _tp,
    const std::shared_ptr<const logging::AbstractLogger>& _logger,
    criteria::RSquaredCriterion* _criterion, const learners::RowMap* _map,
    const size_t _num_features, const std::string& _message,
    fibers::Communicator* _comm, const size_t _worker, Level* _level,
    Teams* _teams) const {
  const auto& hp = hyperparameters();
  const auto& ph = placeholder();

  // The sub-ensembles: all AVG ones, then all SUM ones, judged at the
  // population through the row maps; each leaves the criterion's
  // predictions at 0 and its residuals recomputed.
  {
    const helpers::TableHolder plain(_tp);
    const auto m = plain.subtables_.size();
    _level->avg.assign(m, nullptr);
    _level->sum.assign(m, nullptr);
    for (const bool avg : {true, false}) {
      for (size_t i = 0; i < m; ++i) {
        if (!plain.subtables_[i] || i >= ph.joined_tables_.size() ||
            !learners::has_subensembles(ph.joined_tables_[i])) {
          continue;
        }
        const auto sub = sub_params(_tp, i);
        const auto own_map = learners::RowMap::make(
            plain.main_tables_.at(i), plain.peripheral_tables_.at(i),
            plain.subtables_[i]->main_tables_.at(0), avg);
        // Composed with the level's own map below the population.
        const auto composed = _map ? own_map.then(*_map) : learners::RowMap();
        const auto& map = _map ? composed : own_map;
        DecisionTreeEnsemble child(
            hyperparameters_, peripheral_,
            std::make_shared<const helpers::Placeholder>(ph.joined_tables_[i]));
        Level level;
        _criterion->set_map(&map);
        child.fit_level(sub, _logger, _criterion, &map, hp.num_subfeatures_,
                        "Quillan: Training subfeatures...", _comm, _worker,
                        &level, _teams);
        _criterion->set_map(_map);
        _criterion->reset_yhat_old();
        child.population_schema_ =
            std::make_shared<const schema::Schema>(sub.population.to_schema());
        auto schemas = std::make_shared<Schemas>();
        for (const auto& df : _tp.peripheral) {
          schemas->push_back(df.to_schema());
        }
        child.peripheral_schema_ = schemas;
        child.targets_ = targets_;
        child.trees_ = std::move(level.trees);
        child.subensembles_avg_ = std::move(level.avg);
        child.subensembles_sum_ = std::move(level.sum);
        (avg ? _level->avg : _level->sum)[i] =
            std::make_shared<const DecisionTreeEnsemble>(std::move(child));
      }
    }
  }

  const helpers::TableHolder holder(
      with_subfeatures(_tp, _level->avg, _level->sum));
  const auto& mains = holder.main_tables_;
  const auto& peripherals = holder.peripheral_tables_;
  if (mains.empty()) {
    throw std::runtime_error("You need to provide a population table!");
  }
  const auto& population = mains.at(0);
  auto& criterion = *_criterion;
  auto* _trees = &_level->trees;

  // The same-unit pairs of every peripheral table.
  const auto same_units = decisiontrees::SameUnits::identify(
      peripherals, static_cast<const helpers::DataFrame&>(mains.at(0)));

  const auto workspace =
      std::make_shared<aggregations::Workspace>(population.nrows());
  std::vector<double> weights(population.nrows(), 1.0);
  std::mt19937 rng(hp.seed_);

  // The matches of every row that the sample weights keep, and the orders
  // of the ordered kinds, which hold while the matches do.
  std::vector<std::vector<aggregations::Match>> matches(peripherals.size());
  aggregations::MatchOrders orders;
  const auto make_own = [&] {
    std::vector<learners::Match> found;
    for (size_t i = 0; i < peripherals.size() && i < mains.size(); ++i) {
      matches[i].clear();
      for (size_t j = 0; j < mains[i].nrows(); ++j) {
        if (weights[j] <= 0.0) {
          continue;
        }
        learners::Matchmaker::make_matches(mains[i], peripherals[i],
                                           mains[i].row(j), &found);
        for (const auto& f : found) {
          aggregations::Match m;
          m.ix_peripheral_row = f.ix_input;
          m.ix_population_row = j;
          matches[i].push_back(m);
        }
      }
    }
    // Room for orders of about eight keys: less than twice the memory of
    // the matches themselves.
    size_t total = 0;
    for (const auto& ms : matches) {
      total += ms.size();
    }
    orders.reset(8 * total);
    // The roots' bins of the candidate trees, made anew with the matches:
    // room for about five columns and one order of the matches.
    workspace->root_bins.clear();
    workspace->root_bins.budget = 40 * total;
    return total;
  };
  // Whether the caller's group takes candidates. A group after the first
  // makes its own copy of the matches (and orders and bins for them) only
  // where its copy and those of the groups before it are small together;
  // otherwise it takes none and the groups before it fit.
  bool takes = true;
  const auto make_matches = [&] {
    if (!_teams) {
      make_own();
      return;
    }
    std::vector<double> count = {
        _teams->team == 0 ? static_cast<double>(make_own()) : 0.0};
    _teams->joint->all_reduce_sum(&count);
    const auto limit = _teams->other_bytes;
    takes = _teams->team == 0 ||
            (limit > 0 && static_cast<double>(_teams->team) * count[0] *
                                  static_cast<double>(Teams::bytes_per_match) <=
                              static_cast<double>(limit));
    if (_teams->team != 0) {
      if (takes) {
        make_own();
      } else {
        for (auto& ms : matches) {
          std::vector<aggregations::Match>().swap(ms);
        }
        orders.reset(0);
        workspace->root_bins.clear();
        workspace->root_bins.budget = 0;
      }
    }
  };
  const bool sampling = hp.sampling_factor_ > 0.0;
  if (!sampling) {
    make_matches();
  }

  // Only the first group's worker 0 logs.
  const size_t logs = !_teams || _teams->team == 0 ? _worker : 1;
  log(_logger, logs, _message);

  const auto total = _num_features;
  for (size_t f = 0; f < total; ++f) {
    if (sampling) {
      weights = criterion.make_sample_weights(population.nrows());
      make_matches();
    }
    criterion.init(weights);
    auto candidates =
        build_candidates(holder, same_units, f, &rng, _comm, _worker);
    std::vector<double> scores;
    std::vector<char> fitted;
    // The next candidate that the caller's group fits: every candidate, or
    // the next that no group has taken yet.
    const auto take = [&]() -> size_t {
      if (!_teams) {
        return scores.size();
      }
      if (!takes) {
        return std::numeric_limits<size_t>::max();
      }
      const size_t taken =
          _worker == 0 ? _teams->shared->taken[_teams->round % 2].fetch_add(1)
                       : 0;
      return broadcast_position(_comm, _worker, taken);
    };
    size_t next = take();
    for (size_t c = 0; c < candidates.size(); ++c) {
      auto& tree = candidates[c];
      const auto p = tree.peripheral();
      tree.set_same_units(same_units.at(p));
      auto& ms = matches.at(p);
      // A group puts the matches in the order of the candidates of the
      // others too where they order the matches (reading their values
      // where the kept order does not tell it): the next candidate's walks
      // start from the order that the last one left.
      if (c != next) {
        if (aggregations::is_ordered_kind(tree.aggregation()) &&
            !tree.order_as_kept(&ms, orders)) {
          tree.set_values(mains.at(p), peripherals.at(p), &ms, &orders);
        }
        scores.push_back(std::numeric_limits<double>::quiet_NaN());
        fitted.push_back(0);
        continue;
      }
      tree.set_values(mains.at(p), peripherals.at(p), &ms, &orders);
      std::vector<aggregations::Match*> ptrs;
      ptrs.reserve(ms.size());
      for (auto& m : ms) {
        ptrs.push_back(&m);
      }
      auto first = ptrs.begin();
      if (aggregations::info(tree.aggregation()).takes_column) {
        // Matches without a value take no part in the aggregation.
        first = std::stable_partition(ptrs.begin(), ptrs.end(),
                                      [](const aggregations::Match* _m) {
                                        return aggregations::is_null(_m->value);
                                      });
      }
      const auto aggregation = tree.make_aggregation(workspace, &criterion);
      const decisiontrees::TreeContext ctx{.aggregation = aggregation.get(),
                                           .comm = _comm,
                                           .hp = hp.tree_hyperparameters_.get(),
                                           .rng = &rng,
                                           .worker = _worker,
                                           .same_units = &same_units.at(p)};
      tree.fit(ctx, mains.at(p), peripherals.at(p), first, ptrs.end());
      // The tree's score from its values, not from the running sums of its
      // search (see RSquaredCriterion::value_of).
      scores.push_back(criterion.value_of(workspace->yhat_values()));
      fitted.push_back(1);
      criterion.reset();
      next = take();
    }

    // The other groups' scores, and their candidates where one wins.
    const auto owner = [&](const size_t _c) {
      for (size_t t = 0; t < _teams->num; ++t) {
        if ((*_teams->shared->shown[t][_worker].fitted)[_c]) {
          return t;
        }
      }
      throw std::logic_error("A candidate that no group of workers fitted.");
    };
    if (_teams) {
      _teams->shared->shown[_teams->team][_worker] = {&candidates, &fitted,
                                                      &scores};
      _teams->joint->barrier();
      for (size_t c = 0; c < scores.size(); ++c) {
        if (!fitted[c]) {
          scores[c] = (*_teams->shared->shown[owner(c)][_worker].scores)[c];
        }
      }
    }
    const auto best = best_candidate(scores);
    if (_teams) {
      if (!fitted.at(best)) {
        candidates.at(best) =
            _teams->shared->shown[owner(best)][_worker].candidates->at(best);
      }
      // The next feature's count starts anew; nobody takes from it before
      // the meeting below.
      if (_teams->team == 0 && _worker == 0) {
        _teams->shared->taken[(_teams->round + 1) % 2] = 0;
      }
      ++_teams->round;
      _teams->joint->barrier();
    }
    auto& tree = candidates.at(best);
    const auto p = tree.peripheral();
    tree.set_schemas(peripherals.at(p).to_schema(), mains.at(p).to_schema());
    if (hp.shrinkage_ > 0.0) {
      criterion.update_yhat_old(tree.transform(mains.at(p), peripherals.at(p)));
    }
    _trees->push_back(std::move(tree));
    log(_logger, logs,
        "Trained FEATURE_" + std::to_string(f + 1) +
            ". Progress: " + std::to_string((f + 1) * 100 / total) + "%.");
  }
}

}  // namespace ensemble
}  // namespace quillan
