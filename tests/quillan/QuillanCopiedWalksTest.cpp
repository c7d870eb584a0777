// The walks over contiguous copies of a node's rows and values against the
// walks over the matches themselves: the same stages bit for bit, the same
// state of every row afterwards, and the matches left as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quillan/QuillanSupport.hpp"
#include "quillan/aggregations/Aggregation.hpp"
#include "quillan/decisiontrees/DecisionTree.hpp"
#include "quillan/decisiontrees/SearchSupport.hpp"

namespace {

namespace qa = quillan::aggregations;
namespace qs = kelto::test::quillan_support;
using quillan::aggregations::CategoryIndex;
using quillan::aggregations::Match;
using quillan::aggregations::WordIndex;
using quillan::criteria::RSquaredCriterion;

const std::vector<std::string> kKinds = {"AVG", "COUNT",  "SUM",
                                         "VAR", "STDDEV", "SKEW"};
/// The kinds whose copies hold each match's place in the ordered list.
const std::vector<std::string> kPlaceKinds = {"MIN", "MAX", "FIRST", "LAST"};

bool walks_places(const std::string& _kind) {
  return std::find(kPlaceKinds.begin(), kPlaceKinds.end(), _kind) !=
         kPlaceKinds.end();
}

/// One worker's criterion and aggregation of _kind over _n rows.
struct Side {
  Side(const std::string& _kind, const size_t _n)
      : population(make_population(_n)),
        view(population, qs::all_rows(_n)),
        comm(1, failed),
        criterion(qs::settings(R"(["AVG"])", R"(, "min_num_samples_": 0)"),
                  view, &comm),
        ws(std::make_shared<qa::Workspace>(_n)) {
    criterion.init(std::vector<double>(_n, 1.0));
    const quillan::decisiontrees::DecisionTree tree(
        _kind, quillan::decisiontrees::enums::DataUsed::numerical_input, 0, 0,
        nullptr);
    agg = tree.make_aggregation(ws, &criterion);
  }

  static helpers::DataFrame make_population(const size_t _n) {
    return qs::population_of(_n, [](const size_t i) {
      return static_cast<double>((i * 37) % 11) / 3.0;
    });
  }

  /// All matches activated by the root, those of _off deactivated again,
  /// and that committed.
  void start(std::vector<Match>* _matches, const std::vector<bool>& _off) {
    std::vector<Match*> all, off;
    for (size_t i = 0; i < _matches->size(); ++i) {
      all.push_back(&(*_matches)[i]);
      if (_off[i]) {
        off.push_back(&(*_matches)[i]);
      }
    }
    agg->init_root(all.begin(), all.end());
    agg->flip(false, off.begin(), off.end());
    agg->stage(0.0, 0.0);
    agg->commit();
    criterion.reset_storage_size();
    criterion.store_current_stage(1.0, 1.0);
    criterion.find_maximum();
    criterion.commit();
    criterion.reset_storage_size();
  }

