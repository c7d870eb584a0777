// The small fixtures worked out by hand: trees, weights, reductions and
// features of a two-feature fit, the initial prediction of the
// cross-entropy loss, the division of rows between workers, and the
// messages of bad settings, targets and stored learners.
#include <gtest/gtest.h>

#include <cmath>

#include "dravik/DravikSupport.hpp"
#include "dravik/aggregations/Aggregation.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using dravik::ensemble::DecisionTreeEnsemble;
using kelto::test::dravik_settings;
using kelto::test::dravik_transform_params;
using kelto::test::fit_params;
using kelto::test::index_of;
using kelto::test::names_p;
using kelto::test::shared;
using kelto::test::star_placeholder;
using kelto::test::values_of;

// Four rows with the ids 1 to 4 and the given targets. The index and the join key are built from
// the same ids, so _y needs exactly four values to match them.
helpers::DataFrame population_d1(const std::vector<double>& _y) {
  return helpers::DataFrame(helpers::DataFrameParams{
      .indices = {index_of({1, 2, 3, 4})},
      .join_keys = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({1, 2, 3, 4}), "id")},
      .name = "population",
      .targets = {helpers::Column<double>(shared(_y), "y")}});
}

// The matches per id: 1 has {2}, 2 has {4}, 3 has {4, 8, 3}, and 4 has none. Id 4 thus covers the
// case of a population row without any match.
helpers::DataFrame peripheral_d1() {
  return helpers::DataFrame(helpers::DataFrameParams{
      .indices = {index_of({1, 2, 3, 3, 3})},
      .join_keys = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({1, 2, 3, 3, 3}), "id")},
      .name = "p",
      .numericals = {
          helpers::Column<double>(shared<double>({2, 4, 4, 8, 3}), "x")}});
}

TEST(DravikFixtures, TwoFeaturesOfTheSmallFixture) {
  DecisionTreeEnsemble model(dravik_settings(), names_p(), star_placeholder());
  const auto population = population_d1({3, 1, 2, 4});
  const auto peripheral = peripheral_d1();
  model.fit(fit_params(population, {peripheral}));
  ASSERT_EQ(model.num_features(), 2u);

  const auto obj = model.to_json_obj(false);
  // The mean of the targets 3, 1, 2 and 4. The residuals left for the trees are 0.5, -1.5, -0.5
  // and 1.5.
  EXPECT_DOUBLE_EQ(obj->getValue<double>("initial_prediction_"), 2.5);
  const auto trees = obj->getArray("trees_");

  const auto t1 = trees->getObject(0);
  EXPECT_EQ(t1->getValue<std::string>("loss_"), "AVG");
  // Row 4 has no matches and a feature value of 0, so the intercept alone has to give its residual
  // of 1.5.
  EXPECT_NEAR(t1->getValue<double>("intercept_"), 1.5, 1e-12);
  EXPECT_NEAR(t1->getValue<double>("update_rate_"), 1.0, 1e-12);
  const auto r1 = t1->getObject("root_");
  EXPECT_EQ(r1->getValue<std::string>("data_used_"), "numerical_input");
  EXPECT_DOUBLE_EQ(r1->getValue<double>("critical_value_"), 2.0);
  // Half the drop in mean squared error. The residuals start at 1.25; intercept plus feature gives
  // 0.5, -1, -1 and 1.5, which leaves 0.125, and (1.25 - 0.125) / 2 = 0.5625.
  EXPECT_NEAR(r1->getValue<double>("loss_reduction_"), 0.5625, 1e-12);
  EXPECT_NEAR(r1->getObject("child_greater_")->getValue<double>("weight_"),
              -2.5, 1e-12);
  EXPECT_NEAR(r1->getObject("child_smaller_")->getValue<double>("weight_"),
              -1.0, 1e-12);

  const auto t2 = trees->getObject(1);
  EXPECT_EQ(t2->getValue<std::string>("loss_"), "SUM");
  EXPECT_NEAR(t2->getValue<double>("intercept_"), 1.5, 1e-12);
  const auto r2 = t2->getObject("root_");
  EXPECT_DOUBLE_EQ(r2->getValue<double>("critical_value_"), 5.0);
  // Calculated as for the first tree and from the same residuals: the prediction is -0.5 for rows
  // 1 to 3 and 1.5 for row 4, which leaves 0.5, and (1.25 - 0.5) / 2 = 0.375.
  EXPECT_NEAR(r2->getValue<double>("loss_reduction_"), 0.375, 1e-12);
  EXPECT_NEAR(r2->getObject("child_greater_")->getValue<double>("weight_"), 2.0,
              1e-12);
  EXPECT_NEAR(r2->getObject("child_smaller_")->getValue<double>("weight_"),
              -2.0, 1e-12);

  const auto features = values_of(model.transform(
      dravik_transform_params(model, population, {peripheral})));
  // One list per feature, one value per population row. For the first, x = 2 is not greater than
  // the critical value 2 and gets -1, while all matches of ids 2 and 3 are greater and average
  // -2.5. For the second, id 3 sums -2 for 4, 2 for 8 and -2 for 3, giving -2. Row 4 has nothing
  // to aggregate and gets 0.
  const std::vector<std::vector<double>> expected = {{-1, -2.5, -2.5, 0},
                                                     {-2, -2, -2, 0}};
  ASSERT_EQ(features.size(), 2u);
  for (size_t f = 0; f < 2; ++f) {
    for (size_t r = 0; r < 4; ++r) {
      EXPECT_NEAR(features[f][r], expected[f][r], 1e-12)
          << "feature " << f << " row " << r;
    }
  }
}

