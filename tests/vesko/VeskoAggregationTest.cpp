// The start of a node's search from the node's sums per row against the
// partition built match by match: the same statistics (up to rounding) and
// the same side counts. The sums that a partition hands to the children, the
// initial model from the node's sums and everything added up or moved from
// the listed contributions of the matches are the very numbers that adding
// the matches again gives, also for a tree below the population, whose
// matches reach the loss's rows through a row map.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "learners/Match.hpp"
#include "learners/Subensembles.hpp"
#include "vesko/VeskoSupport.hpp"
#include "vesko/aggregations/Aggregation.hpp"
#include "vesko/aggregations/Records.hpp"
#include "vesko/lossfunctions/LossFunction.hpp"

namespace {

using vesko::aggregations::Aggregation;
using vesko::aggregations::Kind;

/// Rescaled values of _rows rows of _cols columns, drawn from _rng.
vesko::utils::Rescaled random_table(const size_t _rows, const size_t _cols,
                                    std::mt19937* _rng) {
  std::normal_distribution<double> dist(0.0, 1.0);
  auto data = std::make_shared<std::vector<double>>(_rows * _cols);
  for (auto& v : *data) {
    v = dist(*_rng);
  }
  auto map = std::make_shared<std::vector<size_t>>(_rows);
  for (size_t r = 0; r < _rows; ++r) {
    (*map)[r] = r;
  }
  vesko::utils::Rescaled t;
  t.data_ = data;
  t.ncols_ = _cols;
  t.nrows_ = _rows;
  t.rows_map_ = map;
  return t;
}

struct Case {
  Kind kind;
  size_t k_out;
  size_t k_in;
  /// The greater side's range of the node's matches, then the range moved
  /// over afterwards.
  size_t b1, e1, b2, e2;
};

class NodeStart : public ::testing::TestWithParam<Case> {};

TEST_P(NodeStart, GivesThePartitionThatAddingEveryMatchGives) {
  const auto c = GetParam();
  std::mt19937 rng(42);
  const size_t nrows = 30;
  const size_t nin = 50;
  auto targets = std::make_shared<std::vector<double>>(nrows);
  std::normal_distribution<double> dist(0.0, 1.0);
  for (auto& t : *targets) {
    t = dist(rng);
  }
  const auto hp = kelto::test::vesko_support::settings();
  const auto loss =
      vesko::lossfunctions::LossFunction::parse("SquareLoss", hp, targets);
  loss->init_yhat_old(0.0);
  loss->calc_gradients();
  loss->calc_sampling_rate(0.0);
  loss->make_sample_weights();
  loss->calc_sums();
  const auto out = random_table(nrows, c.k_out, &rng);
  const auto in = random_table(nin, c.k_in, &rng);
  // The tree's matches; the node holds those from 10 on, shuffled.
  std::vector<learners::Match> matches;
  std::uniform_int_distribution<size_t> row(0, nrows - 1);
  std::uniform_int_distribution<size_t> input(0, nin - 1);
  for (size_t i = 0; i < 400; ++i) {
    matches.push_back({.ix_input = input(rng), .ix_output = row(rng)});
  }
  std::shuffle(matches.begin() + 10, matches.end(), rng);
  const auto* node = matches.data() + 10;
  const auto size = matches.size() - 10;
  std::vector<double> w_old(1 + c.k_out + c.k_in);
  for (auto& w : w_old) {
    w = dist(rng);
  }

  Aggregation by_match(c.kind, loss.get(), matches, nrows, out, in);
  Aggregation by_node(c.kind, loss.get(), matches, nrows, out, in);
  by_match.place(node, node + c.b1, node + c.e1, node + size, w_old, false);
  // A node seen before, so that its sums must be cleared.
  by_node.set_node(matches.data(), matches.data() + 20);
  by_node.set_node(node, node + size);
  by_node.place_node(node + c.b1, node + c.e1, w_old);
  for (auto* agg : {&by_match, &by_node}) {
    agg->move(node + c.b2, node + c.e2, true);
  }
  const auto expected = by_match.snapshot();
  const auto actual = by_node.snapshot();
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-9 * (1.0 + std::abs(expected[i])))
        << "entry " << i;
  }
  // The side counts are exact.
  EXPECT_EQ(actual[actual.size() - 2], expected[expected.size() - 2]);
  EXPECT_EQ(actual[actual.size() - 1], expected[expected.size() - 1]);
}

