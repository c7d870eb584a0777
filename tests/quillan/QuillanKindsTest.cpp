// VAR, STDDEV, SKEW, MIN, MAX, MEDIAN, FIRST, LAST and the distinct counts:
// their per-match steps, the walks over them against the aggregates
// recomputed from the activated matches, hand-worked features, and whole
// fits (workers, scores, storage, exported SQL) of each kind alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "helpers/LearnerFixture.hpp"
#include "util/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/aggregations/Aggregation.hpp"
#include "quillan/QuillanSupport.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

namespace qa = quillan::aggregations;
namespace qs = kelto::test::quillan_support;
using kelto::test::LearnerFixture;
using kelto::test::schema;
using kelto::test::SQLiteTestDatabase;
using quillan::aggregations::Match;
using quillan::criteria::RSquaredCriterion;

// Names as the settings' aggregation list spells them; the loops over this list run each of the
// ten kinds through the same checks. AVG is left out because it serves as the reference for the
// window and category counts further down.
const std::vector<std::string> kKinds = {"VAR",
                                         "STDDEV",
                                         "SKEW",
                                         "MIN",
                                         "MAX",
                                         "MEDIAN",
                                         "FIRST",
                                         "LAST",
                                         "COUNT DISTINCT",
                                         "COUNT MINUS COUNT DISTINCT"};

/// One worker's criterion over _n population rows with random targets.
struct KindSetup {
  // The settings name AVG, but the criterion is used on its own here: the kind under test comes
  // from make_kind and only shares the criterion and the workspace. min_num_samples_ is 0 so that
  // small groups of matches are not held back by a minimum.
  explicit KindSetup(const size_t _n)
      : population(make_population(_n)),
        view(population, qs::all_rows(_n)),
        comm(1, failed),
        criterion(qs::settings(R"(["AVG"])", R"(, "min_num_samples_": 0)"),
                  view, &comm),
        ws(std::make_shared<qa::Workspace>(_n)) {
    criterion.init(std::vector<double>(_n, 1.0));
  }

  // Static, since it runs in the initializer list before the other members exist. The targets
  // follow from the row number: rows 0, 1, 2, 3 get 0, 4, 8, 1, and the values repeat only after
  // eleven rows.
  static helpers::DataFrame make_population(const size_t _n) {
    return qs::population_of(
        _n, [](const size_t i) { return static_cast<double>((i * 37) % 11); });
  }

  // The order of these members matters: they are initialized from top to bottom, and view needs
  // population, comm needs failed, and criterion needs both view and comm.
  helpers::DataFrame population;
  helpers::DataFrameView view;
  std::atomic<bool> failed = false;
  fibers::Communicator comm;
  RSquaredCriterion criterion;
  std::shared_ptr<qa::Workspace> ws;
};

// Goes through DecisionTree::make_aggregation, so the kind's name is resolved as it is for a tree
// of a fit. The result works on the workspace and criterion of _s, so _s has to outlive it;
// callers declare the setup first. The tree itself is gone once this returns.
std::unique_ptr<qa::AbstractFitAggregation> make_kind(const std::string& _kind,
                                                      KindSetup* _s) {
  const quillan::decisiontrees::DecisionTree tree(
      _kind, quillan::decisiontrees::enums::DataUsed::numerical_input, 0, 0,
      nullptr);
  return tree.make_aggregation(_s->ws, &_s->criterion);
}

/// The records in the order the kind walks them (keys in numerical_value),
/// all activated by the root and then deactivated and committed.
std::vector<Match*> prepare(const std::string& _kind,
                            std::vector<Match>* _records,
                            qa::AbstractFitAggregation* _agg) {
  // FIRST and LAST keep the time stamp the caller put in numerical_value. Every other kind gets
  // its value as the key, which overwrites whatever stood there.
  for (auto& m : *_records) {
    if (!qa::is_time_kind(_kind)) {
      m.numerical_value = m.value;
    }
  }
  // Ordering has to come before the pointers are taken, because it rearranges the records
  // themselves. After this call a position in _records no longer tells which record the caller
  // filled in there.
  if (qa::is_ordered_kind(_kind)) {
    qa::order_matches(_records);
  }
  std::vector<Match*> ptrs;
  for (auto& m : *_records) {
    ptrs.push_back(&m);
  }
  // The commit makes "nothing activated" the state that a later revert_to_commit returns to. The
  // pointers handed over here stay valid only as long as _records is not resized.
  _agg->init_root(ptrs.begin(), ptrs.end());
  _agg->flip(false, ptrs.begin(), ptrs.end());
  _agg->commit();
  return ptrs;
}

