#ifndef HELPERS_CREATESUBVIEWPARAMS_HPP_
#define HELPERS_CREATESUBVIEWPARAMS_HPP_

// The arguments of DataFrame::create_subview.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/Column.hpp"
#include "helpers/ColumnView.hpp"
#include "textmining/RowIndex.hpp"
#include "textmining/WordIndex.hpp"

namespace helpers {

/// The arguments of DataFrame::create_subview.
struct CreateSubviewParams {
  /// Further float columns that become numericals of the subview.
  std::vector<Column<double>> additional_columns = {};

  /// Whether the targets also become numericals of the subview.
  bool allow_lagged_targets = false;

  /// Name of the join key to keep.
  std::string join_key = "";

  /// Turns a column name into the form shown in error messages; may be
  /// empty (no modifier).
  std::function<std::string(const std::string&)> colname_modifier = {};

  /// The population's join-key column seen through its selected rows;
  /// needed for the time-stamp index.
  std::optional<ColumnView<std::int32_t, std::vector<size_t>>>
      population_join_keys = std::nullopt;

  /// The population's time stamps at which its windows end, seen through
  /// the same rows; when given, the time-stamp index leaves out the rows
  /// that no window of these rows reaches.
  std::optional<ColumnView<double, std::vector<size_t>>>
      population_time_stamps = std::nullopt;

  std::vector<std::shared_ptr<const textmining::RowIndex>> row_indices = {};

  /// Name of the (lower) time stamp to keep; empty for none.
  std::string time_stamp = "";

  /// Name of the upper time stamp to keep; empty for none.
  std::string upper_time_stamp = "";

  std::vector<std::shared_ptr<const textmining::WordIndex>> word_indices = {};

  /// The most threads of the engine's worker pool that may build the
  /// time-stamp index; the index is the same on any number.
  size_t num_threads = 1;
};

}  // namespace helpers

#endif  // HELPERS_CREATESUBVIEWPARAMS_HPP_