TEST(DravikFixtures, CrossEntropyStartsAtTheLogOdds) {
  DecisionTreeEnsemble model(
      dravik_settings(R"(, "loss_function_": "CrossEntropyLoss",
                         "num_features_": 1)"),
      names_p(), star_placeholder());
  model.fit(fit_params(population_d1({1, 1, 1, 0}), {peripheral_d1()}));
  // Three of the four targets are 1, so the log odds are ln(0.75 / 0.25) = ln 3.
  EXPECT_NEAR(model.initial_prediction(), 1.0986122886681098, 1e-15);
}

TEST(DravikFixtures, AggregationsOfLeafWeights) {
  using dravik::aggregations::Aggregation;
  const auto avg = Aggregation::parse("AVG");
  const auto sum = Aggregation::parse("SUM");
  const double nan = std::nan("");
  // Without a single usable weight the result is 0 and not NaN, so a population row without
  // matches still gets a finite feature.
  EXPECT_EQ(avg.transform({}), 0.0);
  EXPECT_EQ(avg.transform({nan, nan}), 0.0);
  // NaN is left out of the count as well as the sum: (1 + 3) / 2 = 2, where dividing by all three
  // would give 4 / 3.
  EXPECT_EQ(avg.transform({1, nan, 3}), 2.0);
  EXPECT_EQ(sum.transform({1, nan, 3}), 4.0);
  EXPECT_EQ(sum.type(), "SUM");
  try {
    Aggregation::parse("avg");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unknown aggregation: 'avg' !");
  }
}

// Returns an empty string when nothing is thrown, so a missing exception fails the comparison with
// the expected message. Exceptions not derived from std::exception pass through.
std::string message_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(DravikFixtures, Messages) {
  const auto peripheral = peripheral_d1();
  // The last case combines the cross-entropy loss with an infinite target. It breaks both rules,
  // and the expected message shows that the test for NULL and infinity takes precedence over the
  // one for 0 and 1.
  const struct {
    std::string settings;
    std::vector<double> y;
    std::string message;
  } cases[] = {
      {R"(, "loss_function_": "CrossEntropyLoss")",
       {1, 0, 0.5, 1},
       "Target values for a classification problem have to be 0.0 or 1.0!"},
      {"",
       {1, std::nan(""), 0, 1},
       "Target values can not be NULL or infinite!"},
      {"", {1, HUGE_VAL, 0, 1}, "Target values can not be NULL or infinite!"},
      {R"(, "loss_function_": "CrossEntropyLoss")",
       {1, -HUGE_VAL, 0, 1},
       "Target values can not be NULL or infinite!"},
  };
  for (const auto& c : cases) {
    DecisionTreeEnsemble model(dravik_settings(c.settings), names_p(),
                               star_placeholder());
    EXPECT_EQ(message_of([&]() {
                model.fit(fit_params(population_d1(c.y), {peripheral}));
              }),
              c.message);
    // A fit that was refused leaves no features behind.
    EXPECT_EQ(model.num_features(), 0u);
  }

  // An unknown loss function is already refused by the constructor, before there is any data.
  EXPECT_EQ(message_of([&]() {
              DecisionTreeEnsemble(
                  dravik_settings(R"(, "loss_function_": "squareloss")"),
                  names_p(), star_placeholder());
            }),
            "Unknown loss function: 'squareloss' !");

  auto obj = kelto::test::dravik_settings_obj();
  obj->remove("gamma_");
  EXPECT_EQ(message_of([&]() { dravik::Hyperparameters h(*obj); }),
            "Value named 'gamma_' not found!");

  // Each key is tested on settings fetched anew, so the other count keeps its valid value and the
  // error can only stem from this key. Only part of the message is compared.
  for (const auto* key : {"num_features_", "num_subfeatures_"}) {
    auto neg = kelto::test::dravik_settings_obj();
    neg->set(key, -1);
    EXPECT_NE(message_of([&]() {
                dravik::Hyperparameters h(*neg);
              }).find("must not be negative"),
              std::string::npos)
        << key;
  }
}

