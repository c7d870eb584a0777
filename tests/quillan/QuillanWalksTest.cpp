// The walks over a kind's traits against AVG, COUNT and SUM recomputed by
// brute force, and the sample counts of their stages.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quillan/Aggregation.hpp"
#include "quillan/QuillanSupport.hpp"

namespace {

namespace qs = kelto::test::quillan_support;
using quillan::aggregations::AvgTraits;
using quillan::aggregations::CountTraits;
using quillan::aggregations::FitAggregation;
using quillan::aggregations::SumTraits;
using quillan::aggregations::Workspace;
using quillan::containers::Match;
using quillan::optimizationcriteria::RSquaredCriterion;

/// A population of _n rows with random targets, seen by one worker.
struct WalkSetup {
  explicit WalkSetup(const size_t _n, std::mt19937* _rng)
      : population(make_population(_n, _rng)),
        view(population, all_rows(_n)),
        comm(1, failed),
        criterion(qs::settings(R"(["AVG"])", R"(, "min_num_samples_": 0)"),
                  view, &comm),
        ws(std::make_shared<Workspace>(_n)) {
    criterion.init(std::vector<double>(_n, 1.0));
  }

  static helpers::DataFrame make_population(const size_t _n,
                                            std::mt19937* _rng) {
    auto y = std::make_shared<std::vector<double>>();
    for (size_t i = 0; i < _n; ++i) {
      y->push_back(static_cast<double>((*_rng)() % 100) / 7.0);
    }
    helpers::DataFrameParams params;
    params.name = "population";
    params.targets = std::vector<helpers::Column<double>>(
        1, helpers::Column<double>(
               std::shared_ptr<const std::vector<double>>(y), "y"));
    return helpers::DataFrame(params);
  }

  static std::shared_ptr<const std::vector<size_t>> all_rows(const size_t _n) {
    auto rows = std::make_shared<std::vector<size_t>>();
    for (size_t i = 0; i < _n; ++i) {
      rows->push_back(i);
    }
    return rows;
  }

  helpers::DataFrame population;
  helpers::DataFrameView view;
  std::atomic<bool> failed = false;
  learners::Communicator comm;
  RSquaredCriterion criterion;
  std::shared_ptr<Workspace> ws;
};

template <class Traits>
std::vector<double> brute_force(const std::vector<Match>& _matches,
                                const size_t _n) {
  std::vector<double> sum(_n, 0.0), count(_n, 0.0), result(_n, 0.0);
  for (const auto& m : _matches) {
    if (m.activated) {
      sum[m.ix_population_row] += m.value;
      count[m.ix_population_row] += 1.0;
    }
  }
  for (size_t r = 0; r < _n; ++r) {
    result[r] = Traits::yhat(sum[r], count[r]);
  }
  return result;
}

void expect_near(const std::vector<double>& _a, const std::vector<double>& _b) {
  ASSERT_EQ(_a.size(), _b.size());
  for (size_t i = 0; i < _a.size(); ++i) {
    EXPECT_LE(std::abs(_a[i] - _b[i]), 1e-9 * std::max(1.0, std::abs(_b[i])))
        << "row " << i;
  }
}

template <class Traits>
void random_sequences(const unsigned _seed) {
  std::mt19937 rng(_seed);
  const size_t n = 12;
  WalkSetup s(n, &rng);
  std::vector<Match> matches(80);
  for (auto& m : matches) {
    m.ix_population_row = rng() % n;
    m.value = static_cast<double>(static_cast<int>(rng() % 200) - 100) / 3.0;
  }
  std::vector<Match*> ptrs;
  for (auto& m : matches) {
    ptrs.push_back(&m);
  }
  FitAggregation<Traits> agg(s.ws, &s.criterion);
  agg.init_root(ptrs.begin(), ptrs.end());
  agg.commit();
  s.criterion.commit();

  const auto initial = brute_force<Traits>(matches, n);
  double c = 0.0;
  for (const auto x : initial) {
    c += x / static_cast<double>(n);
  }
  // The criterion's running sums against sums over the brute-force values.
  const auto check_sums = [&](const std::vector<double>& _yhat) {
    double p = 0.0, q = 0.0;
    for (const auto x : _yhat) {
      p += x - c;
      q += (x - c) * (x - c);
    }
    const auto& current = s.criterion.current();
    EXPECT_NEAR(current[0], p, 1e-9 * std::max(1.0, std::abs(p)));
    EXPECT_NEAR(current[1], q, 1e-9 * std::max(1.0, q));
  };

  auto committed_flags = std::vector<bool>(matches.size(), true);
  auto committed_yhat = initial;
  for (int step = 0; step < 300; ++step) {
    const auto op = rng() % 4;
    if (op <= 1) {
      // Flip a random group of matches that are in the other state.
      const bool activate = op == 0;
      std::vector<Match*> group;
      for (auto& m : matches) {
        if (m.activated != activate && rng() % 3 == 0) {
          group.push_back(&m);
        }
      }
      agg.flip(activate, group.begin(), group.end());
      agg.stage(static_cast<double>(group.size()), 0.0);
      expect_near(s.ws->yhat, brute_force<Traits>(matches, n));
      check_sums(s.ws->yhat);
    } else if (op == 2) {
      agg.commit();
      s.criterion.reset_storage_size();
      s.criterion.store_current_stage(1.0, 1.0);
      s.criterion.find_maximum();
      s.criterion.commit();
      for (size_t i = 0; i < matches.size(); ++i) {
        committed_flags[i] = matches[i].activated;
      }
      committed_yhat = brute_force<Traits>(matches, n);
    } else {
      agg.revert_to_commit();
      s.criterion.revert_to_commit();
      for (size_t i = 0; i < matches.size(); ++i) {
        ASSERT_EQ(matches[i].activated, committed_flags[i]) << "match " << i;
      }
      expect_near(s.ws->yhat, committed_yhat);
      check_sums(committed_yhat);
    }
  }
}

TEST(QuillanWalks, RandomSequencesAgreeWithBruteForce) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    random_sequences<AvgTraits>(seed);
    random_sequences<CountTraits>(seed);
    random_sequences<SumTraits>(seed);
  }
}

