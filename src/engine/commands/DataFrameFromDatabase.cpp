// Builds data frames from a database table or an SQL query.

#include "engine/commands/DataFrameFromDatabase.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <vector>

#include "database/TimeStamps.hpp"
#include "util/Parser.hpp"
#include "strings/String.hpp"
#include "util/Roles.hpp"

namespace engine {
namespace commands {

namespace roles = util::roles;
namespace {

using containers::DataFrame;

template <class ColumnType>
std::vector<ColumnType> make_columns(
    const std::vector<std::string>& names,
    const std::shared_ptr<memmap::Pool>& pool) {
  std::vector<ColumnType> columns;
  for (const auto& name : names) {
    columns.emplace_back(pool);
    columns.back().set_name(name);
  }
  return columns;
}

/// One column per schema column, in role order, where the frame keeps its
/// data (on its pool when it has one: rows go straight into it).
struct Columns {
  Columns(const schema::Schema& s, const std::shared_ptr<memmap::Pool>& pool)
      : categoricals(make_columns<DataFrame::IntColumn>(s.categorical_, pool)),
        join_keys(make_columns<DataFrame::IntColumn>(s.join_keys_, pool)),
        numericals(make_columns<DataFrame::FloatColumn>(s.numerical_, pool)),
        targets(make_columns<DataFrame::FloatColumn>(s.targets_, pool)),
        text(make_columns<DataFrame::StringColumn>(s.text_, pool)),
        time_stamps(make_columns<DataFrame::FloatColumn>(s.time_stamps_, pool)),
        unused_floats(
            make_columns<DataFrame::FloatColumn>(s.unused_floats_, pool)),
        unused_strings(
            make_columns<DataFrame::StringColumn>(s.unused_strings_, pool)) {}

  std::vector<DataFrame::IntColumn> categoricals;
  std::vector<DataFrame::IntColumn> join_keys;
  std::vector<DataFrame::FloatColumn> numericals;
  std::vector<DataFrame::FloatColumn> targets;
  std::vector<DataFrame::StringColumn> text;
  std::vector<DataFrame::FloatColumn> time_stamps;
  std::vector<DataFrame::FloatColumn> unused_floats;
  std::vector<DataFrame::StringColumn> unused_strings;
};

/// The new frame from the columns; replaces the contents of `df`.
void commit(const Columns& c, DataFrame* df) {
  DataFrame built(df->name(), df->categories(), df->join_keys_encoding(),
                  df->pool());
  const auto add = [&built](const auto& columns, const char* role,
                            const auto& add_one) {
    for (const auto& col : columns) {
      (built.*add_one)(col, role);
    }
  };
  add(c.categoricals, roles::categorical, &DataFrame::add_int_column);
  add(c.join_keys, roles::join_key, &DataFrame::add_int_column);
  add(c.numericals, roles::numerical, &DataFrame::add_float_column);
  add(c.targets, roles::target, &DataFrame::add_float_column);
  add(c.text, roles::text, &DataFrame::add_string_column);
  add(c.time_stamps, roles::time_stamp, &DataFrame::add_float_column);
  add(c.unused_floats, roles::unused_float, &DataFrame::add_float_column);
  add(c.unused_strings, roles::unused_string, &DataFrame::add_string_column);
  built.check_plausibility();
  *df = std::move(built);
}

/// The number of a cell read as text; NaN for NULL and for a text that is
/// no number.
double number_of(const std::optional<std::string>& cell) {
  if (!cell) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const auto [v, ok] = util::Parser::to_double(*cell);
  return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

/// The code of a category or join key: a NULL is the missing value (the
/// null code, which equals no other and joins nothing, as SQL's NULL and as
/// every other way in reads it); any text is a text of its own, "NULL" and
/// the empty text included.
containers::Encoding::Int code_of(std::optional<std::string>&& cell,
                                  containers::Encoding* encoding) {
  if (!cell) {
    return containers::Encoding::null_code;
  }
  return (*encoding)[*cell];
}

/// A cell of a text or unused-string column: NULL, the empty text and the
/// words read_csv reads as missing ("nan", "NaN", "NA", "NULL", "none",
/// "None") are the null string, any other text that text. Only categories
/// and join keys keep such a text as a value of its own.
strings::String text_of(std::optional<std::string>&& cell) {
  return cell ? strings::String::parse_null(*cell) : strings::String();
}

/// The time stamp of a cell: NaN for NULL; a text that none of the formats
/// (nor the engine's own forms, nor a number) reads is refused, naming it,
/// rather than loaded as missing.
double time_stamp_of(std::optional<std::string>&& cell,
                     const std::vector<std::string>& time_formats,
                     const std::string& column, const std::size_t row) {
  if (!cell) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (const auto t = database::TimeStamps::read(*cell, time_formats)) {
    return *t;
  }
  throw std::runtime_error(
      database::TimeStamps::unreadable(column, row, *cell, time_formats));
}

/// The names of the list, quoted and separated by commas.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    out += (out.empty() ? "'" : ", '") + name + "'";
  }
  return out;
}

/// How a source finds a column whose name is given in another letter case.
enum class NameCase {
  /// Only the same name (a query's result columns are taken by name).
  exact,
  /// The same but for ASCII case (SQLite, and the default of a table's
  /// columns elsewhere).
  ascii,
  /// The same but for the case of any letter (MariaDB and MySQL compare
  /// column names so: "GRÖßE" finds "Größe").
  any_letter
};

/// How the connector's tables find their columns by name.
NameCase table_name_case(const database::Connector& conn) {
  return conn.dialect() == "mysql" ? NameCase::any_letter : NameCase::ascii;
}

/// The code point of a letter in lower case, for the capital letters of the
/// Latin, Greek and Cyrillic blocks; any other code point as it is.
char32_t to_lower(const char32_t c) {
  if (c < 0x80) {
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  }
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) {
    return c + 0x50;
  }
  if (c == 0x178) {
    return 0xFF;
  }
  if (c == 0x1E9E) {
    return 0xDF;
  }
  // Latin Extended-A pairs capitals and small letters side by side; the
  // pairs start on an even code point except in three runs.
  const bool odd_first =
      (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x131 && c != 0x138 &&
      c != 0x149 && ((c % 2 == 0) != odd_first)) {
    return c + 1;
  }
  return c;
}

/// The text with its letters in lower case: ASCII letters only, or every
/// letter `to_lower` knows (the text taken as UTF-8; bytes that are no
/// UTF-8 stay as they are).
std::string lower_case(const std::string& text, const NameCase name_case) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() ||
          (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        length = 0;
      }
    }
    if (length <= 1 || name_case == NameCase::ascii) {
      const char c = text[i];
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
      ++i;
      continue;
    }
    char32_t code = byte & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    const auto lower = to_lower(code);
    if (lower < 0x800) {
      out += static_cast<char>(0xC0 | (lower >> 6));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else if (lower == code) {
      out.append(text, i, length);
    } else {
      out += static_cast<char>(0xE0 | (lower >> 12));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    }
    i += length;
  }
  return out;
}

