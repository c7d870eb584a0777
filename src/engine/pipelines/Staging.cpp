// Builds the staging tables: for the population and every peripheral table that
// remains in the placeholder, a copy of its base table with the columns of the
// tables merged into it (many-to-one and one-to-one joins) attached row by row.

#include "engine/pipelines/Staging.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "schema/Macros.hpp"
#include "schema/SeparatorSplitter.hpp"

namespace engine {
namespace pipelines {

namespace {

using containers::DataFrame;

/// Position of the column named marked or else plain among _columns.
template <class Column>
std::optional<std::size_t> find_marked(const std::vector<Column>& _columns,
                                       const std::string& _table,
                                       const std::string& _alias,
                                       const std::string& _name) {
  // The marked name is searched through all columns before the plain one, so a column attached by
  // an earlier join wins even if a column with the plain name stands ahead of it. The plain name
  // covers columns that no join has renamed.
  const auto marked = schema::Macros::make_colname(_table, _alias, _name);
  for (const auto& name : {marked, _name}) {
    for (std::size_t i = 0; i < _columns.size(); ++i) {
      if (_columns[i].name() == name) {
        return i;
      }
    }
  }
  return std::nullopt;
}

// The position serves both join_keys() and indices() in join_one, which relies on the two lists
// having the same order. The throwing call must not return, since the dereference below needs a
// value.
std::size_t join_key_position(const DataFrame& _df, const std::string& _table,
                              const std::string& _alias,
                              const std::string& _name) {
  const auto pos = find_marked(_df.join_keys(), _table, _alias, _name);
  if (!pos) {
    _df.throw_column_does_not_exist(_name, "join key");
  }
  return *pos;
}

std::optional<DataFrame::FloatColumn> time_stamp(const DataFrame& _df,
                                                 const std::string& _table,
                                                 const std::string& _alias,
                                                 const std::string& _name) {
  // An empty name means that the join uses no such time stamp, which is a valid case. A name that
  // is given but not found is an error.
  if (_name.empty()) {
    return std::nullopt;
  }
  const auto pos = find_marked(_df.time_stamps(), _table, _alias, _name);
  if (!pos) {
    _df.throw_column_does_not_exist(_name, "time stamp");
  }
  return _df.time_stamps()[*pos];
}

/// The matching row of the merged table (its row count for none) and
/// whether it is the only one.
std::pair<std::size_t, bool> retrieve_index(
    const std::size_t _nrows, const int _code, const double _ts,
    const DataFrame::IndexType& _index,
    const std::optional<DataFrame::FloatColumn>& _lower,
    const std::optional<DataFrame::FloatColumn>& _upper) {
  // The row count is never a valid row, so it can stand for "no match yet".
  std::size_t match = _nrows;
  for (const auto row : _index.find(_code)) {
    // Without a lower time stamp the bound is 0.0, and join_one then passes 0.0 as _ts, so this
    // test lets every row through.
    const double lower = _lower ? (*_lower)[row] : 0.0;
    // Written as a negation so that NaN on either side fails the comparison and drops the row.
    if (!(lower <= _ts)) {
      continue;
    }
    // The window includes its lower bound and excludes its upper one, and a NaN upper bound leaves
    // it open. With windows 10 to 20 and 20 to NaN, a _ts of 20 skips the first row (20 < 20 is
    // false) and matches the second, so adjoining windows give one match.
    if (_upper && !std::isnan((*_upper)[row]) && !(_ts < (*_upper)[row])) {
      continue;
    }
    // Only rows that passed both time tests count as duplicates; several rows may share a join key
    // if their windows are disjoint.
    if (match != _nrows) {
      return {match, false};
    }
    match = row;
  }
  return {match, true};
}

}  // namespace

void Staging::join_tables(const std::vector<std::string>& _peripheral_names,
                          const std::string& _population_name,
                          const std::vector<std::string>& _table_names,
                          DataFrame* _population,
                          std::vector<DataFrame>* _peripheral) {
  // Results are collected in locals because every join_all call reads the original frames.
  // Overwriting one early would feed staged tables into later joins and break the pairing of
  // _peripheral_names with _peripheral.
  auto population = join_all(1, true, _population_name, _peripheral_names,
                             *_population, *_peripheral);
  std::vector<DataFrame> staged;
  // The population has number 1, so the peripheral tables start at 2: entry 0 becomes table 2,
  // entry 1 table 3.
  for (std::size_t i = 0; i < _table_names.size(); ++i) {
    staged.push_back(join_all(i + 2, false, _table_names[i], _peripheral_names,
                              *_population, *_peripheral));
  }
  *_population = std::move(population);
  *_peripheral = std::move(staged);
}

DataFrame Staging::join_all(const std::size_t _number,
                            const bool _is_population, const std::string& _name,
                            const std::vector<std::string>& _peripheral_names,
                            const DataFrame& _population,
                            const std::vector<DataFrame>& _peripheral) {
  // The name encodes the joins: the first piece is the base table, and each further piece
  // describes one table to merge.
  const auto pieces =
      schema::SeparatorSplitter::split(_name, schema::Macros::delimiter());
  auto table = _is_population ? _population
                              : find_peripheral(pieces.at(0), _peripheral_names,
                                                _peripheral);
  // The pieces are applied in order, each to the result of the one before, so a piece can join on
  // columns that an earlier piece attached.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    table = join_one(pieces[i], table, _peripheral, _peripheral_names);
  }
  table.set_name(_name + schema::Macros::staging_table_num() +
                 std::to_string(_number));
  return table;
}

// Performs one left join: each receiving row is kept once, in its order, and gains the columns of
// its match in the merged table. More than one match throws, because it would multiply rows.
DataFrame Staging::join_one(const std::string& _piece,
                            const DataFrame& _receiving,
                            const std::vector<DataFrame>& _peripheral,
                            const std::vector<std::string>& _peripheral_names) {
  const auto [name, alias, join_key, other_join_key, ts, other_ts, upper_ts,
              joined_to_name, joined_to_alias, one_to_one] =
      schema::Macros::parse_table_name(_piece);

  const auto merged = find_peripheral(name, _peripheral_names, _peripheral);

  const auto& keys = _receiving.join_keys()[join_key_position(
      _receiving, joined_to_name, joined_to_alias, join_key)];
  const auto& index =
      merged.indices()[join_key_position(merged, name, alias, other_join_key)];
  const auto t = time_stamp(_receiving, joined_to_name, joined_to_alias, ts);
  const auto lower = time_stamp(merged, name, alias, other_ts);
  const auto upper = time_stamp(merged, name, alias, upper_ts);

  // With only one of the two, real time stamps would be compared with the 0.0 that replaces the
  // absent one.
  if (t.has_value() != lower.has_value()) {
    throw std::runtime_error(
        "If you pass a time stamp, there must also be another time stamp and "
        "vice versa!");
  }

  const auto nrows = merged.nrows();
  // Holds, for each receiving row, the row of the merged table to copy from, or nrows if there is
  // none.
  std::vector<std::size_t> rows(_receiving.nrows());
  std::unordered_set<std::size_t> matched;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto [match, unique] =
        retrieve_index(nrows, keys[r], t ? (*t)[r] : 0.0, index, lower, upper);
    if (!unique) {
      throw std::runtime_error("The join of '" + _receiving.name() + "' and '" +
                               merged.name() +
                               "' was marked many-to-one or one-to-one, but "
                               "there is more than one match in '" +
                               merged.name() + "'.");
    }
    // Unmatched rows all carry nrows and must not count as duplicates of each other. The insertion
    // fails when an earlier receiving row already took the same match, as when rows 0 and 3 both
    // find row 5.
    if (one_to_one && match != nrows && !matched.insert(match).second) {
      throw std::runtime_error("The join of '" + _receiving.name() + "' and '" +
                               merged.name() +
                               "' was marked one-to-one, but there is more "
                               "than one match in '" +
                               _receiving.name() + "'.");
    }
    rows[r] = match;
  }

