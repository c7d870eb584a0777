// Tests of src/engine/containers/DataFrameContent.cpp: empty frame ignores
// start and length; paging; display order and rendering.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/TestUtils.hpp"
#include "schema/Schema.hpp"

namespace {

using engine::containers::DataFrame;
using kelto::test::error_of;
using kelto::test::make_column;
using kelto::test::make_strings;
using kelto::test::new_frame;

// Copies the "data" array into nested vectors, so a test can compare a whole page with a literal
// table. Cells go through Poco's converting getElement, so a number would also come out as text:
// the comparison covers what a cell says, not its JSON type.
std::vector<std::vector<std::string>> data_of(const Poco::JSON::Object& obj) {
  std::vector<std::vector<std::string>> rows;
  const auto data = obj.getArray("data");
  for (std::size_t i = 0; i < data->size(); ++i) {
    const auto row = data->getArray(static_cast<unsigned int>(i));
    std::vector<std::string> cells;
    for (std::size_t j = 0; j < row->size(); ++j) {
      cells.push_back(
          row->getElement<std::string>(static_cast<unsigned int>(j)));
    }
    rows.push_back(cells);
  }
  return rows;
}

// Row i holds the value i, so the cells of a page also tell which rows were picked.
DataFrame ten_rows() {
  auto df = new_frame("df");
  std::vector<double> v;
  for (int i = 0; i < 10; ++i) v.push_back(i);
  df.add_float_column(make_column<double>(v, "n"), "numerical");
  return df;
}

TEST(DataFrameContent, EmptyFrameIgnoresStartAndLength) {
  const auto df = new_frame("df");
  // With rows present, a length of -1 is refused, as the paging test shows. Here the row count of
  // 0 decides first, and the first argument still comes back as "draw".
  const auto obj = df.get_content(7, 5, -1);
  EXPECT_EQ(obj.getValue<int>("draw"), 7);
  EXPECT_EQ(obj.getValue<std::size_t>("recordsTotal"), 0u);
  EXPECT_EQ(obj.getValue<std::size_t>("recordsFiltered"), 0u);
  EXPECT_EQ(obj.getArray("data")->size(), 0u);
  EXPECT_EQ(obj.getArray("missing")->size(), 0u);
}

TEST(DataFrameContent, Paging) {
  const auto df = ten_rows();
  // Rows 8 to 12 are asked for, but the frame ends at row 9, so the page is cut to two rows
  // instead of failing.
  EXPECT_EQ(data_of(df.get_content(1, 8, 5)),
            (std::vector<std::vector<std::string>>{{"8"}, {"9"}}));
  // Rows count from 0, so 10 is the smallest start that is already out of range for ten rows.
  EXPECT_EQ(error_of([&] { df.get_content(1, 10, 1); }),
            "start must be smaller than number of rows!");
  // Both arguments are negative here and the message is about the length, which fixes the order of
  // the checks. The next call has a valid length, so the complaint about start comes through.
  EXPECT_EQ(error_of([&] { df.get_content(1, -1, -1); }),
            "length must be positive!");
  EXPECT_EQ(error_of([&] { df.get_content(1, -1, 1); }),
            "start must be positive!");
  // A length of zero is accepted and gives an empty page.
  EXPECT_TRUE(data_of(df.get_content(1, 0, 0)).empty());
  // 9 + 2147483647 does not fit into a 32-bit int, so the end of the page must be found without
  // such a sum. The result is the last row alone.
  EXPECT_EQ(data_of(df.get_content(1, 9, 2147483647)).size(), 1u);
}

// Columns are added in an order that differs from the display order, so the expected rows prove
// that cells are grouped by role. Within one role the order of adding stays: "n" comes before
// "secs".
TEST(DataFrameContent, DisplayOrderAndRendering) {
  // Both encodings get a single entry, so code 0 is shown as "red" or "k1" and no other code has a
  // text.
  auto cat = kelto::test::new_encoding();
  auto jk = kelto::test::new_encoding();
  (*cat)[std::string("red")];
  (*jk)[std::string("k1")];
  auto df = new_frame("df", cat, jk);
  df.add_string_column(make_strings({"NULL", nullptr}, "us"), "unused_string");
  df.add_float_column(make_column<double>({1.5, 2}, "uf"), "unused_float");
  df.add_string_column(make_strings({"hello", nullptr}, "t"), "text");
  // 86400 seconds are one day, so the first cell reads 1970-01-02. The unit makes it a date:
  // "secs" has the same role but the unit "seconds", and its 3 stays a plain number.
  df.add_float_column(
      make_column<double>({86400, std::nan("")}, "n", "time stamp, UTC"),
      "numerical");
  df.add_float_column(make_column<double>({3, 4}, "secs", "seconds"),
                      "numerical");
  df.add_int_column(make_column<std::int32_t>({0, -1}, "c"), "categorical");
  df.add_float_column(make_column<double>({0.25, 1}, "y"), "target");
  // Code 5 has no entry in the join key encoding. It is shown as "NULL" and listed as missing,
  // just like the -1 in the categorical column.
  df.add_int_column(make_column<std::int32_t>({0, 5}, "j"), "join_key");
  df.add_float_column(make_column<double>({0, std::nan("")}, "ts"),
                      "time_stamp");

  EXPECT_EQ(
      data_of(df.get_content(1, 0, 2)),
      (std::vector<std::vector<std::string>>{
          {"1970-01-01", "k1", "0.25", "red", "1970-01-02", "3", "hello", "1.5",
           "NULL"},
          {"NULL", "NULL", "1", "NULL", "NULL", "4", "NULL", "2", "NULL"}}));
  // The missing categories, join keys and texts by their positions, a row
  // each: the text "NULL" of the first row is none of them.
  const auto missing = df.get_content(1, 0, 2).getArray("missing");
  ASSERT_EQ(missing->size(), 2u);
  EXPECT_EQ(missing->getArray(0)->size(), 0u);
  std::vector<int> second;
  for (std::size_t j = 0; j < missing->getArray(1)->size(); ++j) {
    second.push_back(
        missing->getArray(1)->getElement<int>(static_cast<unsigned int>(j)));
  }
  // Positions follow the display order: j, c, t and us. The NaN cells at positions 0 and 4 also
  // read "NULL", but they are not listed.
  EXPECT_EQ(second, (std::vector<int>{1, 3, 6, 8}));

  // Headers must come in the same order as the cells of get_content, or titles would stand above
  // the wrong values.
  const auto [names, roles, units] = df.get_headers();
  EXPECT_EQ(names, (std::vector<std::string>{"ts", "j", "y", "c", "n", "secs",
                                             "t", "uf", "us"}));
  EXPECT_EQ(roles,
            (std::vector<std::string>{
                "time stamp", "join key", "target", "categorical", "numerical",
                "numerical", "text", "unused float", "unused string"}));
  // No unit was passed for "ts"; adding it as a time stamp supplies this one.
  EXPECT_EQ(units[0], "time stamp");
  EXPECT_EQ(units[4], "time stamp, UTC");
}

TEST(DataFrameContent, Rows) {
  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1, 2, 3}, "a"), "numerical");
  df.add_float_column(make_column<double>({4, 5, 6}, "b"), "numerical");
  // The limit equals the row count, so nothing is cut and no row of dots is added.
  EXPECT_EQ(df.get_rows(3).size(), 3u);
  EXPECT_TRUE(df.get_rows(0).empty());
  df.add_float_column(make_column<double>({1, 2, 3}, "a"), "numerical");
  auto df4 = new_frame("df4");
  df4.add_float_column(make_column<double>({1, 2, 3, 4}, "a"), "numerical");
  df4.add_float_column(make_column<double>({1, 2, 3, 4}, "b"), "numerical");
  // Three of four rows fit, and the row of dots comes on top of the limit: 3 + 1 = 4, with the
  // dots at index 3.
  const auto rows = df4.get_rows(3);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3], (std::vector<std::string>{"...", "..."}));

  const auto s = df4.get_string(2);
  EXPECT_NE(s.find("| ...       | ...       | \n"), std::string::npos) << s;
  const auto html = df4.get_html(2, 1);
  EXPECT_NE(html.find("<td>...</td>"), std::string::npos);
}

