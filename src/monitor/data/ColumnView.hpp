#ifndef MONITOR_DATA_COLUMNVIEW_HPP_
#define MONITOR_DATA_COLUMNVIEW_HPP_

// The records of the column page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/api/Data.hpp"
#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Records.hpp"

/// The records of the column page. The plots and the summary are computed
/// by the engine whose port the caller passes; the caller holds no project
/// lock while they are (the engine may be posting to the monitor
/// meanwhile). The page record and the sidebar read the posted data-frame
/// records under the caller's read lock.
namespace monitor::data::columnview {

/// {"data": [...], "labels": [...]}: numbers against numbers.
struct ColumnPlot {
  std::vector<double> data_;
  std::vector<double> labels_;
  helpers::JsonValue to_json() const;
};

/// Shares of the categories, one row.
struct CategoricalColumnPlot {
  std::vector<std::vector<double>> data_;
  std::vector<std::string> labels_;
  helpers::JsonValue to_json() const;
};

struct CategoricalCorrelationPlot {
  std::vector<double> data_;
  std::vector<std::int64_t> labels_;
  helpers::JsonValue to_json() const;
};

struct ColumnData {
  std::int64_t col_index_ = 0;
  std::vector<std::string> names_;
  std::vector<std::string> roles_;
  std::int64_t num_bins_ = 30;
  helpers::JsonValue to_json() const;
};

CategoricalColumnPlot new_categorical_column_plot(const std::string& _name,
                                                  const std::string& _role,
                                                  const std::string& _df_name,
                                                  std::int64_t _num_bins,
                                                  int _port);

CategoricalCorrelationPlot new_categorical_correlation_plot(
    const std::string& _name, const std::string& _role,
    const std::string& _df_name, std::int64_t _num_bins,
    const std::string& _target_name, const std::string& _target_role,
    int _port);

/// The average target per non-empty bin.
ColumnPlot new_column_cross_correlation_plot(const std::string& _name,
                                             const std::string& _role,
                                             const std::string& _df_name,
                                             std::int64_t _num_bins,
                                             const std::string& _target_name,
                                             const std::string& _target_role,
                                             int _port);

/// The share of rows per non-empty bin.
ColumnPlot new_column_plot(const std::string& _name, const std::string& _role,
                           const std::string& _df_name, std::int64_t _num_bins,
                           int _port);

ColumnData new_column_data(const std::string& _df_name,
                           const std::string& _col_name,
                           const StandardVariables& _vars);

/// What the summary needs of the posted record, taken under the lock.
struct SummaryInput {
  std::string df_name_;
  api::data::Roles roles_;
  std::int32_t num_rows_ = 0;
};

/// The record's columns and row count; nothing when the project holds no
/// such data frame. The caller holds the project's lock.
std::optional<SummaryInput> summary_input(const std::string& _df_name,
                                          const StandardVariables& _vars);

/// Rows [label, value] of the column's statistics, computed by the engine
/// on `_port`; empty when anything fails.
std::vector<std::vector<std::string>> new_column_summary(
    const std::string& _col_name, const std::optional<SummaryInput>& _input,
    int _port);

/// Every column with its role label and its position as the value.
ListItems new_sidebar_data(const std::string& _df_name,
                           const StandardVariables& _vars);

}  // namespace monitor::data::columnview

#endif  // MONITOR_DATA_COLUMNVIEW_HPP_
