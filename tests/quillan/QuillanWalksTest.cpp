// The walks over a kind's traits against AVG, COUNT and SUM recomputed by
// brute force, and the sample counts of their stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "quillan/aggregations/Aggregation.hpp"
#include "quillan/decisiontrees/DecisionTree.hpp"
#include "fibers/ThreadDriver.hpp"
#include "quillan/QuillanSupport.hpp"

namespace {

namespace qs = kelto::test::quillan_support;
using quillan::aggregations::AvgTraits;
using quillan::aggregations::CountTraits;
using quillan::aggregations::FitAggregation;
using quillan::aggregations::Match;
using quillan::aggregations::SumTraits;
using quillan::aggregations::Workspace;
using quillan::criteria::RSquaredCriterion;

/// A population of _n rows with random targets, seen by one worker.
struct WalkSetup {
  // The initialisers rely on the order in which the members are declared, not on the order written
  // here: the view needs the population, the communicator the failure flag, and the criterion both
  // the view and the communicator. Reordering the members would hand out references to objects not
  // yet built.
  explicit WalkSetup(const size_t _n, std::mt19937* _rng)
      : population(make_population(_n, _rng)),
        view(population, qs::all_rows(_n)),
        comm(1, failed),
        criterion(qs::settings(R"(["AVG"])", R"(, "min_num_samples_": 0)"),
                  view, &comm),
        ws(std::make_shared<Workspace>(_n)) {
    // One value of 1.0 per population row. The hand-made sums of the tests take every row with
    // factor one, so they agree with the criterion only while these values are equal to one.
    criterion.init(std::vector<double>(_n, 1.0));
  }

  // Static, because it runs in the initialiser list before any member exists, and because the test
  // of the best stage calls it without a WalkSetup. The targets are multiples of 1/7 between 0 and
  // 99/7, drawn from the caller's generator, so the call also moves that generator on.
  static helpers::DataFrame make_population(const size_t _n,
                                            std::mt19937* _rng) {
    return qs::population_of(
        _n, [&](size_t) { return static_cast<double>((*_rng)() % 100) / 7.0; });
  }

