// Hand-worked fixtures: scores, stages, conditions, features and SQL of
// small data models, and the messages of refused settings and data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/QuillanSupport.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using kelto::test::LearnerFixture;
using kelto::test::schema;
namespace qs = kelto::test::quillan_support;

// Runs the function and turns a thrown std::exception into its text. An empty result stands for
// success, so comparing with "" checks that nothing was thrown; an exception of another type is
// not caught here.
std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class QuillanFixtures : public ::testing::Test {
 protected:
  // Grouped by id, x is {5, 7} for key 1, {1} for key 2 and {4, 9} for key 3; the hand-worked
  // numbers of the tests on this fixture follow from these groups and from y = 10, 0, 5.
  QuillanFixtures()
      : population_(fx_.learner("population", "id,y\n1,10\n2,0\n3,5\n",
                                schema({}, {"id"}, {}, {"y"}, {}, {}))),
        peripheral_(fx_.learner("p", "id,x\n1,5\n1,7\n2,1\n3,4\n3,9\n",
                                schema({}, {"id"}, {"x"}, {}, {}, {}))) {}

  // The thread count is appended as raw JSON, so the fragment has to begin with a comma. The
  // learner comes back fitted and cannot be fitted a second time.
  qs::DecisionTreeEnsemble fit(const std::string& _aggregation,
                               const int _threads = 1) {
    auto learner = qs::make(
        qs::settings("[\"" + _aggregation + "\"]",
                     ", \"num_threads_\": " + std::to_string(_threads)));
    learner.fit(qs::fit_params(population_, {peripheral_}));
    return learner;
  }

  std::string sql(const qs::DecisionTreeEnsemble& _learner) const {
    return _learner
        .to_sql(std::make_shared<const transpilation::SQLite3Generator>(), "1_")
        .at(0);
  }

  // fx_ has to stay ahead of the two tables: members are initialised in the order of their
  // declaration, and the constructor calls fx_.learner() to build both.
  LearnerFixture fx_;
  helpers::DataFrame population_;
  helpers::DataFrame peripheral_;
};

// Root: AVG x = 6, 1, 6.5 against y = 10, 0, 5. Two bins of width 4 below
// the maximum 9 give the stages 0.923077, 0.75, skipped (from above) and
// 0.687898, 0.548507, skipped (from below); the first wins at x <= 5.
TEST_F(QuillanFixtures, AvgSplitsOnceAtTheBestThreshold) {
  const auto learner = fit("AVG");
  ASSERT_EQ(learner.num_features(), 1u);
  const auto obj = learner.to_json_obj(false);
  const auto tree =
      jsonutils::JSON::get_object_array(*obj, "features_")->getObject(0);
  const auto root = tree->getObject("conditions_");
  // The score is the squared correlation of feature and target. For 6, 1, 6.5 the deviations from
  // the means give 25 * 25 / (18.5 * 50) = 0.675676.
  EXPECT_NEAR(root->getValue<double>("initial_value_"), 0.675676, 1e-6);
  EXPECT_TRUE(root->getValue<bool>("app_"));
  EXPECT_EQ(root->getValue<double>("critical_value_"), 5.0);
  EXPECT_EQ(root->getValue<int>("data_used_"), 5);
  // The improvement is the gain over the unsplit score: 0.923077 - 0.675676 = 0.247401.
  EXPECT_NEAR(root->getValue<double>("improvement_"), 0.247401, 1e-6);
  EXPECT_FALSE(root->has("sub1_"));

  const auto values = qs::features(learner, population_, {peripheral_});
  // With x <= 5 key 1 keeps 5, key 2 keeps 1 and key 3 keeps 4. Each average is over one value, so
  // an exact comparison of doubles holds.
  EXPECT_EQ(values, (std::vector<std::vector<double>>{{5.0, 1.0, 4.0}}));
  EXPECT_NE(sql(learner).find("( t2.\"x\" <= 5 )"), std::string::npos)
      << sql(learner);
}

// COUNT = 2, 1, 2 scores 0.75, and no threshold on x beats it.
TEST_F(QuillanFixtures, CountFindsNoBetterSplit) {
  // Split at 5, the counts are 1, 1, 1 (score 0) or 1, 0, 1; split at 1, they are 0, 1, 0 or 2, 0,
  // 2. The last three score 0.75 again, and a tie is not an improvement.
  const auto learner = fit("COUNT");
  const auto obj = learner.to_json_obj(false);
  const auto root = jsonutils::JSON::get_object_array(*obj, "features_")
                        ->getObject(0)
                        ->getObject("conditions_");
  EXPECT_NEAR(root->getValue<double>("initial_value_"), 0.75, 1e-12);
  EXPECT_FALSE(root->getValue<bool>("imp_"));
  EXPECT_EQ(qs::features(learner, population_, {peripheral_}),
            (std::vector<std::vector<double>>{{2.0, 1.0, 2.0}}));
}

