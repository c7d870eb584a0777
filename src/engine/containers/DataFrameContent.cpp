// The read-only views of a data frame: content pages, headers, text and
// HTML tables, the monitor summary, the refresh description and the schema.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/Paging.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/DataFramePrinter.hpp"
#include "schema/Schema.hpp"
#include "util/Parser.hpp"

namespace engine {
namespace containers {

namespace {

// Looks for the words anywhere in the unit, so a longer unit that contains them counts as well.
bool is_time_stamp_unit(const std::string& unit) {
  return unit.find("time stamp") != std::string::npos;
}

/// Whether the code is a missing value: the null code, or a code the
/// encoding does not hold (which it decodes as the null value).
bool is_missing(const std::shared_ptr<Encoding>& encoding,
                const std::int32_t code) {
  // The sign is tested first, because a negative code cast to std::size_t would become a huge
  // number. With an encoding of size 3, codes 0 to 2 are present while -1 and 3 are missing.
  return code < 0 || !encoding ||
         static_cast<std::size_t>(code) >= encoding->size();
}

std::string decode(const std::shared_ptr<Encoding>& encoding,
                   std::int32_t code) {
  // A frame made without encodings can still be shown: its codes all read "NULL", and is_missing
  // marks them as missing.
  if (!encoding) {
    return "NULL";
  }
  return (*encoding)[code].str();
}

template <class ColumnType>
std::vector<std::string> names_of(const std::vector<ColumnType>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const auto& c : columns) {
    names.push_back(c.name());
  }
  return names;
}

/// A JSON array of what _get gives for every column.
template <class ColumnType, class GetType>
Poco::JSON::Array::Ptr array_of(const std::vector<ColumnType>& columns,
                                const GetType& _get) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& c : columns) {
    arr->add(_get(c));
  }
  return arr;
}

template <class ColumnType>
Poco::JSON::Array::Ptr names_array(const std::vector<ColumnType>& columns) {
  return array_of(columns, [](const ColumnType& c) { return c.name(); });
}

template <class ColumnType>
Poco::JSON::Array::Ptr units_array(const std::vector<ColumnType>& columns) {
  return array_of(columns, [](const ColumnType& c) { return c.unit(); });
}

}  // namespace

