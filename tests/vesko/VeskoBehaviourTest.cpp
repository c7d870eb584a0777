// The worked cases of the scaler and the thresholds, the messages, the
// stored form, the least number of samples, infinite values, importances
// and the least-squares reference of the initial model.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>

#include "jsonutils/JSON.hpp"
#include "learners/KeptTrees.hpp"
#include "learners/ScoreCases.hpp"
#include "vesko/VeskoSupport.hpp"
#include "vesko/decisiontrees/DecisionTree.hpp"
#include "vesko/decisiontrees/DecisionTreeNode.hpp"
#include "vesko/lossfunctions/LossFunction.hpp"
#include "vesko/utils/StandardScaler.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::vesko_support;
using vesko::ensemble::DecisionTreeEnsemble;

// Runs the callable and hands back the message of what it threw, so a test can compare the exact
// text. The empty string stands for "nothing was thrown"; a throw that does not derive from
// std::exception passes through and fails the test.
std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// NaN adds nothing to the sum but still counts as a row: the mean is (1 + 3) / 3 = 4/3, and the
// variance is (1/9 + 25/9) / 3 = 26/27, whose inverse root is 1.01905. The value 1 then becomes (1
// - 4/3) * 1.01905 = -0.33968, and the NaN row comes out as exactly 0.
TEST(VeskoBehaviour, ScalerOfTheWorkedCase) {
  const std::vector<double> v = {1.0, 3.0, std::nan("")};
  vesko::utils::InputColumns cols;
  cols.cols_ = {v.data()};
  vesko::utils::StandardScaler scaler;
  const auto r = scaler.fit_transform(cols, {0, 1, 2}, 3, nullptr);
  EXPECT_NEAR(r.at(0, 0), -0.3396831102433786, 1e-15);
  EXPECT_NEAR(r.at(1, 0), 1.6984155512168935, 1e-15);
  EXPECT_EQ(r.at(2, 0), 0.0);
  EXPECT_NEAR(scaler.inverse_stddev().at(0), 1.019049330730136, 1e-15);
  // +inf and -inf count in the divisor like NaN and become 0.
  const std::vector<double> w = {2.0, 4.0, INFINITY, -INFINITY};
  // The same scaler is fitted a second time, so the means read below must come from this fit
  // alone: (2 + 4) / 4 = 1.5, with no trace of the first column.
  cols.cols_ = {w.data()};
  const auto s = scaler.fit_transform(cols, {0, 1, 2, 3}, 4, nullptr);
  EXPECT_EQ(scaler.means().at(0), 1.5);
  EXPECT_EQ(s.at(2, 0), 0.0);
  EXPECT_EQ(s.at(3, 0), 0.0);
}

// The thresholds run downwards in equal steps from the upper bound: 3 - 1.5 = 1.5, then 0, then
// -1.5, and in the second case 10 - 4 = 6, then 2, then -2. The last one may fall below the lower
// bound. Bounds that coincide leave nothing to separate, so the list is empty.
TEST(VeskoBehaviour, ThresholdsOfTheWorkedCases) {
  using vesko::decisiontrees::DecisionTreeNode;
  EXPECT_EQ(DecisionTreeNode::critical_values(0, 3, 4, false),
            (std::vector<double>{1.5, 0.0, -1.5}));
  EXPECT_EQ(DecisionTreeNode::critical_values(0, 10, 9, true),
            (std::vector<double>{6.0, 2.0, -2.0}));
  EXPECT_TRUE(DecisionTreeNode::critical_values(2, 2, 9, false).empty());
}

// The node's choice over the shared cases, their scores as loss changes.
TEST(VeskoBehaviour, NaNInfiniteAndTiedLossChanges) {
  using vesko::containers::CandidateSplit;
  using vesko::decisiontrees::DecisionTreeNode;
  for (const auto& c : score_cases()) {
    SCOPED_TRACE(c.what);
    std::vector<CandidateSplit> candidates;
    for (const auto l : as_losses(c.scores)) {
      candidates.push_back(CandidateSplit{l, {}, {}});
    }
    // The choice comes back as a pointer into the vector, or null when no candidate qualifies.
    // Subtracting the start of the vector turns it into an index, with -1 for null, which is how
    // the shared cases write "none". The vector must be complete before this call, since a later
    // push_back could move its elements.
    const auto* best = DecisionTreeNode::choose(candidates);
    EXPECT_EQ(best ? static_cast<int>(best - candidates.data()) : -1, c.best);
  }
}

