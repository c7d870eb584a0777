// The node's choice among candidates and the iteration's among its trees,
// the routing of infinite and missing values, a split in which one side
// drops out of the average, and a tree whose node searches keep the
// columns' values read for their ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "dravik/DravikSupport.hpp"
#include "dravik/aggregations/Aggregation.hpp"
#include "dravik/decisiontrees/DecisionTree.hpp"
#include "dravik/decisiontrees/DecisionTreeNode.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/MatchedRows.hpp"
#include "learners/RepeatableFit.hpp"
#include "learners/Matchmaker.hpp"
#include "learners/KeptTrees.hpp"
#include "learners/ScoreCases.hpp"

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

// The node's choice over the shared cases, their scores as losses.
TEST(DravikNode, NaNInfiniteAndTiedLosses) {
  for (const auto& c : kelto::test::score_cases()) {
    SCOPED_TRACE(c.what);
    std::vector<CandidateSplit> candidates;
    for (const auto l : kelto::test::as_losses(c.scores)) {
      candidates.push_back(CandidateSplit{l, {}, {0, 0, 0}});
    }
    const auto* best = DecisionTreeNode::choose(candidates);
    EXPECT_EQ(best ? static_cast<int>(best - candidates.data()) : -1, c.best);
  }
}

// A boosting iteration's choice among the candidate trees of its tables
// (AVG and SUM of each) over the shared cases, their scores as losses: the
// smallest finite loss first, NaN and infinite losses after every finite
// one, equal losses in listing order; a kept tree moves the loss by its
// own predictions.
TEST(DravikNode, AnIterationKeepsTheTreesOfTheSmallestFiniteLosses) {
  const auto hp = dravik_settings();
  const auto tree = [&](const size_t _i) {
    return dravik::decisiontrees::DecisionTree(
        hp,
        dravik::aggregations::Aggregation(
            dravik::aggregations::Aggregation::Kind::avg),
        _i);
  };
  const auto loss = [&] {
    auto l = std::make_unique<dravik::lossfunctions::SquareLoss>(
        hp, std::make_shared<std::vector<double>>(1, 0.0));
    l->init_yhat_old(0.0);
    return l;
  };
  for (const auto& c : kelto::test::score_cases()) {
    SCOPED_TRACE(c.what);
    const size_t expected = c.best < 0 ? 0 : static_cast<size_t>(c.best);
    const auto l = loss();
    EXPECT_EQ(kelto::test::kept_trees(kelto::test::as_losses(c.scores), 1, tree,
                                      l.get()),
              std::vector<size_t>{expected});
    EXPECT_EQ(l->g().at(0), static_cast<double>(expected + 1));
  }
  const auto l = loss();
  EXPECT_EQ(kelto::test::kept_trees({nan_, 1.0, -inf_, 0.5, 0.5, inf_}, 6, tree,
                                    l.get()),
            (std::vector<size_t>{3, 4, 1, 0, 2, 5}));
  EXPECT_EQ(l->g().at(0), 21.0);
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

/// Tables whose every column holds missing or infinite values (and the
/// categorical ones null codes), over 12 join keys.
struct MissingValues {
  std::vector<double> targets;
  helpers::DataFrame population;
  helpers::DataFrame peripheral;
};

MissingValues missing_values() {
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
  return MissingValues{
      targets,
      helpers::DataFrame(helpers::DataFrameParams{
          .categoricals = {helpers::Column<std::int32_t>(shared(pop_codes),
                                                         "pc")},
          .indices = {index_of(pop_keys)},
          .join_keys = {helpers::Column<std::int32_t>(shared(pop_keys), "id")},
          .name = "population",
          .targets = {helpers::Column<double>(shared(targets), "y")}}),
      helpers::DataFrame(helpers::DataFrameParams{
          .categoricals = {helpers::Column<std::int32_t>(shared(codes), "c")},
          .indices = {index_of(keys)},
          .join_keys = {helpers::Column<std::int32_t>(shared(keys), "id")},
          .name = "p",
          .numericals = {helpers::Column<double>(shared(x[0]), "x0"),
                         helpers::Column<double>(shared(x[1]), "x1"),
                         helpers::Column<double>(shared(x[2]), "x2")}})};
}

/// A loss over _targets with sample weights drawn at _sampling_factor (0:
/// every row once).
std::unique_ptr<dravik::lossfunctions::SquareLoss> square_loss(
    const std::shared_ptr<const dravik::Hyperparameters>& _hp,
    const std::vector<double>& _targets, const double _sampling_factor) {
  auto y = std::make_shared<std::vector<double>>(_targets);
  auto loss = std::make_unique<dravik::lossfunctions::SquareLoss>(_hp, y);
  loss->init_yhat_old(0.0);
  loss->calc_gradients();
  loss->calc_sampling_rate(_sampling_factor);
  loss->make_sample_weights();
  return loss;
}

TEST(DravikNode, KeptValuesFollowTheMatchesThroughEveryPartition) {
  // Every column holds missing or infinite values, so each walk's partition
  // reorders the matches; the values and codes kept for the walks after it
  // (the population's columns come last) must move with them. A tree whose
  // nodes keep every column's values and one whose nodes read them all
  // again must be the same.
  const auto t = missing_values();
  const size_t npop = t.population.nrows();
  auto rows = std::make_shared<std::vector<size_t>>(npop);
  for (size_t r = 0; r < npop; ++r) {
    (*rows)[r] = r;
  }
  const helpers::DataFrameView view(t.population, rows);
  const auto& keys = t.peripheral.join_keys[0];
  const auto& pop_keys = t.population.join_keys[0];
  std::vector<Match> matches;
  for (size_t r = 0; r < npop; ++r) {
    for (size_t i = 0; i < t.peripheral.nrows(); ++i) {
      if (keys[i] == pop_keys[r]) {
        matches.push_back(Match{i, r});
      }
    }
  }

  const auto hp = dravik_settings(R"(, "max_depth_": 3)");
  const auto fit = [&](const size_t _room) {
    const auto loss = square_loss(hp, t.targets, 0.0);
    dravik::decisiontrees::DecisionTree tree(
        hp, dravik::aggregations::Aggregation::parse("AVG"), 0);
    auto own = matches;
    tree.fit(view, t.peripheral, nullptr, &own, loss.get(), nullptr, _room);
    return jsonutils::JSON::stringify(*tree.to_json_obj());
  };
  const auto kept =
      fit(dravik::decisiontrees::NodeFitContext::default_kept_room);
  const auto read_again = fit(0);
  EXPECT_NE(kept.find("child_greater_"), std::string::npos);
  EXPECT_EQ(kept, read_again);
}

TEST(DravikNode, WalksThatReadTheirOwnValuesGrowTheTreeOfTheNodesWalks) {
  // Columns without missing values move no match in their partition, so a
  // walk shared out of its node reads its values and sorts its rows itself:
  // from the values kept for the ranges, or taking each value's bucket as
  // it reads it. Either way the tree must be the one the node's own walks
  // grow.
  using dravik::decisiontrees::NodeFitContext;
  auto& knob = NodeFitContext::min_shared_walk;
  const kelto::test::KnobRestore restore(knob);
  const auto t = missing_values();
  std::vector<helpers::Column<double>> finite;
  for (const auto& col : t.peripheral.numericals) {
    std::vector<double> v(col.nrows);
    for (size_t i = 0; i < col.nrows; ++i) {
      v[i] = std::isfinite(col[i]) ? col[i] : static_cast<double>(i % 13);
    }
    finite.emplace_back(shared(v), col.name);
  }
  const helpers::DataFrame peripheral(
      helpers::DataFrameParams{.indices = t.peripheral.indices,
                               .join_keys = t.peripheral.join_keys,
                               .name = "p",
                               .numericals = finite});
  auto rows = std::make_shared<std::vector<size_t>>(t.population.nrows());
  std::iota(rows->begin(), rows->end(), size_t{0});
  const helpers::DataFrameView view(t.population, rows);
  const std::vector<double> weights(view.nrows(), 1.0);
  const auto matches =
      learners::Matchmaker::make_weighted_matches(view, peripheral, weights);

  const auto hp = dravik_settings(R"(, "max_depth_": 3)");
  struct Case {
    const char* name;
    size_t min_shared;
    size_t room;
  };
  const std::vector<Case> cases = {
      {"the node's own walks", NodeFitContext::never_shared,
       NodeFitContext::default_kept_room},
      {"shared walks from kept values", 0, NodeFitContext::default_kept_room},
      {"shared walks reading their values", 0, 0},
  };
  std::string first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    knob = c.min_shared;
    const auto loss = square_loss(hp, t.targets, 0.0);
    dravik::decisiontrees::DecisionTree tree(
        hp, dravik::aggregations::Aggregation::parse("SUM"), 0);
    auto own = matches;
    tree.fit(view, peripheral, nullptr, &own, loss.get(), nullptr, c.room);
    const auto json = jsonutils::JSON::stringify(*tree.to_json_obj());
    if (first.empty()) {
      first = json;
      EXPECT_NE(json.find("child_greater_"), std::string::npos);
      EXPECT_NE(json.find("numerical_input"), std::string::npos);
    }
    EXPECT_EQ(json, first);
  }
}