  helpers::DataFrame population;
  helpers::DataFrameView view;
  std::atomic<bool> failed = false;
  fibers::Communicator comm;
  RSquaredCriterion criterion;
  std::shared_ptr<qa::Workspace> ws;
  std::unique_ptr<qa::AbstractFitAggregation> agg;
};

bool same_bits(const double _a, const double _b) {
  return std::memcmp(&_a, &_b, sizeof(double)) == 0;
}

/// Both sides stored the same stages and came back to the same state.
void expect_same(Side* _a, Side* _b, const std::vector<Match>& _ma,
                 const std::vector<Match>& _mb, const std::string& _what) {
  ASSERT_EQ(_a->criterion.stage_counts(), _b->criterion.stage_counts())
      << _what;
  const auto values_a = _a->criterion.stage_values();
  const auto values_b = _b->criterion.stage_values();
  ASSERT_EQ(values_a.size(), _a->criterion.storage_ix()) << _what;
  for (size_t i = 0; i < values_a.size(); ++i) {
    EXPECT_TRUE(same_bits(values_a[i], values_b[i]))
        << _what << ", stage " << i << ": " << values_a[i] << " against "
        << values_b[i];
  }
  EXPECT_EQ(_a->criterion.find_maximum(), _b->criterion.find_maximum())
      << _what;
  EXPECT_TRUE(same_bits(_a->criterion.best_value(), _b->criterion.best_value()))
      << _what;
  for (size_t k = 0; k < _a->criterion.current().size(); ++k) {
    EXPECT_TRUE(
        same_bits(_a->criterion.current()[k], _b->criterion.current()[k]))
        << _what << ", sum " << k;
  }
  for (size_t r = 0; r < _a->ws->num_rows(); ++r) {
    const auto& a = _a->ws->values[r];
    const auto& b = _b->ws->values[r];
    ASSERT_TRUE(same_bits(a.yhat, b.yhat)) << _what << ", row " << r;
    ASSERT_TRUE(same_bits(a.stored, b.stored)) << _what << ", row " << r;
    ASSERT_TRUE(same_bits(_a->ws->sums[r].count, _b->ws->sums[r].count))
        << _what << ", row " << r;
  }
  for (size_t i = 0; i < _ma.size(); ++i) {
    ASSERT_EQ(_ma[i].activated, _mb[i].activated) << _what << ", match " << i;
  }
}

/// Random matches; for a kind that walks places, in the order of the list
/// the ordered kinds walk (by row, then by a key with repeated values).
std::vector<Match> random_matches(const size_t _count, const size_t _rows,
                                  std::mt19937* _rng,
                                  const std::string& _kind = "AVG") {
  std::vector<Match> matches(_count);
  for (size_t i = 0; i < _count; ++i) {
    matches[i].ix_population_row = (*_rng)() % _rows;
    // Few distinct values, so that rows hold repeated ones.
    matches[i].value =
        static_cast<double>(static_cast<int>((*_rng)() % 13) - 6) / 4.0 +
        1000.0;
    matches[i].ix_peripheral_row = i;
    matches[i].numerical_value = static_cast<double>((*_rng)() % 5);
  }
  if (walks_places(_kind)) {
    qa::order_matches(&matches);
  }
  return matches;
}

/// What a copy holds of match _i of _matches for _kind: its value, or its
/// place in the list.
double copied(const std::string& _kind, const std::vector<Match>& _matches,
              const size_t _i) {
  return walks_places(_kind) ? static_cast<double>(_i) : _matches[_i].value;
}

/// Every kind whose walks read copies.
std::vector<std::string> copied_kinds() {
  auto kinds = kKinds;
  kinds.insert(kinds.end(), kPlaceKinds.begin(), kPlaceKinds.end());
  return kinds;
}

TEST(QuillanCopiedWalks, ThresholdWalksOverCopiesStoreTheStagesOfTheMatches) {
  for (const auto& kind : copied_kinds()) {
    for (const bool activated : {false, true}) {
      for (const unsigned seed : {1u, 2u, 3u}) {
        const auto what = kind + (activated ? ", activated" : ", inactive") +
                          ", seed " + std::to_string(seed);
        std::mt19937 rng(seed);
        const size_t rows = 9;
        // For the kinds that walk places, a quarter of the matches stand at
        // other nodes, in either state: the search for a row's next current
        // match passes over them and over the matches the walk moved.
        const bool others = walks_places(kind);
        const size_t node = others ? 120 : 160;
        auto ma = random_matches(160, rows, &rng, kind);
        auto mb = ma;
        auto mc = ma;
        // Node state: all on or all off, as at a node.
        std::vector<size_t> order(ma.size());
        for (size_t i = 0; i < order.size(); ++i) {
          order[i] = i;
        }
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<bool> off(ma.size(), !activated);
        for (size_t j = node; j < order.size(); ++j) {
          off[order[j]] = rng() % 2 == 0;
        }
        order.resize(node);
        // b walks rows and values in two arrays, c side by side in one.
        Side a(kind, rows), b(kind, rows), c(kind, rows);
        a.start(&ma, off);
        b.start(&mb, off);
        c.start(&mc, off);
        // A walk order of bins and the nulls behind the last offset.
        const size_t nulls_at = node - 20;
        std::vector<size_t> offsets = {0};
        while (offsets.back() < nulls_at) {
          offsets.push_back(std::min(nulls_at, offsets.back() + rng() % 9));
        }
        std::vector<Match*> pa;
        std::vector<std::uint32_t> rows_b;
        std::vector<double> values_b;
        std::vector<qa::RowValue> entries_c;
        for (const auto i : order) {
          pa.push_back(&ma[i]);
          rows_b.push_back(static_cast<std::uint32_t>(mb[i].ix_population_row));
          values_b.push_back(copied(kind, mb, i));
          entries_c.push_back(qa::RowValue{
              copied(kind, mc, i),
              static_cast<std::uint32_t>(mc[i].ix_population_row)});
        }
        const auto n = order.size();
        for (const bool from_above : {true, false}) {
          if (activated) {
            a.agg->flip(false, pa.begin() + nulls_at, pa.end());
            b.agg->flip_values(false, rows_b.data() + nulls_at,
                               values_b.data() + nulls_at, n - nulls_at);
            c.agg->flip_values(false, entries_c.data() + nulls_at,
                               n - nulls_at);
          }
          a.agg->flip_bins(!activated, from_above, offsets, pa.begin(),
                           pa.end());
          b.agg->flip_bins_values(!activated, from_above, offsets,
                                  rows_b.data(), values_b.data(), n);
          c.agg->flip_bins_values(!activated, from_above, offsets,
                                  entries_c.data(), n);
          for (auto* s : {&a, &b, &c}) {
            s->agg->revert_to_commit();
            s->criterion.revert_to_commit();
          }
        }
        expect_same(&a, &b, ma, mb, what);
        expect_same(&a, &c, ma, mc, what + ", side by side");
        for (const auto* m : {&mb, &mc}) {
          for (size_t i = 0; i < m->size(); ++i) {
            ASSERT_EQ((*m)[i].activated, !off[i]) << what << ", match " << i;
          }
        }
      }
    }
  }
}

// A walk over copies that returns to the commit without a stage (a group
// walk over no items, say) leaves every row as the walk over the matches
// does: the rows it changed are then known to the stage's change set alone,
// and the revert takes them from there. The sweep after it stores the same
// stages on both sides.
TEST(QuillanCopiedWalks, AWalkOverCopiesRevertedWithoutAStageLeavesTheCommit) {
  for (const auto& kind : copied_kinds()) {
    for (const bool activated : {false, true}) {
      const auto what = kind + (activated ? ", activated" : ", inactive");
      std::mt19937 rng(4);
      const size_t rows = 9;
      auto ma = random_matches(60, rows, &rng, kind);
      auto mc = ma;
      const std::vector<bool> off(ma.size(), !activated);
      Side a(kind, rows), c(kind, rows);
      a.start(&ma, off);
      c.start(&mc, off);
      std::vector<Match*> pa;
      std::vector<qa::RowValue> entries_c;
      for (size_t i = 0; i < ma.size(); ++i) {
        pa.push_back(&ma[i]);
        entries_c.push_back(
            qa::RowValue{copied(kind, mc, i),
                         static_cast<std::uint32_t>(mc[i].ix_population_row)});
      }
      for (const size_t steps : {0, 1, 25, 60}) {
        a.agg->flip(!activated, pa.begin(),
                    pa.begin() + static_cast<std::ptrdiff_t>(steps));
        c.agg->flip_values(!activated, entries_c.data(), steps);
        for (auto* s : {&a, &c}) {
          s->agg->revert_to_commit();
          s->criterion.revert_to_commit();
        }
      }
      const std::vector<size_t> offsets = {0, 10, 30, 45, 60};
      a.agg->flip_bins(!activated, true, offsets, pa.begin(), pa.end());
      c.agg->flip_bins_values(!activated, true, offsets, entries_c.data(),
                              entries_c.size());
      for (auto* s : {&a, &c}) {
        s->agg->revert_to_commit();
        s->criterion.revert_to_commit();
      }
      expect_same(&a, &c, ma, mc, what);
    }
  }
}

/// Categories (one group per match, some without) or words (a match in
/// none, one or several groups), indexed as a node indexes its matches.
struct Groups {
  CategoryIndex categories;
  WordIndex words;
};

Groups make_groups(std::vector<Match>* _matches,
                   const std::vector<std::vector<bool>>& _holds,
                   const size_t _num_groups) {
  Groups g;
  g.categories.minimum_ = 2;
  g.categories.indptr_.assign(_num_groups + 1, 0);
  for (size_t c = 0; c < _num_groups; ++c) {
    for (auto& m : *_matches) {
      if (m.categorical_value == static_cast<std::int32_t>(c) + 2) {
        g.categories.matches_.push_back(&m);
      }
    }
    g.categories.indptr_[c + 1] = g.categories.matches_.size();
  }
  for (auto& m : *_matches) {
    if (m.categorical_value < 0) {
      g.categories.matches_.push_back(&m);
    }
  }
  for (auto& m : *_matches) {
    g.words.matches_.push_back(&m);
  }
  g.words.word_indptr_.assign(_num_groups + 1, 0);
  for (size_t w = 0; w < _num_groups; ++w) {
    for (size_t i = 0; i < _holds.size(); ++i) {
      if (_holds[i][w]) {
        g.words.word_matches_.push_back(&(*_matches)[i]);
        g.words.word_ids_.push_back(static_cast<std::uint32_t>(i));
      }
    }
    g.words.word_indptr_[w + 1] = g.words.word_matches_.size();
  }
  return g;
}

TEST(QuillanCopiedWalks, GroupWalksOverCopiesStoreTheStagesOfTheMatches) {
  const size_t num_groups = 6;
  size_t cases = 0;
  for (const auto& kind : copied_kinds()) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
      std::mt19937 rng(seed);
      const size_t rows = 7;
      auto ma = random_matches(60, rows, &rng, kind);
      std::vector<std::vector<bool>> holds(ma.size(),
                                           std::vector<bool>(num_groups));
      for (size_t i = 0; i < ma.size(); ++i) {
        ma[i].categorical_value =
            rng() % 5 == 0 ? -1
                           : static_cast<std::int32_t>(rng() % num_groups) + 2;
        for (size_t w = 0; w < num_groups; ++w) {
          holds[i][w] = rng() % 3 == 0;
        }
      }
      auto mb = ma;
      // A committed state with some matches off (a node's matches share one
      // state, but the walks must not rely on it).
      std::vector<bool> off(ma.size());
      const bool mixed = seed % 3 == 0;
      const bool activated = seed % 2 == 0;
      for (size_t i = 0; i < off.size(); ++i) {
        off[i] = mixed ? rng() % 2 == 0 : !activated;
      }
      Side a(kind, rows), b(kind, rows);
      a.start(&ma, off);
      b.start(&mb, off);
      const auto ga = make_groups(&ma, holds, num_groups);
      const auto gb = make_groups(&mb, holds, num_groups);
      const bool words = rng() % 2 == 0;
      qa::GroupView view;
      ASSERT_TRUE(
          words ? qa::group_view(gb.words, &b.ws->group_walk, &view)
                : qa::group_view(gb.categories, &b.ws->group_walk, &view));
      if (walks_places(kind)) {
        // The copies of the places, where the view copied the values.
        auto& walk = b.ws->group_walk;
        const auto& index = words ? gb.words.matches_ : gb.categories.matches_;
        for (size_t k = 0; k < index.size(); ++k) {
          walk.values[k] = static_cast<double>(index[k] - mb.data());
        }
        for (size_t e = 0; words && e < gb.words.word_ids_.size(); ++e) {
          walk.entry_values[e] = walk.values[gb.words.word_ids_[e]];
        }
      }
      std::vector<std::int32_t> list;
      for (size_t k = 0; k < num_groups; ++k) {
        if (rng() % 3 != 0) {
          list.push_back(static_cast<std::int32_t>(k) + (words ? 0 : 2));
        }
      }
      std::shuffle(list.begin(), list.end(), rng);
      for (const auto revert :
           {qa::Revert::after_each, qa::Revert::accumulate}) {
        for (const bool containing : {true, false}) {
          const bool act = !activated;
          if (words) {
            a.agg->flip_groups(act, containing, revert, list.begin(),
                               list.end(), ga.words);
          } else {
            a.agg->flip_groups(act, containing, revert, list.begin(),
                               list.end(), ga.categories);
          }
          b.agg->flip_groups_values(act, containing, revert, list.begin(),
                                    list.end(), view);
          ++cases;
        }
      }
      const auto what = kind + (words ? ", words" : ", categories") +
                        ", seed " + std::to_string(seed);
      expect_same(&a, &b, ma, mb, what);
      for (size_t i = 0; i < mb.size(); ++i) {
        ASSERT_EQ(mb[i].activated, !off[i]) << what << ", match " << i;
      }
      const auto& index = words ? gb.words.matches_ : gb.categories.matches_;
      for (size_t k = 0; k < index.size(); ++k) {
        ASSERT_EQ(view.state[k], static_cast<std::uint8_t>(index[k]->activated))
            << what << ", the copy's state of match " << k << " of the index";
      }
    }
  }
  EXPECT_EQ(cases, copied_kinds().size() * 24 * 4);
}

