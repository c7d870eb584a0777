// The records of the data-frame pages, built from the data-frame records that
// the engine posted and from the project's folder.

#include "monitor/data/DataFrameView.hpp"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>

#include <algorithm>

#include "monitor/data/helpers/Tables.hpp"

namespace monitor::data::dataframeview {

using helpers::JsonValue;

// Turns the project's data-frame records into rows, plots and lists for the pages. The builders
// covering the whole project walk helpers::get_sorted_data_frames, so their table rows and plot
// labels share one order, while new_get_data_frame_data looks up a single frame by name. The saved
// frames come from the disk instead: new_project_data_frames supplies the folder and project name,
// and saved_data_frames scans the directory. The to_json methods then write labels and numbers as
// parallel arrays.
JsonValue MemSize::to_json() const {
  return JsonValue(JsonValue::Object{{"labels", JsonValue::strings(labels_)},
                                     {"data", helpers::numbers(data_)}});
}

JsonValue NumRows::to_json() const {
  JsonValue::Array rows;
  for (const auto& row : data_) rows.push_back(helpers::integers(row));
  return JsonValue(JsonValue::Object{{"labels", JsonValue::strings(labels_)},
                                     {"data", JsonValue(std::move(rows))}});
}

DataFramesData new_data_frames_data(const StandardVariables& _vars) {
  DataFramesData out;
  for (const auto* df : helpers::get_sorted_data_frames(_vars)) {
    // The counts are 32-bit on the engine's side; their sum wraps as the
    // engine's would.
    const auto columns = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(df->num_categorical_) +
        static_cast<std::uint32_t>(df->num_join_keys_) +
        static_cast<std::uint32_t>(df->num_numerical_) +
        static_cast<std::uint32_t>(df->num_targets_) +
        static_cast<std::uint32_t>(df->num_time_stamps_) +
        static_cast<std::uint32_t>(df->num_unused_floats_) +
        static_cast<std::uint32_t>(df->num_unused_strings_));
    // Each cell is text, so the numbers are converted here. A frame with 2 categorical, 1 join key
    // and 3 numerical columns and none of the other kinds gets "6" as its third cell.
    out.data_.push_back({df->name_, std::to_string(df->num_rows_),
                         std::to_string(columns),
                         helpers::round_general(df->size_), ""});
  }
  return out;
}

MemSize new_mem_size(const StandardVariables& _vars) {
  MemSize out;
  for (const auto* df : helpers::get_sorted_data_frames(_vars)) {
    out.labels_.push_back(df->name_);
    out.data_.push_back(df->size_);
  }
  return out;
}

NumRows new_num_rows(const StandardVariables& _vars) {
  NumRows out;
  // The one inner row must exist before the loop, because front() on an empty vector is undefined.
  // It also makes a project without frames give [[]].
  out.data_.emplace_back();
  for (const auto* df : helpers::get_sorted_data_frames(_vars)) {
    out.labels_.push_back(df->name_);
    out.data_.front().push_back(df->num_rows_);
  }
  return out;
}

std::vector<std::vector<std::string>> new_project_data_frames(
    const StandardVariables& _vars) {
  // Both values are dereferenced below, so a missing configuration or project gives an empty list
  // first.
  if (!_vars.config_ || !_vars.current_project_name_) return {};
  return saved_data_frames(_vars.config_->project_directory_,
                           *_vars.current_project_name_);
}

std::vector<std::vector<std::string>> saved_data_frames(
    const std::string& _project_directory, const std::string& _project) {
  std::vector<std::vector<std::string>> rows;
  const auto folder = join_path({_project_directory, _project, "data"});
  std::vector<std::string> names;
  try {
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
      try {
        // A failure on one entry is caught inside the loop, so the scan goes on with the next one.
        if (it->isDirectory()) names.push_back(it.name());
      } catch (const Poco::Exception&) {
        // an entry that went away meanwhile is no data frame
      }
    }
  } catch (const Poco::Exception&) {
    // Nothing has been moved into rows yet, so a scan that breaks off midway returns an empty
    // list, not a partial one.
    return rows;
  }
  // Directory iteration promises no order. The comparison is by character code, so "Zeta" comes
  // before "alpha".
  std::sort(names.begin(), names.end());
  for (auto& n : names) rows.push_back({std::move(n), ""});
  return rows;
}

helpers::ColumnList new_get_data_frame_data(const std::string& _name,
                                            const StandardVariables& _vars) {
  helpers::ColumnList out;
  if (!_vars.data_frames_map_) return out;
  const auto it = _vars.data_frames_map_->find(_name);
  if (it == _vars.data_frames_map_->end()) return out;
  const auto& df = it->second;
  static const std::vector<std::string> no_units;
  // The members are references into the record, so no list is copied and the map entry must stay
  // unchanged until the loops end. The order of the entries is the order of the columns in the
  // result.
  const struct {
    const std::vector<std::string>& names;
    const char* label;
    const std::vector<std::string>& units;
  } roles[] = {{df.time_stamps_, "time stamp", df.time_stamp_units_},
               {df.join_keys_, "join key", no_units},
               {df.targets_, "target", no_units},
               {df.categorical_, "categorical", df.categorical_units_},
               {df.numerical_, "numerical", df.numerical_units_},
               {df.text_, "text", df.text_units_},
               {df.unused_floats_, "unused float", no_units},
               {df.unused_strings_, "unused string", no_units}};
  for (const auto& role : roles) {
    for (std::size_t i = 0; i < role.names.size(); ++i) {
      out.col_names_.push_back(role.names[i]);
      out.roles_.push_back(role.label);
      // A units list may be shorter than its names: names {a, b} with units {"EUR"} give "EUR" and
      // "". This keeps the three output lists equally long.
      out.units_.push_back(i < role.units.size() ? role.units[i] : "");
    }
  }
  return out;
}

ListItems new_sidebar_data(const StandardVariables& _vars) {
  ListItems items;
  for (const auto* df : helpers::get_sorted_data_frames(_vars)) {
    items.push_back(ListItem{"Number of rows", df->name_,
                             static_cast<double>(df->num_rows_)});
  }
  items.sort();
  return items;
}

}  // namespace monitor::data::dataframeview
