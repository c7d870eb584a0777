#ifndef MONITOR_DATA_DATAFRAMEVIEW_HPP_
#define MONITOR_DATA_DATAFRAMEVIEW_HPP_

// The records of the data-frame pages, built from the data-frame records that
// the engine posted and from the project's folder.

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Records.hpp"

/// The records of the data-frame pages, built from the data-frame records
/// that the engine posted and from the project's folder. The caller holds
/// the project's lock for reading; nothing here asks the engine.
namespace monitor::data::dataframeview {

/// One row per data frame: name, rows, columns (text columns not
/// counted), size, "".
struct DataFramesData {
  std::vector<std::vector<std::string>> data_;
  helpers::JsonValue to_json() const { return helpers::data_rows(data_); }
};

struct MemSize {
  std::vector<std::string> labels_;
  std::vector<double> data_;
  helpers::JsonValue to_json() const;
};

/// An empty record writes "data" as [], a record of data frames (also of
/// none) as [[...]].
struct NumRows {
  std::vector<std::string> labels_;
  std::vector<std::vector<std::int64_t>> data_;
  helpers::JsonValue to_json() const;
};

DataFramesData new_data_frames_data(const StandardVariables& _vars);
MemSize new_mem_size(const StandardVariables& _vars);
NumRows new_num_rows(const StandardVariables& _vars);

/// [name, ""] for every folder in `<_project_directory>/<_project>/data/`,
/// by name; nothing when the folder cannot be read. It needs no engine:
/// the frames a project has saved, running or not.
std::vector<std::vector<std::string>> saved_data_frames(
    const std::string& _project_directory, const std::string& _project);

/// [name, ""] for every folder in the project's data/ folder, by name.
std::vector<std::vector<std::string>> new_project_data_frames(
    const StandardVariables& _vars);

helpers::ColumnList new_get_data_frame_data(const std::string& _name,
                                            const StandardVariables& _vars);

/// One item per data frame: "Number of rows", sorted.
ListItems new_sidebar_data(const StandardVariables& _vars);

}  // namespace monitor::data::dataframeview

#endif  // MONITOR_DATA_DATAFRAMEVIEW_HPP_
