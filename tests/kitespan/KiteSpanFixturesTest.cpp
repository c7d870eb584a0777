// Hand-checked fixtures: candidate lists, feature values, R-squared scores
// and the selected features of small data models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helpers/LearnerFixture.hpp"
#include "schema/enums/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/KiteSpanSupport.hpp"
#include "kitespan/subfeatures/Maker.hpp"
#include "learners/ScoreCases.hpp"

namespace {

using kelto::test::fit_params;
using kelto::test::LearnerFixture;
using kelto::test::placeholder;
using kelto::test::schema;
using kelto::test::settings;
using kelto::test::transform_params;
using kelto::test::values_of;
using kitespan::algorithm::KiteSpan;
using kitespan::enums::DataUsed;
using schema::enums::Aggregation;

using Names = std::shared_ptr<const std::vector<std::string>>;

// Wraps a copy of the list in the shared constant form that the KiteSpan constructor takes for the
// names of the peripheral tables.
Names names(const std::vector<std::string>& _names) {
  return std::make_shared<const std::vector<std::string>>(_names);
}

/// "AGG kind col" for each feature, to compare candidate lists at a glance.
std::vector<std::string> describe(const KiteSpan::Features& _features) {
  // The texts come out in the order of the features, so comparing two lists also compares the
  // order of the candidates. An example with a condition is "SUM numerical 0 | lag [0,10)".
  std::vector<std::string> result;
  for (const auto& f : _features) {
    std::string d = schema::enums::Parser<Aggregation>::to_str(f.aggregation_) +
                    " " +
                    kitespan::enums::Parser<DataUsed>::to_str(f.data_used_) +
                    " " + std::to_string(f.input_col_);
    // A negative value means that the feature is not tied to one category, so only codes from 0 on
    // are printed.
    if (f.categorical_value_ >= 0) {
      d += " =" + std::to_string(f.categorical_value_);
    }
    for (const auto& c : f.conditions_) {
      d += " | " + kitespan::enums::Parser<DataUsed>::to_str(c.data_used_);
      // A lag condition is described by its window, any other by the code of its category. The
      // fields not used by a kind are left out of the text.
      if (c.data_used_ == DataUsed::lag) {
        // The cast cuts off fractions, so two windows whose bounds differ only after the decimal
        // point would look the same here.
        d += " [" + std::to_string(static_cast<int>(c.bound_lower_)) + "," +
             std::to_string(static_cast<int>(c.bound_upper_)) + ")";
      } else {
        d += " " + std::to_string(c.category_used_);
      }
    }
    result.push_back(d);
  }
  return result;
}

// The outer index is the feature, the inner one the population row. The expected tables below are
// therefore read column by column.
void expect_values(const std::vector<std::vector<double>>& _actual,
                   const std::vector<std::vector<double>>& _expected) {
  // A failed ASSERT leaves just this helper and not the calling test, which goes on with its next
  // line. The size checks come first because the loops index both lists with the same numbers.
  ASSERT_EQ(_actual.size(), _expected.size());
  for (size_t i = 0; i < _expected.size(); ++i) {
    ASSERT_EQ(_actual[i].size(), _expected[i].size()) << "feature " << i;
    for (size_t r = 0; r < _expected[i].size(); ++r) {
      EXPECT_NEAR(_actual[i][r], _expected[i][r], 1e-12)
          << "feature " << i << ", row " << r;
    }
  }
}

// The arrays run in parallel with one entry per joined table, so adding a join means adding an
// entry to each of them. The time stamp names are empty here, and every peripheral row with the
// same id is a match.
const std::string one_join = R"({"name_": "population",
  "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
  "time_stamps_used_": [""], "other_time_stamps_used_": [""],
  "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
  "joined_tables_": [{"name_": "p"}]})";

// The same join with time stamps on both sides, which limits the matches to rows that are not
// later than the population row and makes lag windows possible.
const std::string one_join_ts = R"({"name_": "population",
  "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
  "time_stamps_used_": ["ts"], "other_time_stamps_used_": ["ts"],
  "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
  "joined_tables_": [{"name_": "p"}]})";

