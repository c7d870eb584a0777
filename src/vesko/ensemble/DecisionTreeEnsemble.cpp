// The Vesko learner: its traits for the shared tree-learner shell.

#include "vesko/ensemble/DecisionTreeEnsemble.hpp"

#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/WorkerCount.hpp"
#include "learners/BoostingCandidates.hpp"
#include "learners/Matchmaker.hpp"
#include "learners/Scatterer.hpp"

// The hooks of the shared shell, defined for Vesko's specialisation.
namespace learners {

namespace aggregations = vesko::aggregations;
namespace utils = vesko::utils;
using vesko::ensemble::DecisionTreeEnsemble;

template <>
std::string DecisionTreeEnsemble::tree_not_object(const size_t _i) {
  return "Tree " + std::to_string(_i) + " is not a valid JSON object!";
}

template <>
void DecisionTreeEnsemble::reduce(Loss*, fibers::Communicator* _comm,
                                  std::vector<double>* _sums) {
  _comm->all_reduce_sum(_sums);
}

template <>
void DecisionTreeEnsemble::check_settings() const {}

template <>
std::pair<size_t, std::vector<size_t>> DecisionTreeEnsemble::calc_thread_nums(
    const helpers::DataFrame& _population) const {
  const auto requested = num_shares(_population.nrows());
  return learners::Scatterer::balance(_population.join_keys,
                                      _population.nrows(), requested);
}

template <>
void DecisionTreeEnsemble::fit_iteration(const Iteration& _iteration,
                                         std::vector<Tree>* _trees) const {
  const auto& hp = hyperparameters();
  const auto& run = _iteration.run;
  const auto* map = _iteration.map;
  auto* loss = run.loss;
  auto* comm = run.comm;
  loss->calc_sums();

  const auto fit_table = [&](const size_t n, const auto& pop, const auto& per,
                             const auto* sf, const auto& matches,
                             const auto& keep) {
    // The scalers of both tables, over the matched rows of all workers.
    // The distinct rows in ascending order, marked in one pass (a tree set
    // of millions of matches cost more than the scalers).
    const auto distinct = [&](const size_t _size, const auto& _row) {
      std::vector<char> seen(_size, 0);
      for (const auto& m : matches) {
        seen[_row(m)] = 1;
      }
      std::vector<size_t> rows;
      for (size_t r = 0; r < _size; ++r) {
        if (seen[r]) {
          rows.push_back(r);
        }
      }
      return rows;
    };
    // Below the population, the rows of a joined table are not divided by
    // worker: a row that several workers match counts once, for the first.
    // _id gives a row's number in its table (of _size rows), the same on
    // every worker.
    const auto owned = [&](const std::vector<size_t>& _rows, const size_t _size,
                           const auto& _id) {
      std::vector<double> owner;
      if (map && comm) {
        owner.assign(_size, std::numeric_limits<double>::infinity());
        for (const auto r : _rows) {
          owner.at(_id(r)) = static_cast<double>(run.worker);
        }
        comm->all_reduce_min(run.worker, &owner);
      }
      std::vector<size_t> result;
      for (const auto r : _rows) {
        if (owner.empty() || owner[_id(r)] == static_cast<double>(run.worker)) {
          result.push_back(r);
        }
      }
      return result;
    };
    const auto out_list = distinct(
        pop.nrows(), [](const learners::Match& _m) { return _m.ix_output; });
    const auto in_list = distinct(
        per.nrows(), [](const learners::Match& _m) { return _m.ix_input; });
    const auto out_fit = owned(out_list, pop.df().nrows(),
                               [&pop](const size_t _p) { return pop.row(_p); });
    const auto in_fit =
        owned(in_list, per.nrows(), [](const size_t _r) { return _r; });
    auto out_scaler = std::make_shared<utils::StandardScaler>();
    auto in_scaler = std::make_shared<utils::StandardScaler>();
    const auto out_regressors = Tree::regressors_of(pop.df());
    const auto in_regressors = Tree::regressors_of(per);
    const auto out_rescaled = out_scaler->fit_transform(
        Tree::columns_of(pop.df(), pop.rows), out_list, pop.nrows(), comm,
        &out_fit, &out_regressors);
    const auto in_rescaled =
        in_scaler->fit_transform(Tree::columns_of(per, nullptr, sf), in_list,
                                 per.nrows(), comm, &in_fit, &in_regressors);

    std::vector<aggregations::Kind> kinds;
    if (hp.allow_avg_) {
      kinds.push_back(aggregations::Kind::avg);
    }
    kinds.push_back(aggregations::Kind::sum);
    for (const auto kind : kinds) {
      Tree tree(hyperparameters_, kind, n, out_scaler, in_scaler);
      auto own_matches = matches;
      tree.fit(loss, pop, per, out_rescaled, in_rescaled, &own_matches, sf,
               map);
      keep(std::move(tree));
    }
  };
  learners::boost_iteration(
      _iteration.holder, _iteration.subfeatures, _iteration.weights, loss, map,
      _iteration.num_features, hp.shrinkage_, "Vesko", fit_table, _trees);
}

}  // namespace learners