struct Step {
  bool activate;
  double value;  // the match of this value (the first inactive/active one)
  // The value expected for the population row right after this step, not at the end of the
  // sequence.
  double yhat;
};

/// One population row: the matches of the given values (times for FIRST and
/// LAST are the positions in _values), then the steps in order.
void run_steps(const std::string& _kind, const std::vector<double>& _values,
               const std::vector<Step>& _steps) {
  // With a single population row, values[0] is the only result to look at.
  KindSetup s(1);
  std::vector<Match> records(_values.size());
  for (size_t i = 0; i < _values.size(); ++i) {
    records[i].value = _values[i];
    records[i].ix_peripheral_row = i;
    // Times count up from 1 in the order of _values, so {30, 10, 20} get the times 1, 2, 3. For
    // the kinds not ordered by time, prepare replaces them with the values.
    records[i].numerical_value = static_cast<double>(i + 1);
  }
  auto agg = make_kind(_kind, &s);
  auto ptrs = prepare(_kind, &records, agg.get());
  for (size_t k = 0; k < _steps.size(); ++k) {
    const auto& st = _steps[k];
    // Skipping matches already in the wanted state lets repeated values be stepped one by one:
    // with {1, 1, 5}, two steps that activate 1 reach two different records. Exact comparison
    // works because both sides come from the same literals.
    const auto it = std::find_if(ptrs.begin(), ptrs.end(), [&](Match* _m) {
      return _m->value == st.value && _m->activated != st.activate;
    });
    // Has to be an ASSERT, as it leaves the function before the end iterator would be dereferenced
    // below.
    ASSERT_NE(it, ptrs.end()) << _kind << " step " << k;
    if (st.activate) {
      agg->activate(*it);
    } else {
      agg->deactivate(*it);
    }
    // The tolerance is absolute up to 1 and relative above it, so a value of 10 may be off by
    // 1e-14: room for a few roundings and no more.
    EXPECT_NEAR(s.ws->values[0].yhat, st.yhat, 1e-15 * std::max(1.0, st.yhat))
        << _kind << " step " << k;
  }
}

