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

/// Positions of the names among the query's columns.
std::vector<size_t> find_positions(const std::vector<std::string>& names,
                                   const std::vector<std::string>& colnames) {
  std::vector<size_t> pos;
  for (const auto& name : names) {
    size_t i = 0;
    while (i < colnames.size() && colnames[i] != name) {
      ++i;
    }
    if (i == colnames.size()) {
      throw std::runtime_error("No column named '" + name + "' in query!");
    }
    pos.push_back(i);
  }
  return pos;
}

}  // namespace

void DataFrameFromDatabase::from_db(const fct::Ref<database::Connector>& conn,
                                    const std::string& table,
                                    const schema::Schema& s,
                                    containers::DataFrame* df) {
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