// A boosting iteration's choice among the candidate trees of its tables
// (AVG and SUM of each) over the shared cases, their scores as losses: the
// smallest finite loss first, NaN and infinite losses after every finite
// one, equal losses in listing order; a kept tree moves the loss by its
// own predictions.
TEST(VeskoBehaviour, AnIterationKeepsTheTreesOfTheSmallestFiniteLosses) {
  const auto hp = settings();
  const auto scaler = std::make_shared<const vesko::utils::StandardScaler>();
  const auto tree = [&](const size_t _i) {
    return vesko::decisiontrees::DecisionTree(
        hp, vesko::aggregations::Kind::avg, _i, scaler, scaler);
  };
  // Every call builds a fresh loss over one row with target 0 and prediction 0, so its gradient
  // starts at 0 and no case inherits the trees kept by an earlier one.
  const auto loss = [&] {
    auto l = std::make_unique<vesko::lossfunctions::LossFunction>(
        "SquareLoss", hp, std::make_shared<std::vector<double>>(1, 0.0));
    l->init_yhat_old(0.0);
    return l;
  };
  for (const auto& c : score_cases()) {
    SCOPED_TRACE(c.what);
    // Unlike a node, which may choose nothing, an iteration still keeps a tree when no loss is
    // finite. All of them then tie behind the finite ones, and listing order puts tree 0 first.
    const size_t expected = c.best < 0 ? 0 : static_cast<size_t>(c.best);
    const auto l = loss();
    EXPECT_EQ(kept_trees(as_losses(c.scores), 1, tree, l.get()),
              std::vector<size_t>{expected});
    // For the square loss the gradient is prediction minus target, here simply the prediction.
    // Tree i moves it by i + 1, so the gradient reveals which tree was really applied, not just
    // which index was reported.
    EXPECT_EQ(l->g().at(0), static_cast<double>(expected + 1));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto l = loss();
  // Keeping all six shows the whole order: the tied 0.5s at 3 and 4, then 1.0 at 1, then the
  // non-finite ones at 0, 2 and 5 as listed. Minus infinity does not count as the best loss. The
  // gradient ends at 1 + 2 + 3 + 4 + 5 + 6 = 21.
  EXPECT_EQ(kept_trees({nan, 1.0, -inf, 0.5, 0.5, inf}, 6, tree, l.get()),
            (std::vector<size_t>{3, 4, 1, 0, 2, 5}));
  EXPECT_EQ(l->g().at(0), 21.0);
}

TEST(VeskoBehaviour, InfinitiesAreRoutedAlike) {
  using vesko::decisiontrees::DecisionTreeNode;
  const std::vector<double> x = {5.0, INFINITY, -INFINITY, std::nan(""), 5.5};
  const helpers::DataFrame per(helpers::DataFrameParams{
      .join_keys = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({1, 1, 1, 1, 1}), "id")},
      .name = "p",
      .numericals = {helpers::Column<double>(shared(x), "x")}});
  const helpers::DataFrame pop(
      helpers::DataFrameParams{.join_keys = {helpers::Column<std::int32_t>(
                                   shared<std::int32_t>({1}), "id")},
                               .name = "population"});
  const helpers::DataFrameView view(
      pop, std::make_shared<const std::vector<size_t>>(std::vector<size_t>{0}));
  vesko::containers::Split split;
  split.critical_value_ = 5.0;
  split.data_used_ = learners::enums::DataUsed::numerical_input;
  std::vector<bool> greater;
  // Each match pairs peripheral row q with the only population row, so every entry of x is routed
  // on its own.
  for (size_t q = 0; q < x.size(); ++q) {
    greater.push_back(DecisionTreeNode::is_greater(split, view, per, 0.0,
                                                   learners::Match{q, 0}));
  }
  // The comparison is strict: 5.0 equals the threshold and stays on the smaller side, while 5.5
  // goes to the greater one. Plus infinity is greater, minus infinity is not, and NaN joins the
  // smaller side.
  EXPECT_EQ(greater, (std::vector<bool>{false, true, false, false, true}));
  // A split on "is NaN" must not take an infinite value for a missing one, so row 1, plus
  // infinity, is not sent to the greater side.
  split.data_used_ = learners::enums::DataUsed::numerical_input_is_nan;
  EXPECT_FALSE(DecisionTreeNode::is_greater(split, view, per, 0.0,
                                            learners::Match{1, 0}));

  // A fit on infinite values gives finite features.
  FixtureV1 f;
  // Key 2 has plus infinity as its single match, whereas key 3 mixes minus infinity with ordinary
  // values. This covers both an aggregate with no finite input and one with some.
  const helpers::DataFrame inf_per(helpers::DataFrameParams{
      .indices = {index_of({1, 2, 3, 3, 3})},
      .join_keys = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({1, 2, 3, 3, 3}), "id")},
      .name = "p",
      .numericals = {helpers::Column<double>(
          shared<double>({2, INFINITY, 4, -INFINITY, 3}), "x")}});
  DecisionTreeEnsemble model(settings(R"(, "max_depth_": 2)"), names_p(),
                             star_placeholder());
  model.fit(fit_params(f.population, {inf_per}));
  for (const auto& col : values_of(
           model.transform(all_features(model, f.population, {inf_per})))) {
    for (const auto v : col) {
      EXPECT_TRUE(std::isfinite(v));
    }
  }
}

