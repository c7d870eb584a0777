// Tests of src/tsindex/InMemoryIndex.hpp: windows are half open from below;
// zero and negative memory; each key owns one run of time sorted positions.

#include "tsindex/InMemoryIndex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <cstdint>
#include <stdexcept>
#include <memory>
#include <random>
#include <vector>

namespace {

// Rows:           0    1    2    3    4    5    6    7
const std::vector<int> keys = {1, 1, 2, 1, 1, 2, 1, 3};
const std::vector<double> ts = {10, 5, 7, 10, 20, NAN, 15, 1};

std::vector<size_t> window(const tsindex::InMemoryIndex& _index, const int _k,
                           const double _t) {
  const auto [lo, hi] = _index.find_range(_k, _t);
  return std::vector<size_t>(_index.row_indices.begin() + lo,
                             _index.row_indices.begin() + hi);
}

tsindex::Index make(const double _memory, const std::vector<size_t>& _rows) {
  return tsindex::Index(tsindex::IndexParams{
      fct::Range<const int*>(keys.data(), keys.data() + keys.size()),
      fct::Range<const double*>(ts.data(), ts.data() + ts.size()), _memory,
      std::make_shared<const std::vector<size_t>>(_rows)});
}

TEST(InMemoryIndexTest, WindowsAreHalfOpenFromBelow) {
  // Row 3 is listed before row 0; both have key (1, 10).
  const auto index = make(5.0, {3, 0, 1, 2, 4, 5, 6, 7});
  EXPECT_EQ(index.memory, 5.0);
  // t = 10: (5, 10] holds rows 3 and 0 (equal keys in the given order),
  // not row 1 at exactly t - memory.
  EXPECT_EQ(window(index, 1, 10.0), (std::vector<size_t>{3, 0}));
  // t = 15: (10, 15] holds row 6 only; rows 3 and 0 drop out together.
  EXPECT_EQ(window(index, 1, 15.0), (std::vector<size_t>{6}));
  // t = 9.99: (4.99, 9.99] holds row 1.
  EXPECT_EQ(window(index, 1, 9.99), (std::vector<size_t>{1}));
  // Time-stamp order inside a window.
  const auto wide = make(100.0, {4, 6, 0, 1, 3});
  EXPECT_EQ(window(wide, 1, 20.0), (std::vector<size_t>{1, 0, 3, 6, 4}));
  // A key the index does not hold, an empty index.
  EXPECT_TRUE(window(index, 9, 10.0).empty());
  EXPECT_TRUE(window(make(5.0, {}), 1, 10.0).empty());
  // A row with a NaN time stamp is in no window.
  EXPECT_EQ(window(index, 2, 7.0), (std::vector<size_t>{2}));
  EXPECT_EQ(index.row_indices.size(), 7u);
}

TEST(InMemoryIndexTest, ZeroAndNegativeMemory) {
  const auto zero = make(0.0, {0, 1, 3});
  EXPECT_TRUE(window(zero, 1, 10.0).empty());
  EXPECT_TRUE(window(zero, 1, 5.0).empty());
  // A negative memory yields no rows rather than walking past hi.
  const auto negative = make(-100.0, {0, 1, 3, 4, 6});
  EXPECT_TRUE(window(negative, 1, 10.0).empty());
  // A NaN query time stamp matches nothing.
  EXPECT_TRUE(window(make(5.0, {0, 1}), 1, NAN).empty());
}

TEST(InMemoryIndexTest, EachKeyOwnsOneRunOfTimeSortedPositions) {
  const auto index = make(5.0, {3, 0, 1});
  EXPECT_EQ(index.row_indices, (std::vector<size_t>{1, 3, 0}));
  EXPECT_EQ(index.time_stamps, (std::vector<double>{5.0, 10.0, 10.0}));
  EXPECT_EQ(index.keys, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(index.key_begin, (std::vector<size_t>{0, 3}));

  // Rows given out of key order are grouped by key, equal time stamps in
  // the given order; the NaN row 5 is left out.
  const auto mixed = make(5.0, {7, 5, 3, 2, 0, 1});
  EXPECT_EQ(mixed.row_indices, (std::vector<size_t>{1, 3, 0, 2, 7}));
  EXPECT_EQ(mixed.keys, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(mixed.key_begin, (std::vector<size_t>{0, 3, 4, 5}));
}

TEST(InMemoryIndexTest, ARowBeyondTheTableIsAnError) {
  EXPECT_THROW(make(5.0, {0, 8}), std::out_of_range);
  EXPECT_THROW(tsindex::Index(tsindex::IndexParams{
                   fct::Range<const int*>(keys.data(), keys.data() + 8),
                   fct::Range<const double*>(ts.data(), ts.data() + 8), 5.0,
                   std::make_shared<const std::vector<size_t>>(
                       std::vector<size_t>{0, 1, 8}),
                   4}),
               std::out_of_range);
}

TEST(InMemoryIndexTest, EveryThreadCountBuildsTheSameIndex) {
  // Long runs (a frequent key holds most rows, the rows in random time
  // order with many equal time stamps, some NaN) are sorted in pieces and
  // merged when threads share the work; a stable sort gives one answer.
  struct Case {
    size_t rows;
    int keys;
    bool grouped;
    bool ascending;
  };
  const std::vector<Case> cases = {{300000, 3, true, false},
                                   {300000, 3, true, true},
                                   {200000, 40, false, false},
                                   {70000, 1, true, true},
                                   {5, 2, true, false}};
  for (const auto& c : cases) {
    std::mt19937 rng(7);
    std::vector<int> k(c.rows);
    std::vector<double> t(c.rows);
    for (size_t i = 0; i < c.rows; ++i) {
      // Key 0 takes about two thirds of the rows.
      k[i] = (rng() % 3 != 0) ? 0 : static_cast<int>(rng() % c.keys);
      t[i] = (rng() % 50 == 0) ? NAN : static_cast<double>(rng() % 1000);
    }
    auto rows = std::make_shared<std::vector<size_t>>();
    for (int key = 0; key < c.keys; ++key) {
      for (size_t j = 0; j < c.rows; ++j) {
        const auto i = c.ascending ? j : c.rows - 1 - j;
        if (!c.grouped || k[i] == key) {
          rows->push_back(i);
        }
      }
      if (!c.grouped) {
        break;
      }
    }
    const auto build = [&](const size_t _threads) {
      return tsindex::Index(tsindex::IndexParams{
          fct::Range<const int*>(k.data(), k.data() + k.size()),
          fct::Range<const double*>(t.data(), t.data() + t.size()), 10.0, rows,
          _threads});
    };
    // Equal keys and time stamps keep the order in which they were given.
    std::vector<size_t> given(c.rows);
    for (size_t i = 0; i < rows->size(); ++i) {
      given[(*rows)[i]] = i;
    }
    const auto one = build(1);
    for (size_t i = 1; i < one.row_indices.size(); ++i) {
      const auto a = one.row_indices[i - 1];
      const auto b = one.row_indices[i];
      ASSERT_TRUE(k[a] < k[b] ||
                  (k[a] == k[b] &&
                   (t[a] < t[b] || (t[a] == t[b] && given[a] < given[b]))))
          << c.rows << " rows, position " << i;
    }
    for (const size_t threads : {2, 3, 8, 16}) {
      const auto many = build(threads);
      EXPECT_EQ(many.row_indices, one.row_indices)
          << c.rows << " rows, " << threads << " threads";
      EXPECT_EQ(many.time_stamps, one.time_stamps);
      EXPECT_EQ(many.keys, one.keys);
      EXPECT_EQ(many.key_begin, one.key_begin);
    }
  }
}

// The rows of every key that some window reaches, by the rule itself: the
// earliest window end t >= s of the row's key has t - memory < s.
std::vector<size_t> reached_by_rule(
    const std::vector<double>& _ts, const double _memory,
    const std::vector<std::pair<std::int32_t, double>>& _ends,
    const std::vector<std::pair<std::int32_t, std::vector<size_t>>>& _rows) {
  std::vector<size_t> kept;
  for (const auto& [key, rows] : _rows) {
    for (const auto r : rows) {
      const double s = _ts[r];
      const double* earliest = nullptr;
      for (const auto& [k, t] : _ends) {
        if (k == key && t >= s) {
          earliest = &t;
          break;
        }
      }
      if (!std::isnan(s) && earliest && *earliest - _memory < s) {
        kept.push_back(r);
      }
    }
  }
  return kept;
}

// make_reached over the rows at 1, 3 and 16 threads, each time the same
// entries as _expected (its keys too where _keys).
void expect_reached_as(
    const std::vector<int>& _k, const std::vector<double>& _t,
    const double _memory,
    const std::vector<std::pair<std::int32_t, double>>& _ends,
    const std::vector<std::pair<std::int32_t, std::vector<size_t>>>& _rows,
    const tsindex::Index& _expected, const char* _name, const bool _keys) {
  for (const size_t threads : {1, 3, 16}) {
    tsindex::InMemoryIndex::ReachParams params{
        .join_keys = fct::Range<const int*>(_k.data(), _k.data() + _k.size()),
        .time_stamps =
            fct::Range<const double*>(_t.data(), _t.data() + _t.size()),
        .memory = _memory,
        .candidates = {},
        .ends = &_ends,
        .num_threads = threads};
    for (const auto& [key, r] : _rows) {
      params.candidates.emplace_back(
          key, fct::Range<const size_t*>(r.data(), r.data() + r.size()));
    }
    const auto sorted = tsindex::InMemoryIndex::make_reached(params);
    ASSERT_TRUE(sorted) << _name;
    EXPECT_EQ(sorted->rows, _expected.row_indices)
        << _name << ", " << threads << " threads";
    EXPECT_EQ(sorted->time_stamps, _expected.time_stamps) << _name;
    if (_keys) {
      EXPECT_EQ(sorted->keys, _expected.keys) << _name;
    }
    EXPECT_EQ(sorted->key_begin, _expected.key_begin) << _name;
  }
}

TEST(InMemoryIndexTest, TheRowsThatWindowsReachAreIndexedAsTheirOwnIndex) {
  // Window ends per key (sorted, no NaN) and rows with time stamps on and
  // beside the windows' bounds, infinite ones among them; a long key (more
  // rows than one piece of work holds) with many equal time stamps.
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double memory;
    size_t long_rows;
  };
  const std::vector<Case> cases = {
      {"one day", 5.0, 0},
      {"wide", 1000.0, 0},
      {"zero", 0.0, 0},
      {"negative", -5.0, 0},
      {"below the spacing of large stamps", 1e-9, 0},
      {"endless", inf, 0},
      {"long key", 30.0, 100000},
      // Many pieces of work, and a buffer of many megabytes for them.
      {"longer key", 30.0, 600000}};
  for (const auto& c : cases) {
    std::mt19937 rng(11);
    std::vector<int> k = {1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3};
    std::vector<double> t = {10, 5, 7, 15, -inf, inf, 1e300, 7, NAN, 20, 1};
    for (size_t i = 0; i < c.long_rows; ++i) {
      k.push_back(4);
      t.push_back(static_cast<double>(rng() % 2000));
    }
    std::vector<std::pair<std::int32_t, double>> ends = {
        {1, 7},   {1, 10},   {1, 15}, {1, 1e300},
        {1, inf}, {2, -inf}, {2, 20}, {3, 0}};
    for (int e = 0; e < 50; ++e) {
      ends.emplace_back(4, static_cast<double>(rng() % 2000));
    }
    std::sort(ends.begin(), ends.end());
    // Key 5 has no rows; key 3's only row lies after its only window.
    std::vector<std::pair<std::int32_t, std::vector<size_t>>> rows = {
        {1, {0, 1, 2, 3, 4, 5, 6}},
        {2, {7, 8, 9}},
        {3, {10}},
        {4, {}},
        {5, {}}};
    for (size_t i = 0; i < c.long_rows; ++i) {
      rows[3].second.push_back(11 + i);
    }
    const auto by_rule = reached_by_rule(t, c.memory, ends, rows);
    const auto expected = tsindex::Index(tsindex::IndexParams{
        fct::Range<const int*>(k.data(), k.data() + k.size()),
        fct::Range<const double*>(t.data(), t.data() + t.size()), c.memory,
        std::make_shared<const std::vector<size_t>>(by_rule)});
    ASSERT_NO_FATAL_FAILURE(
        expect_reached_as(k, t, c.memory, ends, rows, expected, c.name, true));
  }
}

TEST(InMemoryIndexTest,
     RowsThatAreNotAscendingOrBeyondTheTableAreLeftToTheIndex) {
  // make_reached declines; the index built from the kept rows then refuses
  // a row beyond the table by name.
  const std::vector<std::pair<std::int32_t, double>> ends = {{1, 10}};
  const auto reach = [&](const std::vector<size_t>& _rows) {
    return tsindex::InMemoryIndex::make_reached(
        tsindex::InMemoryIndex::ReachParams{
            .join_keys = fct::Range<const int*>(keys.data(), keys.data() + 8),
            .time_stamps = fct::Range<const double*>(ts.data(), ts.data() + 8),
            .memory = 5.0,
            .candidates = {{1, fct::Range<const size_t*>(
                                   _rows.data(), _rows.data() + _rows.size())}},
            .ends = &ends,
            .num_threads = 4});
  };
  EXPECT_TRUE(reach({0, 1, 3}));
  EXPECT_FALSE(reach({3, 0, 1}));
  EXPECT_FALSE(reach({0, 0}));
  EXPECT_FALSE(reach({0, 1, 8}));

  // A key long enough for many pieces of work, declined by one of them (the
  // first, one in the middle, the last) while the others are kept and
  // sorted: no thread count waits for a merge that cannot start.
  constexpr size_t n = 200000;
  std::vector<int> k(n, 1);
  std::vector<double> t(n);
  for (size_t i = 0; i < n; ++i) {
    t[i] = static_cast<double>((i * 7919) % 1000);
  }
  const std::vector<std::pair<std::int32_t, double>> late = {{1, 995}};
  for (const size_t bad : {size_t(1), n / 2, n - 1}) {
    std::vector<size_t> rows(n);
    for (size_t i = 0; i < n; ++i) {
      rows[i] = i;
    }
    rows[bad] = rows[bad - 1];
    for (const size_t threads : {1, 4, 16}) {
      EXPECT_FALSE(tsindex::InMemoryIndex::make_reached(
          tsindex::InMemoryIndex::ReachParams{
              .join_keys = fct::Range<const int*>(k.data(), k.data() + n),
              .time_stamps = fct::Range<const double*>(t.data(), t.data() + n),
              .memory = 50.0,
              .candidates = {{1, fct::Range<const size_t*>(rows.data(),
                                                           rows.data() + n)}},
              .ends = &late,
              .num_threads = threads}))
          << "row " << bad << ", " << threads << " threads";
    }
  }
}

TEST(InMemoryIndexTest, TimeStampsOfEverySignAndSpanAreOrderedAsBySort) {
  // Long keys (many pieces of work, each with many kept rows) whose time
  // stamps differ in few or many of their bits: whole seconds over a year,
  // both signs with ties and zeros of both signs (equal, so the row
  // decides), values of every size up to the infinities, and one value for
  // all. The index the windows reach is the index of the rows they reach.
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double (*draw)(std::mt19937_64&);
  };
  const std::vector<Case> cases = {
      {"seconds of a year",
       [](std::mt19937_64& _r) {
         return static_cast<double>(_r() % (365 * 86400));
       }},
      {"both signs, ties, zeros of both signs",
       [](std::mt19937_64& _r) {
         const auto v = static_cast<double>(_r() % 41) - 20.0;
         return v == 0.0 && _r() % 2 == 0 ? -0.0 : v;
       }},
      {"every size",
       [](std::mt19937_64& _r) {
         const double pick[] = {-inf,     -1e300, -1.5, -1e-300, -0.0,  0.0,
                                4.9e-324, 1e-300, 0.25, 3.0,     1e300, inf};
         return _r() % 3 == 0
                    ? pick[_r() % 12]
                    : std::ldexp(static_cast<double>(_r() % 1000) - 500.0,
                                 static_cast<int>(_r() % 200) - 100);
       }},
      {"one value", [](std::mt19937_64&) { return 42.0; }}};
  for (const auto& c : cases) {
    std::mt19937_64 rng(5);
    constexpr size_t n = 150000;
    std::vector<int> k(n);
    std::vector<double> t(n);
    std::vector<std::pair<std::int32_t, std::vector<size_t>>> rows = {{1, {}},
                                                                      {2, {}}};
    for (size_t i = 0; i < n; ++i) {
      k[i] = (rng() % 4 == 0) ? 2 : 1;
      t[i] = c.draw(rng);
      rows[k[i] - 1].second.push_back(i);
    }
    // An endless memory: the windows reach every row up to their ends.
    std::vector<std::pair<std::int32_t, double>> ends = {
        {1, 0.0}, {1, 1e6}, {1, 1e308}, {1, inf}, {2, 30.0}};
    const auto by_rule = reached_by_rule(t, inf, ends, rows);
    const auto expected = tsindex::Index(tsindex::IndexParams{
        fct::Range<const int*>(k.data(), k.data() + n),
        fct::Range<const double*>(t.data(), t.data() + n), inf,
        std::make_shared<const std::vector<size_t>>(by_rule)});
    ASSERT_GT(expected.row_indices.size(), n / 2) << c.name;
    ASSERT_NO_FATAL_FAILURE(
        expect_reached_as(k, t, inf, ends, rows, expected, c.name, false));
  }
}

}  // namespace
