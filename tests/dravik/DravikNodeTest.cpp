// The node's choice among candidates, the routing of infinite and missing
// values, a split in which one side drops out of the average, and a tree
// whose node searches keep the columns' values read for their ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dravik/DravikSupport.hpp"
#include "dravik/aggregations/Aggregation.hpp"
#include "dravik/decisiontrees/DecisionTree.hpp"
#include "dravik/decisiontrees/DecisionTreeNode.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using dravik::containers::CandidateSplit;
using dravik::decisiontrees::DecisionTreeNode;
using kelto::test::dravik_settings;
using kelto::test::dravik_transform_params;
using kelto::test::fit_params;
using kelto::test::index_of;
using kelto::test::names_p;
using kelto::test::shared;
using kelto::test::star_placeholder;
using kelto::test::values_of;
using learners::Match;

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();

TEST(DravikNode, TheSmallestFiniteLossWinsAndNaNNever) {
  const auto with = [](const std::vector<double>& _losses) {
    std::vector<CandidateSplit> c;
    for (const auto l : _losses) {
      c.push_back(CandidateSplit{l, {}, {0, 0, 0}});
    }
    const auto* best = DecisionTreeNode::choose(c);
    return best ? static_cast<int>(best - c.data()) : -1;
  };
  EXPECT_EQ(with({nan_, 2.0, 1.0, 1.0}), 2);
  EXPECT_EQ(with({nan_}), -1);
  EXPECT_EQ(with({}), -1);
  EXPECT_EQ(with({-inf_, 3.0, nan_}), 1);
  EXPECT_EQ(with({1.0, 1.0 + 1e-14, 0.5}), 2);
  EXPECT_EQ(with({1.0, 1.0 - 1e-14}), 0);
}

TEST(DravikNode, InfiniteAndMissingValuesAreRoutedAlike) {
  // +inf joins the greater side of every threshold, -inf and NaN stay
  // smaller; thresholds come from the finite values only.
  const helpers::DataFrame population(helpers::DataFrameParams{
      .indices = {index_of({1, 2, 3, 4, 5})},
      .join_keys = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({1, 2, 3, 4, 5}), "id")},
      .name = "population",
      .targets = {
          helpers::Column<double>(shared<double>({9, 1, 1, 9, 1}), "y")}});
  const helpers::DataFrame peripheral(helpers::DataFrameParams{
      .indices = {index_of({1, 2, 3, 4, 5, 5})},
      .join_keys = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({1, 2, 3, 4, 5, 5}), "id")},
      .name = "p",
      .numericals = {helpers::Column<double>(
          shared<double>({inf_, 1.0, -inf_, 7.0, nan_, 2.0}), "x")}});
  dravik::ensemble::DecisionTreeEnsemble model(
      dravik_settings(R"(, "num_features_": 1)"), names_p(),
      star_placeholder());
  model.fit(fit_params(population, {peripheral}));
  ASSERT_EQ(model.num_features(), 1u);
  const auto tree = model.to_json_obj(false)->getArray("trees_")->getObject(0);
  const auto root = tree->getObject("root_");
  ASSERT_TRUE(root->has("child_greater_"));
  const double c = root->getValue<double>("critical_value_");
  EXPECT_TRUE(std::isfinite(c));
  EXPECT_GE(c, 1.0 - 7.0);
  const double w1 =
      root->getObject("child_greater_")->getValue<double>("weight_");
  const double w2 =
      root->getObject("child_smaller_")->getValue<double>("weight_");
  const bool avg = tree->getValue<std::string>("loss_") == "AVG";
  const std::vector<std::vector<double>> xs = {
      {inf_}, {1.0}, {-inf_}, {7.0}, {nan_, 2.0}};
  const auto features = values_of(model.transform(
      dravik_transform_params(model, population, {peripheral})));
  for (size_t r = 0; r < xs.size(); ++r) {
    double s = 0.0;
    for (const auto x : xs[r]) {
      s += x > c ? w1 : w2;
    }
    const double expected = avg ? s / static_cast<double>(xs[r].size()) : s;
    EXPECT_NEAR(features[0][r], expected, 1e-12) << "row " << r;
  }
}