TEST(VeskoBehaviour, Messages) {
  const FixtureV1 f;
  // The name is matched with its case, so the lower-case spelling is refused, and already by the
  // constructor, before any data is seen.
  EXPECT_EQ(error_of([] {
              DecisionTreeEnsemble(
                  settings(R"(, "loss_function_": "squareloss")"), names_p(),
                  star_placeholder());
            }),
            "Unknown loss function: 'squareloss' !");
  // The third target, 0.5, is the only one that is neither 0 nor 1; a single such row is enough to
  // refuse the whole fit.
  const helpers::DataFrame half(
      helpers::DataFrameParams{.indices = {index_of({1, 2, 3, 4})},
                               .join_keys = {helpers::Column<std::int32_t>(
                                   shared<std::int32_t>({1, 2, 3, 4}), "id")},
                               .name = "population",
                               .targets = {helpers::Column<double>(
                                   shared<double>({0, 1, 0.5, 1}), "y")}});
  DecisionTreeEnsemble ce(settings(R"(, "loss_function_": "CrossEntropyLoss")"),
                          names_p(), star_placeholder());
  EXPECT_EQ(error_of([&] { ce.fit(fit_params(half, {f.peripheral})); }),
            "Target values for a classification problem have to be 0.0 or "
            "1.0!");
  // A refused fit leaves the learner without any features.
  EXPECT_EQ(ce.num_features(), 0u);
  // The negative number is rejected while the settings are read, so no learner needs to be built
  // to see this message.
  EXPECT_EQ(error_of([] { settings(R"(, "num_features_": -1)"); }),
            "Vesko: 'num_features_' must not be negative, got -1.");

  const auto logger = std::make_shared<CollectingLogger>();
  DecisionTreeEnsemble model(settings(R"(, "num_features_": 3)"), names_p(),
                             star_placeholder());
  model.fit(fit_params(f.population, {f.peripheral}, logger));
  // The first iteration keeps two trees, one for AVG and one for SUM, which is 2 of 3 or 66% after
  // truncation. The second has room for only one more and ends at 100%.
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{
                                 "Vesko: Training features...",
                                 "Trained new features. Progress: 66%.",
                                 "Trained new features. Progress: 100%."}));

  DecisionTreeEnsemble five(settings(R"(, "num_features_": 5)"), names_p(),
                            star_placeholder());
  five.fit(fit_params(f.population, {f.peripheral}));
  const auto built = std::make_shared<CollectingLogger>();
  const auto base = all_features(five, f.population, {f.peripheral}, built);
  // Copies everything from the full request except the index, so the calls below differ only in
  // which features they ask for. The logger is shared too, which is why the lines end up in the
  // one read below.
  const auto with_index = [&](const std::vector<size_t>& _index) {
    return helpers::TransformParams{.feature_container = std::nullopt,
                                    .index = _index,
                                    .logger = base.logger,
                                    .peripheral = base.peripheral,
                                    .population = base.population,
                                    .temp_dir = std::nullopt,
                                    .word_indices = base.word_indices};
  };
  // Features are built in the order asked for, not in ascending order. Names count from one, so
  // index 4 is FEATURE_5, and the progress is measured against the two requested features rather
  // than the five trained.
  five.transform(with_index({4, 0}));
  EXPECT_EQ(built->lines(),
            (std::vector<std::string>{"Vesko: Building features...",
                                      "Built FEATURE_5. Progress: 50%.",
                                      "Built FEATURE_1. Progress: 100%."}));
  // With five features the last valid index is 4, so 5 is the first one out of range; the message
  // reports it counted from one, as 6.
  EXPECT_EQ(error_of([&] { five.transform(with_index({5})); }),
            "Vesko: the learner has no feature number 6.");
}