  helpers::DataFrame population;
  helpers::DataFrameView view;
  std::atomic<bool> failed = false;
  fibers::Communicator comm;
  RSquaredCriterion criterion;
  std::shared_ptr<Workspace> ws;
};

// Recomputes the aggregate of every row from scratch: the values and the number of the activated
// matches are summed per row, then the traits' own formula turns the two into the result. A row
// without activated matches goes through the same formula with sum 0 and count 0. Only the flags
// in _matches matter, so the result always describes the present state.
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

// The tolerance is relative to the expected value, with a floor for small ones: 200 may be off by
// 2e-7, 0.5 and 0 by 1e-9. A NaN on either side fails, since no comparison with it holds. The size
// check leaves only this helper, not its caller.
void expect_near(const std::vector<double>& _a, const std::vector<double>& _b) {
  ASSERT_EQ(_a.size(), _b.size());
  for (size_t i = 0; i < _a.size(); ++i) {
    EXPECT_LE(std::abs(_a[i] - _b[i]), 1e-9 * std::max(1.0, std::abs(_b[i])))
        << "row " << i;
  }
}

// Drives one aggregation and its criterion through 300 random flips, commits and reverts. After
// each flip the running results are compared with a full recomputation, after each revert with the
// results noted at the last commit, so an error in an incremental update shows at the step that
// made it.
template <class Traits>
void random_sequences(const unsigned _seed) {
  std::mt19937 rng(_seed);
  const size_t n = 12;
  WalkSetup s(n, &rng);
  std::vector<Match> matches(80);
  for (auto& m : matches) {
    // Eighty matches fall at random on twelve rows, so rows share matches and a row may have none.
    // The values are thirds between -100/3 and 33, which gives sums with rounding and of both
    // signs.
    m.ix_population_row = rng() % n;
    m.value = static_cast<double>(static_cast<int>(rng() % 200) - 100) / 3.0;
  }
  // The aggregation works on pointers into matches and switches the flags there, which is how
  // brute_force sees its changes. The vector must therefore not grow or move from here on.
  std::vector<Match*> ptrs;
  for (auto& m : matches) {
    ptrs.push_back(&m);
  }
  FitAggregation<Traits> agg(s.ws, &s.criterion);
  // Afterwards every match is activated; the flags noted below start as all true for that reason.
  // The aggregation and the criterion each keep a committed state of their own, so both have to be
  // committed before the first revert can come.
  agg.init_root(ptrs.begin(), ptrs.end());
  agg.commit();
  s.criterion.commit();

  const auto initial = brute_force<Traits>(matches, n);
  // The mean of the root's values. It stays the centre for the whole sequence, also after later
  // commits, because the criterion's sums are expected to refer to the root and not to the latest
  // state.
  double c = 0.0;
  for (const auto x : initial) {
    c += x / static_cast<double>(n);
  }
  // The criterion's running sums against sums over the brute-force values.
  const auto check_sums = [&](const std::vector<double>& _yhat) {
    // The first two running sums are the deviations from c and their squares. With two rows at 2
    // and 4, c is 3 and the sums are 0 and 2; once the second row moves to 6, they are 2 and 10,
    // still around 3.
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
    // Of the four outcomes, 0 activates, 1 deactivates, 2 commits and 3 reverts. Several flips can
    // thus pile up before a commit or a revert, and two commits or two reverts can follow each
    // other directly.
    const auto op = rng() % 4;
    if (op <= 1) {
      // Flip a random group of matches that are in the other state.
      const bool activate = op == 0;
      // The group may be empty, for example when activation is drawn while everything is still
      // active. The flip and the stage then have to leave all results as they are.
      std::vector<Match*> group;
      for (auto& m : matches) {
        if (m.activated != activate && rng() % 3 == 0) {
          group.push_back(&m);
        }
      }
      agg.flip(activate, group.begin(), group.end());
      // The stage comes before the comparison and closes the step. Its counts play no part in this
      // test, because a commit below discards the stored stages first.
      agg.stage(static_cast<double>(group.size()), 0.0);
      expect_near(s.ws->yhat_values(), brute_force<Traits>(matches, n));
      check_sums(s.ws->yhat_values());
    } else if (op == 2) {
      // Emptying the storage and storing the present state as its one stage leaves find_maximum
      // nothing else to choose. Without the reset, a stage from an earlier step could win and the
      // criterion would be committed to a state that the aggregation has already left.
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
      // Both are reverted together: one holds the flags and the rows' values, the other the sums
      // over the rows. Reverting one alone would leave them describing different states.
      agg.revert_to_commit();
      s.criterion.revert_to_commit();
      for (size_t i = 0; i < matches.size(); ++i) {
        ASSERT_EQ(matches[i].activated, committed_flags[i]) << "match " << i;
      }
      expect_near(s.ws->yhat_values(), committed_yhat);
      check_sums(committed_yhat);
    }
  }
}

TEST(QuillanWalks, RandomSequencesAgreeWithBruteForce) {
  // Fixed seeds make a failure repeatable, and each kind of aggregation starts from the same
  // generator state, so the three see the same matches.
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
  // No init_root here: the matches start out inactive, and committing at once makes this empty
  // state the one that each revert below returns to.
  FitAggregation<AvgTraits> agg(s.ws, &s.criterion);
  agg.commit();
  // Bin b covers the pointers from offsets[b] up to, but not including, offsets[b + 1]: matches 0
  // and 1, then 2 and 3, then 4. Matches 5 and 6 lie behind the last offset and belong to no bin.
  const std::vector<size_t> offsets = {0, 2, 4, 5};
  using Counts = std::vector<std::pair<double, double>>;
  // Each pair adds up to the seven matches. From above the bins pile up as 2, 2 + 2 and 2 + 2 + 1;
  // from below they start with the last one, as 1, 1 + 2 and 1 + 2 + 2. A window stands alone,
  // hence 2, 2 and 1. The outside walk has the same pairs as the inside walk: the window's own
  // matches come first in both.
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
    // The stages of the previous case would otherwise still be in the storage and appear in front
    // of this walk's counts.
    s.criterion.reset_storage_size();
    walk();
    EXPECT_EQ(s.criterion.stage_counts(), expected) << name;
    // The cases share matches, aggregation and criterion, so each has to hand the next one the
    // committed state, in which no match is active.
    agg.revert_to_commit();
    s.criterion.revert_to_commit();
    for (const auto& m : matches) {
      EXPECT_FALSE(m.activated) << name;
    }
  }
}

}  // namespace