TEST(DataFrameContent, MonitorSummary) {
  const auto empty = new_frame("e").to_monitor();
  for (const auto* key :
       {"num_categorical_", "num_join_keys_", "num_numerical_", "num_rows_",
        "num_targets_", "num_text_", "num_time_stamps_", "num_unused_floats_",
        "num_unused_strings_"}) {
    // getValue throws if a key is absent, so this also checks that an empty frame reports its
    // counts as zeros and does not drop them.
    EXPECT_EQ(empty.getValue<std::size_t>(key), 0u) << key;
  }
  EXPECT_EQ(empty.getValue<double>("size_"), 0.0);
  EXPECT_EQ(empty.getArray("numerical_units_")->size(), 0u);
  EXPECT_EQ(empty.getValue<std::string>("name_"), "e");

  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1, 2}, "a", "kg"), "numerical");
  df.add_string_column(make_strings({"ab", "c"}, "t"), "text");
  const auto obj = df.to_monitor();
  EXPECT_EQ(obj.getValue<std::size_t>("num_rows_"), 2u);
  // Names and units are parallel arrays: entry 0 of one belongs to entry 0 of the other.
  EXPECT_EQ(obj.getArray("numerical_")->getElement<std::string>(0), "a");
  EXPECT_EQ(obj.getArray("numerical_units_")->getElement<std::string>(0), "kg");
  // The sum is 37, divided by 1e6. The two doubles of "a" give the 16, and the text column gives
  // the rest.
  EXPECT_DOUBLE_EQ(obj.getValue<double>("size_"), (16 + 18 + 3) / 1e6);
  // Pins the number of keys, so adding or dropping one in to_monitor must be matched here.
  EXPECT_EQ(obj.size(), 25u);
}