Poco::JSON::Object DataFrame::get_content(int draw, int start,
                                          int length) const {
  // The loops below read row i from every column, so all columns must be as long as the one
  // nrows() measures.
  check_plausibility();

  const auto n = nrows();

  Poco::JSON::Object obj;
  obj.set("draw", draw);
  obj.set("recordsTotal", static_cast<Poco::UInt64>(n));
  obj.set("recordsFiltered", static_cast<Poco::UInt64>(n));

  Poco::JSON::Array::Ptr data(new Poco::JSON::Array());

  // An empty frame answers with empty lists before the page check, so the requested start and
  // length do not matter here.
  if (n == 0) {
    obj.set("data", data);
    obj.set("missing", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    return obj;
  }

  util::check_page(start, length, n);

  const auto begin = static_cast<std::size_t>(start);
  // The last page may be short: with 10 rows, start 8 and length 5 the page holds rows 8 and 9.
  // The cast to std::size_t comes after check_page has seen the signed values.
  const auto end = std::min(n, begin + static_cast<std::size_t>(length));

  // Numbers in full (the shortest text that reads back as the same
  // number): pages and clients show and read the values as they are. A
  // missing category, join key or text is shown as "NULL", as the text
  // "NULL" is: "missing" lists, a row each, the positions of the cells that
  // are missing values, so that a client tells the two apart (the pages
  // read "data" only).
  Poco::JSON::Array::Ptr missing(new Poco::JSON::Array());
  for (std::size_t i = begin; i < end; ++i) {
    Poco::JSON::Array::Ptr row(new Poco::JSON::Array());
    Poco::JSON::Array::Ptr row_missing(new Poco::JSON::Array());
    // Has to be called right after the cell is added, since it takes the last position in the row.
    // In a row of one time stamp and then a null join key, the key is cell 1, so 1 is listed.
    const auto mark = [&](const bool _missing) {
      if (_missing) {
        row_missing->add(static_cast<Poco::UInt64>(row->size() - 1));
      }
    };
    // The order of these loops is the display order and must stay that of get_headers: the printer
    // receives names and cells separately, and they match by position alone.
    for (const auto& c : time_stamps_) {
      row->add(util::Parser::ts_to_string(c[i]));
    }
    for (const auto& c : join_keys_) {
      row->add(decode(join_keys_encoding_, c[i]));
      mark(is_missing(join_keys_encoding_, c[i]));
    }
    for (const auto& c : targets_) {
      row->add(util::Parser::to_precise_string(c[i]));
    }
    for (const auto& c : categoricals_) {
      row->add(decode(categories_, c[i]));
      mark(is_missing(categories_, c[i]));
    }
    for (const auto& c : numericals_) {
      // Numericals and unused floats may hold times, which only the unit reveals; the time stamps
      // above need no such test. Both loops must format alike, so that a column reads the same
      // under either role.
      row->add(is_time_stamp_unit(c.unit())
                   ? util::Parser::ts_to_string(c[i])
                   : util::Parser::to_precise_string(c[i]));
    }
    for (const auto& c : text_) {
      row->add(c[i].str());
      mark(c[i].is_null());
    }
    for (const auto& c : unused_floats_) {
      row->add(is_time_stamp_unit(c.unit())
                   ? util::Parser::ts_to_string(c[i])
                   : util::Parser::to_precise_string(c[i]));
    }
    for (const auto& c : unused_strings_) {
      row->add(c[i].str());
      mark(c[i].is_null());
    }
    data->add(row);
    missing->add(row_missing);
  }

  obj.set("data", data);
  obj.set("missing", missing);
  return obj;
}

std::tuple<std::vector<std::string>, std::vector<std::string>,
           std::vector<std::string>>
DataFrame::get_headers() const {
  std::vector<std::string> names;
  std::vector<std::string> roles;
  std::vector<std::string> units;

  // Appends to the three lists together, so that entry i of each describes the same column.
  const auto add = [&](const auto& columns, const std::string& label) {
    for (const auto& c : columns) {
      names.push_back(c.name());
      roles.push_back(label);
      units.push_back(c.unit());
    }
  };

  // The role's name, spaced, in the order the monitor shows the columns.
  const auto spaced = [](std::string_view role) {
    // Turns underscores into spaces in a copy of the role's name; these are not the labels that
    // error messages use.
    std::string label(role);
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
  };
  add(time_stamps_, spaced(util::roles::time_stamp));
  add(join_keys_, spaced(util::roles::join_key));
  add(targets_, spaced(util::roles::target));
  add(categoricals_, spaced(util::roles::categorical));
  add(numericals_, spaced(util::roles::numerical));
  add(text_, spaced(util::roles::text));
  add(unused_floats_, spaced(util::roles::unused_float));
  add(unused_strings_, spaced(util::roles::unused_string));

  return std::make_tuple(names, roles, units);
}

// Takes its cells from get_content, so tables and pages format values alike. The test for max_rows
// <= 0 comes first, as the value is later cast to an unsigned type.
std::vector<std::vector<std::string>> DataFrame::get_rows(int max_rows) const {
  std::vector<std::vector<std::string>> rows;
  if (nrows() == 0 || max_rows <= 0) {
    return rows;
  }
  // The draw number 1 is only a filler, as nothing but "data" is read from the answer. A missing
  // value and the text "NULL" therefore look the same in the tables.
  const auto content = get_content(1, 0, max_rows);
  const auto data = content.getArray("data");
  for (std::size_t i = 0; i < data->size(); ++i) {
    const auto arr = data->getArray(static_cast<unsigned int>(i));
    std::vector<std::string> row;
    row.reserve(arr->size());
    for (std::size_t j = 0; j < arr->size(); ++j) {
      row.push_back(arr->getElement<std::string>(static_cast<unsigned int>(j)));
    }
    rows.push_back(std::move(row));
  }
  // The row of dots comes on top of max_rows: 5 rows with max_rows 2 give 3 entries, with max_rows
  // 5 exactly 5 and no dots.
  if (static_cast<std::size_t>(max_rows) < nrows()) {
    const auto ncells = rows.empty() ? 0 : rows.front().size();
    rows.push_back(std::vector<std::string>(ncells, "..."));
  }
  return rows;
}

// Headers and rows both come in display order. With max_rows of 0 or less the printer gets the
// headers and no rows.
std::string DataFrame::get_string(int max_rows) const {
  const auto [names, roles, units] = get_headers();
  const auto rows = get_rows(max_rows);
  return DataFramePrinter(ncols()).get_string(names, roles, units, rows);
}

std::string DataFrame::get_html(int max_rows, int border) const {
  const auto [names, roles, units] = get_headers();
  const auto rows = get_rows(max_rows);
  return DataFramePrinter(ncols()).get_html(names, roles, units, rows, border);
}

Poco::JSON::Object DataFrame::to_monitor() const {
  Poco::JSON::Object obj;

  // Brings every count to one fixed-width integer type before it goes into the JSON object,
  // whatever std::size_t is on the platform.
  const auto count = [](std::size_t n) { return static_cast<Poco::UInt64>(n); };

  obj.set("categorical_", names_array(categoricals_));
  obj.set("categorical_units_", units_array(categoricals_));
  obj.set("join_keys_", names_array(join_keys_));
  obj.set("name_", name_);
  obj.set("num_categorical_", count(categoricals_.size()));
  obj.set("num_join_keys_", count(join_keys_.size()));
  obj.set("num_numerical_", count(numericals_.size()));
  obj.set("num_rows_", count(nrows()));
  obj.set("num_targets_", count(targets_.size()));
  obj.set("num_text_", count(text_.size()));
  obj.set("num_time_stamps_", count(time_stamps_.size()));
  obj.set("num_unused_floats_", count(unused_floats_.size()));
  obj.set("num_unused_strings_", count(unused_strings_.size()));
  obj.set("numerical_", names_array(numericals_));
  obj.set("numerical_units_", units_array(numericals_));
  // In millions of bytes, not in units of 1024 * 1024: 2,500,000 bytes give 2.5. nbytes() visits
  // every string, so this costs more than the counts on a frame with much text.
  obj.set("size_", static_cast<double>(nbytes()) / 1000000.0);
  obj.set("targets_", names_array(targets_));
  obj.set("text_", names_array(text_));
  obj.set("text_units_", units_array(text_));
  obj.set("time_stamps_", names_array(time_stamps_));
  obj.set("time_stamp_units_", units_array(time_stamps_));
  obj.set("unused_floats_", names_array(unused_floats_));
  obj.set("unused_float_units_", units_array(unused_floats_));
  obj.set("unused_strings_", names_array(unused_strings_));
  obj.set("unused_string_units_", units_array(unused_strings_));

  return obj;
}

// Keyed by the role's name in the table, unlike the fixed keys of to_monitor. A role without
// columns is still there, with an empty array.
Poco::JSON::Object DataFrame::refresh() const {
  Poco::JSON::Object obj;
  for_each_role([&](const util::Role& role, const auto& columns) {
    obj.set(std::string(role.name), names_array(columns));
  });
  return obj;
}

schema::Schema DataFrame::to_schema(bool separate_discrete) const {
  std::vector<std::string> numerical;
  std::vector<std::string> discrete;

  // Discrete means that every value is whole, with NaN skipped: 3, NaN, 7 is discrete, while 3.5
  // ends the scan at once. A column that is empty or all NaN counts as discrete too.
  const auto is_discrete = [](const FloatColumn& col) {
    const auto n = col.nrows();
    const auto* values = col.data();
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = values[i];
      if (!std::isnan(v) && std::floor(v) != v) {
        return false;
      }
    }
    return true;
  };

  for (const auto& c : numericals_) {
    // The flag is tested first, so without it no values are scanned and all numericals stay in one
    // list. Either way a column lands in exactly one of the two lists, in frame order.
    if (separate_discrete && is_discrete(c)) {
      discrete.push_back(c.name());
    } else {
      numerical.push_back(c.name());
    }
  }

  // The arguments are matched by position and most are lists of names, so two swapped ones would
  // still compile. The discrete names go second, and the frame's name stands between join keys and
  // numericals.
  return schema::Schema(names_of(categoricals_), discrete, names_of(join_keys_),
                        name_, numerical, names_of(targets_), names_of(text_),
                        names_of(time_stamps_), names_of(unused_floats_),
                        names_of(unused_strings_));
}

// Joins the lists in a fixed order that differs from the display order of get_headers, so
// positions in the two must not be mixed. Names are neither sorted nor checked for duplicates.
std::vector<std::string> DataFrame::concat_colnames(
    const schema::Schema& schema) {
  std::vector<std::string> names;
  for (const auto* list :
       {&schema.categorical_, &schema.join_keys_, &schema.numerical_,
        &schema.targets_, &schema.text_, &schema.time_stamps_,
        &schema.unused_floats_, &schema.unused_strings_}) {
    names.insert(names.end(), list->begin(), list->end());
  }
  return names;
}

}  // namespace containers
}  // namespace engine