TEST(QuillanKinds, PerMatchSteps) {
  // Moments divide by n, not n - 1: the mean of 1 and 3 is 2, both squared deviations are 1, and
  // their mean is 1. A single value has no spread and gives 0.
  run_steps("VAR", {1, 3}, {{true, 1, 0}, {true, 3, 1}});
  run_steps("STDDEV", {1, 3}, {{true, 1, 0}, {true, 3, 1}});
  run_steps("SKEW", {1, 3}, {{true, 1, 0}, {true, 3, 0}});
  // The mean of 0, 0, 3 is 1, so the variance is (1 + 1 + 4) / 3 = 2. The third moment is (-1 - 1
  // + 8) / 3 = 2, which makes the skew below 2 / 2^1.5 = 0.7071.
  run_steps("VAR", {0, 0, 3}, {{true, 0, 0}, {true, 0, 0}, {true, 3, 2}});
  run_steps("STDDEV", {0, 0, 3},
            {{true, 0, 0}, {true, 0, 0}, {true, 3, 1.4142135623730951}});
  run_steps("SKEW", {0, 0, 3},
            {{true, 0, 0}, {true, 0, 0}, {true, 3, 0.7071067811865475}});
  // Two numerical traps. Sums of 0.1 round, and for SKEW a tiny leftover variance would become a
  // divisor. The squares of values near 1e8 are about 1e16, where doubles no longer hold every
  // integer, so a mean of squares minus a squared mean would lose the 0.25 expected here.
  for (const std::string kind : {"VAR", "STDDEV", "SKEW"}) {
    run_steps(kind, {0.1, 0.1, 0.1},
              {{true, 0.1, 0}, {true, 0.1, 0}, {true, 0.1, 0}});
    // Values far from 0 do not cancel.
    run_steps(
        kind, {1e8, 1e8 + 1, 1e8 + 2},
        {{true, 1e8 + 1, 0},
         {true, 1e8 + 2, kind == "VAR" ? 0.25 : (kind == "SKEW" ? 0 : 0.5)},
         {false, 1e8 + 1, 0}});
  }
  // Covers odd and even counts in both directions. With 1, 2, 4, 10 active the median is (2 + 4) /
  // 2 = 3; without the 1 it is the middle value 4; without the 4 it is (2 + 10) / 2 = 6. An empty
  // row goes back to 0.
  run_steps("MEDIAN", {1, 2, 10, 4},
            {{true, 1, 1},
             {true, 2, 1.5},
             {true, 10, 2},
             {true, 4, 3},
             {false, 1, 4},
             {false, 4, 6},
             {false, 10, 2},
             {false, 2, 0}});
  // Category codes are values like any other.
  run_steps("MEDIAN", {2, 3}, {{true, 2, 2}, {true, 3, 2.5}});
  // Deactivating one of two tied minima must leave the other in charge; only when the second goes
  // does the result move on to 5.
  run_steps(
      "MIN", {1, 1, 5},
      {{true, 5, 5}, {true, 1, 1}, {true, 1, 1}, {false, 1, 1}, {false, 1, 5}});
  run_steps(
      "MAX", {5, 5, 1},
      {{true, 1, 1}, {true, 5, 5}, {true, 5, 5}, {false, 5, 5}, {false, 5, 1}});
  // Times 1, 2, 3 for the values 30, 10, 20.
  run_steps("FIRST", {30, 10, 20},
            {{true, 20, 20},
             {true, 10, 10},
             {true, 30, 30},
             {false, 30, 10},
             {false, 10, 20}});
  // Activating 30 changes nothing because its time 1 is earlier than that of 10. When 20 goes, the
  // result falls back to the latest remaining time, not to the match activated before it.
  run_steps("LAST", {30, 10, 20},
            {{true, 10, 10},
             {true, 30, 10},
             {true, 20, 20},
             {false, 20, 10},
             {false, 10, 30}});
  run_steps(
      "COUNT DISTINCT", {3, 3, 5},
      {{true, 3, 1}, {true, 3, 1}, {true, 5, 2}, {false, 3, 2}, {false, 3, 1}});
  // Counts minus distinct values after each step: 1 - 1, 2 - 1, 3 - 2, then 2 - 2 and 1 - 1 as
  // matches leave.
  run_steps(
      "COUNT MINUS COUNT DISTINCT", {3, 3, 5},
      {{true, 3, 0}, {true, 3, 1}, {true, 5, 1}, {false, 3, 0}, {false, 5, 0}});
}

// MAX keeps the tied match that stands last; MIN the one that stands first.
TEST(QuillanKinds, TiesKeepTheMatchAtTheEndOfTheRun) {
  for (const std::string kind : {"MIN", "MAX"}) {
    KindSetup s(1);
    std::vector<Match> records(3);
    for (size_t i = 0; i < 3; ++i) {
      records[i].value = 5.0;
      // Peripheral rows run 2, 1, 0, against the order of filling, so the records do not arrive
      // already ordered by row.
      records[i].ix_peripheral_row = 2 - i;
    }
    auto agg = make_kind(kind, &s);
    auto ptrs = prepare(kind, &records, agg.get());
    agg->flip(true, ptrs.begin(), ptrs.end());
    // All values are 5, so the result alone cannot show which match was kept; the pointer in
    // current can. records[0] and records[2] mean the two ends after prepare has ordered the
    // records.
    EXPECT_EQ(s.ws->current[0], kind == "MIN" ? &records[0] : &records[2]);
    EXPECT_EQ(s.ws->values[0].yhat, 5.0);
  }
}