// y = 1, 2, 4; the peripheral rows of a: x = 1, 3; of b: x = 5; c has none.
// AVG x = 2, 5, 0; SUM x = 4, 5, 0; COUNT = 2, 1, 0. With mean(y) = 7/3 and
// var(y) = 14/9 the squared correlations are 169/532, 3/4 and 27/28.
class OneJoinTest : public ::testing::Test {
 protected:
  // The three ids cover the cases of a join: a has two matches, b has one, and c has none.
  OneJoinTest()
      : population_(fx_.learner("population", "id,y\na,1\nb,2\nc,4\n",
                                schema({}, {"id"}, {}, {"y"}, {}, {}))),
        peripheral_(fx_.learner("p", "id,x,c\na,1,red\na,3,blue\nb,5,red\n",
                                schema({"c"}, {"id"}, {"x"}, {}, {}, {}))) {}

  // Each call gives a new model without a fit. The aggregations are listed in the order in which
  // the candidates are expected, which also settles ties.
  KiteSpan learner(const int _num_features) const {
    return KiteSpan(settings(R"(["AVG", "SUM", "COUNT"])", _num_features),
                    names({"p"}), placeholder(one_join));
  }

  // Must stay the first member. Members are built in the order of their declaration, and the two
  // tables below are made by calling this one.
  LearnerFixture fx_;
  helpers::DataFrame population_;
  helpers::DataFrame peripheral_;
};

TEST_F(OneJoinTest, CandidatesValuesScoresAndSelection) {
  auto all = learner(1);
  // The last argument asks for every candidate, so all three remain although the settings ask for
  // one feature.
  all.fit(fit_params(population_, {peripheral_}), true);
  // COUNT needs no column and is listed once with the kind "na". The text column c gives no
  // candidate for these aggregations.
  EXPECT_EQ(describe(all.abstract_features()),
            (std::vector<std::string>{"AVG numerical 0", "SUM numerical 0",
                                      "COUNT na 0"}));

  // A null pointer in place of the row numbers means all rows.
  const auto features = all.transform(
      transform_params(all, population_, {peripheral_}), nullptr, false);
  // The row c has no matches and gets 0 for AVG as well, although an average over nothing has no
  // value.
  expect_values(values_of(features), {{2, 5, 0}, {4, 5, 0}, {2, 1, 0}});

  const auto sample = all.sample_from_population(3);
  // A sample as large as the table returns each row once and in order, so the scores below are
  // those of the full data and can be worked out by hand.
  EXPECT_EQ(*sample, (std::vector<size_t>{0, 1, 2}));
  const auto scores =
      all.calc_r_squared(fit_params(population_, {peripheral_}), sample);
  ASSERT_EQ(scores.size(), 3u);
  // For AVG the covariance with y is 4 - 49/9 = -13/9 and the variance 38/9. The score is (169/81)
  // / (38/9 * 14/9) = 169/532.
  EXPECT_NEAR(scores[0], 169.0 / 532.0, 1e-12);
  // SUM has the mean 3, the covariance -7/3 and the variance 14/3, which gives (49/9) / (14/3 *
  // 14/9) = 3/4.
  EXPECT_NEAR(scores[1], 0.75, 1e-12);
  // COUNT has the covariance -1 and the variance 2/3, hence 1 / (2/3 * 14/9) = 27/28. A negative
  // relation counts as much as a positive one, because the value is squared.
  EXPECT_NEAR(scores[2], 27.0 / 28.0, 1e-12);

  // The best two, kept in candidate order.
  auto two = learner(2);
  // COUNT has the best score and SUM the second best, yet SUM comes first: the score decides what
  // stays and the listing decides the order.
  two.fit(fit_params(population_, {peripheral_}), false);
  EXPECT_EQ(describe(two.abstract_features()),
            (std::vector<std::string>{"SUM numerical 0", "COUNT na 0"}));

  auto one = learner(1);
  one.fit(fit_params(population_, {peripheral_}), false);
  EXPECT_EQ(describe(one.abstract_features()),
            (std::vector<std::string>{"COUNT na 0"}));
}