TEST_F(QuillanFixtures, OneAndThreeThreadsGiveTheSameJsonAndSql) {
  for (const std::string agg : {"AVG", "COUNT", "SUM"}) {
    const auto one = fit(agg, 1);
    const auto three = fit(agg, 3);
    // Only the features are compared, because the two learners differ in their num_threads_
    // setting. The match is on text, so a score that differs in one printed digit fails as well.
    const auto trees = [](const qs::DecisionTreeEnsemble& _l) {
      return jsonutils::JSON::stringify(
          *jsonutils::JSON::get_array(*_l.to_json_obj(false), "features_"));
    };
    EXPECT_EQ(trees(one), trees(three)) << agg;
    EXPECT_EQ(sql(one), sql(three)) << agg;
  }
}

// Without conditions a feature is the plain aggregation; a key without
// rows gives 0, and the null values count for COUNT only.
TEST(QuillanNoConditions, AggregationsOverAllMatches) {
  LearnerFixture fx;
  const auto population = fx.learner("population", "id,y\n1,1\n2,2\n3,3\n4,5\n",
                                     schema({}, {"id"}, {}, {"y"}, {}, {}));
  const auto peripheral =
      fx.learner("p", "id,x\n1,1\n1,2\n1,3\n1,4\n2,1\n2,2\n2,3\n2,10\n4,\n4,\n",
                 schema({}, {"id"}, {"x"}, {}, {}, {}));
  // Key 1 holds 1, 2, 3, 4 and key 2 holds 1, 2, 3, 10, so the sums are 10 and 16. Key 3 has no
  // rows. Key 4 has two rows with an empty x: they leave AVG and SUM at 0 but bring COUNT to 2.
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"AVG", {2.5, 4.0, 0.0, 0.0}},
      {"COUNT", {4.0, 4.0, 0.0, 2.0}},
      {"SUM", {10.0, 16.0, 0.0, 0.0}}};
  for (const auto& [agg, expected] : cases) {
    auto learner =
        qs::make(qs::settings("[\"" + agg + "\"]", ", \"max_length_\": 0"));
    learner.fit(qs::fit_params(population, {peripheral}));
    EXPECT_EQ(qs::features(learner, population, {peripheral}),
              std::vector<std::vector<double>>{expected})
        << agg;
  }
}

