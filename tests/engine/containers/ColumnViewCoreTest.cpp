// Tests of column view core: constant is infinite; column plus constant; binary
// length mismatch at making.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/containers/ColumnView.hpp"
#include "multithreading/parallel_for_each.hpp"
#include "support/TextChecks.hpp"

namespace {

using engine::containers::ColumnView;
using engine::containers::ColumnViewIterator;

/// A minimal column for from_column: shared values, a row count read at each
/// call, subroles and unit.
struct TestColumn {
  // Copies of the column share these values, so a view built from a temporary TestColumn still has
  // its data.
  std::shared_ptr<std::vector<double>> data;
  std::vector<std::string> subroles_;
  std::string unit_;

  std::size_t nrows() const { return data->size(); }
  // There is no bounds check here, so the view must compare the row with nrows first.
  double operator[](std::size_t i) const { return (*data)[i]; }
  const std::vector<std::string>& subroles() const { return subroles_; }
  const std::string& unit() const { return unit_; }
};

// The fixed subrole gives the tests something to find when they check that views carry subroles
// along.
TestColumn col(std::vector<double> v, std::string unit = "") {
  return TestColumn{std::make_shared<std::vector<double>>(std::move(v)),
                    {"comparison only"},
                    std::move(unit)};
}

/// A view of open length over the given values.
template <class T>
ColumnView<T> open_view(std::vector<T> v) {
  // The lambda holds a share of the vector, so the values live as long as any copy of the view's
  // function does.
  auto data = std::make_shared<std::vector<T>>(std::move(v));
  return ColumnView<T>(
      [data](std::uint64_t i) -> std::optional<T> {
        if (i < data->size()) {
          return (*data)[i];
        }
        // An empty optional is the end mark. With a length declared as unknown, a reader has no
        // other way to learn that the rows are over.
        return std::nullopt;
      },
      ColumnView<T>::NROWS_UNKNOWN);
}

// Reads row by row through the iterators. The view must end somewhere, so a constant must not be
// passed in unless it is combined with something finite.
template <class T>
std::vector<T> read_all(const ColumnView<T>& v) {
  std::vector<T> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    out.push_back(*it);
  }
  return out;
}

using kelto::test::error_of;

// This is the wording for a mismatch found while reading. A mismatch found when the view is made
// ends with both counts instead, as in "3 vs. 4."
const std::string bin_msg =
    "Number of rows between two columns do not match, which is necessary for "
    "binary operations to be possible.";

TEST(ColumnViewCore, ConstantIsInfinite) {
  const auto c = ColumnView<double>::from_value(2.5);
  EXPECT_TRUE(c.is_infinite());
  EXPECT_EQ(c.length_to_string(), "infinite");
  EXPECT_EQ(*c.value_func()(0), 2.5);
  // No row is out of range for a constant, however large the index.
  EXPECT_EQ(*c.value_func()(1000000000000ULL), 2.5);
}

// The endless constant adapts to the column, so the sum has 3 rows and row 3 yields nothing. The
// unit "m" is not carried over to the result.
TEST(ColumnViewCore, ColumnPlusConstant) {
  const auto a = ColumnView<double>::from_column(col({1, 2, 3}, "m"));
  EXPECT_EQ(a.unit(), "m");
  EXPECT_EQ(a.subroles().size(), 1U);
  const auto sum = ColumnView<double>::from_bin_op(
      a, ColumnView<double>::from_value(1.0), std::plus<double>());
  EXPECT_EQ(sum.length_to_string(), "3");
  EXPECT_EQ(sum.unit(), "");
  EXPECT_FALSE(sum.value_func()(3));
  EXPECT_EQ(read_all(sum), (std::vector<double>{2, 3, 4}));
}

// Both lengths are known here, so the error comes from from_bin_op itself, before a row is read.
TEST(ColumnViewCore, BinaryLengthMismatchAtMaking) {
  const auto a = ColumnView<double>::from_column(col({1, 2, 3}));
  const auto b = ColumnView<double>::from_column(col({1, 2, 3, 4}));
  EXPECT_EQ(error_of([&] {
              ColumnView<double>::from_bin_op(a, b, std::plus<double>());
            }),
            "Number of rows between two columns do not match, which is "
            "necessary for binary operations to be possible: 3 vs. 4.");
}