/// A table of _keys.size() rows joined on "id".
helpers::DataFrame keyed(const std::string& _name,
                         const std::vector<std::int32_t>& _keys) {
  return helpers::DataFrame(
      helpers::DataFrameParams{.indices = {kelto::test::index_of(_keys)},
                               .join_keys = {helpers::Column<std::int32_t>(
                                   kelto::test::shared(_keys), "id")},
                               .name = _name});
}

helpers::DataFrameView all_rows(const helpers::DataFrame& _df) {
  auto rows = std::make_shared<std::vector<size_t>>(_df.nrows());
  for (size_t i = 0; i < _df.nrows(); ++i) {
    (*rows)[i] = i;
  }
  return helpers::DataFrameView(_df, rows);
}

/// What the tests of one case share: a loss, the tables, the tree's
/// matches (the node holds those from 10 on, shuffled) and old weights.
/// _mapped: the tree's rows are those of a joined table, each of which
/// reaches the loss rows of its key (one of seven, or none) through a row
/// map that averages (AVG) or sums them.
struct Fixture {
  explicit Fixture(const Case& _c, const bool _mapped = false) {
    std::mt19937 rng(42);
    const size_t nin = 50;
    size_t nloss = nrows;
    if (_mapped) {
      nloss = 20;
      std::vector<std::int32_t> loss_keys(nloss);
      for (size_t i = 0; i < nloss; ++i) {
        loss_keys[i] = static_cast<std::int32_t>(i % 7);
      }
      std::vector<std::int32_t> keys(nrows);
      std::uniform_int_distribution<std::int32_t> key(0, 7);
      for (auto& k : keys) {
        k = key(rng);
      }
      const auto parent = keyed("population", loss_keys);
      const auto joined = keyed("joined", keys);
      map = learners::RowMap::make(all_rows(parent), joined, all_rows(joined),
                                   _c.kind == Kind::avg);
    }
    targets = std::make_shared<std::vector<double>>(nloss);
    std::normal_distribution<double> dist(0.0, 1.0);
    for (auto& t : *targets) {
      t = dist(rng);
    }
    loss = vesko::lossfunctions::LossFunction::parse(
        "SquareLoss", kelto::test::vesko_support::settings(), targets);
    loss->init_yhat_old(0.0);
    loss->calc_gradients();
    loss->calc_sampling_rate(0.0);
    loss->make_sample_weights();
    loss->calc_sums();
    out = random_table(nrows, _c.k_out, &rng);
    in = random_table(nin, _c.k_in, &rng);
    std::uniform_int_distribution<size_t> row(0, nrows - 1);
    std::uniform_int_distribution<size_t> input(0, nin - 1);
    for (size_t i = 0; i < 400; ++i) {
      matches.push_back({.ix_input = input(rng), .ix_output = row(rng)});
    }
    std::shuffle(matches.begin() + 10, matches.end(), rng);
    w_old.resize(1 + _c.k_out + _c.k_in);
    for (auto& w : w_old) {
      w = dist(rng);
    }
  }

  Aggregation make(const Kind _kind) const {
    return Aggregation(_kind, loss.get(), matches, nrows, out, in,
                       map ? &*map : nullptr);
  }

  const learners::Match* node() const { return matches.data() + 10; }
  size_t size() const { return matches.size() - 10; }

  const size_t nrows = 30;
  std::shared_ptr<std::vector<double>> targets;
  std::shared_ptr<vesko::lossfunctions::LossFunction> loss;
  vesko::utils::Rescaled out;
  vesko::utils::Rescaled in;
  std::vector<learners::Match> matches;
  std::vector<double> w_old;
  std::optional<learners::RowMap> map;
};