TEST_F(OneJoinTest, TiesKeepExactlyTheRequestedNumberInListingOrder) {
  // Three equal candidates have equal scores. A selection by threshold, which keeps whatever is as
  // good as the second best, would return three features instead of two.
  KiteSpan model(settings(R"(["AVG", "AVG", "AVG"])", 2), names({"p"}),
                 placeholder(one_join));
  model.fit(fit_params(population_, {peripheral_}), false);
  ASSERT_EQ(model.num_features(), 2u);

  const auto nan = std::nan("");
  // 0.9 at position 2 wins, and the first of the three values of 0.5 takes the second place. The
  // result is sorted by position, not by score.
  EXPECT_EQ(KiteSpan::best_positions({0.5, nan, 0.9, 0.5, 0.5}, 2),
            (std::vector<size_t>{0, 2}));
  // With one finite score for two places, the earliest NaN fills up the result, so the requested
  // number is still met.
  EXPECT_EQ(KiteSpan::best_positions({nan, nan, 0.1}, 2),
            (std::vector<size_t>{0, 2}));
  EXPECT_EQ(KiteSpan::best_positions({0.9, 0.5, 0.5, 0.5, 0.1}, 2),
            (std::vector<size_t>{0, 1}));
}

// The best candidate by R-squared: NaN and infinite scores rank below every
// finite one; where none is finite, the first is kept.
TEST(KiteSpanSelection, NaNInfiniteAndTiedScores) {
  for (const auto& c : kelto::test::score_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        KiteSpan::best_positions(c.scores, 1),
        (std::vector<size_t>{c.best < 0 ? 0u : static_cast<size_t>(c.best)}));
  }
  const double inf = std::numeric_limits<double>::infinity();
  // Infinity does not win although it is the largest number: the finite 0.3 and 0.1 are chosen and
  // returned by position as 1 and 3.
  EXPECT_EQ(KiteSpan::best_positions({inf, 0.1, std::nan(""), 0.3}, 2),
            (std::vector<size_t>{1, 3}));
}

TEST_F(OneJoinTest, ProgressLines) {
  const auto logger = std::make_shared<kelto::test::CollectingLogger>();
  // Asking for one of three candidates makes the fit build and score them all, which is why the
  // log reports three built features and not one.
  auto model = learner(1);
  model.fit(fit_params(population_, {peripheral_}, logger), false);
  EXPECT_EQ(logger->lines(),
            (std::vector<std::string>{"KiteSpan: Trying 3 features...",
                                      "Built 3 features. Progress: 100%."}));

  const auto all = std::make_shared<kelto::test::CollectingLogger>();
  // With five wanted and three available there is nothing to choose, so the line about built
  // features does not appear and the warning does.
  auto keep_all = learner(5);
  keep_all.fit(fit_params(population_, {peripheral_}, all), false);
  // Asked for more than there are: the log says how many it found.
  EXPECT_EQ(all->lines(),
            (std::vector<std::string>{
                "KiteSpan: Trying 3 features...",
                "KiteSpan: num_features is 5, but the data model and the "
                "aggregations give only 3 candidate features, so all of them "
                "are kept and a larger num_features changes nothing. Add "
                "aggregations, joins or time windows (delta_t and max_lag) "
                "for more candidates.",
                "Trained features. Progress: 100%."}));

  const auto transform = std::make_shared<kelto::test::CollectingLogger>();
  model.transform(
      transform_params(model, population_, {peripheral_}, transform), nullptr,
      false);
  // A transform counts its progress in population rows, of which there are three, while the fit
  // above counts features.
  EXPECT_EQ(transform->lines(),
            (std::vector<std::string>{"KiteSpan: Building features...",
                                      "Built 3 rows. Progress: 100%."}));

  // A feature that names a column the tables lack is refused before any
  // value is read, whichever worker meets it.
  const auto json = model.to_json_obj(false);
  // The kept feature is COUNT, which reads no column. Rewriting its entry points it at numerical
  // column 0, so that the model no longer fits a table without numbers.
  json->getArray("features_")->getObject(0)->set("data_used_", "numerical");
  json->getArray("features_")->getObject(0)->set("input_col_", 0);
  const KiteSpan changed(*json);
  // This table has the right name and join key and lacks just the numerical column, so the missing
  // column is the one difference left to complain about.
  const auto other = kelto::test::LearnerFixture().learner(
      "p", "id,c\na,red\n", schema({"c"}, {"id"}, {}, {}, {}, {}));
  // The message counts features from 1, so the entry at index 0 is called feature 1.
  EXPECT_EQ(kelto::test::error_of([&] {
              changed.transform(transform_params(changed, population_, {other}),
                                nullptr, false);
            }),
            "KiteSpan: feature 1 names a missing numerical column: the model "
            "does not fit its tables.");
}