TEST(DravikFixtures, DamagedStoredLearners) {
  DecisionTreeEnsemble model(dravik_settings(), names_p(), star_placeholder());
  model.fit(fit_params(population_d1({3, 1, 2, 4}), {peripheral_d1()}));
  const auto text = jsonutils::JSON::stringify(*model.to_json_obj(false));

  // Changes one spot in the stored model and returns the message from loading it. Just the first
  // occurrence is replaced, and text itself stays intact for the next call. The patterns must
  // match the compact JSON exactly, without spaces. EXPECT_NE is used because the ASSERT macros
  // cannot appear in a function that returns a value.
  const auto damaged = [&](const std::string& _from, const std::string& _to) {
    auto t = text;
    const auto pos = t.find(_from);
    EXPECT_NE(pos, std::string::npos) << _from;
    t.replace(pos, _from.size(), _to);
    return message_of([&]() {
      DecisionTreeEnsemble loaded(*jsonutils::JSON::parse_object(t));
    });
  };
  EXPECT_EQ(damaged(R"("loss_":"AVG")", R"("loss_":"avg")"),
            "Unknown aggregation: 'avg' !");
  EXPECT_EQ(damaged(R"("data_used_":"numerical_input")", R"("data_used_":"x")"),
            "Unknown data used: 'x'!");
  // The peripheral table has a single numerical column, so 0 is the only valid index. Loading must
  // refuse 7 at once, before a transform would use it to look up a column.
  EXPECT_NE(damaged(R"("column_":0)", R"("column_":7)").find("do not hold"),
            std::string::npos);
}

TEST(DravikFixtures, FittingTwiceAndEmptyPopulations) {
  DecisionTreeEnsemble model(dravik_settings(), names_p(), star_placeholder());
  model.fit(fit_params(population_d1({3, 1, 2, 4}), {peripheral_d1()}));
  EXPECT_EQ(
      message_of([&]() {
        model.fit(fit_params(population_d1({3, 1, 2, 4}), {peripheral_d1()}));
      }),
      "Dravik model has already been fitted!");

  // Has the same columns as population_d1() but no rows, so the number of rows is the only thing
  // to object to.
  const helpers::DataFrame empty(helpers::DataFrameParams{
      .indices = {index_of({})},
      .join_keys = {helpers::Column<std::int32_t>(shared<std::int32_t>({}),
                                                  "id")},
      .name = "population",
      .targets = {helpers::Column<double>(shared<double>({}), "y")}});
  DecisionTreeEnsemble fresh(dravik_settings(), names_p(), star_placeholder());
  EXPECT_EQ(
      message_of([&]() { fresh.fit(fit_params(empty, {peripheral_d1()})); }),
      "The population table needs to contain at least some data!");
  // Uses the model fitted above, which still exists after the refused second fit. The message
  // differs from that of fit() by the missing "The" at its start.
  EXPECT_EQ(message_of([&]() {
              model.transform(
                  dravik_transform_params(model, empty, {peripheral_d1()}));
            }),
            "Population table needs to contain at least some data!");
}

}  // namespace