void expect_same(const vesko::aggregations::NodeSums& _actual,
                 const vesko::aggregations::NodeSums& _expected) {
  EXPECT_EQ(_actual.rows, _expected.rows);
  EXPECT_EQ(_actual.count, _expected.count);
  ASSERT_EQ(_actual.sums.size(), _expected.sums.size());
  for (size_t i = 0; i < _expected.sums.size(); ++i) {
    // Bit for bit: the children's searches must not see other sums.
    EXPECT_EQ(_actual.sums[i], _expected.sums[i]) << "entry " << i;
  }
}

TEST_P(NodeStart, HandsEachSideTheSumsOfItsOwnMatches) {
  const auto c = GetParam();
  const Fixture f(c);
  const auto* node = f.node();
  auto agg = f.make(c.kind);
  agg.place(node, node + c.b1, node + c.e1, node + f.size(), f.w_old, false);
  vesko::aggregations::NodeSums greater;
  vesko::aggregations::NodeSums smaller;
  agg.side_sums(&greater, &smaller);
  // Each side's matches in the order of the node's range.
  std::vector<learners::Match> side1(node + c.b1, node + c.e1);
  std::vector<learners::Match> side2(node, node + c.b1);
  side2.insert(side2.end(), node + c.e1, node + f.size());
  auto fresh = f.make(c.kind);
  fresh.set_node(side1.data(), side1.data() + side1.size());
  expect_same(greater, fresh.node_sums());
  fresh.set_node(side2.data(), side2.data() + side2.size());
  expect_same(smaller, fresh.node_sums());
  // Sums handed over start a search as the matches would.
  fresh.set_node(greater);
  expect_same(fresh.node_sums(), greater);
}

TEST_P(NodeStart, StartsTheInitialModelFromTheNodesSumsAsFromItsMatches) {
  const auto c = GetParam();
  const Fixture f(c);
  const auto* node = f.node();
  const auto* last = node + f.size();
  for (const bool single : {true, false}) {
    auto by_match = f.make(c.kind);
    auto by_node = f.make(c.kind);
    by_match.place(node, node, last, last, f.w_old, single);
    by_node.set_node(f.matches.data(), f.matches.data() + 20);
    by_node.set_node(node, last);
    by_node.place_node_greater(f.w_old, single);
    for (auto* agg : {&by_match, &by_node}) {
      agg->move(node + c.b2, node + c.e2, false);
    }
    EXPECT_EQ(by_node.snapshot(), by_match.snapshot()) << single;
  }
}

void moves_from_the_list_as_from_the_matches(const Case& c, const Fixture& f) {
  const auto* node = f.node();
  auto by_match = f.make(c.kind);
  auto by_list = f.make(c.kind);
  ASSERT_TRUE(by_list.streams());
  const auto record = by_list.record_size();
  std::vector<double> records(f.size() * record);
  by_list.contributions(node, node + f.size(), records.data());
  const auto move = [&](const size_t _b, const size_t _e, const bool _to) {
    by_match.move(node + _b, node + _e, _to);
    by_list.move_contributions(records.data() + _b * record, _e - _b, _to);
  };
  for (auto* agg : {&by_match, &by_list}) {
    agg->set_node(node, node + f.size());
    agg->place_node(f.w_old);
  }
  // Over, a second range over, and the first back: every sum bit for bit.
  move(c.b1, c.e1, true);
  EXPECT_EQ(by_list.snapshot(), by_match.snapshot());
  move(c.e1, c.e1 + (f.size() - c.e1) / 2, true);
  move(c.b1, c.e1, false);
  EXPECT_EQ(by_list.snapshot(), by_match.snapshot());
}

TEST_P(NodeStart, MovesFromTheListedContributionsAsFromTheMatches) {
  moves_from_the_list_as_from_the_matches(GetParam(), Fixture(GetParam()));
}

