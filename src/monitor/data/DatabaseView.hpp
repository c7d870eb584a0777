#ifndef MONITOR_DATA_DATABASEVIEW_HPP_
#define MONITOR_DATA_DATABASEVIEW_HPP_

// The records of the database pages.

#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Records.hpp"

/// The records of the database pages.
namespace monitor::data::databaseview {

/// [table, connection, ""] for every table of every connection, by table
/// name. The caller holds the project's lock.
std::vector<std::vector<std::string>> new_database_tables_lister(
    const StandardVariables& _vars);

/// The table's column names from the engine on `_port` (roles and units
/// empty); three empty lists when the engine fails. Takes no lock: the
/// caller must not hold the project's lock while the engine works.
helpers::ColumnList new_get_data_base_table_data(const std::string& _table,
                                                 const std::string& _conn_id,
                                                 int _port);

/// One item per table of the connection, by name. The caller holds the
/// project's lock.
ListItems new_sidebar_data(const std::string& _conn_id,
                           const StandardVariables& _vars);

}  // namespace monitor::data::databaseview

#endif  // MONITOR_DATA_DATABASEVIEW_HPP_
