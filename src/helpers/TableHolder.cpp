// The pairs of tables a feature learner works on for one fit or transform: for
// every join of the placeholder, the population as seen from that join (main
// table) and the joined table as the join uses it (peripheral table), a
// propositionalization flag and, for joined tables with joins of their own, a
// nested table holder; then one position per text-field table of the
// population.

#include "helpers/TableHolder.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>

#include "multithreading/WorkerPool.hpp"
#include "schema/Macros.hpp"

namespace helpers {
namespace {

// Builds four lists from one set of parameters, in which index i stands for the same join, or the
// same text-field table, throughout. A joined table is looked up by name among the peripheral
// names, and the position found there also picks its data frame and its row and word indices.
// Where a joined table has joins of its own, make_output works out its matching rows and these
// become the population of a nested holder, so construction recurses down the placeholder tree.
// Features take the same path, with one subcontainer per join.
bool is_text_field(const DataFrame& _df, const TableHolderParams& _params) {
  return schema::Macros::is_text_field_of(_df.name, _params.population.name);
}

// Without a row index container the result is an empty list, so views can be made for data that
// has no row indices.
std::vector<std::shared_ptr<const textmining::RowIndex>> population_row_indices(
    const TableHolderParams& _params) {
  return _params.row_indices ? _params.row_indices->population()
                             : RowIndexContainer::RowIndices();
}

std::vector<std::shared_ptr<const textmining::WordIndex>>
population_word_indices(const TableHolderParams& _params) {
  return _params.word_indices ? _params.word_indices->population()
                              : WordIndexContainer::WordIndices();
}

// _ix is a position in the peripheral list, not the number of a join. A container with too few
// tables raises std::out_of_range.
RowIndexContainer::RowIndices peripheral_row_indices(
    const TableHolderParams& _params, const size_t _ix) {
  return _params.row_indices ? _params.row_indices->peripheral().at(_ix)
                             : RowIndexContainer::RowIndices();
}

WordIndexContainer::WordIndices peripheral_word_indices(
    const TableHolderParams& _params, const size_t _ix) {
  return _params.word_indices ? _params.word_indices->peripheral().at(_ix)
                              : WordIndexContainer::WordIndices();
}

}  // namespace

// The order of the members in the class matters: main_tables_ is declared, and therefore
// initialised, before propositionalization_, whose length is taken from it. Swapping the
// declarations would read the size of a vector that is not yet constructed. The other lists are
// made from the parameters alone.
TableHolder::TableHolder(const TableHolderParams& _params)
    : main_tables_(parse_main_tables(_params)),
      peripheral_tables_(parse_peripheral_tables(_params)),
      propositionalization_(
          parse_propositionalization(_params.placeholder, main_tables_.size())),
      subtables_(parse_subtables(_params)) {}

// Returns one view per join, followed by one per text-field table. All of them get the same rows,
// additional columns and indices and differ only in join key and time stamp. With two joins and
// one text-field table there are three views, the last keyed on rowid.
std::vector<DataFrameView> TableHolder::parse_main_tables(
    const TableHolderParams& _params) {
  const auto& placeholder = _params.placeholder;
  const auto row_indices = population_row_indices(_params);
  const auto word_indices = population_word_indices(_params);

  // The features the container holds for this level become extra columns of each view. Without
  // them the list stays empty.
  std::vector<Column<double>> additional;
  if (_params.feature_container && _params.feature_container->features) {
    for (const auto& col : *_params.feature_container->features) {
      additional.push_back(col);
    }
  }

  const DataFrame& population = _params.population;

  std::vector<DataFrameView> result;
  for (size_t i = 0; i < placeholder.joined_tables_.size(); ++i) {
    const auto subview = population.create_subview(
        CreateSubviewParams{.additional_columns = additional,
                            .allow_lagged_targets = false,
                            .join_key = placeholder.join_keys_used_.at(i),
                            .colname_modifier = _params.colname_modifier,
                            .population_join_keys = std::nullopt,
                            .row_indices = row_indices,
                            .time_stamp = placeholder.time_stamps_used_.at(i),
                            .upper_time_stamp = "",
                            .word_indices = word_indices});
    result.emplace_back(subview, _params.population.rows);
  }

  // These positions take nothing from the placeholder: the join key is fixed and there is no time
  // stamp. The count rests on the same name test that add_text_fields_to_peripheral_tables
  // applies; if the two differed, main and peripheral tables would no longer line up.
  const auto t = count_text(_params.peripheral, _params.population.name);
  for (size_t i = 0; i < t; ++i) {
    const auto subview = population.create_subview(
        CreateSubviewParams{.additional_columns = additional,
                            .allow_lagged_targets = false,
                            .join_key = "rowid",
                            .colname_modifier = _params.colname_modifier,
                            .population_join_keys = std::nullopt,
                            .row_indices = row_indices,
                            .time_stamp = "",
                            .upper_time_stamp = "",
                            .word_indices = word_indices});
    result.emplace_back(subview, _params.population.rows);
  }

  return result;
}

// Entry i is a subview of the data frame that join i names, so a table joined twice gives two
// entries. The text-field tables are appended last, which matches the order of parse_main_tables.
std::vector<DataFrame> TableHolder::parse_peripheral_tables(
    const TableHolderParams& _params) {
  const auto& placeholder = _params.placeholder;
  const DataFrame& population = _params.population;

  const auto make = [&](const size_t i) {
    // i numbers the join and ix the data frame. With peripheral names A and B and a single join to
    // B, i is 0 and ix is 1. The placeholder's lists and the feature container take i, while the
    // data frame and its indices take ix.
    const auto ix = find_peripheral_ix(_params.peripheral_names,
                                       placeholder.joined_tables_.at(i).name_);

    const auto jk =
        population.find_ix_join_key(placeholder.join_keys_used_.at(i));

    const auto population_join_keys =
        ColumnView<std::int32_t, std::vector<size_t>>(
            population.join_keys.at(jk), _params.population.rows);

    // Stays unset when the join names no time stamp for the population, because an empty name is
    // not looked up.
    std::optional<ColumnView<double, std::vector<size_t>>>
        population_time_stamps;
    const auto& ts = placeholder.time_stamps_used_.at(i);
    if (!ts.empty()) {
      population_time_stamps.emplace(
          population.time_stamps.at(
              population.find_ix_time_stamp(ts, _params.colname_modifier)),
          _params.population.rows);
    }

    return _params.peripheral.at(ix).create_subview(CreateSubviewParams{
        .additional_columns =
            make_additional_columns(_params.feature_container, i),
        .allow_lagged_targets = placeholder.allow_lagged_targets_.at(i),
        .join_key = placeholder.other_join_keys_used_.at(i),
        .colname_modifier = _params.colname_modifier,
        .population_join_keys = population_join_keys,
        .population_time_stamps = population_time_stamps,
        .row_indices = peripheral_row_indices(_params, ix),
        .time_stamp = placeholder.other_time_stamps_used_.at(i),
        .upper_time_stamp = placeholder.upper_time_stamps_used_.at(i),
        .word_indices = peripheral_word_indices(_params, ix),
        .num_threads = _params.num_threads});
  };

  // The joins' tables (and their time-stamp indexes) are made side by side,
  // so that the last, slowest steps of one index overlap with the work of
  // the next instead of leaving the other threads idle. Each failure is
  // kept as it is and the first join's raised, as when made in turn.
  const auto n = placeholder.joined_tables_.size();
  // Each slot is written only by the call that handles its join, so the threads need no lock. The
  // optional allows the vector to be sized before any data frame exists.
  std::vector<std::optional<DataFrame>> made(n);
  std::vector<std::exception_ptr> failed(n);
  // Catches everything, so that a failing join does not end the work on the others from inside the
  // pool. The exception is raised again further down, on the calling thread.
  const auto one = [&](const size_t i) {
    try {
      made[i].emplace(make(i));
    } catch (...) {
      failed[i] = std::current_exception();
    }
  };
  // With a single join there is nothing to overlap, so it is made on the calling thread. Its
  // subview still receives num_threads.
  if (_params.num_threads > 1 && n > 1) {
    multithreading::WorkerPool::instance().run(n, one, _params.num_threads);
  } else {
    for (size_t i = 0; i < n; ++i) {
      one(i);
      // The slots after a failure stay empty in both vectors. The loop below never reaches them,
      // as it rethrows at this i first.
      if (failed[i]) {
        break;
      }
    }
  }

  std::vector<DataFrame> result;
  // Walking in join order makes the reported error independent of timing: if joins 1 and 3 both
  // fail, the error of join 1 is raised even when join 3 failed earlier. A slot without an error
  // holds a data frame, so it can be dereferenced.
  for (size_t i = 0; i < n; ++i) {
    if (failed[i]) {
      std::rethrow_exception(failed[i]);
    }
    result.push_back(std::move(*made[i]));
  }

  return add_text_fields_to_peripheral_tables(result, _params);
}

// Appends the text-field tables in the order of the peripheral list. Each is taken as a whole data
// frame rather than a subview, with its row and word indices replaced by those at position k, or
// by empty lists when there is no container.
std::vector<DataFrame> TableHolder::add_text_fields_to_peripheral_tables(
    const std::vector<DataFrame>& _peripheral_tables,
    const TableHolderParams& _params) {
  auto result = _peripheral_tables;
  for (size_t k = 0; k < _params.peripheral.size(); ++k) {
    const auto& df = _params.peripheral[k];
    if (!is_text_field(df, _params)) {
      continue;
    }
    auto params = df.to_params();
    params.row_indices = peripheral_row_indices(_params, k);
    params.word_indices = peripheral_word_indices(_params, k);
    result.emplace_back(params);
  }
  return result;
}

// Pads the placeholder's flags with false up to _n, since the text-field tables have no flag
// there. One join flagged true and two text-field tables give true, false, false. A list that is
// already longer is not cut.
std::vector<bool> TableHolder::parse_propositionalization(
    const Placeholder& _placeholder, const size_t _n) {
  auto result = _placeholder.propositionalization_;
  while (result.size() < _n) {
    result.push_back(false);
  }
  return result;
}

// Gives a holder for a join whose table has joins itself and nullopt for the rest. The recursion
// ends at joined tables without further joins.
std::vector<std::optional<TableHolder>> TableHolder::parse_subtables(
    const TableHolderParams& _params) {
  const auto& placeholder = _params.placeholder;

  std::vector<std::optional<TableHolder>> result;
  for (size_t i = 0; i < placeholder.joined_tables_.size(); ++i) {
    const auto& joined = placeholder.joined_tables_.at(i);
    if (joined.joined_tables_.empty()) {
      result.emplace_back(std::nullopt);
      continue;
    }

    const auto ix = find_peripheral_ix(_params.peripheral_names, joined.name_);

    // For the nested holder the joined table's own indices take the population's place. The
    // peripheral lists are handed on whole, because the nested holder searches the same
    // peripheral_names and needs the same positions. The word indices below follow the same
    // pattern.
    std::optional<RowIndexContainer> row_indices;
    if (_params.row_indices) {
      row_indices.emplace(_params.row_indices->peripheral().at(ix),
                          _params.row_indices->peripheral());
    }

    std::optional<WordIndexContainer> word_indices;
    if (_params.word_indices) {
      word_indices.emplace(_params.word_indices->peripheral().at(ix),
                           _params.word_indices->peripheral());
    }

    // The joined table is now the population, so the next level counts the text-field tables that
    // belong to it. num_threads keeps its default of 1, so a nested holder makes its joins one
    // after another.
    const TableHolderParams params{
        .feature_container = subcontainer(_params.feature_container, i),
        .colname_modifier = _params.colname_modifier,
        .peripheral = _params.peripheral,
        .peripheral_names = _params.peripheral_names,
        .placeholder = joined,
        .population = make_output(_params, i, ix),
        .row_indices = row_indices,
        .word_indices = word_indices};

    result.emplace_back(TableHolder(params));
  }

  // The empty entries keep this list as long as main_tables_, so one index can be used for both.
  const auto t = count_text(_params.peripheral, _params.population.name);
  for (size_t i = 0; i < t; ++i) {
    result.emplace_back(std::nullopt);
  }

  return result;
}

// Narrows joined table _ix to the rows that the population rows in use match through join _i. The
// two subviews serve only this matching, which is why they carry no features and no row or word
// indices.
DataFrameView TableHolder::make_output(const TableHolderParams& _params,
                                       const size_t _i, const size_t _ix) {
  const auto& placeholder = _params.placeholder;
  const DataFrame& population = _params.population;

  const auto population_subview =
      DataFrameView(population.create_subview(CreateSubviewParams{
                        .additional_columns = {},
                        .allow_lagged_targets = false,
                        .join_key = placeholder.join_keys_used_.at(_i),
                        .colname_modifier = _params.colname_modifier,
                        .population_join_keys = std::nullopt,
                        .row_indices = {},
                        .time_stamp = placeholder.time_stamps_used_.at(_i),
                        .upper_time_stamp = "",
                        .word_indices = {}}),
                    _params.population.rows);

  const auto jk =
      population_subview.find_ix_join_key(placeholder.join_keys_used_.at(_i));

  const auto& peripheral = _params.peripheral.at(_ix);

  const auto peripheral_subview = peripheral.create_subview(CreateSubviewParams{
      .additional_columns = {},
      .allow_lagged_targets = placeholder.allow_lagged_targets_.at(_i),
      .join_key = placeholder.other_join_keys_used_.at(_i),
      .colname_modifier = _params.colname_modifier,
      .population_join_keys = ColumnView<std::int32_t, std::vector<size_t>>(
          population_subview.join_keys.at(jk), _params.population.rows),
      .row_indices = {},
      .time_stamp = placeholder.other_time_stamps_used_.at(_i),
      .upper_time_stamp = placeholder.upper_time_stamps_used_.at(_i),
      .word_indices = {}});

  const auto rows = make_subrows(population_subview, peripheral_subview);

  // The view covers the whole data frame and not the subview, which was made for the join to the
  // parent. The nested holder looks up the keys and time stamps of its own joins in it.
  return DataFrameView(peripheral, rows);
}

// Both sides are matched on join key number 0, so each subview must have the key of this join in
// first place. A null rows pointer gives an empty list, not all rows.
std::shared_ptr<const std::vector<size_t>> TableHolder::make_subrows(
    const DataFrameView& _population_subview,
    const DataFrame& _peripheral_subview) {
  // The distinct matching rows, ascending: marked in a bitmap over the
  // peripheral rows (an ordered set of millions of rows is far slower).
  const auto nrows = _peripheral_subview.nrows();
  std::vector<bool> matched(nrows, false);
  std::set<size_t> beyond;
  const auto& jk = _population_subview.join_keys.at(0);
  if (_population_subview.rows) {
    for (const auto r : *_population_subview.rows) {
      for (const auto ix : _peripheral_subview.find(jk[r], 0)) {
        if (ix < nrows) {
          matched[ix] = true;
        } else {
          beyond.insert(ix);
        }
      }
    }
  }
  auto rows = std::make_shared<std::vector<size_t>>();
  for (size_t i = 0; i < nrows; ++i) {
    if (matched[i]) {
      rows->push_back(i);
    }
  }
  // Row numbers from nrows upwards have no bit in the bitmap and were gathered in the ordered set.
  // They are larger than every marked row, so appending them keeps the list ascending and
  // distinct. With nrows 5 and matches 3, 1, 3 and 7 the result is 1, 3, 7.
  rows->insert(rows->end(), beyond.begin(), beyond.end());
  return rows;
}

// A missing container, list or entry, or an _n past the end, gives nullopt, and the nested holder
// then works without additional features.
std::optional<const FeatureContainer> TableHolder::subcontainer(
    const std::optional<const FeatureContainer>& _feature_container,
    const size_t _n) {
  if (!_feature_container || !_feature_container->subcontainers ||
      _n >= _feature_container->subcontainers->size()) {
    return std::nullopt;
  }
  const auto& sub = _feature_container->subcontainers->at(_n);
  if (!sub) {
    return std::nullopt;
  }
  return std::optional<const FeatureContainer>(*sub);
}

// A missing container or entry means no extra columns, while an _n past the end of an existing
// list raises std::out_of_range.
std::vector<Column<double>> TableHolder::make_additional_columns(
    const std::optional<const FeatureContainer>& _feature_container,
    const size_t _n) {
  std::vector<Column<double>> result;
  if (!_feature_container || !_feature_container->subcontainers) {
    return result;
  }
  const auto& sub = _feature_container->subcontainers->at(_n);
  if (sub && sub->features) {
    for (const auto& col : *sub->features) {
      result.push_back(col);
    }
  }
  return result;
}

// If a name occurs twice, the first position wins. Callers use the result to index the peripheral
// list and both index containers, so these must share the order of _names.
size_t TableHolder::find_peripheral_ix(const std::vector<std::string>& _names,
                                       const std::string& _name) {
  const auto it = std::find(_names.begin(), _names.end(), _name);
  if (it == _names.end()) {
    throw std::runtime_error("Peripheral table named '" + _name +
                             "' not found!");
  }
  return static_cast<size_t>(it - _names.begin());
}

size_t TableHolder::count_text(const std::vector<DataFrame>& _peripheral,
                               const std::string& _population_name) {
  return static_cast<size_t>(std::count_if(
      _peripheral.begin(), _peripheral.end(),
      [&_population_name](const DataFrame& _df) {
        return schema::Macros::is_text_field_of(_df.name, _population_name);
      }));
}

// Every main table is created with the same population word indices, so the first can stand for
// all. The peripheral entries follow peripheral_tables_ and not the parameters' list, so a table
// joined twice appears twice. A holder without main tables gives an empty container.
WordIndexContainer TableHolder::word_indices() const {
  if (main_tables_.empty()) {
    return WordIndexContainer(WordIndexContainer::WordIndices(), {});
  }
  std::vector<WordIndexContainer::WordIndices> peripheral;
  for (const auto& df : peripheral_tables_) {
    peripheral.push_back(df.word_indices);
  }
  return WordIndexContainer(main_tables_.at(0).word_indices, peripheral);
}

}  // namespace helpers