void adds_up_from_the_list_as_from_the_matches(const Case& c,
                                               const Fixture& f) {
  const auto* node = f.node();
  const auto* last = node + f.size();
  auto by_match = f.make(c.kind);
  auto by_list = f.make(c.kind);
  const auto record = by_list.record_size();
  std::vector<double> records(f.size() * record);
  by_list.contributions(node, last, records.data());
  // The node's sums.
  by_match.set_node(node, last);
  by_list.set_node(f.matches.data(), f.matches.data() + 20);
  by_list.set_node_records(records.data(), f.size());
  expect_same(by_list.node_sums(), by_match.node_sums());
  // A partition with the first e1 matches on the greater side, the sums
  // of its sides and its statistics.
  by_match.place(node, node, node + c.e1, last, f.w_old, false);
  by_list.place_records(records.data(), c.e1, records.data() + c.e1 * record,
                        f.size() - c.e1, f.w_old);
  vesko::aggregations::NodeSums sides[4];
  by_match.side_sums(&sides[0], &sides[1]);
  by_list.side_sums(&sides[2], &sides[3]);
  expect_same(sides[2], sides[0]);
  expect_same(sides[3], sides[1]);
  EXPECT_EQ(by_list.snapshot(), by_match.snapshot());
}

TEST_P(NodeStart, AddsUpFromTheListedContributionsAsFromTheMatches) {
  adds_up_from_the_list_as_from_the_matches(GetParam(), Fixture(GetParam()));
}

// Below the population: the listed inputs of a match, scaled by each loss
// row's factor of the map, move and add up as the matches themselves do.
class MappedNodeStart : public ::testing::TestWithParam<Case> {};

TEST_P(MappedNodeStart, MovesFromTheListedInputsAsFromTheMatches) {
  const Fixture f(GetParam(), true);
  ASSERT_TRUE(f.map);
  // Some rows reach several loss rows, some none.
  size_t fanned = 0;
  size_t unreached = 0;
  for (size_t r = 0; r < f.nrows; ++r) {
    const auto reach = f.map->end(r) - f.map->begin(r);
    fanned += reach > 1 ? 1 : 0;
    unreached += reach == 0 ? 1 : 0;
  }
  ASSERT_GT(fanned, 0u);
  ASSERT_GT(unreached, 0u);
  moves_from_the_list_as_from_the_matches(GetParam(), f);
}

TEST_P(MappedNodeStart, AddsUpFromTheListedInputsAsFromTheMatches) {
  adds_up_from_the_list_as_from_the_matches(GetParam(),
                                            Fixture(GetParam(), true));
}

INSTANTIATE_TEST_SUITE_P(
    VeskoAggregation, NodeStart,
    ::testing::Values(
        // Nothing, part and all of the node on the greater side.
        Case{Kind::avg, 2, 3, 0, 0, 0, 0},
        Case{Kind::avg, 2, 3, 0, 120, 120, 200},
        Case{Kind::sum, 2, 3, 0, 390, 0, 0},
        Case{Kind::sum, 0, 4, 50, 51, 51, 300},
        Case{Kind::avg, 3, 0, 200, 390, 0, 100},
        // Eight inputs: a record fills a cache line.
        Case{Kind::avg, 2, 5, 10, 250, 250, 390}));

INSTANTIATE_TEST_SUITE_P(
    VeskoAggregation, MappedNodeStart,
    ::testing::Values(Case{Kind::avg, 2, 3, 0, 120, 120, 200},
                      Case{Kind::sum, 2, 3, 0, 390, 0, 0},
                      Case{Kind::sum, 0, 4, 50, 51, 51, 300},
                      Case{Kind::avg, 3, 0, 200, 390, 0, 100}));

// The walks read a node's records all over its list: the list starts a
// cache line, however it is made or grown, so that a record of eight
// numbers is one line.
TEST(VeskoAggregation, RecordsStartOnACacheLine) {
  using vesko::aggregations::kLineBytes;
  using vesko::aggregations::Records;
  const auto on_a_line = [](const Records& _r) {
    return reinterpret_cast<std::uintptr_t>(_r.data()) % kLineBytes == 0;
  };
  for (const size_t size :
       {size_t{1}, size_t{9}, size_t{8000}, size_t{8} << 20}) {
    Records r(size, 1.0);
    EXPECT_TRUE(on_a_line(r)) << size;
    r.resize(3 * size + 1);
    EXPECT_TRUE(on_a_line(r)) << size;
    Records part(r.begin(), r.begin() + size);
    EXPECT_TRUE(on_a_line(part)) << size;
    EXPECT_EQ(part.back(), 1.0);
  }
}

}  // namespace
