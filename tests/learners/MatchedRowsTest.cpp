// The copy of the peripheral rows that a worker's matches reach: the rows in
// the order of their first match, the matches pointing into the copy, every
// value's bits and the table's schema kept; the matches of every population
// row found once, for the sample and for the predictions.
#include "learners/MatchedRows.hpp"
#include "learners/Matchmaker.hpp"
#include "support/TreeLearnerSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using kelto::test::index_of;
using kelto::test::shared;
using learners::Match;

// Checks how matches are found, sampled and redirected to a compact copy of the peripheral rows
// they use. The first tests hand matches directly to learners::copy_matched_rows, which rewrites
// their input rows in place. The last one goes the whole way: RowMatches::find over a view,
// weighted() for a sample, then the copy. Matchmaker supplies the expected matches there, and
// expect_rows compares the copied columns with the table's. The order matters, because after the
// copy the inputs no longer number rows of the original table.
const double nan = std::nan("");
const double inf = std::numeric_limits<double>::infinity();

/// Five rows over every kind of column a tree reads by row; the values mark
/// their row (NaN, infinities and -0.0 among them).
helpers::DataFrame table() {
  const std::vector<std::int32_t> keys = {7, 8, 7, 9, 7};
  return helpers::DataFrame(helpers::DataFrameParams{
      .categoricals = {helpers::Column<std::int32_t>(
          shared(std::vector<std::int32_t>{10, -1, 12, 13, 14}), "cat",
          {schema::Subrole::exclude_mapping}, "colour")},
      .discretes = {helpers::Column<double>(
          shared(std::vector<double>{0.0, 1.0, -0.0, 3.0, 4.0}), "disc", {},
          "pieces")},
      .indices = {index_of(keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(keys), "id")},
      .name = "PERIPHERAL",
      .numericals = {helpers::Column<double>(
                         shared(std::vector<double>{0.5, nan, 2.5, inf, -inf}),
                         "x"),
                     helpers::Column<double>(shared(std::vector<double>{
                                                 1e-300, 1.1, 2.2, 3.3, 4.4}),
                                             "y", {}, "comparison only")},
      .targets = {helpers::Column<double>(
          shared(std::vector<double>{100.0, 101.0, 102.0, 103.0, 104.0}), "t")},
      .time_stamps = {helpers::Column<double>(
          shared(std::vector<double>{20.0, 21.0, 22.0, 23.0, 24.0}), "ts")}});
}

// Row i of the copy must equal row _rows[i] of the table, column by column, along with name, unit
// and subroles. The sizes are asserted before anything is indexed; a failed assertion leaves this
// helper but not the test that called it.
template <class T>
void expect_rows(const std::vector<helpers::Column<T>>& _copy,
                 const std::vector<helpers::Column<T>>& _table,
                 const std::vector<size_t>& _rows) {
  ASSERT_EQ(_copy.size(), _table.size());
  for (size_t c = 0; c < _table.size(); ++c) {
    EXPECT_EQ(_copy[c].name, _table[c].name);
    EXPECT_EQ(_copy[c].unit, _table[c].unit);
    EXPECT_EQ(_copy[c].subroles, _table[c].subroles);
    ASSERT_EQ(_copy[c].nrows, _rows.size()) << _table[c].name;
    for (size_t i = 0; i < _rows.size(); ++i) {
      // Bytes are compared because == would reject a NaN that was copied correctly and accept 0.0
      // in place of -0.0.
      EXPECT_EQ(std::memcmp(&_copy[c][i], &_table[c][_rows[i]], sizeof(T)), 0)
          << _table[c].name << ", row " << i;
    }
  }
}

