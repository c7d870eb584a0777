// The learners' read-only view of a data frame (not containers::DataFrame).

#include "helpers/DataFrame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "fct/collect.hpp"
#include "multithreading/WorkerPool.hpp"
#include "schema/Macros.hpp"

namespace helpers {

DataFrame::DataFrame(const DataFrameParams& _params)
    : categoricals(_params.categoricals),
      discretes(_params.discretes),
      indices(_params.indices),
      join_keys(_params.join_keys),
      name(_params.name),
      numericals(_params.numericals),
      row_indices(_params.row_indices),
      targets(_params.targets),
      text(_params.text),
      time_stamps(_params.time_stamps),
      ts_index(_params.ts_index),
      word_indices(_params.word_indices) {}

size_t DataFrame::nrows() const {
  if (!categoricals.empty()) {
    return categoricals[0].nrows;
  }
  if (!discretes.empty()) {
    return discretes[0].nrows;
  }
  if (!join_keys.empty()) {
    return join_keys[0].nrows;
  }
  if (!numericals.empty()) {
    return numericals[0].nrows;
  }
  if (!targets.empty()) {
    return targets[0].nrows;
  }
  if (!text.empty()) {
    return text[0].nrows;
  }
  if (!time_stamps.empty()) {
    return time_stamps[0].nrows;
  }
  return 0;
}

fct::Range<const size_t*> DataFrame::find(const std::int32_t _key,
                                          const size_t _ix) const {
  const fct::Range<const size_t*> none(nullptr, nullptr);
  const auto& index = indices[_ix];
  if (!index) {
    return none;
  }
  return index->find(_key);
}

template <class ColumnType>
size_t DataFrame::find_ix(const std::vector<ColumnType>& _columns,
                          const std::string& _colname,
                          const ColnameModifier& _modifier,
                          const std::string& _kind,
                          const std::string& _kinds) const {
  for (size_t i = 0; i < _columns.size(); ++i) {
    if (_columns[i].name == _colname) {
      return i;
    }
  }

  if (!_modifier) {
    throw std::runtime_error(_kind + " named '" + _colname +
                             "' not found in table '" + name + "'");
  }

  std::string list;
  for (const auto& col : _columns) {
    const auto [t, c] = schema::Macros::parse_table_colname(name, col.name);
    list += " '" + _modifier(c) + "',";
  }
  if (!list.empty()) {
    list.back() = '.';
  }
  const auto [t, c] = schema::Macros::parse_table_colname(name, _colname);
  throw std::runtime_error(_kind + " named '" + _modifier(c) +
                           "' not found in table '" + t + "'. Found " +
                           std::to_string(_columns.size()) + " " + _kinds +
                           ":" + list);
}

size_t DataFrame::find_ix_join_key(const std::string& _colname,
                                   const ColnameModifier& _modifier) const {
  return find_ix(join_keys, _colname, _modifier, "Join key", "join keys");
}

size_t DataFrame::find_ix_time_stamp(const std::string& _colname,
                                     const ColnameModifier& _modifier) const {
  return find_ix(time_stamps, _colname, _modifier, "Time stamp", "time stamps");
}

std::vector<Column<double>> DataFrame::make_numericals_and_time_stamps(
    const std::vector<Column<double>>& _additional_columns,
    const bool _allow_lagged_targets,
    const std::string& _upper_time_stamp) const {
  std::vector<Column<double>> result(numericals.begin(), numericals.end());
  for (const auto& col : _additional_columns) {
    result.push_back(col);
  }
  if (_allow_lagged_targets) {
    for (const auto& col : targets) {
      result.push_back(col);
    }
  }
  for (const auto& ts : time_stamps) {
    if (_upper_time_stamp.empty() || ts.name != _upper_time_stamp) {
      result.push_back(Column<double>(ts.storage, ts.name, ts.subroles,
                                      time_stamp_unit(ts.unit)));
    }
  }
  return result;
}

std::string DataFrame::time_stamp_unit(const std::string& _unit) {
  constexpr const char* kComparisonOnly = "comparison only";
  if (_unit.find(kComparisonOnly) != std::string::npos) {
    return _unit;
  }
  return (_unit.empty() ? std::string("time stamp") : _unit) + ", " +
         kComparisonOnly;
}

namespace {

// The upper time stamp less the lower one on the first row on which both
// are known; NaN without such a row.
double first_memory(const Column<double>& _lower,
                    const Column<double>& _upper) {
  const auto& lower = _lower;
  const auto& upper = _upper;
  const auto n = std::min(lower.nrows, upper.nrows);
  double memory = std::nan("");
  for (size_t i = 0; i < n; ++i) {
    if (!std::isnan(lower[i]) && !std::isnan(upper[i])) {
      memory = upper[i] - lower[i];
      break;
    }
  }
  return memory;
}

// The population's windows (join key, end), sorted; those whose end is NaN
// reach nothing and are left out.
std::vector<std::pair<std::int32_t, double>> sorted_windows(
    const ColumnView<std::int32_t, std::vector<size_t>>& _keys,
    const ColumnView<double, std::vector<size_t>>& _ends) {
  const auto& keys = _keys;
  const auto& ends = _ends;
  std::vector<std::pair<std::int32_t, double>> windows;
  windows.reserve(keys.nrows());
  for (size_t i = 0; i < keys.nrows() && i < ends.nrows(); ++i) {
    if (!std::isnan(ends[i])) {
      windows.emplace_back(keys[i], ends[i]);
    }
  }
  std::sort(windows.begin(), windows.end());
  return windows;
}

// Appends to `_rows` the rows that some window reaches, found one step at
// a time; `_find` gives the rows of a join key.
template <class Find>
void reached_stepwise(
    const std::vector<std::pair<std::int32_t, double>>& _windows,
    const Column<double>& _lower, const double _memory,
    const size_t _num_threads, const Find& _find, std::vector<size_t>* _rows) {
  const auto& windows = _windows;
  const auto& lower = _lower;
  const auto memory = _memory;
  std::vector<double> times(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    times[i] = windows[i].second;
  }
  // The rows of every key in pieces of at most a fixed length, each piece
  // kept apart and the kept rows joined in piece order: the same rows in
  // the same order on any number of threads.
  constexpr size_t max_piece = 1 << 15;
  struct Piece {
    fct::Range<const size_t*> rows;
    size_t times_begin;
    size_t times_end;
  };
  std::vector<Piece> pieces;
  for (size_t begin = 0; begin < windows.size();) {
    const auto key = windows[begin].first;
    auto end = begin;
    while (end < windows.size() && windows[end].first == key) {
      ++end;
    }
    const auto found = _find(key);
    for (auto it = found.begin(); it < found.end(); it += max_piece) {
      const auto stop =
          found.end() - it > static_cast<std::ptrdiff_t>(max_piece)
              ? it + max_piece
              : found.end();
      pieces.push_back(Piece{fct::Range<const size_t*>(it, stop), begin, end});
    }
    begin = end;
  }
  std::vector<std::vector<size_t>> kept(pieces.size());
  const auto keep = [&](const size_t _i) {
    const auto& p = pieces[_i];
    const auto first = times.begin() + p.times_begin;
    const auto last = times.begin() + p.times_end;
    for (const auto r : p.rows) {
      if (r >= lower.nrows) {
        // The index refuses it with a clear error.
        kept[_i].push_back(r);
        continue;
      }
      const double s = lower[r];
      const auto t = std::lower_bound(first, last, s);
      if (!std::isnan(s) && t != last && *t - memory < s) {
        kept[_i].push_back(r);
      }
    }
  };
  if (_num_threads > 1 && pieces.size() > 1) {
    multithreading::WorkerPool::instance().run(pieces.size(), keep,
                                               _num_threads);
  } else {
    for (size_t i = 0; i < pieces.size(); ++i) {
      keep(i);
    }
  }
  size_t total = 0;
  for (const auto& k : kept) {
    total += k.size();
  }
  _rows->reserve(total);
  for (const auto& k : kept) {
    _rows->insert(_rows->end(), k.begin(), k.end());
  }
}

}  // namespace

std::shared_ptr<const tsindex::Index> DataFrame::make_ts_index(
    const CreateSubviewParams& _params, const size_t _ix_join_key,
    const size_t _ix_time_stamp) const {
  if (nrows() == 0 || !_params.population_join_keys ||
      _params.population_join_keys->nrows() == 0) {
    return nullptr;
  }

  const auto ix_upper =
      find_ix_time_stamp(_params.upper_time_stamp, _params.colname_modifier);
  const auto& upper = time_stamps.at(ix_upper);
  const auto colpart =
      schema::Macros::parse_table_colname(name, upper.name).second;
  if (colpart.find(schema::Macros::generated_ts()) == std::string::npos) {
    return nullptr;
  }

  const auto& jk = join_keys.at(_ix_join_key);
  const auto& lower = time_stamps.at(_ix_time_stamp);

  // The upper time stamp is the lower one plus a constant. It is read from
  // the first row on which both are known, so that a missing value in an
  // early row does not turn the memory into NaN (and every window empty).
  // Without any such row there is no index, and the learners test each
  // row against its upper time stamp instead.
  const double memory = first_memory(lower, upper);
  if (std::isnan(memory)) {
    return nullptr;
  }

  auto rows = std::make_shared<std::vector<size_t>>();
  if (!_params.population_time_stamps) {
    for (const auto key : fct::collect::set(*_params.population_join_keys)) {
      for (const auto r : find(key, _ix_join_key)) {
        rows->push_back(r);
      }
    }
  } else {
    // Only the rows that some window of the population's rows reaches, so
    // that a few population rows sort a few rows, not all the rows of their
    // (often frequent) keys. A row at s is reached exactly when the earliest
    // window end t >= s has t - memory < s, the test that the index's
    // searches make (t - memory does not fall as t grows). Rows whose window
    // end is NaN reach nothing.
    const auto& keys = *_params.population_join_keys;
    const auto& ends = *_params.population_time_stamps;
    auto windows = sorted_windows(keys, ends);

    tsindex::InMemoryIndex::ReachParams reach{
        .join_keys =
            fct::Range<const int*>(jk.data_ptr, jk.data_ptr + jk.nrows),
        .time_stamps = fct::Range<const double*>(lower.data_ptr,
                                                 lower.data_ptr + lower.nrows),
        .memory = memory,
        .candidates = {},
        .ends = &windows,
        .num_threads = _params.num_threads};
    for (size_t begin = 0; begin < windows.size();) {
      const auto key = windows[begin].first;
      while (begin < windows.size() && windows[begin].first == key) {
        ++begin;
      }
      reach.candidates.emplace_back(key, find(key, _ix_join_key));
    }
    if (auto sorted = tsindex::InMemoryIndex::make_reached(reach)) {
      return std::make_shared<const tsindex::Index>(memory, std::move(*sorted));
    }

    // The same rows, found one step at a time; the index then names what
    // it refuses (a row beyond the table).
    reached_stepwise(
        windows, lower, memory, _params.num_threads,
        [&](const std::int32_t _key) { return find(_key, _ix_join_key); },
        rows.get());
  }

  return std::make_shared<const tsindex::Index>(tsindex::IndexParams{
      .join_keys = fct::Range<const int*>(jk.data_ptr, jk.data_ptr + jk.nrows),
      .time_stamps = fct::Range<const double*>(lower.data_ptr,
                                               lower.data_ptr + lower.nrows),
      .memory = memory,
      .rows = rows,
      .num_threads = _params.num_threads});
}

DataFrame DataFrame::create_subview(const CreateSubviewParams& _params) const {
  const auto k = find_ix_join_key(_params.join_key, _params.colname_modifier);

  const auto n = make_numericals_and_time_stamps(_params.additional_columns,
                                                 _params.allow_lagged_targets,
                                                 _params.upper_time_stamp);

  const auto params = DataFrameParams{.categoricals = categoricals,
                                      .discretes = discretes,
                                      .indices = {indices.at(k)},
                                      .join_keys = {join_keys.at(k)},
                                      .name = name,
                                      .numericals = n,
                                      .row_indices = _params.row_indices,
                                      .targets = targets,
                                      .text = text,
                                      .time_stamps = {},
                                      .ts_index = nullptr,
                                      .word_indices = _params.word_indices};

  if (_params.time_stamp.empty()) {
    return DataFrame(params);
  }

  const auto t =
      find_ix_time_stamp(_params.time_stamp, _params.colname_modifier);

  if (_params.upper_time_stamp.empty()) {
    return DataFrame(params.with_time_stamps({time_stamps.at(t)}));
  }

  const auto x = make_ts_index(_params, k, t);

  const auto u =
      find_ix_time_stamp(_params.upper_time_stamp, _params.colname_modifier);

  auto with_ts =
      params.with_time_stamps({time_stamps.at(t), time_stamps.at(u)});
  with_ts.ts_index = x;
  return DataFrame(with_ts);
}

schema::Schema DataFrame::to_schema() const {
  const auto names = [](const auto& _columns) {
    std::vector<std::string> result;
    for (const auto& col : _columns) {
      result.push_back(col.name);
    }
    return result;
  };
  return schema::Schema(names(categoricals), names(discretes), names(join_keys),
                        name, names(numericals), names(targets), names(text),
                        names(time_stamps), {}, {});
}

DataFrameParams DataFrame::to_params() const {
  return DataFrameParams{.categoricals = categoricals,
                         .discretes = discretes,
                         .indices = indices,
                         .join_keys = join_keys,
                         .name = name,
                         .numericals = numericals,
                         .row_indices = row_indices,
                         .targets = targets,
                         .text = text,
                         .time_stamps = time_stamps,
                         .ts_index = ts_index,
                         .word_indices = word_indices};
}

}  // namespace helpers