TEST_F(OneJoinTest, OneAndEightThreadsGiveTheSameFeatures) {
  // The two models differ in the last setting alone, the number of threads. Ten features are
  // wanted and four candidates exist, so all are kept and their order can be compared too.
  KiteSpan one(settings(R"(["AVG", "SUM", "MAX", "COUNT"])", 10, 1),
               names({"p"}), placeholder(one_join));
  KiteSpan eight(settings(R"(["AVG", "SUM", "MAX", "COUNT"])", 10, 8),
                 names({"p"}), placeholder(one_join));
  one.fit(fit_params(population_, {peripheral_}), false);
  eight.fit(fit_params(population_, {peripheral_}), false);
  EXPECT_EQ(describe(one.abstract_features()),
            describe(eight.abstract_features()));
  // The vectors are compared exactly and without a tolerance. Threads may share out the work, but
  // must not change the order in which the values of one feature are added up.
  EXPECT_EQ(
      values_of(one.transform(transform_params(one, population_, {peripheral_}),
                              nullptr, false)),
      values_of(
          eight.transform(transform_params(eight, population_, {peripheral_}),
                          nullptr, false)));
}

// Population rows (a, 20), (a, 35), (b, 20); peripheral rows of a at 5, 15,
// 30 with x = 1, 2, 4 and of b at 12, 25 with x = 8, 16. Lag windows [0, 10)
// and [10, 20).
TEST(KiteSpanTimeStamps, LagWindowsCandidatesAndValues) {
  LearnerFixture fx;
  // The id a occurs with two time stamps, so the same peripheral rows are seen from two points in
  // time and fall into different windows.
  const auto population =
      fx.learner("population", "id,ts,y\na,20,1\na,35,2\nb,20,5\n",
                 schema({}, {"id"}, {}, {"y"}, {}, {"ts"}));
  const auto peripheral =
      fx.learner("p", "id,ts,x\na,5,1\na,15,2\na,30,4\nb,12,8\nb,25,16\n",
                 schema({}, {"id"}, {"x"}, {}, {}, {"ts"}));

  // The extra settings ask for two windows of width 10. They come on top of the unconditional
  // candidates and do not replace them.
  KiteSpan model(settings(R"(["SUM", "LAST"])", 100, 1, 0,
                          R"(, "delta_t_": 10, "max_lag_": 2)"),
                 names({"p"}), placeholder(one_join_ts));
  model.fit(fit_params(population, {peripheral}), false);

  // The prepared tables carry the time stamps as numerical columns too, for
  // comparison only: each set aggregates the peripheral time stamp's
  // distance to the population's (same_units_numerical_ts), never the time
  // stamp itself (numerical 1), whose values no later period repeats.
  std::vector<std::string> expected;
  // The order is conditions outside, columns next and aggregations inside. Three sets of two
  // columns with two aggregations and one time-between feature make 15 candidates.
  for (const std::string set : {"", " | lag [0,10)", " | lag [10,20)"}) {
    for (const std::string col : {"numerical 0", "same_units_numerical_ts 1"}) {
      expected.push_back("SUM " + col + set);
      expected.push_back("LAST " + col + set);
    }
    // AVG TIME BETWEEN is expected once per set although the settings do not name it. It needs no
    // column and therefore stands outside the loop over columns.
    expected.push_back("AVG TIME BETWEEN na 0" + set);
  }
  EXPECT_EQ(describe(model.abstract_features()), expected);

  const auto features = model.transform(
      transform_params(model, population, {peripheral}), nullptr, false);
  // The population row (a, 35) matches the rows at 5, 15 and 30: x sums to 7, the distances 30 +
  // 20 + 5 to 55, and the mean gap is 25/2 = 12.5. Its distance of 20 lies outside [10, 20), as
  // the upper bound is excluded, so that window is empty and gives 0. For (b, 20) the row at 25 is
  // still in the future and left out. A single match has no gap and gives 0.
  expect_values(values_of(features), {// all matches
                                      {3, 7, 8},
                                      {2, 4, 8},
                                      {20, 55, 8},
                                      {5, 5, 8},
                                      {10, 12.5, 0},
                                      // lag [0, 10)
                                      {2, 4, 8},
                                      {2, 4, 8},
                                      {5, 5, 8},
                                      {5, 5, 8},
                                      {0, 0, 0},
                                      // lag [10, 20)
                                      {1, 0, 0},
                                      {1, 0, 0},
                                      {15, 0, 0},
                                      {15, 0, 0},
                                      {0, 0, 0}});
}