TEST(MatchedRows, TheReachedRowsAreCopiedInTheOrderOfTheirFirstMatch) {
  const auto peripheral = table();
  struct Case {
    const char* name;
    std::vector<Match> matches;
    std::vector<size_t> rows;
    std::vector<size_t> remapped;
  };
  // In the first case the inputs read 4, 0, 4, 2, 0. Row 4 is met first and becomes row 0 of the
  // copy, row 0 becomes 1 and row 2 becomes 2, so the inputs turn into 0, 1, 0, 2, 1.
  const std::vector<Case> cases = {
      {"repeated rows keep their first place",
       {{4, 0}, {0, 0}, {4, 1}, {2, 1}, {0, 2}},
       {4, 0, 2},
       {0, 1, 0, 2, 1}},
      {"every row, in reverse",
       {{4, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 0}},
       {4, 3, 2, 1, 0},
       {0, 1, 2, 3, 4}},
      {"one row", {{3, 5}, {3, 6}}, {3}, {0, 0}},
      {"no matches", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A working copy, since the call overwrites ix_input and the original values are needed for
    // the checks below.
    auto matches = c.matches;
    const auto copy = learners::copy_matched_rows(peripheral, &matches);
    // This holds for the case without matches too: the result is then a table of zero rows, not an
    // empty optional.
    ASSERT_TRUE(copy.has_value());
    ASSERT_EQ(matches.size(), c.matches.size());
    for (size_t i = 0; i < matches.size(); ++i) {
      EXPECT_EQ(matches[i].ix_input, c.remapped[i]);
      EXPECT_EQ(matches[i].ix_output, c.matches[i].ix_output);
      // The copy's row holds what the match read before.
      EXPECT_EQ(c.rows[matches[i].ix_input], c.matches[i].ix_input);
    }
    expect_rows(copy->categoricals, peripheral.categoricals, c.rows);
    expect_rows(copy->discretes, peripheral.discretes, c.rows);
    expect_rows(copy->join_keys, peripheral.join_keys, c.rows);
    expect_rows(copy->numericals, peripheral.numericals, c.rows);
    expect_rows(copy->targets, peripheral.targets, c.rows);
    expect_rows(copy->time_stamps, peripheral.time_stamps, c.rows);
    EXPECT_TRUE(copy->to_schema() == peripheral.to_schema());
  }
}

// An empty optional comes with untouched matches, so they still number the rows of the original
// table and can be used with it.
TEST(MatchedRows, ATableWithTextIsNotCopied) {
  const helpers::DataFrame peripheral(helpers::DataFrameParams{
      .numericals = {helpers::Column<double>(
          shared(std::vector<double>{1.0, 2.0}), "x")},
      .text = {helpers::Column<strings::String>(
          shared(std::vector<strings::String>{strings::String("a b"),
                                              strings::String("c")}),
          "words")}});
  std::vector<Match> matches = {{1, 0}, {0, 0}};
  EXPECT_FALSE(learners::copy_matched_rows(peripheral, &matches).has_value());
  EXPECT_EQ(matches[0].ix_input, 1u);
  EXPECT_EQ(matches[1].ix_input, 0u);
}

TEST(MatchedRows, EveryRowsMatchesAreFoundOnceAndTheSampleTakenFromThem) {
  const auto peripheral = table();
  // Keys 7 (rows 0, 2, 4 at 20, 22, 24), 8 (row 1 at 21), 9 (row 3 at 23).
  const std::vector<std::int32_t> keys = {7, 9, 7, 8, 5, 7};
  const helpers::DataFrame population(helpers::DataFrameParams{
      .indices = {index_of(keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(keys), "id")},
      .time_stamps = {helpers::Column<double>(
          shared(std::vector<double>{22.0, 30.0, 24.5, 21.0, 30.0, nan}),
          "ts")}});
  // A view that leaves row 1 out and takes the others out of order.
  const helpers::DataFrameView view(population,
                                    std::make_shared<const std::vector<size_t>>(
                                        std::vector<size_t>{2, 0, 5, 3, 4}));
  // Not const, as the copy at the end rewrites its inputs.
  auto found = learners::RowMatches::find(view, peripheral);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->nrows(), view.nrows());
  // first holds offsets into inputs, one more than there are view rows: the matches of position
  // pos lie from first[pos] up to before first[pos + 1]. Here they are 0, 3, 5, 5, 6, 6, and two
  // equal neighbours mean a row without matches.
  ASSERT_EQ(found->first.front(), 0u);
  ASSERT_EQ(found->first.back(), found->inputs.size());
  for (size_t pos = 0; pos < view.nrows(); ++pos) {
    SCOPED_TRACE(pos);
    std::vector<Match> expected;
    // Matchmaker wants the population row, while found is addressed by position in the view;
    // view.row(pos) translates.
    learners::Matchmaker::make_matches(population, peripheral, view.row(pos),
                                       &expected);
    ASSERT_EQ(found->first[pos + 1] - found->first[pos], expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(found->inputs[found->first[pos] + i], expected[i].ix_input);
    }
  }
  // Rows 2 (at 24.5) reaches 0, 2, 4; 0 (at 22) reaches 0, 2; 5 (NaN) and 4
  // (key 5) nothing; 3 (at 21) reaches 1.
  EXPECT_EQ(found->inputs, (std::vector<std::uint32_t>{0, 2, 4, 0, 2, 1}));

  struct Case {
    const char* name;
    std::vector<double> weights;
  };
  // Weights go by position in the view. In the second case position 1, population row 0,
  // contributes its inputs 0 and 2 once each despite the weight of 2, and positions 2 and 4 have
  // no matches to give. In the third the only positive weight, 0.5, falls on position 2, whose
  // time stamp is NaN.
  const std::vector<Case> cases = {
      {"all drawn", {1.0, 1.0, 1.0, 1.0, 1.0}},
      {"drawn twice or not at all", {0.0, 2.0, 1.0, 0.0, 3.0}},
      {"negative and NaN weights", {-1.0, nan, 0.5, 0.0, -0.0}},
      {"none drawn", {0.0, 0.0, 0.0, 0.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = learners::Matchmaker::make_weighted_matches(
        view, peripheral, c.weights);
    // The sample has to be taken before the copy below, while the inputs still number the rows of
    // the original table as Matchmaker's do.
    const auto sample = found->weighted(c.weights);
    ASSERT_EQ(sample.size(), expected.size());
    for (size_t i = 0; i < sample.size(); ++i) {
      EXPECT_EQ(sample[i].ix_input, expected[i].ix_input);
      EXPECT_EQ(sample[i].ix_output, expected[i].ix_output);
    }
  }

  // The copy of the reached rows takes them in the order of their first
  // match; the inputs point into it.
  const auto before = found->inputs;
  const auto copy = learners::copy_matched_rows(peripheral, &*found);
  ASSERT_TRUE(copy.has_value());
  // The inputs were 0, 2, 4, 0, 2, 1, so rows 0, 2, 4 and 1 become 0, 1, 2 and 3. Peripheral row 3
  // is reached by no match and is left out.
  EXPECT_EQ(found->inputs, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 3}));
  const std::vector<size_t> rows = {0, 2, 4, 1};
  expect_rows(copy->numericals, peripheral.numericals, rows);
  expect_rows(copy->time_stamps, peripheral.time_stamps, rows);
  // Going back through rows must give the old input for each match.
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(rows[found->inputs[i]], before[i]);
  }
}

}  // namespace