  auto result = _receiving;
  // Takes the reordered column by value, so the merged table keeps its names. The name and alias
  // in the new name are what find_marked looks for when a later piece joins to this table.
  const auto rename = [&](auto _col) {
    _col.set_name(schema::Macros::make_colname(name, alias, _col.name()));
    return _col;
  };
  // The loops from here on decide what is carried over: a kind of column without a loop does not
  // reach the staging table. Every column is reordered by the same rows, which keeps the values of
  // one match together.
  for (const auto& c : merged.categoricals()) {
    result.add_int_column(rename(c.sort_by_key(rows)), "categorical");
  }
  for (const auto& c : merged.join_keys()) {
    result.add_int_column(rename(c.sort_by_key(rows)), "join_key");
  }
  for (const auto& c : merged.numericals()) {
    result.add_float_column(rename(c.sort_by_key(rows)), "numerical");
  }
  for (const auto& c : merged.text()) {
    result.add_string_column(rename(c.sort_by_key(rows)), "text");
  }
  for (const auto& c : merged.time_stamps()) {
    result.add_float_column(rename(c.sort_by_key(rows)), "time_stamp");
  }
  // Unused strings are attached only if they have a unit.
  for (const auto& c : merged.unused_strings()) {
    if (!c.unit().empty()) {
      result.add_string_column(rename(c.sort_by_key(rows)), "unused_string");
    }
  }
  return result;
}

// Looks the table up by exact name and returns a copy. The names and frames are paired by
// position, hence the size check before any indexing; if a name occurs twice, the first entry
// wins.
DataFrame Staging::find_peripheral(
    const std::string& _name, const std::vector<std::string>& _peripheral_names,
    const std::vector<DataFrame>& _peripheral) {
  if (_peripheral_names.size() != _peripheral.size()) {
    throw std::runtime_error(
        "The number of peripheral tables must match the number of "
        "placeholders passed. This is the point of having placeholders!");
  }
  for (std::size_t i = 0; i < _peripheral_names.size(); ++i) {
    if (_peripheral_names[i] == _name) {
      return _peripheral[i];
    }
  }
  throw std::runtime_error("Could not find any placeholder named '" + _name +
                           "' among the peripheral placeholders!");
}

}  // namespace pipelines
}  // namespace engine