// Peripheral rows of a: (red, 1), (blue, 2), (red, 4); of b: (blue, 8). Red
// and blue are equally frequent; the first by its text (blue) wins, not the
// one the project met first (red, the lower code).
TEST(KiteSpanCategories, CategoricalConditionCandidatesAndValues) {
  LearnerFixture fx;
  const auto population = fx.learner("population", "id,y\na,1\nb,2\n",
                                     schema({}, {"id"}, {}, {"y"}, {}, {}));
  // Each colour occurs in two rows, so the frequency cannot decide between them.
  const auto peripheral =
      fx.learner("p", "id,c,x\na,red,1\na,blue,2\na,red,4\nb,blue,8\n",
                 schema({"c"}, {"id"}, {"x"}, {}, {}, {}));
  const auto blue = peripheral.categoricals.at(0)[1];
  // Guards the point of the test: red must have the lower code. If blue had it, a choice by code
  // would give the same answer as a choice by text.
  ASSERT_LT(peripheral.categoricals.at(0)[0], blue);

  KiteSpan model(settings(R"(["COUNT DISTINCT", "SUM"])", 100, 1, 1),
                 names({"p"}), placeholder(one_join));
  model.fit(fit_params(population, {peripheral}), false);

  const auto r = std::to_string(blue);
  // The mark "=" stands for a feature that looks at the category itself, and "|" for a condition
  // that filters the rows before another column is aggregated. Candidates for red are absent from
  // the list.
  EXPECT_EQ(
      describe(model.abstract_features()),
      (std::vector<std::string>{
          "COUNT DISTINCT categorical 0", "COUNT DISTINCT categorical 0 =" + r,
          "SUM categorical 0 =" + r, "COUNT DISTINCT numerical 0",
          "SUM numerical 0", "COUNT DISTINCT numerical 0 | categorical " + r,
          "SUM numerical 0 | categorical " + r}));

  const auto features = model.transform(
      transform_params(model, population, {peripheral}), nullptr, false);
  // For a, "is blue" reads 0, 1, 0, which has two distinct values and the sum 1. The condition on
  // blue leaves the single row with x = 2, hence a count of 1 and a sum of 2. For b the one row is
  // blue, so its sum stays 8 with and without the condition.
  expect_values(values_of(features),
                {{2, 1}, {2, 1}, {1, 1}, {3, 1}, {7, 8}, {1, 1}, {2, 8}});
}