/// The kind over the activated values of each row, recomputed from scratch
/// in long double.
std::vector<double> brute_force(const std::string& _kind,
                                const std::vector<Match>& _records,
                                const size_t _n) {
  // Reads only the activated flags and the records, never the workspace, so an error in the
  // incremental state cannot carry over into the expected values.
  std::vector<std::vector<const Match*>> rows(_n);
  for (const auto& m : _records) {
    if (m.activated) {
      rows[m.ix_population_row].push_back(&m);
    }
  }
  std::vector<double> result(_n, 0.0);
  for (size_t r = 0; r < _n; ++r) {
    auto& ms = rows[r];
    // A row without activated matches keeps 0, whatever the kind.
    if (ms.empty()) {
      continue;
    }
    std::vector<long double> x;
    for (const auto* m : ms) {
      x.push_back(m->value);
    }
    std::sort(x.begin(), x.end());
    const auto n = static_cast<long double>(x.size());
    long double mean = 0.0L;
    for (const auto v : x) {
      mean += v / n;
    }
    long double m2 = 0.0L, m3 = 0.0L;
    for (const auto v : x) {
      m2 += (v - mean) * (v - mean) / n;
      m3 += (v - mean) * (v - mean) * (v - mean) / n;
    }
    // The mean is a sum of rounded terms, so equal values could leave a tiny m2 and m3, whose
    // ratio would be a meaningless skew. Comparing the ends of the sorted values detects this case
    // exactly.
    if (x.front() == x.back()) {
      m2 = 0.0L;
      m3 = 0.0L;
    }
    // Equal time stamps are decided by the peripheral row. As these rows are unique in the random
    // sequences, FIRST and LAST have exactly one right answer there.
    const auto earlier = [](const Match* _a, const Match* _b) {
      return _a->numerical_value < _b->numerical_value ||
             (_a->numerical_value == _b->numerical_value &&
              _a->ix_peripheral_row < _b->ix_peripheral_row);
    };
    double y = 0.0;
    if (_kind == "VAR") {
      y = static_cast<double>(m2);
    } else if (_kind == "STDDEV") {
      y = static_cast<double>(std::sqrt(m2));
    } else if (_kind == "SKEW") {
      y = m2 > 0.0L ? static_cast<double>(m3 / (m2 * std::sqrt(m2))) : 0.0;
    } else if (_kind == "MIN") {
      y = static_cast<double>(x.front());
    } else if (_kind == "MAX") {
      y = static_cast<double>(x.back());
    } else if (_kind == "MEDIAN") {
      const auto k = x.size();
      // With four values the indices are 1 and 2, with five the index is 2.
      y = static_cast<double>(k % 2 ? x[k / 2] : (x[k / 2 - 1] + x[k / 2]) / 2);
    } else if (_kind == "FIRST") {
      y = (*std::min_element(ms.begin(), ms.end(), earlier))->value;
    } else if (_kind == "LAST") {
      y = (*std::max_element(ms.begin(), ms.end(), earlier))->value;
    } else {
      const auto distinct =
          static_cast<double>(std::set<long double>(x.begin(), x.end()).size());
      // This last branch takes every name not matched above, so a kind newly added to kKinds needs
      // its own branch or it will be compared with COUNT MINUS COUNT DISTINCT.
      y = _kind == "COUNT DISTINCT" ? distinct
                                    : static_cast<double>(x.size()) - distinct;
    }
    result[r] = y;
  }
  return result;
}

void expect_kind_near(const std::string& _kind, const std::vector<double>& _a,
                      const std::vector<double>& _b, const std::string& _at) {
  ASSERT_EQ(_a.size(), _b.size());
  for (size_t i = 0; i < _a.size(); ++i) {
    // Looser than in run_steps, since rounding may build up over hundreds of updates. For results
    // near 1e8 the allowance is about 0.1, still less than the 1/3 between neighbouring levels, so
    // a wrongly chosen match is noticed.
    EXPECT_LE(std::abs(_a[i] - _b[i]), 1e-9 * std::max(1.0, std::abs(_b[i])))
        << _kind << ", row " << i << ", " << _at;
  }
}