// Two endless inputs stay endless. An open length combined with an endless one stays open, and the
// open side decides where reading stops.
TEST(ColumnViewCore, LengthRulesOfBinaryViews) {
  const auto c = ColumnView<double>::from_value(1.0);
  const auto open = open_view<double>({1, 2});
  const auto cc = ColumnView<double>::from_bin_op(c, c, std::plus<double>());
  EXPECT_TRUE(cc.is_infinite());
  const auto oc = ColumnView<double>::from_bin_op(open, c, std::plus<double>());
  EXPECT_TRUE(oc.is_unknown());
  EXPECT_EQ(read_all(oc), (std::vector<double>{2, 3}));
}

// One side has 5 rows, the other an open length that turns out to be 3. The sum claims 5 rows; row
// 2 gives 3 + 30 = 33, and row 3 fails because only one side still has a value.
TEST(ColumnViewCore, CountedWithOpenMismatchFailsWhileReading) {
  const auto a = ColumnView<double>::from_column(col({1, 2, 3, 4, 5}));
  // Selecting from three true values with an endless mask gives a boolean view whose length is
  // open, which a plain column could not provide.
  const auto mask = ColumnView<bool>::from_boolean_subselection(
      ColumnView<bool>::from_column(TestColumn{
          std::make_shared<std::vector<double>>(std::vector<double>{1, 1, 1}),
          {},
          ""}),
      ColumnView<bool>::from_value(true));
  const auto sel = ColumnView<double>::from_boolean_subselection(
      ColumnView<double>::from_column(col({10, 20, 30})), mask);
  const auto sum = ColumnView<double>::from_bin_op(a, sel, std::plus<double>());
  EXPECT_EQ(sum.length_to_string(), "5");
  EXPECT_EQ(*sum.value_func()(2), 33.0);
  EXPECT_EQ(error_of([&] { sum.value_func()(3); }), bin_msg);
}

// The result is as long as the index and takes its unit from the data. Index 2.9 is cut to 2 and
// picks 30.
TEST(ColumnViewCore, NumericalSubselection) {
  const auto data = ColumnView<double>::from_column(col({10, 20, 30}, "u"));
  const auto idx = ColumnView<double>::from_column(col({2, 0, 2, 2.9}));
  const auto sel = ColumnView<double>::from_numerical_subselection(data, idx);
  EXPECT_EQ(sel.length_to_string(), "4");
  EXPECT_EQ(sel.unit(), "u");
  EXPECT_EQ(read_all(sel), (std::vector<double>{30, 10, 30, 30}));

  // Index values are looked at only when a row is read, so making the view succeeds even with a
  // bad index.
  const auto neg = ColumnView<double>::from_numerical_subselection(
      data, ColumnView<double>::from_value(-1.0));
  EXPECT_EQ(error_of([&] { neg.value_func()(0); }),
            "Index on a numerical subselection cannot be smaller than zero!");
  const auto oob = ColumnView<double>::from_numerical_subselection(
      data, ColumnView<double>::from_value(3.0));
  EXPECT_EQ(error_of([&] { oob.value_func()(0); }),
            "Index on a numerical subselection out of bounds!");
  // NaN is not smaller than zero, as every ordered comparison with it is false, so it is reported
  // as out of bounds and not as negative.
  const auto nan = ColumnView<double>::from_numerical_subselection(
      data, ColumnView<double>::from_value(std::nan("")));
  EXPECT_EQ(error_of([&] { nan.value_func()(0); }),
            "Index on a numerical subselection out of bounds!");
  // -0.0 equals zero and therefore picks row 0. An endless index makes the selection endless as
  // well.
  const auto constant = ColumnView<double>::from_numerical_subselection(
      data, ColumnView<double>::from_value(-0.0));
  EXPECT_TRUE(constant.is_infinite());
  EXPECT_EQ(*constant.value_func()(12345), 10.0);
}

// Unlike open_view, this view states its row count, so a length mismatch can be found when views
// are combined.
ColumnView<bool> bools(std::vector<bool> v) {
  auto data = std::make_shared<std::vector<bool>>(std::move(v));
  const std::uint64_t n = data->size();
  return ColumnView<bool>(
      [data](std::uint64_t i) -> std::optional<bool> {
        if (i < data->size()) {
          // std::vector<bool> packs its bits and hands out a proxy object; the cast turns that
          // into a plain bool.
          return static_cast<bool>((*data)[i]);
        }
        return std::nullopt;
      },
      n);
}

