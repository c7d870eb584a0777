// The column-at-a-time reads of the router (a node's values, the sides of
// a split for a batch of matches, a batch sent down a tree) against the
// match-by-match rules that the SQL states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "dravik/DravikSupport.hpp"
#include "dravik/decisiontrees/DecisionTreeNode.hpp"
#include "dravik/utils/Router.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using kelto::test::shared;
using learners::Match;
using learners::Split;
using learners::enums::DataUsed;

// Kept as a constant because the tables put NaN among ordinary values, and because the tree test
// fills its result buffer with it to mark slots that nothing has written yet.
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();

// Compares the stored bytes, not the numbers. A NaN therefore equals a NaN of the same bit
// pattern, which == would deny, and 0.0 differs from -0.0, which == would accept.
bool same_bits(const double _a, const double _b) {
  return std::memcmp(&_a, &_b, sizeof(double)) == 0;
}

/// Population rows 10..13 (a view of rows 3, 1, 0, 2 of a table of four)
/// and six peripheral rows, with NaN, infinities and null codes.
struct Tables {
  // Declared before the view because members are initialised in declaration order and the view is
  // built from this frame.
  helpers::DataFrame population{helpers::DataFrameParams{
      .categoricals = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({2, -1, 0, 5}), "c")},
      .discretes = {helpers::Column<double>(
          shared<double>({1.0, 2.0, nan_, 4.0}), "d")},
      .name = "population",
      .numericals = {helpers::Column<double>(
          shared<double>({0.5, -inf_, 3.0, 2.0}), "x")},
      .time_stamps = {helpers::Column<double>(
          shared<double>({10.0, 20.0, 30.0, 40.0}), "ts")}}};
  // View row 0 is table row 3, row 1 is row 1, row 2 is row 0 and row 3 is row 2. Output 0 of a
  // match thus means x = 2.0 and ts = 40.0. Code that forgot the row mapping would read x = 0.5
  // instead.
  helpers::DataFrameView view{population,
                              std::make_shared<const std::vector<size_t>>(
                                  std::vector<size_t>{3, 1, 0, 2})};
  // Some values sit exactly on the cuts used in splits(): x is 1.0 in row 1 and -inf in row 2.
  // This makes the difference between "greater" and "greater or equal" visible.
  helpers::DataFrame peripheral{helpers::DataFrameParams{
      .categoricals = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({0, 2, -1, 5, 7, 2}), "c")},
      .discretes = {helpers::Column<double>(
          shared<double>({1.0, nan_, 3.0, 2.0, -inf_, 0.0}), "d")},
      .name = "p",
      .numericals = {helpers::Column<double>(
          shared<double>({inf_, 1.0, -inf_, 7.0, nan_, 2.0}), "x")},
      .time_stamps = {helpers::Column<double>(
          shared<double>({9.0, 15.0, 30.0, 2.0, 25.0, 10.0}), "ts")}}};
  dravik::utils::Router router() const {
    return dravik::utils::Router(view, peripheral, 5.0);
  }

  /// Every pair of a view row and a peripheral row, shuffled.
  std::vector<Match> matches() const {
    std::vector<Match> all;
    for (size_t i = 0; i < 6; ++i) {
      for (size_t o = 0; o < 4; ++o) {
        // For a fixed output, i * 5 % 6 runs through all six inputs since 5 and 6 share no factor,
        // and o * 3 only shifts the start. The 24 pairs are therefore distinct. The first four
        // inputs are 0, 3, 0, 3.
        all.push_back(Match{.ix_input = (i * 5 + o * 3) % 6, .ix_output = o});
      }
    }
    return all;
  }
};

Split split_of(const DataUsed _kind, const size_t _column,
               const size_t _column_input, const double _critical,
               const std::vector<std::int32_t>& _categories = {}) {
  Split s;
  s.data_used_ = _kind;
  s.column_ = _column;
  s.column_input_ = _column_input;
  s.critical_value_ = _critical;
  s.categories_used_ =
      std::make_shared<const std::vector<std::int32_t>>(_categories);
  // The range covers the whole category list: {2, 7} gives 0 and 2, and a split without categories
  // gives the empty range 0 to 0.
  s.begin_ = 0;
  s.end_ = _categories.size();
  return s;
}

