// The orders of the ordered kinds kept over a fit: a candidate that reads
// its order back leaves its matches exactly as one that sorts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "helpers/LearnerFixture.hpp"
#include "quillan/aggregations/OrderedRun.hpp"
#include "quillan/decisiontrees/DecisionTree.hpp"

namespace {

namespace qa = quillan::aggregations;
using kelto::test::LearnerFixture;
using kelto::test::schema;
using quillan::aggregations::Match;
using quillan::decisiontrees::DecisionTree;
using quillan::decisiontrees::enums::DataUsed;

struct Candidate {
  std::string kind;
  DataUsed data_used;
  size_t column;
};

/// Every field a walk reads, compared bit for bit (NaN included).
void expect_same(const std::vector<Match>& _a, const std::vector<Match>& _b,
                 const std::string& _what) {
  ASSERT_EQ(_a.size(), _b.size()) << _what;
  for (size_t i = 0; i < _a.size(); ++i) {
    EXPECT_EQ(_a[i].ix_population_row, _b[i].ix_population_row)
        << _what << ", match " << i;
    EXPECT_EQ(_a[i].ix_peripheral_row, _b[i].ix_peripheral_row)
        << _what << ", match " << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(_a[i].value),
              std::bit_cast<std::uint64_t>(_b[i].value))
        << _what << ", match " << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(_a[i].numerical_value),
              std::bit_cast<std::uint64_t>(_b[i].numerical_value))
        << _what << ", match " << i;
    EXPECT_EQ(_a[i].activated, _b[i].activated) << _what << ", match " << i;
  }
}

// Null values, null categories, null and equal time stamps and equal values
// in one table, and candidates of every ordered kind in turn, some with the
// same column, with a kind that keeps the order between them: the kept
// orders (with room, and with none) give what a sort gives, every time.
TEST(QuillanOrders, AKeptOrderLeavesTheMatchesAsTheSortDoes) {
  LearnerFixture fx;
  const auto population = fx.learner("population", "id,y\n1,1\n2,2\n3,3\n",
                                     schema({}, {"id"}, {}, {"y"}, {}, {}));
  const auto peripheral = fx.learner(
      "p",
      "id,ts,x,z,c\n1,5,3,,a\n1,3,1,2,b\n1,,2,7,a\n1,3,3,1,\n2,1,,4,b\n"
      "2,1,5,4,b\n2,8,5,,c\n2,2,-1,9,a\n3,4,2,2,\n3,,,3,c\n3,6,2,2,c\n"
      "3,6,7,1,a\n",
      schema({"c"}, {"id"}, {"x", "z"}, {}, {}, {"ts"}));
  const auto rows =
      std::make_shared<std::vector<size_t>>(std::vector<size_t>{0, 1, 2});
  const helpers::DataFrameView view(population, rows);

  // Every population row matches every peripheral row, in a shuffled order.
  std::vector<Match> matches;
  for (size_t j = 0; j < 3; ++j) {
    for (size_t i = 0; i < peripheral.nrows(); ++i) {
      Match m;
      m.ix_population_row = j;
      m.ix_peripheral_row = i;
      matches.push_back(m);
    }
  }
  std::mt19937 rng(7);
  std::shuffle(matches.begin(), matches.end(), rng);

  const std::vector<Candidate> candidates = {
      {"MIN", DataUsed::numerical_input, 0},
      {"FIRST", DataUsed::numerical_input, 1},
      {"AVG", DataUsed::numerical_input, 1},
      {"MEDIAN", DataUsed::numerical_input, 0},
      {"COUNT DISTINCT", DataUsed::categorical_input, 0},
      {"LAST", DataUsed::numerical_input, 0},
      {"MAX", DataUsed::numerical_input, 1},
      {"COUNT MINUS COUNT DISTINCT", DataUsed::numerical_input, 0}};

  auto sorted = matches;
  auto kept = matches;
  auto unkept = matches;
  qa::MatchOrders orders;
  orders.reset(8 * matches.size());
  qa::MatchOrders no_room;
  no_room.reset(0);
  // The second round reads every order back.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : candidates) {
      const DecisionTree tree(c.kind, c.data_used, c.column, 0, nullptr);
      tree.set_values(view, peripheral, &sorted);
      tree.set_values(view, peripheral, &kept, &orders);
      tree.set_values(view, peripheral, &unkept, &no_room);
      const auto what = c.kind + " of column " + std::to_string(c.column) +
                        ", round " + std::to_string(round);
      expect_same(kept, sorted, what);
      expect_same(unkept, sorted, what);
    }
  }
  // FIRST and LAST share one order by time; MIN, MEDIAN and the second
  // distinct count share the order of the first numerical column.
  EXPECT_NE(orders.find({0, -1, 0}), nullptr);
  EXPECT_NE(orders.find({0, static_cast<int>(DataUsed::numerical_input), 0}),
            nullptr);
  EXPECT_EQ(no_room.find({0, -1, 0}), nullptr);
}

}  // namespace