// Seven matches: five binned into three bins (2, 2, 1), two nulls behind
// the last offset. Every stage counts the flipped matches and the rest,
// nulls on the side the walk leaves them.
TEST(QuillanWalks, StageCountsOfTheSweepsAndWindows) {
  std::mt19937 rng(4);
  WalkSetup s(3, &rng);
  std::vector<Match> matches(7);
  for (size_t i = 0; i < matches.size(); ++i) {
    matches[i].ix_population_row = i % 3;
    matches[i].value = static_cast<double>(i);
  }
  std::vector<Match*> ptrs;
  for (auto& m : matches) {
    ptrs.push_back(&m);
  }
  FitAggregation<AvgTraits> agg(s.ws, &s.criterion);
  agg.commit();
  const std::vector<size_t> offsets = {0, 2, 4, 5};
  using Counts = std::vector<std::pair<double, double>>;
  const std::vector<std::tuple<std::string, std::function<void()>, Counts>>
      cases = {
          {"bins from above",
           [&] {
             agg.flip_bins(true, true, offsets, ptrs.begin(), ptrs.end());
           },
           {{2, 5}, {4, 3}, {5, 2}}},
          {"bins from below",
           [&] {
             agg.flip_bins(true, false, offsets, ptrs.begin(), ptrs.end());
           },
           {{1, 6}, {3, 4}, {5, 2}}},
          {"inside windows",
           [&] {
             agg.flip_windows(true, false, offsets, ptrs.begin(), ptrs.end());
           },
           {{2, 5}, {2, 5}, {1, 6}}},
          {"outside windows",
           [&] {
             agg.flip_windows(true, true, offsets, ptrs.begin(), ptrs.end());
           },
           {{2, 5}, {2, 5}, {1, 6}}},
          {"partition from above",
           [&] {
             agg.flip_partition(true, true, ptrs.begin(), ptrs.begin() + 3,
                                ptrs.end());
           },
           {{3, 4}}},
      };
  for (const auto& [name, walk, expected] : cases) {
    s.criterion.reset_storage_size();
    walk();
    EXPECT_EQ(s.criterion.stage_counts(), expected) << name;
    agg.revert_to_commit();
    s.criterion.revert_to_commit();
    for (const auto& m : matches) {
      EXPECT_FALSE(m.activated) << name;
    }
  }
}

}  // namespace