/// Random sequences of flips, commits and reverts; values of a few distinct
/// levels (so that ties and repeats occur), near 0 or near 1e8.
void random_sequences(const std::string& _kind, const unsigned _seed,
                      const double _offset) {
  std::mt19937 rng(_seed);
  const size_t n = 9;
  KindSetup s(n);
  std::vector<Match> records(90);
  for (size_t i = 0; i < records.size(); ++i) {
    auto& m = records[i];
    m.ix_population_row = rng() % n;
    m.ix_peripheral_row = i;
    // Thirty levels, a third apart, from 0 to 9.67 above the offset. Ninety matches over nine rows
    // give about ten a row, so ties within a row are common.
    m.value = _offset + static_cast<double>(static_cast<int>(rng() % 30)) / 3.0;
    m.numerical_value = static_cast<double>(rng() % 20);  // time stamps
  }
  auto agg = make_kind(_kind, &s);
  auto ptrs = prepare(_kind, &records, agg.get());
  // Mirrors the commit made in prepare. Flags are kept by position, which works because the
  // records were ordered before this point.
  std::vector<bool> committed_flags(records.size(), false);
  auto committed_yhat = s.ws->yhat_values();
  for (int step = 0; step < 300; ++step) {
    const auto op = rng() % 5;
    const auto at = "seed " + std::to_string(_seed) + ", step " +
                    std::to_string(step) + ", offset " +
                    std::to_string(_offset);
    // Operations 0 and 2 activate and 1 deactivates, so rows tend to fill up; 3 commits and 4
    // reverts. Several flips can therefore pile up before one revert has to undo them all.
    if (op <= 2) {
      const bool activate = op != 1;
      std::vector<Match*> group;
      for (auto* m : ptrs) {
        // A group holds only matches that really change state, about a third of those available.
        // It may be empty, which flip has to accept as well.
        if (m->activated != activate && rng() % 3 == 0) {
          group.push_back(m);
        }
      }
      // Ordered kinds must not rely on a group arriving in the order of their keys.
      std::shuffle(group.begin(), group.end(), rng);
      agg->flip(activate, group.begin(), group.end());
      agg->stage(static_cast<double>(group.size()), 0.0);
      expect_kind_near(_kind, s.ws->yhat_values(),
                       brute_force(_kind, records, n), at);
    } else if (op == 3) {
      agg->commit();
      for (size_t i = 0; i < records.size(); ++i) {
        committed_flags[i] = records[i].activated;
      }
      committed_yhat = s.ws->yhat_values();
    } else {
      agg->revert_to_commit();
      for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i].activated, committed_flags[i]) << _kind << at;
      }
      // Compared without tolerance: a revert has to bring back the stored values, since undoing
      // the updates by arithmetic could leave rounding behind.
      EXPECT_EQ(s.ws->yhat_values(), committed_yhat) << _kind << ", " << at;
    }
  }
}

TEST(QuillanKinds, RandomWalksAgreeWithBruteForce) {
  for (const auto& kind : kKinds) {
    // Three seeds and two offsets make sixty sequences of 300 steps in all.
    for (const unsigned seed : {1u, 2u, 3u}) {
      random_sequences(kind, seed, 0.0);
      random_sequences(kind, seed, 1e8);
    }
  }
}

// Words of 3 and 5 matches among 20: the stage counts of every kind are
// those of the shared walks, and each walk but single_stage ends at the
// committed state (flags, per-row values, current matches).
TEST(QuillanKinds, WordWalksCountAndReturnToTheCommit) {
  using Counts = std::vector<std::pair<double, double>>;
  for (const auto& kind : kKinds) {
    KindSetup s(4);
    std::vector<Match> records(20);
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].ix_population_row = i % 4;
      records[i].ix_peripheral_row = i;
      records[i].value = static_cast<double>(i % 7);
      records[i].numerical_value = static_cast<double>(i % 5);
    }
    auto agg = make_kind(kind, &s);
    auto ptrs = prepare(kind, &records, agg.get());
    const auto flags = [&] {
      std::vector<bool> f;
      for (const auto& m : records) {
        f.push_back(m.activated);
      }
      return f;
    };
    // Documents are the records' positions: word 0 in 3 documents, word 1
    // in 5 others.
    quillan::aggregations::WordIndex index;
    // Offsets 0 to 20 give each document exactly one match, so the number of documents of a word
    // is also its number of matches.
    for (size_t d = 0; d <= ptrs.size(); ++d) {
      index.indptr_.push_back(d);
    }
    index.matches_ = ptrs;
    index.rows_of_word_ = [](const std::int32_t _w, std::vector<size_t>* _out) {
      *_out = _w == 0 ? std::vector<size_t>{1, 4, 9}
                      : std::vector<size_t>{0, 2, 3, 12, 19};
    };
    const std::vector<std::int32_t> words = {0, 1};
    // The words share no document. after_each undoes word 0 before word 1, giving 3 and then 5
    // moved matches; accumulate keeps it, giving 3 and then 3 + 5 = 8; single_stage stores just
    // the final 8. The second number is the rest of the 20.
    const std::vector<std::pair<qa::Revert, Counts>> cases = {
        {qa::Revert::after_each, {{3, 17}, {5, 15}}},
        {qa::Revert::accumulate, {{3, 17}, {8, 12}}},
        {qa::Revert::single_stage, {{8, 12}}}};
    for (const bool activate : {true, false}) {
      // The walk moves every match from the committed state into the other.
      agg->flip_to(!activate, ptrs.cbegin(), ptrs.cend());
      // Aggregation and criterion each keep their own committed state, so both are committed here
      // and both are reverted after each walk.
      agg->commit();
      s.criterion.commit();
      const auto committed_flags = flags();
      const auto committed_yhat = s.ws->yhat_values();
      const auto committed_current = s.ws->current;
      for (const auto& [revert, expected] : cases) {
        // Drops the stages of the walk before, so that stage_counts holds this walk alone.
        s.criterion.reset_storage_size();
        agg->flip_groups(activate, true, revert, words.begin(), words.end(),
                         index);
        EXPECT_EQ(s.criterion.stage_counts(), expected)
            << kind << " " << static_cast<int>(revert);
        // Needed for single_stage, which leaves its matches moved. It also lets each case start
        // from the same state.
        agg->revert_to_commit();
        s.criterion.revert_to_commit();
        EXPECT_EQ(flags(), committed_flags) << kind;
        EXPECT_EQ(s.ws->yhat_values(), committed_yhat) << kind;
        EXPECT_EQ(s.ws->current, committed_current) << kind;
        // No row updates may be left waiting, or they would leak into the next walk.
        EXPECT_EQ(s.ws->updates_stored.size(), 0u) << kind;
      }
    }
  }
}