// Built once, on the first call, and read by the first two tests. A kind added here is covered by
// both of them, but its values are compared only if is_threshold accepts it.
const std::vector<Split>& splits() {
  // The cuts and sets are tied to the values in Tables. Codes 2 and 7 are held by peripheral rows
  // 1, 4 and 5, so 12 of the 24 matches carry a listed code, while the empty set lists none at
  // all.
  static const std::vector<Split> all = {
      split_of(DataUsed::numerical_input, 0, 0, 1.0),
      split_of(DataUsed::numerical_input, 0, 0, -inf_),
      split_of(DataUsed::discrete_input, 0, 0, 0.5),
      split_of(DataUsed::numerical_output, 0, 0, 1.0),
      split_of(DataUsed::discrete_output, 0, 0, 1.5),
      split_of(DataUsed::same_units_numerical, 0, 0, -1.0),
      split_of(DataUsed::same_units_discrete_ts, 0, 0, 0.0),
      split_of(DataUsed::time_stamps_window, 0, 0, 0.0),
      split_of(DataUsed::time_stamps_window, 0, 0, 10.0),
      split_of(DataUsed::categorical_input, 0, 0, 0.0, {2, 7}),
      split_of(DataUsed::categorical_input, 0, 0, 0.0, {5}),
      split_of(DataUsed::categorical_output, 0, 0, 0.0, {0, 2, 5}),
      split_of(DataUsed::categorical_input, 0, 0, 0.0, {}),
      split_of(DataUsed::same_units_categorical, 0, 0, 0.0),
      split_of(DataUsed::numerical_input_is_nan, 0, 0, 0.0),
      split_of(DataUsed::same_units_discrete_is_nan, 0, 0, 0.0)};
  return all;
}

TEST(DravikRouter, ValuesOfANodeReadColumnByColumnAreThoseOfEachMatch) {
  const Tables t;
  const auto router = t.router();
  const auto matches = t.matches();
  for (const auto& s : splits()) {
    // Only kinds that are cut at a threshold have a value to compare here. The two categorical
    // kinds are compared as codes below.
    if (!dravik::utils::Router::is_threshold(s.data_used_)) {
      continue;
    }
    // The batch read gets a bare pointer to write to, so the buffer must already hold one element
    // per match.
    std::vector<double> values(matches.size());
    router.values(s.data_used_, s.column_, s.column_input_, matches.data(),
                  matches.data() + matches.size(), values.data());
    for (size_t i = 0; i < matches.size(); ++i) {
      EXPECT_TRUE(same_bits(
          values[i],
          router.value(s.data_used_, s.column_, s.column_input_, matches[i])))
          << learners::enums::DataUsedNames::stringify(s.data_used_)
          << ", match " << i;
    }
  }
  std::vector<std::int32_t> codes(matches.size());
  for (const auto kind :
       {DataUsed::categorical_input, DataUsed::categorical_output}) {
    router.codes(kind, 0, matches.data(), matches.data() + matches.size(),
                 codes.data());
    // Codes are integers, so plain equality is enough, also for the null code -1.
    for (size_t i = 0; i < matches.size(); ++i) {
      EXPECT_EQ(codes[i], router.code(kind, 0, matches[i])) << "match " << i;
    }
  }
}

