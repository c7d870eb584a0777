// Tests of src/engine/containers/DataFramePrinter.hpp: two columns; units line
// only when needed; ten columns are cut after eight.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/containers/DataFramePrinter.hpp"

namespace {

using engine::containers::DataFramePrinter;
using Row = DataFramePrinter::Row;

// A closing newline adds no empty last line, since getline stops at the end of the text: "a\nb\n"
// gives two entries. The size is therefore the number of printed lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// The index in each text shows which columns survive a cut: cells(3, "c") gives c0, c1, c2.
Row cells(std::size_t n, const std::string& prefix) {
  Row row;
  for (std::size_t i = 0; i < n; ++i) {
    row.push_back(prefix + std::to_string(i));
  }
  return row;
}

TEST(DataFramePrinter, TwoColumns) {
  const DataFramePrinter p(2);
  const auto s = p.get_string({"a", "bb"}, {"numerical", "numerical"}, {"", ""},
                              {{"1", "2"}});
  // Each column is as wide as its longest cell, here the 9 letters of "numerical". A row then
  // takes 2 + 9 + 3 + 9 + 3 = 26 characters with its trailing space, and the separator is one
  // shorter.
  EXPECT_EQ(s,
            "| a         | bb        | \n"
            "| numerical | numerical | \n"
            "-------------------------\n"
            "| 1         | 2         | \n");
}

TEST(DataFramePrinter, UnitsLineOnlyWhenNeeded) {
  const DataFramePrinter p(2);
  const auto with_unit =
      p.get_string({"a", "b"}, {"numerical", "numerical"}, {"kg", ""}, {});
  // One unit in one column is enough for the line: names, roles, units and separator make four,
  // with no rows given.
  EXPECT_EQ(lines_of(with_unit).size(), 4u);
  EXPECT_NE(
      p.get_html({"a", "b"}, {"r", "r"}, {"kg", ""}, {}, 1).find("<th>kg</th>"),
      std::string::npos);
  const auto html = p.get_html({"a", "b"}, {"r", "r"}, {"", ""}, {}, 1);
  EXPECT_EQ(html,
            "<table border=\"1\" class=\"dataframe\"><thead>"
            "<tr style=\"text-align: right;\"><th>a</th><th>b</th></tr>"
            "<tr style=\"text-align: right;\"><th>r</th><th>r</th></tr>"
            "</thead><tbody></tbody></table>");
}

TEST(DataFramePrinter, TenColumnsAreCutAfterEight) {
  const DataFramePrinter p(10);
  const auto s = p.get_string(cells(10, "c"), cells(10, "r"), Row(10, ""),
                              {cells(10, "v")});
  const auto lines = lines_of(s);
  // Names, roles, units (now holding "..."), separator, one row.
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : {lines[0], lines[1], lines[4]}) {
    EXPECT_EQ(line.find("c8"), std::string::npos);
    // A row cut from ten columns ends right after the dots, without a closing bar.
    EXPECT_EQ(line.substr(line.size() - 4), "... ") << line;
  }
  const auto html = p.get_html(cells(10, "c"), cells(10, "r"), Row(10, ""),
                               {cells(10, "v")}, 0);
  // The HTML form is not cut: the last of the ten cells is still there.
  EXPECT_NE(html.find("<td>v9</td>"), std::string::npos);
}

TEST(DataFramePrinter, NineColumnsCloseTheRow) {
  const DataFramePrinter p(9);
  const auto s = p.get_string(cells(9, "c"), cells(9, "r"), cells(9, "u"), {});
  // The copy matters, as the vector it is taken from is gone after this statement.
  const auto first = lines_of(s)[0];
  EXPECT_EQ(first.substr(first.size() - 6), "... | ");
}

TEST(DataFramePrinter, NoColumns) {
  const DataFramePrinter p(0);
  EXPECT_EQ(p.get_string({}, {}, {}, {}), "| \n| \n-\n");
}

TEST(DataFramePrinter, HtmlEscapesCells) {
  const DataFramePrinter p(1);
  const auto html = p.get_html({"<a&b>"}, {"\"q'"}, {""}, {{"x<y"}}, 1);
  // The ampersand has to be escaped before the other characters, or "&lt;" would turn into
  // "&amp;lt;".
  EXPECT_NE(html.find("<th>&lt;a&amp;b&gt;</th>"), std::string::npos);
  EXPECT_NE(html.find("<th>&quot;q&#39;</th>"), std::string::npos);
  EXPECT_NE(html.find("<td>x&lt;y</td>"), std::string::npos);
}

TEST(DataFramePrinter, Helpers) {
  const DataFramePrinter p(3);
  EXPECT_TRUE(p.is_empty({}));
  EXPECT_TRUE(p.is_empty({"", ""}));
  EXPECT_FALSE(p.is_empty({"", "x"}));
  // Position by position the larger of the old width and the cell's length wins: max(1, 3) = 3 and
  // max(5, 1) = 5.
  EXPECT_EQ(p.calc_max_sizes({1, 5}, {"abc", "d"}),
            (std::vector<std::size_t>{3, 5}));
  // A row with more cells than there are widths throws instead of reading past the end.
  EXPECT_THROW(p.calc_max_sizes({1}, {"a", "b"}), std::out_of_range);
  EXPECT_EQ(p.truncate_row(cells(8, "x")).size(), 8u);
  EXPECT_EQ(p.truncate_row(cells(9, "x")).back(), "...");
}

}  // namespace