namespace {

using quillan::aggregations::CategoryIndex;
using quillan::aggregations::Revert;
using quillan::aggregations::WordIndex;
using Counts = std::vector<std::pair<double, double>>;

/// Ten matches, one per document and spread over three rows.
std::vector<Match> ten_matches() {
  // Already in the order a category index needs: three matches of category 0, two of category 1,
  // then five with -1, which stands for no category. No value is zero, so switching any match
  // changes the sum of its row.
  std::vector<Match> matches(10);
  for (size_t i = 0; i < matches.size(); ++i) {
    matches[i].ix_population_row = i % 3;
    matches[i].value = static_cast<double>(i) + 0.5;
    matches[i].categorical_value = i < 3 ? 0 : (i < 5 ? 1 : -1);
  }
  return matches;
}

/// Category A (0) in three matches, B (1) in two, the rest without one.
CategoryIndex category_index(std::vector<Match>* _matches) {
  CategoryIndex index;
  index.minimum_ = 0;
  // Category 0 covers matches 0 to 2 and category 1 matches 3 and 4. The five without a category
  // follow behind the last offset, where no category's range reaches them. The index stores
  // pointers, so the caller's vector must outlive it and keep its size.
  index.indptr_ = {0, 3, 5};
  for (auto& m : *_matches) {
    index.matches_.push_back(&m);
  }
  return index;
}

/// Word 0 in documents 0, 1, 2; word 1 in documents 2 and 3; word 2 in
/// every document; word 3 in none.
WordIndex word_index(std::vector<Match>* _matches) {
  WordIndex index;
  // One more offset than documents: document d covers exactly the range from d to d + 1, which
  // makes document numbers and match numbers the same.
  for (size_t d = 0; d <= _matches->size(); ++d) {
    index.indptr_.push_back(d);
  }
  for (auto& m : *_matches) {
    index.matches_.push_back(&m);
  }
  const auto n = _matches->size();
  // The count is captured by value because the function object leaves with the index, after the
  // local variable is gone. Word 2 appends to _out while the others replace its content, so the
  // result is the same only for an _out that comes in empty. A word above 3 throws.
  index.rows_of_word_ = [n](const std::int32_t _w, std::vector<size_t>* _out) {
    const std::vector<std::vector<size_t>> rows = {{0, 1, 2}, {2, 3}, {}, {}};
    if (_w == 2) {
      for (size_t d = 0; d < n; ++d) {
        _out->push_back(d);
      }
      return;
    }
    *_out = rows.at(static_cast<size_t>(_w));
  };
  return index;
}

template <class Traits>
void group_walk_counts(const bool _activated) {
  std::mt19937 rng(4);
  WalkSetup s(3, &rng);
  auto matches = ten_matches();
  const auto categories = category_index(&matches);
  const auto words = word_index(&matches);
  FitAggregation<Traits> agg(s.ws, &s.criterion);
  // The walks start either from all matches active or from none, and act is the opposite state.
  // Each match that a walk selects can therefore really be switched.
  if (_activated) {
    std::vector<Match*> all(categories.matches_);
    agg.init_root(all.begin(), all.end());
  }
  agg.commit();
  s.criterion.commit();
  const auto committed = s.ws->yhat_values();
  const auto sums = s.criterion.current();
  const bool act = !_activated;
  const std::vector<std::int32_t> ab = {0, 1};
  const std::vector<std::int32_t> none;
  const std::vector<std::int32_t> w = {0, 1, 2, 3};
  const auto cats = [&](const bool _containing, const Revert _revert,
                        const std::vector<std::int32_t>& _list) {
    // The parameters are captured by value because the walk runs later, in the loop over the
    // cases, when this call has long returned. What is captured by reference lives until the end
    // of the enclosing function.
    return [&, _containing, _revert, _list] {
      agg.flip_groups(act, _containing, _revert, _list.begin(), _list.end(),
                      categories);
    };
  };
  const auto wds = [&](const bool _containing, const Revert _revert) {
    return [&, _containing, _revert] {
      agg.flip_groups(act, _containing, _revert, w.begin(), w.end(), words);
    };
  };
  // The first number of a pair counts the matches in the group, whichever side is switched, so
  // containing and not containing expect the same pairs. Accumulated categories give 3, then 3 + 2
  // = 5. Accumulated words give 3, then 4, since word 1 adds only document 3, then 10, and word 3
  // adds nothing. The flag says whether the walk itself returns to the commit; a single stage
  // leaves its state standing.
  const std::vector<
      std::tuple<std::string, std::function<void()>, Counts, bool>>
      cases = {
          {"containing, after each",
           cats(true, Revert::after_each, ab),
           {{3, 7}, {2, 8}},
           true},
          {"not containing, after each",
           cats(false, Revert::after_each, ab),
           {{3, 7}, {2, 8}},
           true},
          {"containing, accumulate",
           cats(true, Revert::accumulate, ab),
           {{3, 7}, {5, 5}},
           true},
          {"not containing, accumulate",
           cats(false, Revert::accumulate, ab),
           {{3, 7}, {5, 5}},
           true},
          {"containing, single stage",
           cats(true, Revert::single_stage, ab),
           {{5, 5}},
           false},
          {"not containing, single stage",
           cats(false, Revert::single_stage, ab),
           {{5, 5}},
           false},
          {"empty list", cats(true, Revert::after_each, none), {}, true},
          {"empty list, not containing",
           cats(false, Revert::accumulate, none),
           {},
           true},
          {"words containing",
           wds(true, Revert::after_each),
           {{3, 7}, {2, 8}, {10, 0}, {0, 10}},
           true},
          {"words not containing",
           wds(false, Revert::after_each),
           {{3, 7}, {2, 8}, {10, 0}, {0, 10}},
           true},
          // A match reached through several words is switched once.
          {"words accumulate",
           wds(true, Revert::accumulate),
           {{3, 7}, {4, 6}, {10, 0}, {10, 0}},
           true},
          {"words not containing, accumulate",
           wds(false, Revert::accumulate),
           {{3, 7}, {4, 6}, {10, 0}, {10, 0}},
           true},
      };
  for (const auto& [name, walk, expected, at_commit] : cases) {
    s.criterion.reset_storage_size();
    walk();
    EXPECT_EQ(s.criterion.stage_counts(), expected) << name;
    if (at_commit) {
      // The walk ends at the committed state.
      for (const auto& m : matches) {
        EXPECT_EQ(m.activated, _activated) << name;
      }
      expect_near(s.ws->yhat_values(), committed);
      expect_near(s.criterion.current(), sums);
      // Equal values are not enough: a row left in the current change set would be carried into
      // the first stage of the next walk.
      EXPECT_TRUE(s.ws->updates_current.begin() == s.ws->updates_current.end())
          << name;
    }
    // Needed after the single-stage walks, which end away from the commit. For the others it has
    // to change nothing.
    agg.revert_to_commit();
    s.criterion.revert_to_commit();
  }
}

TEST(QuillanWalks, CategoryAndWordWalksCountTheirStagesAndEndAtTheCommit) {
  for (const bool activated : {false, true}) {
    SCOPED_TRACE(activated);
    group_walk_counts<AvgTraits>(activated);
    group_walk_counts<CountTraits>(activated);
    group_walk_counts<SumTraits>(activated);
  }
}

/// Random categories and words, random lists, every mode: the single-stage
/// state against brute force, the stage counts against counts made by
/// hand, and the commit restored after every other walk.
template <class Traits>
void random_group_walks(const unsigned _seed) {
  std::mt19937 rng(_seed);
  const size_t n = 9;
  WalkSetup s(n, &rng);
  std::vector<Match> matches(70);
  const size_t num_categories = 6;
  const size_t num_words = 7;
  std::vector<std::vector<bool>> holds(matches.size(),
                                       std::vector<bool>(num_words, false));
  for (size_t i = 0; i < matches.size(); ++i) {
    auto& m = matches[i];
    m.ix_population_row = rng() % n;
    m.value = static_cast<double>(static_cast<int>(rng() % 200) - 100) / 7.0;
    // About one match in five has no category; the rest fall on categories 0 to 5. Words are drawn
    // independently with a chance of one third each, so a match can hold several, which is what
    // tests that an accumulating walk switches it once.
    m.categorical_value =
        rng() % 5 == 0 ? -1 : static_cast<std::int32_t>(rng() % num_categories);
    for (size_t w = 0; w < num_words; ++w) {
      holds[i][w] = rng() % 3 == 0;
    }
  }
  // The category index: matches sorted by category, nulls last.
  CategoryIndex categories;
  categories.minimum_ = 0;
  categories.indptr_.assign(num_categories + 1, 0);
  // One pass per category sorts the matches, and the end of each category becomes the start of the
  // next. A category that no match has gets two equal offsets, an empty range.
  for (size_t c = 0; c < num_categories; ++c) {
    for (auto& m : matches) {
      if (m.categorical_value == static_cast<std::int32_t>(c)) {
        categories.matches_.push_back(&m);
      }
    }
    categories.indptr_[c + 1] = categories.matches_.size();
  }
  for (auto& m : matches) {
    if (m.categorical_value < 0) {
      categories.matches_.push_back(&m);
    }
  }
  // The word index: one document per match.
  WordIndex words;
  for (size_t d = 0; d <= matches.size(); ++d) {
    words.indptr_.push_back(d);
  }
  for (auto& m : matches) {
    words.matches_.push_back(&m);
  }
  // Reads holds by reference, so the table must live as long as the index. Documents are added in
  // ascending order.
  words.rows_of_word_ = [&holds](const std::int32_t _w,
                                 std::vector<size_t>* _out) {
    for (size_t d = 0; d < holds.size(); ++d) {
      if (holds[d][static_cast<size_t>(_w)]) {
        _out->push_back(d);
      }
    }
  };
  // The same words grouped per word, as a node groups its own matches.
  WordIndex grouped;
  grouped.matches_ = words.matches_;
  // Word w covers word_matches_ from word_indptr_[w] to word_indptr_[w + 1]. A match with several
  // words appears once under each of them, so this list can be longer than the list of matches.
  grouped.word_indptr_.assign(num_words + 1, 0);
  for (size_t w = 0; w < num_words; ++w) {
    for (size_t d = 0; d < holds.size(); ++d) {
      if (holds[d][w]) {
        grouped.word_matches_.push_back(&matches[d]);
      }
    }
    grouped.word_indptr_[w + 1] = grouped.word_matches_.size();
  }
  const auto in_group = [&](const bool _words, const size_t _i,
                            const std::int32_t _item) {
    // A match without a category has -1, which equals no item of a list, so it counts as outside
    // every category.
    return _words ? holds[_i][static_cast<size_t>(_item)]
                  : matches[_i].categorical_value == _item;
  };

  // One aggregation serves all 40 rounds, so anything a walk leaves behind would disturb the
  // rounds after it.
  FitAggregation<Traits> agg(s.ws, &s.criterion);
  for (int round = 0; round < 40; ++round) {
    // A random committed state: some matches activated.
    const bool start = rng() % 2 == 0;
    for (auto& m : matches) {
      m.activated = false;
    }
    std::vector<Match*> all;
    for (auto& m : matches) {
      all.push_back(&m);
    }
    // The flags were cleared by hand, behind the aggregation's back. The workspace has to be reset
    // as well before init_root builds the state anew, or the sums of the last round would remain
    // in it.
    s.ws->reset();
    agg.init_root(all.begin(), all.end());
    // Switching off goes through flip and stage, not through the flags alone, so that the rows'
    // values and the criterion's sums follow. The committed state thus has all matches active or
    // none, and every match can still move in the direction act.
    if (!start) {
      agg.flip(false, all.begin(), all.end());
      agg.stage(0.0, 0.0);
    }
    agg.commit();
    s.criterion.reset_storage_size();
    s.criterion.store_current_stage(1.0, 1.0);
    s.criterion.find_maximum();
    s.criterion.commit();
    const auto committed = brute_force<Traits>(matches, n);
    const auto sums = s.criterion.current();

    const bool use_words = rng() % 2 == 0;
    // Each item enters the list with a chance of one half, so the list may also be empty. The
    // shuffle matters for the accumulating walk, whose counts depend on the order of the items.
    const auto universe = use_words ? num_words : num_categories;
    std::vector<std::int32_t> list;
    for (size_t k = 0; k < universe; ++k) {
      if (rng() % 2 == 0) {
        list.push_back(static_cast<std::int32_t>(k));
      }
    }
    std::shuffle(list.begin(), list.end(), rng);
    const bool containing = rng() % 2 == 0;
    // The cast takes the three modes to have the values 0, 1 and 2.
    const auto revert = static_cast<Revert>(rng() % 3);
    const bool act = !start;

    s.criterion.reset_storage_size();
    if (use_words) {
      // Both forms of the word index describe the same words, so the expected counts below do not
      // depend on which one is drawn.
      agg.flip_groups(act, containing, revert, list.begin(), list.end(),
                      rng() % 2 == 0 ? words : grouped);
    } else {
      agg.flip_groups(act, containing, revert, list.begin(), list.end(),
                      categories);
    }

    // The counts by hand.
    Counts expected;
    const auto total = static_cast<double>(matches.size());
    std::vector<bool> in_set(matches.size(), false);
    // With after_each an item counts its own matches alone. Otherwise in_set keeps the union of
    // the items so far: if item 0 holds matches 1 and 2 and item 1 holds 2 and 3, the counts are 2
    // and then 3, against 2 and 2 with after_each.
    for (const auto item : list) {
      double k = 0.0;
      for (size_t i = 0; i < matches.size(); ++i) {
        const bool in = in_group(use_words, i, item);
        if (revert == Revert::after_each) {
          k += in ? 1.0 : 0.0;
        } else {
          in_set[i] = in_set[i] || in;
          k += in_set[i] ? 1.0 : 0.0;
        }
      }
      if (revert != Revert::single_stage) {
        expected.emplace_back(k, total - k);
      }
    }
    // The single stage is expected even for an empty list, then with 0 matches in the group and
    // all 70 outside. The other two modes expect no stage at all in that case.
    if (revert == Revert::single_stage) {
      double k = 0.0;
      for (const bool in : in_set) {
        k += in ? 1.0 : 0.0;
      }
      expected.emplace_back(k, total - k);
    }
    ASSERT_EQ(s.criterion.stage_counts(), expected)
        << "round " << round << ", mode " << static_cast<int>(revert);

    if (revert == Revert::single_stage) {
      for (size_t i = 0; i < matches.size(); ++i) {
        // The counts are the same for both sides, but the switched matches are not: without
        // containing, the matches outside the union move. An empty list then switches all of them.
        const bool moved = containing ? in_set[i] : !in_set[i];
        ASSERT_EQ(matches[i].activated, moved ? act : start) << "match " << i;
      }
      expect_near(s.ws->yhat_values(), brute_force<Traits>(matches, n));
      // Only this mode is reverted here. The other walks must have come back by themselves, which
      // the checks below would not show if the revert ran for every mode.
      agg.revert_to_commit();
      s.criterion.revert_to_commit();
    }
    for (const auto& m : matches) {
      ASSERT_EQ(m.activated, start);
    }
    expect_near(s.ws->yhat_values(), committed);
    expect_near(s.criterion.current(), sums);
  }
}

TEST(QuillanWalks, RandomCategoryAndWordWalksAgreeWithBruteForce) {
  for (const unsigned seed : {5u, 6u, 7u}) {
    random_group_walks<AvgTraits>(seed);
    random_group_walks<CountTraits>(seed);
    random_group_walks<SumTraits>(seed);
  }
}

// The two change sets as a loop's steps fill them (RowSet::Both): every row
// once, in the order of its first insert since the set's last clear, also
// when a set already holds every row and its rows come again (the insert
// writes behind the members before it knows whether the row is new).
TEST(QuillanWalks, ChangeSetsHoldEachRowOnceInTheOrderOfItsFirstInsert) {
  using quillan::aggregations::RowSet;
  // Each case needs at least as many inserts as rows, because the checks below expect every row to
  // be in the sets. Beyond that number the inserts are repeats.
  struct Case {
    size_t rows;
    size_t inserts;
  };
  for (const auto& c : std::vector<Case>{{1, 4}, {5, 40}, {64, 300}}) {
    std::mt19937 rng(static_cast<unsigned>(c.rows));
    Workspace ws(c.rows);
    std::vector<size_t> current;
    std::vector<size_t> stored;
    // A plain search keeps the expected members in the order of their first insert, without
    // relying on anything the real sets do.
    const auto add = [](std::vector<size_t>* _set, const size_t _r) {
      if (std::find(_set->begin(), _set->end(), _r) == _set->end()) {
        _set->push_back(_r);
      }
    };
    for (int round = 0; round < 3; ++round) {
      RowSet::Both both(ws.updates_current, ws.updates_stored);
      // Every row first, so that the sets are full before the repeats.
      for (size_t i = 0; i < c.inserts; ++i) {
        // The first inserts visit every row once, as 7 shares no factor with 1, 5 or 64. For five
        // rows the order is 3, 0, 2, 4, 1, so a set that sorted its rows would be noticed. A row
        // count divisible by 7 would no longer be covered this way.
        const size_t r = i < c.rows ? (i * 7 + 3) % c.rows : rng() % c.rows;
        both.insert(r);
        add(&current, r);
        add(&stored, r);
      }
      // The sets are read only after the loop has been finished.
      both.finish();
      const auto members = [](const RowSet& _set) {
        return std::vector<size_t>(_set.begin(), _set.end());
      };
      ASSERT_EQ(members(ws.updates_current), current)
          << c.rows << ", " << round;
      ASSERT_EQ(members(ws.updates_stored), stored) << c.rows << ", " << round;
      for (size_t r = 0; r < c.rows; ++r) {
        ASSERT_TRUE(ws.updates_current.contains(r)) << r;
      }
      // A stage clears the current set; the stored set keeps its rows.
      ws.updates_current.clear();
      // From the second round on, the current set starts empty and the stored one full. The same
      // insert is then new to one set and a repeat to the other, and the stored order remains that
      // of the first round.
      current.clear();
      for (size_t r = 0; r < c.rows; ++r) {
        ASSERT_FALSE(ws.updates_current.contains(r)) << r;
        ASSERT_TRUE(ws.updates_stored.contains(r)) << r;
      }
    }
  }
}

}  // namespace

