// Lays out prepared cell texts of a data frame (three header rows and the data
// rows) as a plain-text table or as an HTML table.

#include "engine/containers/DataFramePrinter.hpp"

namespace engine {
namespace containers {

namespace {

// Goes through the text once, character by character, so the ampersands it inserts are not escaped
// again: "<b>" becomes "&lt;b&gt;". Quotes are replaced too, which makes the result usable inside
// attribute values.
std::string escape_html(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      case '\'':
        result += "&#39;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

}  // namespace

// A longer row ends up with nine cells: one of 12 keeps its first 8 and gets "..." as the ninth. A
// row of exactly 8 is returned unchanged.
DataFramePrinter::Row DataFramePrinter::truncate_row(const Row& row) const {
  if (row.size() <= max_cells_) {
    return row;
  }
  Row result(row.begin(), row.begin() + max_cells_);
  result.push_back("...");
  return result;
}

// A row may have fewer cells than there are widths, but not more: at() then throws
// std::out_of_range.
std::vector<std::size_t> DataFramePrinter::calc_max_sizes(
    const std::vector<std::size_t>& sizes, const Row& row) const {
  auto result = sizes;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i].size() > result.at(i)) {
      result.at(i) = row[i].size();
    }
  }
  return result;
}

bool DataFramePrinter::is_empty(const Row& row) const {
  for (const auto& cell : row) {
    if (!cell.empty()) {
      return false;
    }
  }
  return true;
}

std::string DataFramePrinter::make_row_string(
    const std::vector<std::size_t>& sizes, const Row& row) const {
  std::string line = "| ";
  for (std::size_t i = 0; i < row.size(); ++i) {
    line += row[i];
    // One more than the column's width, so that a space follows even the longest cell. With a
    // width of 5, "ab" gets four spaces.
    const auto width = sizes.at(i) + 1;
    // The sizes are unsigned: without this test, a cell longer than its column would ask for a
    // huge number of spaces.
    if (width > row[i].size()) {
      line += std::string(width - row[i].size(), ' ');
    }
    // Bars stand between cells, and after the last one only if the row has as many cells as the
    // frame has columns. The shortened row of a 12-column frame has nine, so it stays open after
    // "...".
    if (i + 1 < row.size() || row.size() == ncols_) {
      line += "| ";
    }
  }
  line += "\n";
  return line;
}

std::string DataFramePrinter::get_string(const Row& colnames, const Row& roles,
                                         const Row& units,
                                         const std::vector<Row>& rows) const {
  // Rows are shortened before measuring, so cells that aren't shown can't widen the table.
  const auto names_t = truncate_row(colnames);
  const auto roles_t = truncate_row(roles);
  const auto units_t = truncate_row(units);

  std::vector<Row> rows_t;
  rows_t.reserve(rows.size());
  for (const auto& row : rows) {
    rows_t.push_back(truncate_row(row));
  }

  // The header of names fixes the number of columns; no other row may have more cells.
  std::vector<std::size_t> sizes(names_t.size(), 0);
  sizes = calc_max_sizes(sizes, names_t);
  sizes = calc_max_sizes(sizes, roles_t);
  sizes = calc_max_sizes(sizes, units_t);
  for (const auto& row : rows_t) {
    sizes = calc_max_sizes(sizes, row);
  }

  std::string result = make_row_string(sizes, names_t);
  result += make_row_string(sizes, roles_t);
  if (!is_empty(units_t)) {
    result += make_row_string(sizes, units_t);
  }

  // Each column takes its width plus three characters (bar, space and the space after the text),
  // and the closing bar adds one. Widths 4 and 6 give 3 * 2 + 1 + 10 = 17 dashes.
  std::size_t total = 3 * sizes.size() + 1;
  for (const auto s : sizes) {
    total += s;
  }
  result += std::string(total, '-') + "\n";

  for (const auto& row : rows_t) {
    result += make_row_string(sizes, row);
  }
  return result;
}

std::string DataFramePrinter::make_html_head_line(const Row& row) const {
  std::string line = "<tr style=\"text-align: right;\">";
  for (const auto& cell : row) {
    line += "<th>" + escape_html(cell) + "</th>";
  }
  return line + "</tr>";
}

std::string DataFramePrinter::make_html_body_line(const Row& row) const {
  std::string line = "<tr>";
  for (const auto& cell : row) {
    line += "<td>" + escape_html(cell) + "</td>";
  }
  return line + "</tr>";
}

// Unlike get_string(), this shows every cell of every row and needs no widths, since the browser
// lays out the columns. A units row without any text is left out here too.
std::string DataFramePrinter::get_html(const Row& colnames, const Row& roles,
                                       const Row& units,
                                       const std::vector<Row>& rows,
                                       int border) const {
  std::string result =
      "<table border=\"" + std::to_string(border) + "\" class=\"dataframe\">";
  result += "<thead>";
  result += make_html_head_line(colnames);
  result += make_html_head_line(roles);
  if (!is_empty(units)) {
    result += make_html_head_line(units);
  }
  result += "</thead>";
  result += "<tbody>";
  for (const auto& row : rows) {
    result += make_html_body_line(row);
  }
  result += "</tbody></table>";
  return result;
}

}  // namespace containers
}  // namespace engine