TEST_F(QuillanFixtures, RefusedSettingsAndDataNameTheProblem) {
  // Construction and fit both run inside error_of, so a refusal in either step gives its message
  // here; "" means that both went through.
  const auto fit_with = [&](const std::string& _aggs, const std::string& _extra,
                            const helpers::DataFrame& _population) {
    return error_of([&] {
      auto learner = qs::make(qs::settings(_aggs, _extra));
      learner.fit(qs::fit_params(_population, {peripheral_}));
    });
  };
  const auto half = fx_.learner("population", "id,y\n1,0.5\n2,0\n3,1\n",
                                schema({}, {"id"}, {}, {"y"}, {}, {}));
  // The loaders refuse null targets already; the learner checks again.
  auto params = population_.to_params();
  // The column is put straight into the table's parameters and so gets past the CSV loader. It
  // needs three values, one for each row of the population.
  params.targets = std::vector<helpers::Column<double>>(
      1, helpers::Column<double>(
             std::make_shared<const std::vector<double>>(std::vector<double>{
                 std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0}),
             "y"));
  const helpers::DataFrame nan(params);
  EXPECT_EQ(
      fit_with("[\"AVG\"]", ", \"loss_function_\": \"CrossEntropyLoss\"", half),
      "Target values for a classification problem have to be 0.0 or "
      "1.0!");
  // The same 0.5 passes here, so the 0/1 rule depends on the loss function and is not a rule for
  // targets in general.
  EXPECT_EQ(fit_with("[\"AVG\"]", "", half), "");
  EXPECT_EQ(fit_with("[\"AVG\"]", "", nan),
            "Target values can not be NULL or infinite!");
  // Any name other than "SquareLoss" asks for 0/1 targets first.
  const auto binary = fx_.learner("population", "id,y\n1,1\n2,0\n3,1\n",
                                  schema({}, {"id"}, {}, {"y"}, {}, {}));
  EXPECT_EQ(
      fit_with("[\"AVG\"]", ", \"loss_function_\": \"squareloss\"", binary),
      "Loss Function of type 'squareloss' not known!");
  EXPECT_EQ(fit_with("[\"avg\"]", "", population_),
            "Aggregation of type 'avg' not known!");
  EXPECT_EQ(fit_with("[]", "", population_),
            "No candidate features: no aggregation in 'aggregation_' applies "
            "to the data model.");

  const auto settings_error = [](const std::string& _extra) {
    return error_of([&] { qs::settings("[\"AVG\"]", _extra); });
  };
  EXPECT_EQ(settings_error(", \"max_length_\": -1"),
            "'max_length_' must not be negative.");
  EXPECT_EQ(settings_error(", \"min_num_samples_\": -2"),
            "'min_num_samples_' must not be negative.");
  EXPECT_EQ(settings_error(", \"grid_factor_\": -0.5"),
            "'grid_factor_' must not be negative.");
  EXPECT_EQ(error_of([] {
              auto obj =
                  kelto::test::parse_object(qs::settings_json("[\"AVG\"]"));
              obj->remove("aggregation_");
              quillan::descriptors::Hyperparameters hp(*obj);
            }),
            "Array named 'aggregation_' not found!");

  // A population without the join key's table: no join, no candidates.
  const auto no_key = error_of([&] {
    // Every list has one entry for the single joined table p, and the empty names stand for no
    // join key and no time stamps. The check below asks for some message, not for its wording.
    qs::DecisionTreeEnsemble learner(
        qs::settings("[\"AVG\"]"), qs::names(),
        std::make_shared<const helpers::Placeholder>(*kelto::test::parse_object(
            R"({"name_": "population", "joined_tables_": [{"name_": "p"}],
                "join_keys_used_": [""], "other_join_keys_used_": [""],
                "time_stamps_used_": [""], "other_time_stamps_used_": [""],
                "upper_time_stamps_used_": [""],
                "allow_lagged_targets_": [false]})")));
    learner.fit(qs::fit_params(population_, {peripheral_}));
  });
  EXPECT_FALSE(no_key.empty());
}

TEST_F(QuillanFixtures, ProgressLinesNameEveryFeature) {
  const auto logger = std::make_shared<qs::Lines>();
  auto learner =
      qs::make(qs::settings("[\"AVG\", \"SUM\"]", ", \"num_features_\": 3"));
  learner.fit(qs::fit_params(population_, {peripheral_}, logger));
  // The percentage is cut, not rounded: two of three features print 66%, not 67%.
  EXPECT_EQ(logger->lines(),
            (std::vector<std::string>{"Quillan: Training features...",
                                      "Trained FEATURE_1. Progress: 33%.",
                                      "Trained FEATURE_2. Progress: 66%.",
                                      "Trained FEATURE_3. Progress: 100%."}));
  const auto again = error_of(
      [&] { learner.fit(qs::fit_params(population_, {peripheral_})); });
  EXPECT_EQ(again, "Quillan model has already been fitted!");
}

TEST_F(QuillanFixtures, SaveAndLoadGiveTheSameFeatures) {
  auto learner = qs::make(qs::settings(
      "[\"AVG\", \"SUM\", \"COUNT\"]",
      ", \"num_features_\": 3, \"shrinkage_\": 0.5, \"max_length_\": 2"));
  learner.fit(qs::fit_params(population_, {peripheral_}));
  const auto text = jsonutils::JSON::stringify(*learner.to_json_obj(false));
  const qs::DecisionTreeEnsemble loaded(*kelto::test::parse_object(text));
  // Writing the loaded learner again must give the same text, which also checks that the numbers
  // survive being printed and parsed.
  EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj(false)), text);
  EXPECT_EQ(qs::features(loaded, population_, {peripheral_}),
            qs::features(learner, population_, {peripheral_}));

  // A stored tree that names a column its schema lacks is refused.
  auto obj = kelto::test::parse_object(text);
  auto tree =
      jsonutils::JSON::get_object_array(*obj, "features_")->getObject(0);
  // The peripheral table has one numerical column, x, so index 7 lies outside it. The kind and the
  // data code are set as well, so that the case does not depend on which of the three aggregations
  // the first tree chose.
  tree->getObject("column_")->set("column_", 7);
  tree->set("aggregation_", "AVG");
  tree->getObject("column_")->set("data_", 5);
  EXPECT_NE(error_of([&] { qs::DecisionTreeEnsemble bad(*obj); }), "");
}

}  // namespace
