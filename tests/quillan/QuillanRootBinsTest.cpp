// The roots' null partitions and bins of a column, kept over the candidate
// trees of a fit: trees fitted one after the other over one workspace that
// keeps them come out bit for bit as trees fitted over one that keeps none,
// on one worker and on two whose matches differ. The same holds for walks
// staged while the workers meet over the next column's range, against walks
// that each wait for their own column's meeting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"
#include "fibers/Communicator.hpp"
#include "fibers/ThreadDriver.hpp"
#include "quillan/QuillanSupport.hpp"
#include "quillan/aggregations/Aggregation.hpp"
#include "quillan/aggregations/OrderedRun.hpp"
#include "quillan/decisiontrees/DecisionTree.hpp"

namespace {

namespace qa = quillan::aggregations;
namespace qs = kelto::test::quillan_support;
using kelto::test::LearnerFixture;
using kelto::test::schema;
using quillan::aggregations::Match;
using quillan::criteria::RSquaredCriterion;
using quillan::decisiontrees::DecisionTree;
using quillan::decisiontrees::enums::DataUsed;

struct Candidate {
  std::string kind;
  DataUsed data_used;
  size_t column;
};

/// Four keys; the peripheral column z is null only on keys 2 and 3, x is
/// null now and then on every key, w never. With categories, the peripheral
/// category c is null only on keys 2 and 3 and d never, and the population
/// has the category e. The code of "dz" in d stands only where z is null.
struct Model {
  explicit Model(const bool _categories = false)
      : population(fx.learner("population", population_csv(_categories),
                              schema(_categories ? std::vector<std::string>{"e"}
                                                 : std::vector<std::string>{},
                                     {"id"}, {}, {"y"}, {}, {}))),
        peripheral(
            fx.learner("p", peripheral_csv(_categories),
                       schema(_categories ? std::vector<std::string>{"c", "d"}
                                          : std::vector<std::string>{},
                              {"id"}, {"x", "w", "z"}, {}, {}, {}))) {}

  static std::string population_csv(const bool _categories) {
    std::string csv = _categories ? "id,y,e\n" : "id,y\n";
    for (int i = 0; i < 48; ++i) {
      csv += "k" + std::to_string(i % 4) + "," +
             std::to_string((i * 7) % 13 - 6) +
             (_categories ? ",e" + std::to_string((i * 5) % 3) : "") + "\n";
    }
    return csv;
  }

  static std::string peripheral_csv(const bool _categories) {
    std::string csv = _categories ? "id,x,w,z,c,d\n" : "id,x,w,z\n";
    for (int i = 0; i < 160; ++i) {
      const int key = (i * 3) % 4;
      const bool z_null = key >= 2 && i % 5 == 1;
      csv += "k" + std::to_string(key) + "," +
             (i % 9 == 4 ? "" : std::to_string((i * 11) % 17)) + "," +
             std::to_string((i * 5) % 23) + ".5," +
             (z_null ? "" : std::to_string((i * 13) % 7));
      if (_categories) {
        // d's last code stands only where z is null: a tree over z leaves
        // it out on the second worker alone, so that the range of d's codes
        // over all workers shrinks while the first worker's matches stay.
        csv +=
            std::string(",") +
            (key >= 2 && i % 6 == 3 ? "" : "c" + std::to_string((i * 7) % 5)) +
            (z_null ? ",dz" : ",d0");
      }
      csv += "\n";
    }
    return csv;
  }

