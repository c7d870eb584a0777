// Builds data frames from a database table or an SQL query.

#include "engine/commands/DataFrameFromDatabase.hpp"

#include <limits>
#include <memory>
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

double text_to_double(const std::string& text) {
  const auto [v, ok] = util::Parser::to_double(text);
  return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

/// The names of the list, quoted and separated by commas.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    out += (out.empty() ? "'" : ", '") + name + "'";
  }
  return out;
}

/// The position among the source's columns of the one that holds `name`:
/// the same name, else, when `any_case` (a table's columns are selected by
/// name, and SQLite and MySQL find a name whatever its case), the same name
/// but for ASCII case; the number of columns when none does.
size_t position_of(const std::string& name,
                   const std::vector<std::string>& colnames,
                   const bool any_case) {
  for (size_t i = 0; i < colnames.size(); ++i) {
    if (colnames[i] == name) {
      return i;
    }
  }
  if (!any_case) {
    return colnames.size();
  }
  const auto lower = [](std::string text) {
    for (auto& c : text) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return text;
  };
  const auto wanted = lower(name);
  for (size_t i = 0; i < colnames.size(); ++i) {
    if (lower(colnames[i]) == wanted) {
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
                   const std::string& source, const bool any_case) {
  std::vector<std::string> missing;
  for (const auto& name : DataFrame::concat_colnames(s)) {
    if (position_of(name, colnames, any_case) == colnames.size()) {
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
    pos.push_back(position_of(name, colnames, false));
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
    check_columns(s, colnames, "table '" + table + "'", true);
  }
  Columns c(s, df->pool());
  {
    auto it = conn->select(DataFrame::concat_colnames(s), table, "");
    auto& categories = *df->categories();
    auto& join_keys_encoding = *df->join_keys_encoding();
    while (!it->end()) {
      for (auto& v : c.categoricals) {
        v.push_back(categories[it->get_string()]);
      }
      for (auto& v : c.join_keys) {
        v.push_back(join_keys_encoding[it->get_string()]);
      }
      for (auto& v : c.numericals) {
        v.push_back(it->get_double());
      }
      for (auto& v : c.targets) {
        v.push_back(it->get_double());
      }
      for (auto& v : c.text) {
        v.push_back(strings::String::parse_null(it->get_string()));
      }
      for (auto& v : c.time_stamps) {
        v.push_back(it->get_time_stamp());
      }
      for (auto& v : c.unused_floats) {
        v.push_back(it->get_double());
      }
      for (auto& v : c.unused_strings) {
        v.push_back(strings::String::parse_null(it->get_string()));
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
    check_columns(s, colnames, "query", false);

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

    std::vector<std::string> row(colnames.size());
    while (!it->end()) {
      for (auto& field : row) {
        field = it->get_string();
      }
      for (size_t i = 0; i < cat_pos.size(); ++i) {
        c.categoricals[i].push_back(categories[row[cat_pos[i]]]);
      }
      for (size_t i = 0; i < jk_pos.size(); ++i) {
        c.join_keys[i].push_back(join_keys_encoding[row[jk_pos[i]]]);
      }
      for (size_t i = 0; i < num_pos.size(); ++i) {
        c.numericals[i].push_back(text_to_double(row[num_pos[i]]));
      }
      for (size_t i = 0; i < target_pos.size(); ++i) {
        c.targets[i].push_back(text_to_double(row[target_pos[i]]));
      }
      for (size_t i = 0; i < text_pos.size(); ++i) {
        c.text[i].push_back(strings::String::parse_null(row[text_pos[i]]));
      }
      for (size_t i = 0; i < ts_pos.size(); ++i) {
        c.time_stamps[i].push_back(
            database::TimeStamps::from_text(row[ts_pos[i]], time_formats));
      }
      for (size_t i = 0; i < uf_pos.size(); ++i) {
        c.unused_floats[i].push_back(text_to_double(row[uf_pos[i]]));
      }
      for (size_t i = 0; i < us_pos.size(); ++i) {
        c.unused_strings[i].push_back(
            strings::String::parse_null(row[us_pos[i]]));
      }
    }
  }
  commit(c, df);
}

}  // namespace commands
}  // namespace engine