/// The position among the source's columns of the one that holds `name`:
/// the same name, else the same name in another letter case as the source
/// finds it; the number of columns when none does.
size_t position_of(const std::string& name,
                   const std::vector<std::string>& colnames,
                   const NameCase name_case) {
  for (size_t i = 0; i < colnames.size(); ++i) {
    if (colnames[i] == name) {
      return i;
    }
  }
  if (name_case == NameCase::exact) {
    return colnames.size();
  }
  const auto wanted = lower_case(name, name_case);
  for (size_t i = 0; i < colnames.size(); ++i) {
    if (lower_case(colnames[i], name_case) == wanted) {
      return i;
    }
  }
  return colnames.size();
}

/// Refuses a schema that names a column the source does not have, before
/// anything is read: a table would otherwise answer a quoted name it lacks
/// with the name itself (SQLite reads it as a text) in every row.
void check_columns(const schema::Schema& s,
                   const std::vector<std::string>& colnames,
                   const std::string& source, const NameCase name_case) {
  std::vector<std::string> missing;
  for (const auto& name : DataFrame::concat_colnames(s)) {
    if (position_of(name, colnames, name_case) == colnames.size()) {
      missing.push_back(name);
    }
  }
  if (missing.empty()) {
    return;
  }
  throw std::runtime_error(
      "No column named " + quoted_list(missing) + " in " + source +
      "! Its columns are " +
      (colnames.empty() ? std::string("none") : quoted_list(colnames)) +
      ". Nothing was loaded: give each role names of these columns.");
}

/// Positions of the names among the query's columns (checked before).
std::vector<size_t> find_positions(const std::vector<std::string>& names,
                                   const std::vector<std::string>& colnames) {
  std::vector<size_t> pos;
  for (const auto& name : names) {
    pos.push_back(position_of(name, colnames, NameCase::exact));
  }
  return pos;
}

}  // namespace