  LearnerFixture fx;
  helpers::DataFrame population;
  helpers::DataFrame peripheral;
};

struct Fitted {
  /// Per candidate: the tree's JSON and the bits of its score.
  std::vector<std::string> trees;
  /// The entries that the first worker's workspace kept.
  size_t kept = 0;
};

/// The candidates fitted in turn, as the ensemble fits a feature's, on one
/// worker or on two (the first holding the population rows of keys 0 and
/// 1, the second those of keys 2 and 3); every worker must get the same
/// trees. _ahead: TreeContext::walks_meet_ahead.
Fitted fit_in_turn(const Model& _model,
                   const std::vector<Candidate>& _candidates,
                   const size_t _workers, const bool _keep,
                   const bool _ahead = true) {
  const auto hp = qs::settings(R"(["AVG"])",
                               R"(, "max_length_": 3, "min_num_samples_": 4)");
  const auto& population = _model.population;
  const auto& peripheral = _model.peripheral;
  std::vector<std::shared_ptr<std::vector<size_t>>> rows(_workers);
  for (auto& r : rows) {
    r = std::make_shared<std::vector<size_t>>();
  }
  for (size_t j = 0; j < population.nrows(); ++j) {
    // Row j has key "k" + j % 4.
    rows[_workers == 1 || j % 4 < 2 ? 0 : 1]->push_back(j);
  }
  const auto same_units =
      quillan::decisiontrees::SameUnits::identify({peripheral}, population);
  std::atomic<bool> failed = false;
  fibers::Communicator comm(_workers, failed);
  std::vector<Fitted> out(_workers);
  fibers::ThreadDriver::run(
      _workers,
      [&](const size_t _k, const std::atomic<bool>&) {
        const helpers::DataFrameView view(population, rows[_k]);
        RSquaredCriterion criterion(hp, view, &comm);
        criterion.init(std::vector<double>(view.nrows(), 1.0));
        // Every population row matches the peripheral rows of its key.
        std::vector<Match> matches;
        for (size_t j = 0; j < view.nrows(); ++j) {
          const auto key = population.join_keys[0][view.row(j)];
          for (size_t i = 0; i < peripheral.nrows(); ++i) {
            if (peripheral.join_keys[0][i] == key) {
              Match m;
              m.ix_population_row = j;
              m.ix_peripheral_row = i;
              matches.push_back(m);
            }
          }
        }
        const auto ws = std::make_shared<qa::Workspace>(view.nrows());
        ws->root_bins.budget = _keep ? 40 * matches.size() : 0;
        qa::MatchOrders orders;
        orders.reset(8 * matches.size());
        std::mt19937 rng(5);
        for (const auto& c : _candidates) {
          DecisionTree tree(c.kind, c.data_used, c.column, 0,
                            hp->tree_hyperparameters_);
          tree.set_same_units(same_units.at(0));
          tree.set_values(view, peripheral, &matches, &orders);
          std::vector<Match*> ptrs;
          for (auto& m : matches) {
            ptrs.push_back(&m);
          }
          auto first = ptrs.begin();
          if (qa::info(tree.aggregation()).takes_column) {
            first = std::stable_partition(
                ptrs.begin(), ptrs.end(), [](const Match* _m) {
                  return quillan::aggregations::is_null(_m->value);
                });
          }
          const auto agg = tree.make_aggregation(ws, &criterion);
          const quillan::decisiontrees::TreeContext ctx{
              .aggregation = agg.get(),
              .comm = &comm,
              .hp = hp->tree_hyperparameters_.get(),
              .rng = &rng,
              .worker = _k,
              .same_units = &same_units.at(0),
              .walks_meet_ahead = _ahead};
          tree.fit(ctx, view, peripheral, first, ptrs.end());
          const double score = criterion.value();
          criterion.reset();
          tree.set_schemas(peripheral.to_schema(), population.to_schema());
          out[_k].trees.push_back(
              jsonutils::JSON::stringify(*tree.to_json_obj()) + " " +
              std::to_string(std::bit_cast<std::uint64_t>(score)));
        }
        out[_k].kept = ws->root_bins.entries.size();
      },
      &failed);
  for (size_t k = 1; k < _workers; ++k) {
    EXPECT_EQ(out[k].trees, out[0].trees) << "worker " << k;
  }
  return out[0];
}

// Candidates fitted in turn on one and two workers, with the roots' walks
// kept and without: some are kept, and the trees are the same; without,
// none are kept where _check_fresh. AVG and SUM of w and COUNT share their
// roots' matches; AVG of z leaves out the matches of keys 2 and 3 where z
// is null, so that on two workers the first one's matches are those of
// before while the second one's are not (the kept range no longer holds);
// MIN reorders the matches, after which the same pointers name other rows.
void expect_kept_as_fresh(const Model& _model, const bool _check_fresh) {
  const auto x = DataUsed::numerical_input;
  const std::vector<Candidate> candidates = {
      {"AVG", x, 1}, {"SUM", x, 1}, {"COUNT", DataUsed::not_applicable, 0},
      {"AVG", x, 2}, {"MIN", x, 0}, {"AVG", x, 1},
      {"SUM", x, 0}, {"AVG", x, 2}, {"SUM", x, 1}};
  for (const size_t workers : {1, 2}) {
    const auto kept = fit_in_turn(_model, candidates, workers, true);
    const auto fresh = fit_in_turn(_model, candidates, workers, false);
    EXPECT_GT(kept.kept, 0U) << workers << " workers";
    if (_check_fresh) {
      EXPECT_EQ(fresh.kept, 0U) << workers << " workers";
    }
    ASSERT_EQ(kept.trees.size(), candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
      EXPECT_EQ(kept.trees[i], fresh.trees[i])
          << workers << " workers, candidate " << i << " ("
          << candidates[i].kind << " of column " << candidates[i].column << ")";
    }
  }
}

// Walks staged while the workers meet over the next column's range give
// the trees of walks staged at once, with the roots' walks kept and
// without, on one and two workers; the model with categories puts the
// walks of categorical columns between those of numerical ones.
TEST(QuillanRootBins, WalksThatMeetAheadGiveTheTreesOfWalksStagedAtOnce) {
  const auto x = DataUsed::numerical_input;
  const std::vector<Candidate> candidates = {
      {"AVG", x, 1}, {"SUM", x, 0}, {"COUNT", DataUsed::not_applicable, 0},
      {"AVG", x, 2}, {"MIN", x, 0}, {"AVG", x, 1}};
  for (const bool categories : {false, true}) {
    const Model model(categories);
    for (const size_t workers : {1, 2}) {
      for (const bool keep : {false, true}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, categories " +
                     std::to_string(categories) + ", kept " +
                     std::to_string(keep));
        const auto ahead = fit_in_turn(model, candidates, workers, keep, true);
        const auto at_once =
            fit_in_turn(model, candidates, workers, keep, false);
        EXPECT_EQ(ahead.trees, at_once.trees);
      }
    }
  }
}

// Over a model without categories, in which x has nulls to partition.
TEST(QuillanRootBins, KeptBinsGiveTheTreesOfWalksThatKeepNone) {
  expect_kept_as_fresh(Model(), true);
}

// The same over a model with categories: the roots' indexes of the two
// peripheral categories (c with nulls to partition, on keys 2 and 3 only)
// and of the population's, kept over the candidate trees, give the trees of
// indexes made anew for each.
TEST(QuillanRootBins, KeptCategoryIndexesGiveTheTreesOfWalksThatKeepNone) {
  expect_kept_as_fresh(Model(true), false);
}

}  // namespace