TEST(QuillanCopiedWalks, AGroupOutsideTheCopiedIndexIsAnError) {
  Side s("AVG", 3);
  std::mt19937 rng(5);
  auto matches = random_matches(10, 3, &rng);
  for (size_t i = 0; i < matches.size(); ++i) {
    matches[i].categorical_value = i < 5 ? 2 : 3;
  }
  s.start(&matches, std::vector<bool>(matches.size(), true));
  const auto g = make_groups(
      &matches,
      std::vector<std::vector<bool>>(matches.size(), std::vector<bool>(2)), 2);
  qa::GroupView view;
  ASSERT_TRUE(qa::group_view(g.categories, &s.ws->group_walk, &view));
  for (const std::int32_t item : {1, 4}) {
    const std::vector<std::int32_t> list = {item};
    EXPECT_THROW(s.agg->flip_groups_values(true, true, qa::Revert::after_each,
                                           list.begin(), list.end(), view),
                 std::runtime_error)
        << "item " << item;
  }
}

TEST(QuillanCopiedWalks, AColumnReadsRangeIsThatOfTheStepsInOrder) {
  // The range decides the bins, and a threshold of zero keeps its sign in
  // the model: the first of the least values, as the steps in order leave
  // it, including which of the two zeros comes first.
  const auto in_order = [](const std::vector<double>& _v, const double _lo,
                           const double _neg_hi) {
    double lo = _lo;
    double neg_hi = _neg_hi;
    for (const double v : _v) {
      lo = std::min(lo, v);
      neg_hi = std::min(neg_hi, -v);
    }
    return std::pair<double, double>(lo, neg_hi);
  };
  const auto bits = [](const double _x) {
    std::uint64_t b = 0;
    std::memcpy(&b, &_x, sizeof(b));
    return b;
  };
  const double big = std::numeric_limits<double>::max();
  const std::vector<double> pool = {0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 7.0};
  std::mt19937 rng(11);
  size_t zeros_first = 0;
  for (size_t round = 0; round < 4000; ++round) {
    std::vector<double> values(round % 23);
    for (auto& v : values) {
      v = pool[rng() % (round % 2 == 0 ? 2 : pool.size())];
    }
    for (const double start : {big, 0.0, -0.0, 1.0}) {
      const auto want = in_order(values, start, start);
      const auto got = quillan::decisiontrees::search::take_range(
          values.data(), values.size(), start, start);
      ASSERT_EQ(bits(got.first), bits(want.first))
          << "round " << round << ", start " << start;
      ASSERT_EQ(bits(got.second), bits(want.second))
          << "round " << round << ", start " << start;
      zeros_first += want.first == 0.0 && start == big;
    }
  }
  EXPECT_GT(zeros_first, 1000u);
}

}  // namespace