TEST(DravikNode, ASideWithANullWeightLeavesTheAverage) {
  // One row with two matches, both in a node of weight 0.5: the greater
  // side gets 3, the smaller side's weight is null, so the row's average is
  // 3 over the one match that still counts.
  const auto hp = dravik_settings(R"(, "allow_null_weights_": true)");
  auto targets = std::make_shared<std::vector<double>>(1, 0.0);
  dravik::lossfunctions::SquareLoss loss(hp, targets);
  loss.init_yhat_old(0.0);
  loss.calc_gradients();
  loss.calc_sampling_rate(0.0);
  loss.make_sample_weights();

  std::vector<Match> matches = {{0, 0}, {1, 0}};
  dravik::aggregations::FitState state(
      dravik::aggregations::Aggregation::parse("AVG"), true, &loss, matches, 1);
  const Match* begin = matches.data();
  const Match* end = begin + 2;

  state.begin_node(0.0, begin, end);
  state.evaluate_split(0.0, {0.0, 0.5, 0.5}, begin, end, end);
  state.commit({0.0, 0.5, 0.5});
  state.end_node();
  EXPECT_DOUBLE_EQ(state.yhat_committed()[0], 0.5);

  state.begin_node(0.5, begin, end);
  state.evaluate_split(0.0, {0.0, 3.0, nan_}, begin, begin + 1, end);
  state.commit({0.0, 3.0, nan_});
  state.end_node();
  EXPECT_DOUBLE_EQ(state.yhat_committed()[0], 3.0);

  // Both matches on the smaller side and that side null: nothing counts.
  dravik::aggregations::FitState other(
      dravik::aggregations::Aggregation::parse("AVG"), true, &loss, matches, 1);
  other.begin_node(0.0, begin, end);
  other.evaluate_split(0.0, {0.0, 0.5, 0.5}, begin, end, end);
  other.commit({0.0, 0.5, 0.5});
  other.end_node();
  other.begin_node(0.5, begin, end);
  other.evaluate_split(0.0, {0.0, 3.0, nan_}, begin, begin, end);
  other.commit({0.0, 3.0, nan_});
  other.end_node();
  EXPECT_DOUBLE_EQ(other.yhat_committed()[0], 0.0);
}

}  // namespace

namespace {

TEST(DravikNode, KeptValuesFollowTheMatchesThroughEveryPartition) {
  // Every column holds missing or infinite values (and the categorical ones
  // null codes), so each walk's partition reorders the matches; the values
  // and codes kept for the walks after it (the population's columns come
  // last) must move with them. A tree whose nodes
  // keep every column's values and one whose nodes read them all again
  // must be the same.
  const size_t npop = 48;
  const size_t nper = 400;
  std::vector<std::int32_t> pop_keys(npop);
  std::vector<double> targets(npop);
  std::vector<std::int32_t> pop_codes(npop);
  for (size_t r = 0; r < npop; ++r) {
    pop_keys[r] = static_cast<std::int32_t>(r % 12);
    pop_codes[r] = r % 5 == 3 ? -1 : static_cast<std::int32_t>((r * 3) % 4);
    targets[r] = static_cast<double>((r * 7919) % 31) - 15.0;
  }
  std::vector<std::int32_t> keys(nper);
  std::vector<std::int32_t> codes(nper);
  std::vector<std::vector<double>> x(3, std::vector<double>(nper));
  for (size_t i = 0; i < nper; ++i) {
    keys[i] = static_cast<std::int32_t>((i * 5) % 12);
    codes[i] = i % 9 == 4 ? -1 : static_cast<std::int32_t>((i * 13) % 7);
    for (size_t c = 0; c < 3; ++c) {
      const auto u = (i * (31 + 10 * c) + 17 * c) % 101;
      x[c][i] = u % (7 + c) == 0    ? nan_
                : u % (11 + c) == 0 ? (u % 2 ? inf_ : -inf_)
                                    : static_cast<double>(u) * 0.25;
    }
  }
  const helpers::DataFrame population(helpers::DataFrameParams{
      .categoricals = {helpers::Column<std::int32_t>(shared(pop_codes), "pc")},
      .indices = {index_of(pop_keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(pop_keys), "id")},
      .name = "population",
      .targets = {helpers::Column<double>(shared(targets), "y")}});
  const helpers::DataFrame peripheral(helpers::DataFrameParams{
      .categoricals = {helpers::Column<std::int32_t>(shared(codes), "c")},
      .indices = {index_of(keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(keys), "id")},
      .name = "p",
      .numericals = {helpers::Column<double>(shared(x[0]), "x0"),
                     helpers::Column<double>(shared(x[1]), "x1"),
                     helpers::Column<double>(shared(x[2]), "x2")}});
  auto rows = std::make_shared<std::vector<size_t>>(npop);
  for (size_t r = 0; r < npop; ++r) {
    (*rows)[r] = r;
  }
  const helpers::DataFrameView view(population, rows);
  std::vector<Match> matches;
  for (size_t r = 0; r < npop; ++r) {
    for (size_t i = 0; i < nper; ++i) {
      if (keys[i] == pop_keys[r]) {
        matches.push_back(Match{i, r});
      }
    }
  }

  const auto hp = dravik_settings(R"(, "max_depth_": 3)");
  const auto fit = [&](const size_t _room) {
    auto y = std::make_shared<std::vector<double>>(targets);
    dravik::lossfunctions::SquareLoss loss(hp, y);
    loss.init_yhat_old(0.0);
    loss.calc_gradients();
    loss.calc_sampling_rate(0.0);
    loss.make_sample_weights();
    dravik::decisiontrees::DecisionTree tree(
        hp, dravik::aggregations::Aggregation::parse("AVG"), 0);
    auto own = matches;
    tree.fit(view, peripheral, nullptr, &own, &loss, nullptr, _room);
    return jsonutils::JSON::stringify(*tree.to_json_obj());
  };
  const auto kept =
      fit(dravik::decisiontrees::NodeFitContext::default_kept_room);
  const auto read_again = fit(0);
  EXPECT_NE(kept.find("child_greater_"), std::string::npos);
  EXPECT_EQ(kept, read_again);
}

}  // namespace