// Eight matches, two of them null, bins (0, 2, 2, 5, 6): every kind stores
// the stages of the shared sweeps (the moved matches, then the rest with
// the nulls) and returns to the committed state after the node's revert.
TEST(QuillanKinds, ThresholdSweepsCountAndReturnToTheCommit) {
  using Counts = std::vector<std::pair<double, double>>;
  // Four bins of 2, 0, 3 and 1 matches. The empty one still stores a stage, which is why one pair
  // of counts appears twice in each expected list.
  const std::vector<size_t> offsets = {0, 2, 2, 5, 6};
  for (const auto& kind : kKinds) {
    for (const bool activate : {true, false}) {
      KindSetup s(3);
      std::vector<Match> records(8);
      for (size_t i = 0; i < records.size(); ++i) {
        records[i].ix_population_row = i % 3;
        records[i].ix_peripheral_row = i;
        records[i].value = static_cast<double>(i % 4);
        records[i].numerical_value = static_cast<double>(i);
      }
      auto agg = make_kind(kind, &s);
      auto ptrs = prepare(kind, &records, agg.get());
      // Deactivating sweeps need a committed state with everything active.
      if (!activate) {
        agg->flip(true, ptrs.begin(), ptrs.end());
        agg->commit();
      }
      const auto committed_yhat = s.ws->yhat_values();
      const auto committed_current = s.ws->current;
      // The sweeps bin the first six matches; the last two stand for nulls.
      for (const bool from_above : {true, false}) {
        s.criterion.reset_storage_size();
        // Nulls are taken out before a deactivating sweep. This flip is not committed, so the
        // revert below puts them back and it has to be repeated for each direction.
        if (!activate) {
          agg->flip(false, ptrs.begin() + 6, ptrs.end());
        }
        agg->flip_bins(activate, from_above, offsets, ptrs.begin(), ptrs.end());
        // From above the bins add up from the front: 2, 2 + 0, 2 + 0 + 3, then 6. From below they
        // add up from the back: 1, 1 + 3, 4 + 0, then 6. The last stage leaves 2, the nulls, on
        // the other side.
        const Counts expected = from_above
                                    ? Counts{{2, 6}, {2, 6}, {5, 3}, {6, 2}}
                                    : Counts{{1, 7}, {4, 4}, {4, 4}, {6, 2}};
        EXPECT_EQ(s.criterion.stage_counts(), expected) << kind;
        agg->revert_to_commit();
        s.criterion.revert_to_commit();
        for (const auto& m : records) {
          EXPECT_EQ(m.activated, !activate) << kind;
        }
        EXPECT_EQ(s.ws->yhat_values(), committed_yhat) << kind;
        EXPECT_EQ(s.ws->current, committed_current) << kind;
      }
    }
  }
}