TEST(DravikRouter, ABatchGoesToTheSidesAndInTheOrderOfMatchByMatchRouting) {
  const Tables t;
  const auto router = t.router();
  for (const auto& s : splits()) {
    const auto name = learners::enums::DataUsedNames::stringify(s.data_used_);
    const auto matches = t.matches();
    std::vector<double> values;
    std::vector<char> flags;
    // The buffers start empty and greater() has to size the flags itself, which the next check
    // confirms before the loop indexes them.
    router.greater(s, matches.data(), matches.data() + matches.size(), &values,
                   &flags);
    ASSERT_EQ(flags.size(), matches.size());
    size_t num_greater = 0;
    for (size_t i = 0; i < matches.size(); ++i) {
      // A flag counts as set when it is not zero, so the test does not depend on the exact value
      // stored in the char.
      EXPECT_EQ(flags[i] != 0, router.is_greater(s, matches[i]))
          << name << ", match " << i;
      num_greater += flags[i] != 0 ? 1 : 0;
    }

    // partition() reorders the matches it is given, so each overload works on its own copy of the
    // same starting order.
    auto one_by_one = matches;
    auto batched = matches;
    const auto* mid_one = router.partition(s, one_by_one.data(),
                                           one_by_one.data() + matches.size());
    // The buffers still hold what greater() left in them. The batch overload must give the right
    // result with used buffers, not only with empty ones.
    const auto* mid_batch = router.partition(
        s, batched.data(), batched.data() + matches.size(), &values, &flags);
    EXPECT_EQ(mid_one - one_by_one.data(), mid_batch - batched.data()) << name;
    // The returned pointer marks where the second side begins. Its distance from the start equals
    // the number of greater matches, so those come first.
    EXPECT_EQ(static_cast<size_t>(mid_batch - batched.data()), num_greater)
        << name;
    for (size_t i = 0; i < matches.size(); ++i) {
      // Equal split points would not be enough: the order inside each side must agree as well,
      // match by match.
      EXPECT_EQ(batched[i].ix_input, one_by_one[i].ix_input) << name;
      EXPECT_EQ(batched[i].ix_output, one_by_one[i].ix_output) << name;
    }
  }
}

TEST(DravikRouter, ATreeSendsABatchOfMatchesToTheLeavesThatEachReaches) {
  // A categorical root, a threshold and a time window below it.
  const auto tree = jsonutils::JSON::parse_object(R"({
      "column_": 0, "column_input_": 0, "categories_used_": [2, 7],
      "critical_value_": 0, "data_used_": "categorical_input",
      "child_greater_": {
        "column_": 0, "column_input_": 0, "categories_used_": [],
        "critical_value_": 1.0, "data_used_": "numerical_input",
        "child_greater_": {"weight_": 1.0},
        "child_smaller_": {"weight_": 2.0}},
      "child_smaller_": {
        "column_": 0, "column_input_": 0, "categories_used_": [],
        "critical_value_": 0.0, "data_used_": "time_stamps_window",
        "child_greater_": {"weight_": 3.0},
        "child_smaller_": {"weight_": 4.0}}})");
  const dravik::decisiontrees::DecisionTreeNode root(0, *tree);
  const Tables t;
  const auto router = t.router();
  const auto matches = t.matches();
  auto batch = matches;
  // transform_all gets the batch through a mutable pointer, so places in it need not stay put. The
  // positions tie each match to its slot in weights, which is then compared in the original order.
  std::vector<size_t> positions(matches.size());
  std::iota(positions.begin(), positions.end(), size_t{0});
  // A match that reached no leaf would keep its NaN, and NaN compares unequal to every weight, so
  // a skipped slot fails the test.
  std::vector<double> weights(matches.size(), nan_);
  std::vector<double> values;
  std::vector<char> flags;
  root.transform_all(router, batch.data(), batch.data() + batch.size(),
                     positions.data(), weights.data(), &values, &flags);
  // The leaf weights 1 to 4 double as indices, so entry 0 stays unused. Changing the weights in
  // the JSON means changing this size and the cast below: they must remain whole numbers within
  // the vector.
  std::vector<int> leaves(5, 0);
  for (size_t i = 0; i < matches.size(); ++i) {
    const double w = root.transform(router, matches[i]);
    EXPECT_EQ(weights[i], w) << "match " << i;
    ++leaves[static_cast<size_t>(w)];
  }
  // Every leaf is reached, so that each split sends matches both ways.
  for (size_t l = 1; l < leaves.size(); ++l) {
    EXPECT_GT(leaves[l], 0) << "leaf of weight " << l;
  }
}

}  // namespace
