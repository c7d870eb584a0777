// JSON forms shared by the page records.
#ifndef MONITOR_DATA_HELPERS_RECORDS_HPP_
#define MONITOR_DATA_HELPERS_RECORDS_HPP_

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Write.hpp"

/// JSON forms shared by the page records.
namespace monitor::data::helpers {

JsonValue string_rows(const std::vector<std::vector<std::string>>& _rows);
JsonValue numbers(const std::vector<double>& _values);
JsonValue integers(const std::vector<std::int64_t>& _values);
JsonValue number_rows(const std::vector<std::vector<double>>& _rows);

/// {"ListItems": [{"Description", "Title", "Value"}...]}
JsonValue list_items(const ListItems& _items);

/// {"data": rows}
JsonValue data_rows(const std::vector<std::vector<std::string>>& _rows);

/// The three equally long column lists of a table page.
struct ColumnList {
  std::vector<std::string> col_names_;
  std::vector<std::string> roles_;
  std::vector<std::string> units_;

  /// {"ColNames", "Roles", "Units"}
  JsonValue to_json() const;
};

}  // namespace monitor::data::helpers

#endif  // MONITOR_DATA_HELPERS_RECORDS_HPP_