TEST(VeskoBehaviour, StoredFormReadsBackToTheSameText) {
  const FixtureV1 f;
  DecisionTreeEnsemble model(
      settings(R"(, "max_depth_": 2, "num_features_": 3)"), names_p(),
      star_placeholder());
  model.fit(fit_params(f.population, {f.peripheral}));
  const auto text = jsonutils::JSON::stringify(*model.to_json_obj(false));
  const DecisionTreeEnsemble loaded(*parse_object(text));
  // Comparing the text of a reloaded model shows that nothing is lost or reordered on the way,
  // including the last digits of the doubles. The features below are likewise compared exactly,
  // without a tolerance.
  EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj(false)), text);
  EXPECT_EQ(values_of(loaded.transform(
                all_features(loaded, f.population, {f.peripheral}))),
            values_of(model.transform(
                all_features(model, f.population, {f.peripheral}))));

  // Each damaged form is parsed anew from the good text, so every check meets exactly one fault.
  auto damaged = parse_object(text);
  damaged->getArray("trees_")->set(0, 17);
  EXPECT_EQ(error_of([&] { DecisionTreeEnsemble{*damaged}; }),
            "Tree 0 is not a valid JSON object!");
  auto short_weights = parse_object(text);
  short_weights->getArray("trees_")->getObject(0)->set(
      "initial_weights_", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
  EXPECT_NE(error_of([&] { DecisionTreeEnsemble{*short_weights}; }), "");
  auto wrong_column = parse_object(text);
  // Poco hands out shared pointers, so setting values on this node changes the tree inside
  // wrong_column and not a copy.
  auto root =
      wrong_column->getArray("trees_")->getObject(0)->getObject("root_");
  // The root has to be a real split, because a leaf has no use for a column and the altered number
  // could go unnoticed.
  ASSERT_TRUE(root->has("child_greater_"));
  root->set("column_", 7);
  root->set("data_used_", "numerical_input");
  EXPECT_EQ(error_of([&] { DecisionTreeEnsemble{*wrong_column}; }),
            "Vesko: a stored tree is damaged: a split names a column its "
            "table does not have.");
  // The described form is meant for reading: it leaves out the trees and cannot be loaded again,
  // and the loader stops at the first value it misses.
  const auto described = model.to_json_obj(true);
  EXPECT_FALSE(described->has("trees_"));
  EXPECT_EQ(error_of([&] { DecisionTreeEnsemble{*described}; }),
            "Value named 'initial_prediction_' not found!");
}