TEST(DataFrameContent, Refresh) {
  auto df = new_frame("df");
  // The role "unused" names no type; a float column given it is reported under "unused_float".
  df.add_float_column(make_column<double>({1}, "a"), "unused");
  const auto obj = df.refresh();
  EXPECT_EQ(obj.getArray("unused_float")->getElement<std::string>(0), "a");
  EXPECT_EQ(obj.getArray("categorical")->size(), 0u);
  EXPECT_EQ(obj.size(), 8u);
}

TEST(DataFrameContent, SchemaAndDiscreteColumns) {
  auto df = new_frame("df");
  const auto nan = std::nan("");
  // NaN does not stop a column from being discrete, since its other values are whole numbers. In
  // "f" the single 1.5 is enough to keep it numerical.
  df.add_float_column(make_column<double>({1, 2, nan, 4}, "d"), "numerical");
  df.add_float_column(make_column<double>({1.5, 2, 3, 4}, "f"), "numerical");
  df.add_int_column(make_column<std::int32_t>({0, 0, 0, 0}, "c"),
                    "categorical");
  const auto with = df.to_schema(true);
  EXPECT_EQ(with.discrete_, (std::vector<std::string>{"d"}));
  EXPECT_EQ(with.numerical_, (std::vector<std::string>{"f"}));
  EXPECT_EQ(with.name_, "df");
  // Without the split "d" stays among the numerical columns, in the order of adding.
  const auto without = df.to_schema(false);
  EXPECT_TRUE(without.discrete_.empty());
  EXPECT_EQ(without.numerical_, (std::vector<std::string>{"d", "f"}));
  // The names in discrete_ are left out: "d" is missing from the result.
  EXPECT_EQ(DataFrame::concat_colnames(with),
            (std::vector<std::string>{"c", "f"}));
}

}  // namespace