/// The stage counts of the window walks and the category walks over ten
/// matches for a kind; after each walk the state is checked against the
/// commit.
std::vector<std::pair<double, double>> window_and_category_counts(
    const std::string& _kind, const bool _activate) {
  KindSetup s(3);
  std::vector<Match> records(10);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].ix_population_row = i % 3;
    records[i].ix_peripheral_row = i;
    records[i].value = static_cast<double>(i % 4);
    records[i].numerical_value = static_cast<double>(i);
  }
  auto agg = make_kind(_kind, &s);
  auto ptrs = prepare(_kind, &records, agg.get());
  if (!_activate) {
    agg->flip(true, ptrs.begin(), ptrs.end());
  }
  agg->commit();
  s.criterion.commit();
  const auto committed_yhat = s.ws->yhat_values();
  const auto committed_current = s.ws->current;
  // Reverts first and compares afterwards, so each walk starts from the commit and a mismatch is
  // reported under the name of the walk that caused it.
  const auto check = [&](const std::string& _walk) {
    agg->revert_to_commit();
    s.criterion.revert_to_commit();
    for (const auto& m : records) {
      EXPECT_EQ(m.activated, !_activate) << _kind << ", " << _walk;
    }
    EXPECT_EQ(s.ws->yhat_values(), committed_yhat) << _kind << ", " << _walk;
    EXPECT_EQ(s.ws->current, committed_current) << _kind << ", " << _walk;
  };
  // Reset just once: the stages of all eight walks collect in one list, in the order of the loops
  // below.
  s.criterion.reset_storage_size();
  // Windows of 3, 0, 4 and 3 matches, the empty one again included.
  const std::vector<size_t> offsets = {0, 3, 3, 7, 10};
  for (const bool outside : {true, false}) {
    agg->flip_windows(_activate, outside, offsets, ptrs.begin(), ptrs.end());
    check("windows");
  }
  // Categories 0 (three matches), 1 (two), 2 (four); one without.
  quillan::aggregations::CategoryIndex index;
  index.minimum_ = 0;
  index.indptr_ = {0, 3, 5, 9};
  index.matches_ = ptrs;
  // Deliberately not ascending, so the accumulated counts depend on following the given order and
  // not that of the codes.
  const std::vector<std::int32_t> items = {2, 0, 1};
  for (const bool containing : {true, false}) {
    for (const auto revert : {qa::Revert::after_each, qa::Revert::accumulate,
                              qa::Revert::single_stage}) {
      agg->flip_groups(_activate, containing, revert, items.begin(),
                       items.end(), index);
      check("categories");
    }
  }
  return s.criterion.stage_counts();
}

// Every kind's window and category walks store the stages AVG stores and
// end at the committed state.
TEST(QuillanKinds, WindowAndCategoryWalksCountAsForAvg) {
  for (const bool activate : {true, false}) {
    const auto expected = window_and_category_counts("AVG", activate);
    // Two window walks with four stages each, and two rounds of category walks with 3 + 3 + 1,
    // make 22. The check keeps the comparisons below from passing on empty lists.
    ASSERT_EQ(expected.size(), 2u * 4u + 2u * (3u + 3u + 1u));
    for (const auto& kind : kKinds) {
      // Ordered kinds rearrange the records, so other matches fall into each window, but windows
      // and categories are cut by position and their sizes stay the same for every kind.
      EXPECT_EQ(window_and_category_counts(kind, activate), expected) << kind;
    }
  }
}

// An empty result means nothing was thrown, so comparing with a message also fails when the call
// succeeds.
std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

/// The table with the categories of codes from _first_null on null.
helpers::DataFrame with_null_categories(const helpers::DataFrame& _df,
                                        const std::int32_t _first_null) {
  auto params = _df.to_params();
  std::vector<helpers::Column<std::int32_t>> cols;
  for (const auto& col : _df.categoricals) {
    auto codes = std::make_shared<std::vector<std::int32_t>>();
    for (size_t i = 0; i < col.nrows; ++i) {
      // Code -1 stands for null; codes that are already negative pass through unchanged for a
      // positive _first_null.
      codes->push_back(col[i] >= _first_null ? -1 : col[i]);
    }
    // The codes go into a new column with the old name, subroles and unit, so the table still fits
    // its schema and _df is left untouched.
    cols.emplace_back(std::shared_ptr<const std::vector<std::int32_t>>(codes),
                      col.name, col.subroles, col.unit);
  }
  params.categoricals = std::move(cols);
  return helpers::DataFrame(params);
}

std::vector<double> fit_alone(const std::string& _kind,
                              const helpers::DataFrame& _population,
                              const helpers::DataFrame& _peripheral,
                              const bool _ts = false) {
  // With this kind as the only aggregation and a max_length_ of 0, the first feature is the bare
  // aggregate, one value per population row. A fit that finds no candidate throws, which error_of
  // relies on.
  auto learner = qs::make(
      qs::settings("[\"" + _kind + "\"]", ", \"max_length_\": 0"), _ts);
  learner.fit(qs::fit_params(_population, {_peripheral}));
  return qs::features(learner, _population, {_peripheral}).at(0);
}