// How many rows pass is known only after reading the mask, so the length is open. Here rows 0, 2
// and 4 pass.
TEST(ColumnViewCore, BooleanSubselection) {
  const auto data = ColumnView<double>::from_column(col({1, 2, 3, 4, 5}, "u"));
  const auto sel = ColumnView<double>::from_boolean_subselection(
      data, bools({true, false, true, false, true}));
  EXPECT_TRUE(sel.is_unknown());
  EXPECT_EQ(sel.unit(), "u");
  // All reads use this one function object, and their order is deliberate: forward, back to 1,
  // past the end, then back to 2. A position remembered between calls must not spoil an earlier
  // row.
  const auto& f = sel.value_func();
  EXPECT_EQ(*f(0), 1.0);
  EXPECT_EQ(*f(1), 3.0);
  EXPECT_EQ(*f(2), 5.0);
  EXPECT_EQ(*f(1), 3.0);
  EXPECT_FALSE(f(3));
  EXPECT_EQ(*f(2), 5.0);
  EXPECT_EQ(read_all(sel), (std::vector<double>{1, 3, 5}));
}

TEST(ColumnViewCore, BooleanSubselectionEdges) {
  const auto data = ColumnView<double>::from_column(col({1, 2, 3}));
  // With nothing selected, the very first row is already the end.
  const auto none = ColumnView<double>::from_boolean_subselection(
      data, bools({false, false, false}));
  EXPECT_FALSE(none.value_func()(0));

  // An endless mask is cut off where the data ends.
  const auto all = ColumnView<double>::from_boolean_subselection(
      data, ColumnView<bool>::from_value(true));
  EXPECT_EQ(read_all(all), (std::vector<double>{1, 2, 3}));

  EXPECT_EQ(error_of([&] {
              ColumnView<double>::from_boolean_subselection(
                  ColumnView<double>::from_value(1.0), bools({true}));
            }),
            "The data or the indices must be finite for a boolean subselection "
            "to work!");

  EXPECT_EQ(error_of([&] {
              ColumnView<double>::from_boolean_subselection(
                  data, bools({true, true}));
            }),
            "Number of rows between two columns do not match, which is "
            "necessary for subselection operations on a boolean column to be "
            "possible: 3 vs. 2.");

  // The open data has 4 rows and the mask 2. Row 0 can be read; asking for row 2 finds the mask
  // finished while the data still has a value.
  const auto longer_data = ColumnView<double>::from_boolean_subselection(
      open_view<double>({1, 2, 3, 4}), bools({true, true}));
  EXPECT_EQ(*longer_data.value_func()(0), 1.0);
  EXPECT_EQ(error_of([&] { longer_data.value_func()(2); }),
            "Number of rows do not match on the boolean subselection. The data "
            "is longer than the indices.");

  // This is the reverse case: at row 2 the mask still says true, but the data has ended.
  const auto longer_idx = ColumnView<double>::from_boolean_subselection(
      open_view<double>({1, 2}), bools({true, true, true}));
  EXPECT_EQ(error_of([&] { longer_idx.value_func()(2); }),
            "Number of rows do not match on the boolean subselection. The "
            "indices are longer than the data. This may only be the case if "
            "the indices are infinite.");
}

// NaN is unequal even to itself, and dividing by zero gives infinity and no error.
TEST(ColumnViewCore, ComparisonsFollowIeee) {
  const auto nan = ColumnView<double>::from_value(std::nan(""));
  EXPECT_FALSE(*ColumnView<bool>::from_bin_op(nan, nan, std::equal_to<double>())
                    .value_func()(0));
  EXPECT_TRUE(
      *ColumnView<bool>::from_bin_op(nan, nan, std::not_equal_to<double>())
           .value_func()(0));
  const auto one = ColumnView<double>::from_value(1.0);
  const auto zero = ColumnView<double>::from_value(0.0);
  EXPECT_EQ(*ColumnView<double>::from_bin_op(one, zero, std::divides<double>())
                 .value_func()(0),
            std::numeric_limits<double>::infinity());
}

