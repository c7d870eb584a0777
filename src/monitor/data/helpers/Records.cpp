// JSON forms shared by the page records.
#include "monitor/data/helpers/Records.hpp"

namespace monitor::data::helpers {

// Turns plain C++ lists into the JSON shapes that page records have in common. The row functions
// build on the simpler ones: data_rows wraps string_rows under a key, and number_rows calls
// numbers for each row. Order is kept throughout, and rows may differ in length, since no function
// here checks them.
JsonValue string_rows(const std::vector<std::vector<std::string>>& _rows) {
  JsonValue::Array out;
  out.reserve(_rows.size());
  for (const auto& row : _rows) out.push_back(JsonValue::strings(row));
  return JsonValue(std::move(out));
}

// NaN and infinities are handed to JsonValue unchanged; a caller that wants them shown otherwise
// converts them first.
JsonValue numbers(const std::vector<double>& _values) {
  JsonValue::Array out;
  out.reserve(_values.size());
  for (const double v : _values) out.emplace_back(v);
  return JsonValue(std::move(out));
}

// Hands the values on as 64-bit integers. Going through numbers would round above 2^53:
// 9007199254740993 would become 9007199254740992.
JsonValue integers(const std::vector<std::int64_t>& _values) {
  JsonValue::Array out;
  out.reserve(_values.size());
  for (const auto v : _values) out.emplace_back(v);
  return JsonValue(std::move(out));
}

JsonValue number_rows(const std::vector<std::vector<double>>& _rows) {
  JsonValue::Array out;
  out.reserve(_rows.size());
  for (const auto& row : _rows) out.push_back(numbers(row));
  return JsonValue(std::move(out));
}

// An empty list still gives an object with the "ListItems" key, so readers need not test for the
// key.
JsonValue list_items(const ListItems& _items) {
  JsonValue::Array out;
  out.reserve(_items.size());
  for (const auto& item : _items) {
    out.emplace_back(JsonValue::Object{{"Description", item.description_},
                                       {"Title", item.title_},
                                       {"Value", item.value_}});
  }
  return JsonValue(JsonValue::Object{{"ListItems", JsonValue(std::move(out))}});
}

JsonValue data_rows(const std::vector<std::vector<std::string>>& _rows) {
  return JsonValue(JsonValue::Object{{"data", string_rows(_rows)}});
}

// The three lists belong together by position: entry i of each describes column i. They are
// written as they stand, so whoever fills them keeps their lengths equal.
JsonValue ColumnList::to_json() const {
  return JsonValue(
      JsonValue::Object{{"ColNames", JsonValue::strings(col_names_)},
                        {"Roles", JsonValue::strings(roles_)},
                        {"Units", JsonValue::strings(units_)}});
}

}  // namespace monitor::data::helpers