TEST(QuillanWalks, CandidatesOfAThresholdWalkComeInTheOrderOfItsStages) {
  // A walk over four bins of width 2.5 below 10 stages the thresholds from
  // above downwards, then from below upwards; single conditions keep their
  // own place among them.
  using quillan::decisiontrees::Split;
  using quillan::decisiontrees::enums::DataUsed;
  quillan::decisiontrees::Candidates candidates;
  Split category;
  category.column_used_ = 7;
  category.data_used_ = DataUsed::categorical_input;
  category.categories_used_end_ = 3;
  candidates.push_back(category);
  // Four bins give three thresholds each way: 10 - 2.5, 10 - 5 and 10 - 7.5 from above, then 5,
  // 7.5 and 10 from below. The single bin pushed next yields no candidate, so column 5 does not
  // appear in the expected list.
  candidates.push_thresholds(2, DataUsed::numerical_input, 10.0, 2.5, 4);
  candidates.push_thresholds(5, DataUsed::discrete_output, 1.0, 1.0, 1);
  candidates.push_back(category);
  candidates.push_thresholds(3, DataUsed::same_units_numerical, 0.5, 0.25, 2);
  struct Expected {
    bool from_above;
    size_t column;
    double threshold;
    DataUsed kind;
  };
  const std::vector<Expected> expected = {
      {false, 7, 0.0, DataUsed::categorical_input},
      {true, 2, 7.5, DataUsed::numerical_input},
      {true, 2, 5.0, DataUsed::numerical_input},
      {true, 2, 2.5, DataUsed::numerical_input},
      {false, 2, 5.0, DataUsed::numerical_input},
      {false, 2, 7.5, DataUsed::numerical_input},
      {false, 2, 10.0, DataUsed::numerical_input},
      {false, 7, 0.0, DataUsed::categorical_input},
      {true, 3, 0.25, DataUsed::same_units_numerical},
      {false, 3, 0.5, DataUsed::same_units_numerical},
  };
  ASSERT_EQ(candidates.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto split = candidates.at(i);
    EXPECT_EQ(split.apply_from_above_, expected[i].from_above) << i;
    EXPECT_EQ(split.column_used_, expected[i].column) << i;
    // Exact comparison works because all thresholds are multiples of 0.25, which a double holds
    // without rounding.
    EXPECT_EQ(split.critical_value_, expected[i].threshold) << i;
    EXPECT_EQ(split.data_used_, expected[i].kind) << i;
    // The end of the category list belongs to the pushed split alone; a threshold candidate must
    // not take it over from its neighbour.
    EXPECT_EQ(split.categories_used_end_,
              expected[i].kind == DataUsed::categorical_input ? 3u : 0u)
        << i;
  }
  // The first position behind the last candidate must throw, which also shows that size() counts
  // the expanded thresholds and not the pushes.
  EXPECT_THROW(candidates.at(expected.size()), std::out_of_range);
}