// with_unit and with_subroles leave their source as it was, and each keeps the property it does
// not set.
TEST(ColumnViewCore, UnitAndSubrolesMakeNewViews) {
  const auto a = ColumnView<double>::from_column(col({1, 2}, "m"));
  const auto b = a.with_unit("s");
  EXPECT_EQ(a.unit(), "m");
  EXPECT_EQ(b.unit(), "s");
  EXPECT_EQ(b.subroles(), a.subroles());
  EXPECT_EQ(read_all(b), (std::vector<double>{1, 2}));
  const auto c = b.with_subroles({"email"});
  EXPECT_EQ(c.subroles(), (std::vector<std::string>{"email"}));
  EXPECT_EQ(c.unit(), "s");
}

// The two iterators must already be equal without rows, or a loop would read a value that does not
// exist.
TEST(ColumnViewCore, EmptyColumnBeginEqualsEnd) {
  const auto a = ColumnView<double>::from_column(col({}));
  EXPECT_TRUE(a.begin() == a.end());
}

// The arguments are the first row, an optional row count, and whether that count must be met
// exactly.
TEST(ColumnViewEvaluation, CountZero) {
  const auto a = ColumnView<double>::from_column(col({}));
  EXPECT_TRUE(a.to_vector(0, std::nullopt, false)->empty());
}

// A constant has no end of its own, so the caller must supply the count; without one, to_vector
// throws and does not run forever.
TEST(ColumnViewEvaluation, ConstantWithAndWithoutRowCount) {
  const auto c = ColumnView<double>::from_value(7.0);
  EXPECT_EQ(*c.to_vector(0, 5, true), std::vector<double>(5, 7.0));
  EXPECT_EQ(*c.to_vector(0, 5, false), std::vector<double>(5, 7.0));
  EXPECT_EQ(error_of([&] { c.to_vector(0, std::nullopt, false); }),
            ColumnView<double>::infinite_length_message());
}