TEST(DravikNode, MatchesFoundOnceGiveTheTreeAndThePredictionsOfTheirSearch) {
  // A boosting iteration finds every population row's matches once: the
  // fit takes those of the sample, on a copy of the rows they reach, and
  // the predictions all of them. The tree and every prediction's bits must
  // be those of a fit on the whole table and of the transform's own search.
  const auto t = missing_values();
  // A view that leaves rows out (all of key 11's, so that the copy leaves
  // out the peripheral rows of that key) and takes the others out of order.
  auto rows = std::make_shared<std::vector<size_t>>();
  for (size_t r = 0; r < t.population.nrows(); ++r) {
    const auto row = (r * 5) % t.population.nrows();
    if (r % 7 != 2 && row % 12 != 11) {
      rows->push_back(row);
    }
  }
  const helpers::DataFrameView view(t.population, rows);
  std::vector<double> targets;
  for (const auto r : *rows) {
    targets.push_back(t.targets[r]);
  }
  const auto hp = dravik_settings(R"(, "max_depth_": 3)");
  for (const auto* agg : {"AVG", "SUM"}) {
    SCOPED_TRACE(agg);
    // A bootstrap sample leaves about a third of the rows out of the fit.
    const auto loss = square_loss(hp, targets, 1.0);
    const auto& weights = loss->sample_weights();
    ASSERT_NE(std::count(weights.begin(), weights.end(), 0.0), 0);

    auto searched = learners::Matchmaker::make_weighted_matches(
        view, t.peripheral, weights);
    dravik::decisiontrees::DecisionTree tree(
        hp, dravik::aggregations::Aggregation::parse(agg), 0);
    tree.fit(view, t.peripheral, nullptr, &searched, loss.get());

    auto found = learners::RowMatches::find(view, t.peripheral);
    ASSERT_TRUE(found.has_value());
    const auto copy = learners::copy_matched_rows(t.peripheral, &*found);
    ASSERT_TRUE(copy.has_value());
    ASSERT_LT(copy->nrows(), t.peripheral.nrows());
    auto sample = found->weighted(weights);
    dravik::decisiontrees::DecisionTree on_copy(
        hp, dravik::aggregations::Aggregation::parse(agg), 0);
    on_copy.fit(view, *copy, nullptr, &sample, loss.get());
    const auto json = jsonutils::JSON::stringify(*tree.to_json_obj());
    EXPECT_NE(json.find("child_greater_"), std::string::npos);
    EXPECT_EQ(jsonutils::JSON::stringify(*on_copy.to_json_obj()), json);

    const auto expected = tree.transform(view, t.peripheral);
    const auto predicted = on_copy.transform(view, *copy, nullptr, *found);
    ASSERT_EQ(predicted.size(), view.nrows());
    EXPECT_EQ(std::memcmp(predicted.data(), expected.data(),
                          expected.size() * sizeof(double)),
              0);
    EXPECT_NE(std::count(expected.begin(), expected.end(), expected.front()),
              static_cast<std::ptrdiff_t>(expected.size()));
  }
}

}  // namespace