TEST(QuillanWalks,
     TheBestStageIsTheFirstToBeatTheBestSoFarOnAnyNumberOfWorkers) {
  // Worker 0 holds every change and the others stages of zeros, so that
  // the sums over the workers are worker 0's own, bit for bit, and its own
  // stage values give the best by a scan from stage 0 on. 400 stages (on
  // three workers summed and valued in pieces), with stages repeated
  // (equal values: the earlier one wins) and stages whose counts are below
  // the minimum (never the best, except stage 0 as the start).
  constexpr size_t n = 40;
  constexpr size_t num_stages = 400;
  // Has to equal min_num_samples_ in the settings below. A low stage has 5 on one side and fails
  // the minimum; the others have 20 and 30.
  constexpr double min = 10.0;
  const auto hp = qs::settings(R"(["AVG"])", R"(, "min_num_samples_": 10)");
  for (const size_t workers : {size_t(1), size_t(3)}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      std::mt19937 rng(seed);
      const auto population = WalkSetup::make_population(n, &rng);
      std::vector<bool> allowed;
      std::vector<std::pair<double, double>> counts;
      for (size_t i = 0; i < num_stages; ++i) {
        const bool low = rng() % 6 == 0;
        counts.emplace_back(low ? min / 2.0 : 2.0 * min, 3.0 * min);
        allowed.push_back(!low);
      }
      // Each stage holds a flat list of pairs, a row followed by its new value. About a third of
      // the stages stay empty and repeat the value of the stage before. The limit of the inner
      // loop is drawn again on each pass, which gives one to three changes.
      std::vector<std::vector<double>> changes(num_stages);
      for (size_t i = 0; i < num_stages; ++i) {
        if (rng() % 3 != 0) {
          for (size_t k = 0; k < 1 + rng() % 3; ++k) {
            changes[i].push_back(static_cast<double>(rng() % n));
            changes[i].push_back(static_cast<double>(rng() % 1000) / 100.0);
          }
        }
      }
      std::atomic<bool> failed = false;
      fibers::Communicator comm(workers, failed);
      // Every worker writes only its own element, and values is written by worker 0 alone, so the
      // threads need no lock.
      std::vector<size_t> best(workers, 0);
      std::vector<double> best_value(workers, 0.0);
      std::vector<double> values;
      fibers::ThreadDriver::run(
          workers,
          [&](const size_t _k, const std::atomic<bool>&) {
            // Worker 0 sees all rows, the others none. They still go through the same number of
            // stages, as the stages are summed over the workers one by one.
            const auto rows = _k == 0 ? qs::all_rows(n)
                                      : std::make_shared<std::vector<size_t>>();
            const helpers::DataFrameView view(population, rows);
            RSquaredCriterion criterion(hp, view, &comm);
            criterion.init(std::vector<double>(rows->size(), 1.0));
            std::vector<double> yhat(rows->size(), 0.0);
            for (size_t i = 0; i < num_stages; ++i) {
              for (size_t c = 0; _k == 0 && c < changes[i].size(); c += 2) {
                const auto r = static_cast<size_t>(changes[i][c]);
                // The criterion is told the new and the old value of the row, so yhat is
                // overwritten only afterwards. A row changed twice within one stage then passes on
                // its latest value.
                criterion.update_sample(r, changes[i][c + 1], yhat[r]);
                yhat[r] = changes[i][c + 1];
              }
              criterion.store_current_stage(_k == 0 ? counts[i].first : 0.0,
                                            _k == 0 ? counts[i].second : 0.0);
            }
            best[_k] = criterion.find_maximum();
            best_value[_k] = criterion.best_value();
            if (_k == 0) {
              values = criterion.stage_values();
            }
          },
          &failed);
      ASSERT_EQ(values.size(), num_stages);
      // Stage 0 is the starting point even when its counts are too low. A later stage must be
      // allowed and exceed the best so far by more than the tolerance: of 0.5, 0.5 and 0.7 the
      // third wins if 0.2 is above the tolerance, and the first stays if the third has low counts.
      size_t expected = 0;
      for (size_t i = 1; i < num_stages; ++i) {
        if (allowed[i] &&
            values[i] > values[expected] +
                            RSquaredCriterion::tolerance(values[expected])) {
          expected = i;
        }
      }
      // Each worker has to report the same stage and, to the last bit, the same value, including
      // the workers that hold no rows.
      for (size_t k = 0; k < workers; ++k) {
        EXPECT_EQ(best[k], expected)
            << workers << " workers, seed " << seed << ", worker " << k;
        EXPECT_EQ(best_value[k], values[expected]);
      }
    }
  }
}