// Population -> orders (on cid) -> items (on oid). The nested model sums the
// prices per order (o1: 40, o2: 5, o3: 7); the top model sums that
// subfeature over the orders of a customer (a: 45, b: 7, c: 0).
TEST(KiteSpanSubfeatures, NestedJoinUsesTheSubfeaturesOfTheOrders) {
  LearnerFixture fx;
  const auto population = fx.learner("population", "cid,y\na,1\nb,2\nc,6\n",
                                     schema({}, {"cid"}, {}, {"y"}, {}, {}));
  // The middle table needs both keys: cid leads up to the population and oid down to the items. It
  // has no columns to aggregate besides these, so any feature must come from the items.
  const auto orders = fx.learner("orders", "cid,oid\na,o1\na,o2\nb,o3\n",
                                 schema({}, {"cid", "oid"}, {}, {}, {}, {}));
  const auto items =
      fx.learner("items", "oid,price\no1,10\no1,30\no2,5\no3,7\n",
                 schema({}, {"oid"}, {"price"}, {}, {}, {}));

  // The arrays at the top describe the join to orders, those inside the entry for orders the join
  // to items. Each level holds the keys of its own join only.
  const auto ph = placeholder(R"({"name_": "population",
    "join_keys_used_": ["cid"], "other_join_keys_used_": ["cid"],
    "time_stamps_used_": [""], "other_time_stamps_used_": [""],
    "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
    "joined_tables_": [{"name_": "orders",
      "join_keys_used_": ["oid"], "other_join_keys_used_": ["oid"],
      "time_stamps_used_": [""], "other_time_stamps_used_": [""],
      "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
      "joined_tables_": [{"name_": "items"}]}]})");

  // The names are in the same order as the tables in the calls below, so a change to one of the
  // lists has to be made in the others too.
  KiteSpan model(settings(R"(["SUM"])", 10), names({"orders", "items"}), ph);
  model.fit(fit_params(population, {orders, items}), false);

  // The pointers are checked level by level, because the next line dereferences what this one has
  // found.
  ASSERT_TRUE(model.subfeatures());
  ASSERT_EQ(model.subfeatures()->size(), 1u);
  const auto& nested = model.subfeatures()->at(0);
  ASSERT_TRUE(nested);
  EXPECT_EQ(describe(nested->abstract_features()),
            (std::vector<std::string>{"SUM numerical 0"}));
  // The top model sees the output of the nested one as a column of its own kind, numbered from 0
  // like the others.
  EXPECT_EQ(describe(model.abstract_features()),
            (std::vector<std::string>{"SUM subfeatures 0"}));

  const auto features = model.transform(
      transform_params(model, population, {orders, items}), nullptr, false);
  // Customer a has the orders o1 and o2, so 40 + 5 = 45. Customer c has no orders and gets 0.
  expect_values(values_of(features), {{45, 7, 0}});

  // Only the rows asked for are computed; the others stay 0.
  const auto some = model.transform(
      transform_params(model, population, {orders, items}),
      std::make_shared<const std::vector<size_t>>(std::vector<size_t>{1}),
      false);
  // Row 1 was asked for. The result keeps its full length, so row numbers stay valid for the
  // reader.
  expect_values(values_of(some), {{0, 7, 0}});

  // Written and read back, the model computes the same features.
  const KiteSpan loaded(*model.to_json_obj(false));
  // The loaded model has not been fitted, so everything the transform needs, the nested model
  // included, must be in the JSON. The values have to be equal and not just close.
  EXPECT_EQ(values_of(loaded.transform(
                transform_params(loaded, population, {orders, items}), nullptr,
                false)),
            values_of(features));

  // One weight is passed per feature. The full weight of the single feature is followed through
  // the subfeature down to the column it reads, and the table orders in between gets no entry of
  // its own.
  const auto importances = model.column_importances({1.0}, false);
  ASSERT_EQ(importances.size(), 1u);
  EXPECT_EQ(importances.begin()->first.marker_, "[PERIPHERAL]");
  EXPECT_EQ(importances.begin()->first.table_, "items");
  EXPECT_EQ(importances.begin()->first.name_, "price");
  EXPECT_DOUBLE_EQ(importances.begin()->second, 1.0);
}

// The same nested join with more candidates than are kept, so that the fit
// scores them: what it hands back is what a transform gives, bit for bit,
// on one thread and on sixteen.
TEST(KiteSpanSubfeatures, TheFitHandsBackTheKeptFeaturesOfANestedJoin) {
  LearnerFixture fx;
  std::string pop = "cid,y\n";
  std::string ord = "cid,oid,amount\n";
  std::string itm = "oid,price\n";
  // The data are computed and not random, so each run sees the same tables. Customers have 0 to 3
  // orders and orders have 1 to 3 items, so there are customers without a match and groups of
  // several sizes.
  for (int c = 0; c < 40; ++c) {
    pop += "c" + std::to_string(c) + "," + std::to_string((c * 7) % 11) + "\n";
    for (int o = 0; o < c % 4; ++o) {
      const auto oid = "o" + std::to_string(c) + "_" + std::to_string(o);
      ord += "c" + std::to_string(c) + "," + oid + "," +
             std::to_string((c * 13 + o * 5) % 17) + ".25\n";
      for (int i = 0; i <= (c + o) % 3; ++i) {
        itm += oid + "," + std::to_string((c * 3 + o + i * 11) % 23) + ".5\n";
      }
    }
  }
  const auto population =
      fx.learner("population", pop, schema({}, {"cid"}, {}, {"y"}, {}, {}));
  const auto orders = fx.learner(
      "orders", ord, schema({}, {"cid", "oid"}, {"amount"}, {}, {}, {}));
  const auto items =
      fx.learner("items", itm, schema({}, {"oid"}, {"price"}, {}, {}, {}));

  const auto ph = placeholder(R"({"name_": "population",
    "join_keys_used_": ["cid"], "other_join_keys_used_": ["cid"],
    "time_stamps_used_": [""], "other_time_stamps_used_": [""],
    "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
    "joined_tables_": [{"name_": "orders",
      "join_keys_used_": ["oid"], "other_join_keys_used_": ["oid"],
      "time_stamps_used_": [""], "other_time_stamps_used_": [""],
      "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
      "joined_tables_": [{"name_": "items"}]}]})");

  // The single thread is the plain case. Sixteen threads would show a result that depends on which
  // worker finishes first.
  for (const int threads : {1, 16}) {
    // Three features are wanted, and four aggregations over the amount and over each subfeature
    // give many more, so the fit cannot take the way that skips scoring.
    KiteSpan model(settings(R"(["AVG", "MAX", "STDDEV", "SUM"])", 3, threads),
                   names({"orders", "items"}), ph);
    helpers::Features kept;
    // The fit fills kept with the columns of the chosen features. A caller can use them in place
    // of a transform on the same tables.
    model.fit(fit_params(population, {orders, items}), false, &kept);
    // Without a nested model the comparison below would still pass, but would say nothing about
    // subfeatures.
    ASSERT_TRUE(model.subfeatures() && model.subfeatures()->at(0));
    ASSERT_EQ(model.num_features(), 3u);
    ASSERT_EQ(kept.size(), 3u) << threads << " threads";
    // Both sides must agree exactly and in the same order, so the columns of dropped candidates
    // may neither remain nor shift the others.
    EXPECT_EQ(values_of(kept),
              values_of(model.transform(
                  transform_params(model, population, {orders, items}), nullptr,
                  false)))
        << threads << " threads";
  }
}

}  // namespace