// Without conditions a feature is the kind over all matches with a value;
// a key without rows or without values gives 0.
TEST(QuillanKinds, AggregationsOverAllMatches) {
  LearnerFixture fx;
  const auto population = fx.learner("population", "id,y\n1,1\n2,2\n3,3\n4,5\n",
                                     schema({}, {"id"}, {}, {"y"}, {}, {}));
  const auto peripheral = fx.learner(
      "p",
      "id,x,c\n1,1,a\n1,2,a\n1,3,b\n1,4,\n2,1,\n2,2,\n2,3,\n2,10,\n4,,\n4,,\n",
      schema({"c"}, {"id"}, {"x"}, {}, {}, {}));
  const auto numbers =
      fx.learner("p", "id,x\n1,1\n1,2\n1,3\n1,4\n2,1\n2,2\n2,3\n2,10\n4,\n4,\n",
                 schema({}, {"id"}, {"x"}, {}, {}, {}));
  // The last two categories are made null.
  const auto categories =
      with_null_categories(fx.learner("p", "id,c\n1,a\n1,a\n1,b\n1,z\n2,z\n",
                                      schema({"c"}, {"id"}, {}, {}, {}, {})),
                           3);
  // Worked for key 2 with 1, 2, 3, 10: the mean is 4, the variance (9 + 4 + 1 + 36) / 4 = 12.5,
  // the third moment (-27 - 8 - 1 + 216) / 4 = 45, and 45 / 12.5^1.5 = 1.018. Key 3 has no rows
  // and key 4 only nulls.
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"MIN", {1, 1, 0, 0}},
      {"MAX", {4, 10, 0, 0}},
      {"VAR", {1.25, 12.5, 0, 0}},
      {"STDDEV", {1.118033988749895, 3.5355339059327378, 0, 0}},
      {"SKEW", {0, 1.0182337649086284, 0, 0}},
      {"MEDIAN", {2.5, 2.5, 0, 0}}};
  for (const auto& [kind, expected] : cases) {
    const auto values = fit_alone(kind, population, numbers);
    for (size_t r = 0; r < expected.size(); ++r) {
      EXPECT_NEAR(values[r], expected[r], 1e-15 * std::max(1.0, expected[r]))
          << kind << ", row " << r;
    }
  }
  // Null categories are not counted.
  EXPECT_EQ(fit_alone("COUNT DISTINCT", population, categories),
            (std::vector<double>{2, 0, 0, 0}));
  // Key 1 keeps a, a, b once z is null: three values, two of them distinct, so the difference is
  // 1. Key 2 has only the null and gives 0.
  EXPECT_EQ(fit_alone("COUNT MINUS COUNT DISTINCT", population, categories),
            (std::vector<double>{1, 0, 0, 0}));
  // With a categorical and a numerical column the distinct counts have a
  // candidate for each.
  EXPECT_EQ(fit_alone("COUNT DISTINCT", population, peripheral).size(), 4u);
}

TEST(QuillanKinds, FirstAndLastFollowThePeripheralTimeStamps) {
  LearnerFixture fx;
  const auto population =
      fx.learner("population", "id,ts,y\n1,100,20\n2,100,7\n",
                 schema({}, {"id"}, {}, {"y"}, {}, {"ts"}));
  const auto peripheral =
      fx.learner("p", "id,ts,x\n1,5,10\n1,3,20\n1,4,30\n2,1,7\n2,,9\n",
                 schema({}, {"id"}, {"x"}, {}, {}, {"ts"}));
  // For key 1 the times 3, 4, 5 carry 20, 30, 10, so neither table order nor size of the values
  // would give these results. The row of key 2 without a time stamp is ignored, leaving 7 for both
  // kinds.
  EXPECT_EQ(fit_alone("FIRST", population, peripheral, true),
            (std::vector<double>{20, 7}));
  EXPECT_EQ(fit_alone("LAST", population, peripheral, true),
            (std::vector<double>{10, 7}));
  // Without time stamps FIRST and LAST make no candidate.
  const auto no_ts = fx.learner("population", "id,y\n1,20\n2,7\n",
                                schema({}, {"id"}, {}, {"y"}, {}, {}));
  const auto p_no_ts = fx.learner("p", "id,x\n1,10\n2,7\n",
                                  schema({}, {"id"}, {"x"}, {}, {}, {}));
  EXPECT_EQ(error_of([&] { fit_alone("FIRST", no_ts, p_no_ts); }),
            "No candidate features: no aggregation in 'aggregation_' applies "
            "to the data model.");
}

}  // namespace
