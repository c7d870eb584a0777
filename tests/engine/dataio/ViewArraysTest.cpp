// Tests of src/engine/dataio/ViewArrays.hpp: distinct values in order; values
// by type and unit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/containers/ColumnView.hpp"
#include "engine/dataio/ViewArrays.hpp"
#include "strings/String.hpp"

namespace {

using engine::containers::ColumnView;
using engine::dataio::to_array;
using engine::dataio::unique_array;

// Checks the turning of column views, which are functions from a row number to an optional value,
// into chunked arrays. unique_array sorts the values and drops duplicates and missing ones,
// to_array keeps row order and marks missing values as null, and for both a unit can change the
// type of the result. Views of unknown, zero and infinite length test where reading stops.
TEST(ViewUnique, DistinctValuesInOrder) {
  auto floats = std::make_shared<std::vector<double>>(
      std::vector<double>{3, NAN, 1, 3, -0.0, 0.0});
  const ColumnView<double> fv(
      [floats](std::uint64_t i) -> std::optional<double> {
        // With the row count unknown, the empty optional at index 6 is what ends the reading. A
        // missing value inside the data is a NaN instead.
        return i < floats->size() ? std::optional<double>((*floats)[i])
                                  : std::nullopt;
      },
      ColumnView<double>::NROWS_UNKNOWN);
  const auto fu = unique_array(fv);
  // Of six values three remain, -0.0, 1 and 3: NaN is left out, the second 3 is a duplicate, and
  // the two zeros compare equal.
  ASSERT_EQ(fu->length(), 3);
  EXPECT_EQ(fu->chunk(0)->values<double>()[0], -0.0);
  // The comparison above would accept 0.0 as well; the sign bit shows that the zero kept is the
  // one that came first.
  EXPECT_TRUE(std::signbit(fu->chunk(0)->values<double>()[0]));
  EXPECT_EQ(fu->chunk(0)->values<double>()[2], 3.0);
  EXPECT_EQ(unique_array(fv.with_unit("time stamp"))->type()->name(),
            "timestamp");

  const std::vector<strings::String> texts = {
      strings::String("b"), strings::String(),      strings::String("a"),
      strings::String("B"), strings::String("nan"), strings::String("b")};
  const ColumnView<strings::String> sv(
      [texts](std::uint64_t i) -> std::optional<strings::String> {
        return i < texts.size() ? std::optional<strings::String>(texts[i])
                                : std::nullopt;
      },
      std::uint64_t(texts.size()));
  const auto su = unique_array(sv);
  ASSERT_EQ(su->length(), 4);
  const auto& chunk = su->chunk(0);
  // Capitals sort before small letters, so "B" precedes "a"; case is not folded, and "B" and "b"
  // both stay.
  EXPECT_EQ(chunk->binary_value(0), "B");
  EXPECT_EQ(chunk->binary_value(1), "a");
  EXPECT_EQ(chunk->binary_value(2), "b");
  // The text nan, sorted last, is a text: only the null value is missing
  // (and unique values leave it out).
  EXPECT_FALSE(chunk->is_null(3));
  EXPECT_EQ(chunk->binary_value(3), "nan");

  const auto empty = ColumnView<double>(
      [](std::uint64_t) -> std::optional<double> { return std::nullopt; },
      std::uint64_t(0));
  // Even without rows there is one chunk, so callers may read chunk(0) unchecked.
  EXPECT_EQ(unique_array(empty)->num_chunks(), 1);
  EXPECT_EQ(unique_array(empty)->length(), 0);
  EXPECT_EQ(to_array(empty)->num_chunks(), 1);
}

TEST(ViewArrays, ValuesByTypeAndUnit) {
  auto values = std::make_shared<std::vector<double>>(
      std::vector<double>{0.5, NAN, 86400.0});
  const ColumnView<double> view(
      [values](std::uint64_t i) -> std::optional<double> {
        return i < values->size() ? std::optional<double>((*values)[i])
                                  : std::nullopt;
      },
      std::uint64_t(values->size()));
  const auto floats = to_array(view);
  ASSERT_EQ(floats->length(), 3);
  EXPECT_EQ(floats->type()->name(), "double");
  // NaN turns into a null but keeps its row, so the length stays 3.
  EXPECT_TRUE(floats->chunk(0)->is_null(1));
  EXPECT_EQ(to_array(view.with_unit("time stamp"))->type()->name(),
            "timestamp");
  // From a row on, a given number of rows.
  EXPECT_EQ(to_array(view, 1, std::uint64_t(2))->length(), 2);

  const ColumnView<double> endless(
      [](std::uint64_t) -> std::optional<double> { return 1.0; },
      ColumnView<double>::NROWS_INFINITE);
  // This view returns a value for every index, so reading to the end would not finish. Both
  // functions throw unless, as below, a row count bounds the reading.
  EXPECT_THROW(to_array(endless), std::runtime_error);
  EXPECT_THROW(unique_array(endless), std::runtime_error);
  EXPECT_EQ(to_array(endless, 0, std::uint64_t(4))->length(), 4);
}

}  // namespace