namespace {

// The propositionalization of the tree learners: a level over the flagged
// join p gives one column per candidate, named by the prefix.
TEST(KiteSpanPropositionalization, MakerFitsAndAppliesTheFlaggedJoins) {
  LearnerFixture fx;
  const auto population = fx.learner("population", "id,y\na,1\nb,2\nc,4\n",
                                     schema({}, {"id"}, {}, {"y"}, {}, {}));
  const auto peripheral = fx.learner("p", "id,x\na,1\na,3\nb,5\n",
                                     schema({}, {"id"}, {"x"}, {}, {}, {}));
  // The flag has one entry per joined table, like the other arrays, and marks p for this
  // treatment.
  const auto ph = placeholder(R"({"name_": "population",
    "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
    "time_stamps_used_": [""], "other_time_stamps_used_": [""],
    "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
    "propositionalization_": [true], "joined_tables_": [{"name_": "p"}]})");
  // Used just for its row numbers and word indices, which the parameters below have to take over
  // so that they belong to these two tables.
  const auto fp = fit_params(population, {peripheral});

  // No fitted container goes in, because fit creates it. The names of the fields must appear in
  // the order of their declaration, as designated initializers demand.
  const kitespan::subfeatures::MakerParams params{
      .kite_span_container = nullptr,
      .hyperparameters = settings(R"(["AVG", "SUM", "COUNT"])", 1),
      .logger = nullptr,
      .peripheral = {peripheral},
      .peripheral_names = names({"p"}),
      .placeholder = *ph,
      .population = population,
      .prefix = "1_",
      .row_indices = fp.row_indices,
      .temp_dir = std::nullopt,
      .word_indices = fp.word_indices};

  const auto [container, features] = kitespan::subfeatures::Maker::fit(params);
  // The features are counted through this pointer next, so a level without a model must end the
  // test here.
  ASSERT_TRUE(container->kite_span());
  // Every candidate stays (no selection for the propositionalization).
  EXPECT_EQ(container->kite_span()->num_features(), 3u);
  ASSERT_EQ(features.features->size(), 3u);
  std::vector<std::vector<double>> values;
  for (const auto& col : *features.features) {
    // Copies each column into a plain vector, the form that expect_values compares.
    values.emplace_back(col.begin(), col.end());
  }
  // The same data and aggregations as in the simple join above, and so the same numbers: going
  // through the maker must not change a value.
  expect_values(values, {{2, 5, 0}, {4, 5, 0}, {2, 1, 0}});
  // The name is made of a fixed start, the prefix "1_" and the number of the feature counted from
  // 1. Index 1 is therefore feature 2.
  EXPECT_EQ(features.features->at(1).name, "$KELTO_KITE_SPAN_FEATURE1_2");

  // A saved and loaded tree holds the same model in the same place.
  const kitespan::subfeatures::KiteSpanContainer loaded(
      *container->to_json_obj());
  // Comparing the written texts covers the whole content at once: anything lost or moved while
  // loading would be different when it is written again.
  EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj()),
            jsonutils::JSON::stringify(*container->to_json_obj()));
}

}  // namespace