// When the count is not strict it is an upper limit: 5 rows from row 8 of 10 give 2. A start
// beyond the end gives an empty vector and no error.
TEST(ColumnViewEvaluation, PagePastTheEnd) {
  const auto a =
      ColumnView<double>::from_column(col({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(*a.to_vector(8, 5, false), (std::vector<double>{8, 9}));
  EXPECT_TRUE(a.to_vector(20, 5, false)->empty());
  EXPECT_EQ(*a.to_vector(7, std::nullopt, false),
            (std::vector<double>{7, 8, 9}));
}

// A strict count fails in both directions. To notice that seven values are too many for 5, the
// reader has to look beyond the last row it was asked for.
TEST(ColumnViewEvaluation, OpenLengthChecks) {
  const auto three = open_view<double>({1, 2, 3});
  EXPECT_EQ(error_of([&] { three.to_vector(0, 5, true); }),
            "Expected 5 elements, but there were fewer.");
  const auto seven = open_view<double>({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(error_of([&] { seven.to_vector(0, 5, true); }),
            "Expected 5 nrows, but there were more.");
  EXPECT_EQ(seven.to_vector(0, std::nullopt, false)->size(), 7U);
}

// A stated length of 4 is compared with the requested 5 up front. The counter proves that no row
// was computed for a result that could not be used.
TEST(ColumnViewEvaluation, CountedMismatchBeforeEvaluation) {
  int calls = 0;
  const ColumnView<double> v(
      [&calls](std::uint64_t i) -> std::optional<double> {
        ++calls;
        return i < 4 ? std::optional<double>(1.0) : std::nullopt;
      },
      std::uint64_t(4));
  EXPECT_EQ(error_of([&] { v.to_vector(0, 5, true); }),
            "Expected 5 nrows, but got 4.");
  EXPECT_EQ(calls, 0);
}

// Reading in order knows where the rows stopped, so the message can give the number 3; to_vector
// reports the same shortage without it.
TEST(ColumnViewEvaluation, SequentialStrictCount) {
  const auto three = open_view<double>({1, 2, 3});
  EXPECT_EQ(error_of([&] { three.make_sequential(0, 5, true); }),
            "Expected 5 nrows, but got 3.");
}

// Rows 3 and 7 both throw, and the failure of the lower row must win whichever worker finishes
// first. A failure does not keep the other rows from being read.
TEST(ColumnViewEvaluation, ParallelReportsFirstFailureAfterAllRows) {
  // Each row has its own counter, so workers on different rows do not write to the same element.
  std::vector<int> visited(10, 0);
  const ColumnView<double> v(
      [&visited](std::uint64_t i) -> std::optional<double> {
        ++visited[i];
        if (i == 3) {
          throw std::runtime_error("first");
        }
        if (i == 7) {
          throw std::runtime_error("second");
        }
        return 1.0;
      },
      std::uint64_t(10));
  EXPECT_EQ(error_of([&] { v.make_parallel(0, 10); }), "first");
  for (const auto n : visited) {
    // At least one visit is required, not exactly one, so reading a row again is allowed.
    EXPECT_GE(n, 1);
  }
}

// The row count is not a multiple of 8: equal shares of 125000 leave 3 rows over, which must not
// get lost. The combined mask is true for the remainders 0, 1, 4, 5 and 6.
TEST(ColumnViewEvaluation, ParallelMatchesSequentialOnManyThreads) {
  const std::uint64_t n = 1000003;
  auto data = std::make_shared<std::vector<double>>(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    (*data)[i] = static_cast<double>(i % 7);
  }
  const auto a = ColumnView<double>::from_column(TestColumn{data, {}, ""});
  const auto mask = ColumnView<bool>::from_bin_op(
      a, ColumnView<double>::from_value(3.0), std::greater<double>());
  const auto b = ColumnView<bool>::from_bin_op(
      a, ColumnView<double>::from_value(2.0), std::less<double>());
  const auto both =
      ColumnView<bool>::from_bin_op(mask, b, std::logical_or<bool>());

  // This setting outlives the test, so it must be put back to 0 at the end, or later tests would
  // inherit the number of workers.
  multithreading::parallel_threads() = 8;
  const auto par = both.make_parallel(0, n);
  multithreading::parallel_threads() = 1;
  const auto seq = both.make_sequential(0, n, true);
  multithreading::parallel_threads() = 0;
  EXPECT_EQ(*par, *seq);

  // A boolean subselection read by several workers, each with its own copy.
  const auto sel = ColumnView<double>::from_boolean_subselection(a, mask);
  // The mask keeps the remainders 4, 5 and 6, which gives 428571 rows. This count is then passed
  // as a strict one below, so a row lost or doubled between workers would be noticed.
  const auto expected = sel.to_vector(0, std::nullopt, false);
  const auto nsel = expected->size();
  // A fresh view makes sure that nothing remembered from the earlier read helps this one.
  const auto again = ColumnView<double>::from_boolean_subselection(a, mask);
  multithreading::parallel_threads() = 8;
  EXPECT_EQ(*again.to_vector(0, nsel, true), *expected);
  multithreading::parallel_threads() = 0;
}

// 7919 leaves 2 when divided by 13, so the values run 0, 2, 4 and so on, and of every 13 rows
// those numbered 4 to 6 and 10 to 12 pass. Chunk borders thus fall inside runs as well as gaps. In
// all, 9230 rows pass.
TEST(ColumnViewEvaluation, ChunksYieldWhatRowsYield) {
  const std::uint64_t n = 20000;
  auto data = std::make_shared<std::vector<double>>(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    (*data)[i] = static_cast<double>((i * 7919) % 13);
  }
  const auto a = ColumnView<double>::from_column(TestColumn{data, {}, ""});
  const auto mask = ColumnView<bool>::from_bin_op(
      a, ColumnView<double>::from_value(6.0), std::greater<double>());
  const auto sel = ColumnView<double>::from_boolean_subselection(
      ColumnView<double>::from_bin_op(a, a, std::multiplies<double>()), mask);

  std::vector<double> by_row;
  for (auto it = sel.begin(); it != sel.end(); ++it) {
    by_row.push_back(*it);
  }

  // Chunks of awkward sizes from awkward places, on one copy in a row.
  auto copy = sel;
  // The last request, for 100000 rows, is far larger than the space left. This works only because
  // the chunk function writes no more rows than it finds.
  std::vector<double> by_chunk(by_row.size() + 10);
  std::uint64_t pos = 0;
  for (const std::uint64_t size : {1, 4095, 3, 5000, 1, 100000}) {
    // The return value is the number of rows written, which is also where the next chunk starts.
    // The first five chunks cover 9100 rows; the last finds the remaining 130.
    pos += copy.chunk_func()(pos, size, by_chunk.data() + pos);
  }
  EXPECT_EQ(pos, by_row.size());
  by_chunk.resize(pos);
  EXPECT_EQ(by_chunk, by_row);

  // Out of order after a chunk.
  EXPECT_EQ(*copy.value_func()(17), by_row[17]);
  double one = 0.0;
  EXPECT_EQ(copy.chunk_func()(100, 1, &one), 1U);
  EXPECT_EQ(one, by_row[100]);

  // A mismatch inside a chunk fails as it does row by row.
  const auto longer = ColumnView<double>::from_boolean_subselection(
      open_view<double>(std::vector<double>(5000, 1.0)),
      bools(std::vector<bool>(4000, true)));
  // The mask ends at row 4000 while the data goes on to 5000.
  EXPECT_EQ(error_of([&] { longer.to_vector(0, std::nullopt, false); }),
            "Number of rows do not match on the boolean subselection. The data "
            "is longer than the indices.");
}

// The index maps each row to itself except for one bad entry, which lets the test see how far
// reading got.
TEST(ColumnViewEvaluation, SubselectionsSpreadOverThreads) {
  const std::uint64_t n = 1000000;
  auto data = std::make_shared<std::vector<double>>(n);
  auto idx = std::make_shared<std::vector<double>>(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    (*data)[i] = static_cast<double>(i % 7);
    (*idx)[i] = static_cast<double>(i);
  }
  // Row 200000 of the data names a row that does not exist.
  (*idx)[200000] = 5e6;
  const auto a = ColumnView<double>::from_column(TestColumn{data, {}, ""});
  const auto picked = ColumnView<double>::from_numerical_subselection(
      a, ColumnView<double>::from_column(TestColumn{idx, {}, ""}));
  const auto mask = ColumnView<bool>::from_bin_op(
      a, ColumnView<double>::from_value(3.0), std::greater<double>());
  const auto sel = ColumnView<double>::from_boolean_subselection(picked, mask);

  // About 3 of 7 rows are selected: 70000 rows end before row 200000.
  multithreading::parallel_threads() = 1;
  // The 70000th selected row is data row 163335, ahead of the bad entry at 200000. With eight
  // workers some may run into that entry early, but a failure beyond the requested rows must not
  // surface.
  const auto one = sel.to_vector(0, 70000, false);
  multithreading::parallel_threads() = 8;
  const auto eight = sel.to_vector(0, 70000, false);
  EXPECT_EQ(*one, *eight);
  // The mask drops row 200000, since 200000 % 7 is 3 and not above 3, yet the read fails. The data
  // is therefore evaluated for dropped rows too.
  EXPECT_EQ(error_of([&] { sel.to_vector(0, std::nullopt, false); }),
            "Index on a numerical subselection out of bounds!");
  multithreading::parallel_threads() = 1;
  EXPECT_EQ(error_of([&] { sel.to_vector(0, std::nullopt, false); }),
            "Index on a numerical subselection out of bounds!");

  // Selecting from the column directly avoids the bad index, so the complete result can be
  // compared between one worker and eight.
  const auto clean = ColumnView<double>::from_boolean_subselection(a, mask);
  const auto seq = clean.to_vector(0, std::nullopt, false);
  multithreading::parallel_threads() = 8;
  EXPECT_EQ(*clean.to_vector(0, std::nullopt, false), *seq);
  multithreading::parallel_threads() = 0;
}

// The constant fits any length, so the column and the condition settle on 3 rows. A condition with
// 4 rows fails as soon as the view is made. Where the condition is true the constant wins: {1, 2,
// 3} becomes {9, 2, 9}.
TEST(ColumnViewEvaluation, TernaryLengths) {
  const auto a = ColumnView<double>::from_column(col({1, 2, 3}));
  const auto b = ColumnView<double>::from_value(9.0);
  const auto cond = bools({true, false, true});
  const auto upd = ColumnView<double>::from_tern_op(
      a, b, cond, [](double x, double y, bool c) { return c ? y : x; });
  EXPECT_EQ(upd.length_to_string(), "3");
  EXPECT_EQ(read_all(upd), (std::vector<double>{9, 2, 9}));
  EXPECT_EQ(error_of([&] {
              ColumnView<double>::from_tern_op(
                  a, b, bools({true, false, true, true}),
                  [](double x, double y, bool c) { return c ? y : x; });
            }),
            "Number of rows between two columns do not match, which is "
            "necessary for ternary operations to be possible.");
}

}  // namespace
