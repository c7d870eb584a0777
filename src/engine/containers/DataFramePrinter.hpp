#ifndef ENGINE_CONTAINERS_DATAFRAMEPRINTER_HPP_
#define ENGINE_CONTAINERS_DATAFRAMEPRINTER_HPP_

// Lays out prepared cell texts of a data frame (three header rows and the data
// rows) as a plain-text table or as an HTML table.

#include <cstddef>
#include <string>
#include <vector>

namespace engine {
namespace containers {

/// Lays out prepared cell texts of a data frame (three header rows and the
/// data rows) as a plain-text table or as an HTML table.
class DataFramePrinter {
 public:
  using Row = std::vector<std::string>;

  /// Cells shown per row of the text table.
  static constexpr std::size_t max_cells_ = 8;

  explicit DataFramePrinter(std::size_t ncols) : ncols_(ncols) {}

  /// The text table.
  std::string get_string(const Row& colnames, const Row& roles,
                         const Row& units, const std::vector<Row>& rows) const;

  /// The HTML table (cell texts escaped).
  std::string get_html(const Row& colnames, const Row& roles, const Row& units,
                       const std::vector<Row>& rows, int border) const;

  /// The row as the text table shows it: at most 8 cells, then "...".
  Row truncate_row(const Row& row) const;

  /// The widths raised to the row's cell lengths.
  std::vector<std::size_t> calc_max_sizes(const std::vector<std::size_t>& sizes,
                                          const Row& row) const;

  /// True when every cell is empty (also for a row without cells).
  bool is_empty(const Row& row) const;

  /// One line of the text table.
  std::string make_row_string(const std::vector<std::size_t>& sizes,
                              const Row& row) const;

  std::string make_html_head_line(const Row& row) const;

  std::string make_html_body_line(const Row& row) const;

 private:
  /// The frame's total number of columns.
  std::size_t ncols_;
};

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_DATAFRAMEPRINTER_HPP_