// Depth 1 allows one split at the root, and the stored root has a child exactly when that split
// was made. The value 2 is the boundary: five matches can divide into 2 and 3, but a side must
// hold more than the minimum, so this is refused as well.
TEST(VeskoBehaviour, ASideWithTooFewMatchesIsNoCandidate) {
  const FixtureV1 f;
  for (const int min : {0, 2, 4}) {
    SCOPED_TRACE(min);
    DecisionTreeEnsemble model(
        settings(
            R"(, "max_depth_": 1, "num_features_": 1, "min_num_samples_": )" +
            std::to_string(min)),
        names_p(), star_placeholder());
    model.fit(fit_params(f.population, {f.peripheral}));
    const auto root =
        model.to_json_obj(false)->getArray("trees_")->getObject(0)->getObject(
            "root_");
    // Five matches: no split leaves more than 2 on both sides.
    EXPECT_EQ(root->has("child_greater_"), min < 2);
  }
}

TEST(VeskoBehaviour, ImportancesOfAFeatureSumToItsImportance) {
  const FixtureV1 f;
  DecisionTreeEnsemble model(
      settings(R"(, "max_depth_": 1, "num_features_": 2)"), names_p(),
      star_placeholder());
  model.fit(fit_params(f.population, {f.peripheral}));
  // One factor is given per feature. The second is 0, so the whole 0.7 has to be shared out among
  // the columns that the first feature uses.
  const auto importances = model.column_importances({0.7, 0.0}, nullptr, false);
  double sum = 0.0;
  for (const auto& [desc, v] : importances) {
    EXPECT_EQ(desc.marker_, "[PERIPHERAL]");
    sum += v;
  }
  EXPECT_NEAR(sum, 0.7, 1e-12);
  // Features without importance add no entries at all, rather than entries of value 0.
  EXPECT_TRUE(model.column_importances({0.0, 0.0}, nullptr, false).empty());
}

