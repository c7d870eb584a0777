// The records of the database pages.

#include "monitor/data/DatabaseView.hpp"

#include <algorithm>
#include <exception>

#include "monitor/api/Database.hpp"

namespace monitor::data::databaseview {

// Lists database tables for the pages from two sources. The lister and the sidebar read the table
// names held in data_base_tables_ and return nothing when that is unset, while
// new_get_data_base_table_data asks the engine for the column names of one table.
std::vector<std::vector<std::string>> new_database_tables_lister(
    const StandardVariables& _vars) {
  std::vector<std::vector<std::string>> rows;
  if (!_vars.data_base_tables_) return rows;
  for (const auto& [conn_id, tables] : *_vars.data_base_tables_) {
    for (const auto& t : tables) rows.push_back({t, conn_id, ""});
  }
  // Tables with the same name in several connections keep the order in which the map gave them.
  std::stable_sort(
      rows.begin(), rows.end(),
      [](const auto& _a, const auto& _b) { return _a[0] < _b[0]; });
  return rows;
}

helpers::ColumnList new_get_data_base_table_data(const std::string& _table,
                                                 const std::string& _conn_id,
                                                 int _port) {
  helpers::ColumnList out;
  try {
    out.col_names_ = api::database::get_colnames(
        _table, api::database::Connection(_conn_id, _port));
  } catch (const std::exception&) {
    return helpers::ColumnList();
  }
  // Roles and units get one empty string per column, so all three lists can be indexed together.
  out.roles_.assign(out.col_names_.size(), "");
  out.units_.assign(out.col_names_.size(), "");
  return out;
}

ListItems new_sidebar_data(const std::string& _conn_id,
                           const StandardVariables& _vars) {
  ListItems items;
  if (!_vars.data_base_tables_) return items;
  const auto it = _vars.data_base_tables_->find(_conn_id);
  if (it == _vars.data_base_tables_->end()) return items;
  for (const auto& t : it->second) items.push_back(ListItem{"", t, 0.0});
  items.sort();
  return items;
}

}  // namespace monitor::data::databaseview