void DataFrameFromDatabase::from_db(const fct::Ref<database::Connector>& conn,
                                    const std::string& table,
                                    const schema::Schema& s,
                                    containers::DataFrame* df) {
  // A table that does not exist leaves no names to check: its select
  // names it.
  const auto colnames = conn->get_colnames(table);
  if (!colnames.empty()) {
    check_columns(s, colnames, "table '" + table + "'", table_name_case(*conn));
  }
  Columns c(s, df->pool());
  {
    auto it = conn->select(DataFrame::concat_colnames(s), table, "");
    const auto& time_formats = conn->time_formats();
    auto& categories = *df->categories();
    auto& join_keys_encoding = *df->join_keys_encoding();
    for (std::size_t row = 1; !it->end(); ++row) {
      for (auto& v : c.categoricals) {
        v.push_back(code_of(it->get_optional_string(), &categories));
      }
      for (auto& v : c.join_keys) {
        v.push_back(code_of(it->get_optional_string(), &join_keys_encoding));
      }
      for (auto& v : c.numericals) {
        v.push_back(it->get_double());
      }
      for (auto& v : c.targets) {
        v.push_back(it->get_double());
      }
      for (auto& v : c.text) {
        v.push_back(text_of(it->get_optional_string()));
      }
      for (auto& v : c.time_stamps) {
        v.push_back(time_stamp_of(it->get_optional_string(), time_formats,
                                  v.name(), row));
      }
      for (auto& v : c.unused_floats) {
        v.push_back(it->get_double());
      }
      for (auto& v : c.unused_strings) {
        v.push_back(text_of(it->get_optional_string()));
      }
    }
  }
  commit(c, df);
}

void DataFrameFromDatabase::from_query(
    const fct::Ref<database::Connector>& conn, const std::string& query,
    const schema::Schema& s, containers::DataFrame* df) {
  Columns c(s, df->pool());
  {
    auto it = conn->select(query);
    const auto colnames = it->colnames();
    check_columns(s, colnames, "query", NameCase::exact);

    const auto cat_pos = find_positions(s.categorical_, colnames);
    const auto jk_pos = find_positions(s.join_keys_, colnames);
    const auto num_pos = find_positions(s.numerical_, colnames);
    const auto target_pos = find_positions(s.targets_, colnames);
    const auto text_pos = find_positions(s.text_, colnames);
    const auto ts_pos = find_positions(s.time_stamps_, colnames);
    const auto uf_pos = find_positions(s.unused_floats_, colnames);
    const auto us_pos = find_positions(s.unused_strings_, colnames);

    const auto& time_formats = conn->time_formats();
    auto& categories = *df->categories();
    auto& join_keys_encoding = *df->join_keys_encoding();

    std::vector<std::optional<std::string>> fields(colnames.size());
    for (std::size_t row = 1; !it->end(); ++row) {
      for (auto& field : fields) {
        field = it->get_optional_string();
      }
      for (size_t i = 0; i < cat_pos.size(); ++i) {
        c.categoricals[i].push_back(
            code_of(std::move(fields[cat_pos[i]]), &categories));
      }
      for (size_t i = 0; i < jk_pos.size(); ++i) {
        c.join_keys[i].push_back(
            code_of(std::move(fields[jk_pos[i]]), &join_keys_encoding));
      }
      for (size_t i = 0; i < num_pos.size(); ++i) {
        c.numericals[i].push_back(number_of(fields[num_pos[i]]));
      }
      for (size_t i = 0; i < target_pos.size(); ++i) {
        c.targets[i].push_back(number_of(fields[target_pos[i]]));
      }
      for (size_t i = 0; i < text_pos.size(); ++i) {
        c.text[i].push_back(text_of(std::move(fields[text_pos[i]])));
      }
      for (size_t i = 0; i < ts_pos.size(); ++i) {
        c.time_stamps[i].push_back(time_stamp_of(std::move(fields[ts_pos[i]]),
                                                 time_formats,
                                                 s.time_stamps_[i], row));
      }
      for (size_t i = 0; i < uf_pos.size(); ++i) {
        c.unused_floats[i].push_back(number_of(fields[uf_pos[i]]));
      }
      for (size_t i = 0; i < us_pos.size(); ++i) {
        c.unused_strings[i].push_back(text_of(std::move(fields[us_pos[i]])));
      }
    }
  }
  commit(c, df);
}

}  // namespace commands
}  // namespace engine