/// At depth 0 the first feature plus its intercept is the least-squares
/// fit of the Newton targets on each row's aggregated rescaled inputs.
TEST(VeskoBehaviour, InitialModelIsTheLeastSquaresFit) {
  size_t checked = 0;
  for (const std::string loss : {"SquareLoss", "CrossEntropyLoss"}) {
    for (const std::string agg : {"AVG", "SUM"}) {
      SCOPED_TRACE(loss + " " + agg);
      // The seed is fixed and each row takes the same number of draws whatever the loss, so all
      // four runs work on the same keys and inputs and differ only in the targets and the
      // aggregation.
      std::mt19937 rng(7);
      const size_t npop = 40;
      const size_t nper = 150;
      std::vector<std::int32_t> pk(npop), qk(nper);
      std::vector<double> y(npop), z(npop), x(nper), w(nper);
      for (size_t i = 0; i < npop; ++i) {
        pk[i] = static_cast<std::int32_t>(i);
        z[i] = static_cast<double>(rng() % 50) / 3.0;
        y[i] = loss == "SquareLoss" ? static_cast<double>(rng() % 100) / 9.0
                                    : static_cast<double>(rng() % 2);
      }
      for (size_t i = 0; i < nper; ++i) {
        // Keys run up to npop + 4, so some peripheral rows match no population row. They must not
        // influence the scaling, which is why the reference collects the matched rows first.
        qk[i] = static_cast<std::int32_t>(rng() % (npop + 5));
        x[i] = static_cast<double>(rng() % 70);
        w[i] = static_cast<double>(rng() % 11) - 5.0;
      }
      const helpers::DataFrame pop(helpers::DataFrameParams{
          .indices = {index_of(pk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
          .name = "population",
          .numericals = {helpers::Column<double>(shared(z), "z")},
          .targets = {helpers::Column<double>(shared(y), "y")}});
      const helpers::DataFrame per(helpers::DataFrameParams{
          .indices = {index_of(qk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
          .name = "p",
          .numericals = {helpers::Column<double>(shared(x), "x"),
                         helpers::Column<double>(shared(w), "w")}});
      DecisionTreeEnsemble model(
          settings(R"(, "num_features_": 1, "loss_function_": ")" + loss +
                   R"(", "allow_avg_": )" + (agg == "AVG" ? "true" : "false")),
          names_p(), star_placeholder());
      model.fit(fit_params(pop, {per}));
      const auto tree =
          model.to_json_obj(false)->getArray("trees_")->getObject(0);
      if (tree->getValue<std::string>("loss_") != agg) {
        continue;  // SUM won the AVG run; the SUM run checks it.
      }
      const auto feature =
          values_of(model.transform(all_features(model, pop, {per})))[0];
      const double intercept = tree->getValue<double>("intercept_");

      // The reference: standardise over the matched rows, aggregate, solve.
      std::vector<std::vector<size_t>> matches(npop);
      std::set<size_t> in_rows;
      std::set<size_t> out_rows;
      for (size_t q = 0; q < nper; ++q) {
        if (static_cast<size_t>(qk[q]) < npop) {
          matches[static_cast<size_t>(qk[q])].push_back(q);
          in_rows.insert(q);
          out_rows.insert(static_cast<size_t>(qk[q]));
        }
      }
      // Mean and deviation come from the given rows only, with their number as the divisor, and
      // are then applied to the whole vector. There is no guard for a constant column, so the
      // drawn inputs have to vary.
      const auto standardise = [](const std::vector<double>& _v,
                                  const std::set<size_t>& _rows) {
        double m = 0.0;
        for (const auto r : _rows) {
          m += _v[r];
        }
        m /= static_cast<double>(_rows.size());
        double s = 0.0;
        for (const auto r : _rows) {
          s += (_v[r] - m) * (_v[r] - m);
        }
        s = std::sqrt(s / static_cast<double>(_rows.size()));
        std::vector<double> out(_v.size());
        for (size_t i = 0; i < _v.size(); ++i) {
          out[i] = (_v[i] - m) / s;
        }
        return out;
      };
      const auto zs = standardise(z, out_rows);
      const auto xs = standardise(x, in_rows);
      const auto ws = standardise(w, in_rows);
      // The columns are the intercept, the aggregated constant, the row's own z, and the
      // aggregated x and w.
      Eigen::MatrixXd a = Eigen::MatrixXd::Zero(npop, 5);
      Eigen::VectorXd b(npop);
      double mean = 0.0;
      for (const auto v : y) {
        mean += v / static_cast<double>(npop);
      }
      const double p0 = mean;
      for (size_t i = 0; i < npop; ++i) {
        a(i, 0) = 1.0;
        const auto& m = matches[i];
        // For AVG each match counts 1/n, for SUM it counts 1. With three matches the constant
        // column becomes 1 under AVG and 3 under SUM. A row without matches skips the loop and
        // keeps only its intercept.
        const double d =
            agg == "AVG" && !m.empty() ? static_cast<double>(m.size()) : 1.0;
        for (const auto q : m) {
          a(i, 1) += 1.0 / d;
          a(i, 2) += zs[i] / d;
          a(i, 3) += xs[q] / d;
          a(i, 4) += ws[q] / d;
        }
        // Newton target -g/h; h is the same for every row.
        b(i) = y[i] - p0;
        if (loss != "SquareLoss") {
          // With equal second derivatives, a plain unweighted fit has the same solution as the
          // weighted one. For p0 = 0.5, a target of 1 becomes 0.5 / 0.25 = 2.
          b(i) /= p0 * (1.0 - p0);
        }
      }
      // Under AVG the constant column equals the intercept column on all matched rows, so the
      // matrix can lose rank and the weights need not be unique. The fitted values are unique, so
      // they are compared instead of the weights.
      const Eigen::VectorXd fit =
          a * a.completeOrthogonalDecomposition().solve(b);
      for (size_t i = 0; i < npop; ++i) {
        EXPECT_NEAR(intercept + feature[i], fit(i), 1e-9) << i;
      }
      ++checked;
    }
  }
  // The runs with AVG switched off must give a SUM tree, one per loss, so at least two comparisons
  // happen; otherwise skipped runs could let the test pass without checking anything.
  EXPECT_GE(checked, 2u);
}

}  // namespace
