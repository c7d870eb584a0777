// The start of a node's search from the node's sums per row against the
// partition built match by match: the same statistics (up to rounding) and
// the same side counts.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "learners/Match.hpp"
#include "vesko/VeskoSupport.hpp"
#include "vesko/aggregations/Aggregation.hpp"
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

INSTANTIATE_TEST_SUITE_P(
    VeskoAggregation, NodeStart,
    ::testing::Values(
        // Nothing, part and all of the node on the greater side.
        Case{Kind::avg, 2, 3, 0, 0, 0, 0},
        Case{Kind::avg, 2, 3, 0, 120, 120, 200},
        Case{Kind::sum, 2, 3, 0, 390, 0, 0},
        Case{Kind::sum, 0, 4, 50, 51, 51, 300},
        Case{Kind::avg, 3, 0, 200, 390, 0, 100}));

}  // namespace
