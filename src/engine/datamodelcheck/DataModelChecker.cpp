// Looks at a data model and its frames before a fit: refuses models that cannot
// be fitted (by throwing) and collects the warnings the client shows.

#include "engine/datamodelcheck/DataModelChecker.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <stdexcept>

#include "helpers/Aggregations.hpp"
#include "multithreading/parallel_for_each.hpp"
#include "schema/Macros.hpp"
#include "schema/SeparatorSplitter.hpp"

namespace engine {
namespace datamodelcheck {
namespace {

/// The first column of that name, or null.
template <class ColumnType>
const ColumnType* find_column(const std::vector<ColumnType>& _columns,
                              const std::string& _name) {
  // With duplicate names the earliest column wins. The result points into _columns, so it is
  // usable only while that vector lives and is not resized.
  for (const auto& col : _columns) {
    if (col.name() == _name) {
      return &col;
    }
  }
  return nullptr;
}

/// Counts the matches of every parent row by visiting every candidate pair;
/// used when the join has an upper time stamp.
void count_matches_pairwise(const DataModelChecker::IntColumn& _jk,
                            const containers::DataFrame::IndexType& _index,
                            const DataModelChecker::FloatColumn* _ts,
                            const DataModelChecker::FloatColumn* _other_ts,
                            const DataModelChecker::FloatColumn* _upper_ts,
                            const std::vector<double>& _weights,
                            std::vector<double>* _row_matches,
                            DataModelChecker::MatchStats* _stats) {
  // Work grows with the number of candidate pairs: 1,000 parent rows that each find 200 joined
  // rows under their key mean 200,000 comparisons, whether or not the time stamps then match.
  for (std::size_t i = 0; i < _jk.nrows(); ++i) {
    const auto rows = _index.find(_jk[i]);
    // Only a key that is absent from the index counts as not found. A parent row whose key exists
    // but whose candidates all fail the time conditions just keeps 0 matches.
    if (rows.size() == 0) {
      ++_stats->num_not_found;
      continue;
    }
    // _ts and _other_ts are dereferenced without a check: this function relies on
    // find_time_stamps, which refuses an upper time stamp that comes without the other two.
    const double t = (*_ts)[i];
    for (const auto j : rows) {
      // Comparisons with NaN are false, so a NaN on either side never
      // matches.
      if (!((*_other_ts)[j] <= t)) {
        continue;
      }
      // The window is closed below and open above, and a NaN upper time stamp leaves it
      // open-ended. A joined row with time stamp 5 and upper time stamp 10 matches a parent at 5
      // or 9 but not at 10.
      const double upper = (*_upper_ts)[j];
      if (!(std::isnan(upper) || upper > t)) {
        continue;
      }
      ++_stats->num_matches;
      (*_row_matches)[i] += 1.0;
      // The joined row collects the weights of all parents it matches. check_join hands these sums
      // on as the parent weights of the next level down.
      _stats->peripheral_weights[j] += _weights[i];
    }
  }
}

/// Counts the same without visiting the pairs: per join-key code, the
/// joined rows' time stamps are sorted, so that a parent row's matches are
/// counted by a binary search, and the parent rows' weights are summed from
/// the latest time stamp down, so that a joined row's weight is one look-up.
void count_matches_sorted(const DataModelChecker::IntColumn& _jk,
                          const containers::DataFrame::IndexType& _index,
                          const DataModelChecker::FloatColumn* _ts,
                          const DataModelChecker::FloatColumn* _other_ts,
                          const std::vector<double>& _weights,
                          std::vector<double>* _row_matches,
                          DataModelChecker::MatchStats* _stats) {
  // Maps a join-key code to the parent rows that carry it. Codes the index does not know are left
  // out here, so each group has at least one joined row to work on.
  std::unordered_map<std::int32_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < _jk.nrows(); ++i) {
    if (_index.find(_jk[i]).size() == 0) {
      ++_stats->num_not_found;
      continue;
    }
    groups[_jk[i]].push_back(i);
  }

  // The map cannot be addressed by position, so pointers to its entries give the parallel loop
  // something to index. They stay valid because nothing is added to groups from here on.
  std::vector<const std::pair<const std::int32_t, std::vector<std::size_t>>*>
      entries;
  for (const auto& entry : groups) {
    entries.push_back(&entry);
  }

  // Every joined row carries one code and so belongs to one group, as does
  // every parent row: the groups write disjoint elements and run side by
  // side.
  std::vector<std::uint64_t> num_matches(entries.size(), 0);

  const auto count_group = [&](const std::uint64_t _g) {
    const auto& [code, parent_rows] = *entries[_g];
    const auto rows = _index.find(code);

    // Without time stamps every parent of the group matches every joined row. With 3 parents of
    // weight 0.1 and 4 joined rows, each parent gets 4 matches, the group counts 12, and each
    // joined row gets a weight of 0.3.
    if (!_ts) {
      double weight = 0.0;
      for (const auto i : parent_rows) {
        (*_row_matches)[i] = static_cast<double>(rows.size());
        num_matches[_g] += rows.size();
        weight += _weights[i];
      }
      for (const auto j : rows) {
        _stats->peripheral_weights[j] += weight;
      }
      return;
    }

    // NaN time stamps are dropped before sorting: they can never match, and since NaN compares
    // false with everything, std::sort would have no valid order to work with.
    std::vector<double> lowers;
    lowers.reserve(rows.size());
    for (const auto j : rows) {
      const double lower = (*_other_ts)[j];
      if (!std::isnan(lower)) {
        lowers.push_back(lower);
      }
    }
    std::sort(lowers.begin(), lowers.end());

    std::vector<std::pair<double, double>> parents;
    parents.reserve(parent_rows.size());
    for (const auto i : parent_rows) {
      const double t = (*_ts)[i];
      // A parent without a time stamp keeps the 0 matches it was initialised with and adds no
      // weight to any joined row, the same result as in the pairwise count.
      if (std::isnan(t)) {
        continue;
      }
      // upper_bound stops behind the time stamps equal to t, so equal ones count as matches. With
      // lowers 1, 3, 3, 7 and t = 3 it gives n = 3.
      const auto n = static_cast<std::size_t>(
          std::upper_bound(lowers.begin(), lowers.end(), t) - lowers.begin());
      (*_row_matches)[i] = static_cast<double>(n);
      num_matches[_g] += n;
      parents.emplace_back(t, _weights[i]);
    }
    std::sort(parents.begin(), parents.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    // suffix[k] is the total weight of the parents from position k on, in order of time. The
    // additional last element stays 0 and serves joined rows that are later than every parent.
    // Weights 0.2, 0.3, 0.5 give 1.0, 0.8, 0.5, 0.
    std::vector<double> suffix(parents.size() + 1, 0.0);
    for (std::size_t k = parents.size(); k > 0; --k) {
      suffix[k - 1] = suffix[k] + parents[k - 1].second;
    }

    for (const auto j : rows) {
      const double lower = (*_other_ts)[j];
      if (std::isnan(lower)) {
        continue;
      }
      // lower_bound finds the first parent that is not earlier than the joined row; it and all
      // later parents match. With parents at 1, 3, 5 weighing 0.2, 0.3, 0.5, a joined row at 2
      // gives k = 1 and weight 0.8, and one at 6 gives k = 3 and weight 0.
      const auto k = static_cast<std::size_t>(
          std::lower_bound(
              parents.begin(), parents.end(), lower,
              [](const auto& p, const double v) { return p.first < v; }) -
          parents.begin());
      _stats->peripheral_weights[j] += suffix[k];
    }
  };

  multithreading::parallel_for_each(0, entries.size(), count_group, 1);

  // The total is added up only after the parallel loop. Adding to _stats->num_matches inside
  // count_group would have several groups writing to the same number at once.
  for (const auto n : num_matches) {
    _stats->num_matches += n;
  }
}

/// The joined frame's float column of that name, among its numericals,
/// targets, time stamps and unused floats; null when there is none. An
/// unused column counts: a table used as the population with a value left
/// unused and again as the peripheral with that value used holds its own
/// rows all the same.
const DataModelChecker::FloatColumn* find_float(
    const containers::DataFrame& _df, const std::string& _name) {
  // The order of the groups decides when a name occurs in more than one: numericals come first,
  // unused floats last.
  for (const auto* group : {&_df.numericals(), &_df.targets(),
                            &_df.time_stamps(), &_df.unused_floats()}) {
    if (const auto* col = find_column(*group, _name)) {
      return col;
    }
  }
  return nullptr;
}

// Two missing values count as equal here, although NaN == NaN is false. Otherwise a row with a
// single missing value could never be recognised as its own match.
bool same_value(const double _a, const double _b) {
  return _a == _b || (std::isnan(_a) && std::isnan(_b));
}

/// The name of the receiving table's own column that _name is, or none: a
/// column marked with the receiving table and alias, or an unmarked one
/// where the receiving table is the frame's first.
std::optional<std::string> receiving_column(const std::string& _name,
                                            const std::string& _table,
                                            const std::string& _alias,
                                            const bool _first) {
  using schema::Macros;
  // An unmarked name does not say which table it comes from, so it is taken as a column of the
  // frame's first table and ignored for any other receiving table.
  if (_name.find(Macros::column()) == std::string::npos) {
    return _first ? std::optional<std::string>(_name) : std::nullopt;
  }
  if (Macros::get_param(_name, Macros::table()) != _table ||
      Macros::get_param(_name, Macros::alias()) != _alias) {
    return std::nullopt;
  }
  return Macros::get_param(_name, Macros::column());
}

/// The own-rows warnings of the joins merged into the staged frame _df.
void check_merged_own_rows(const containers::DataFrame& _df,
                           communication::Warner* _warner) {
  using schema::Macros;
  // The name is the only record of the merges that is read here: the first piece is the table the
  // others were merged into, and each further piece describes one merged join. The staging number
  // is removed first so that it does not end up in a parsed piece.
  const auto name = Macros::remove_staging_table_num(_df.name());
  // A name without the delimiter has no merged joins to look at. The test for zero rows also
  // protects the share below, which divides by the number of sampled rows.
  if (name.find(Macros::delimiter()) == std::string::npos ||
      name.find(Macros::text_field()) != std::string::npos ||
      _df.nrows() == 0) {
    return;
  }
  const auto pieces =
      schema::SeparatorSplitter::split(name, Macros::delimiter());
  const auto first = Macros::remove_population(pieces.at(0));
  for (std::size_t p = 1; p < pieces.size(); ++p) {
    const auto [table, alias, join_key, other_join_key, ts, other_ts, upper_ts,
                joined_to_name, joined_to_alias, one_to_one] =
        Macros::parse_table_name(pieces[p]);

    // The receiving row's columns and their merged copies: a time stamp
    // and a value at least, so that a lookup table that repeats a value of
    // the row (a price, a code) is not taken for the row itself.
    std::vector<std::pair<const DataModelChecker::FloatColumn*,
                          const DataModelChecker::FloatColumn*>>
        pairs;
    bool any_value = false;
    bool any_time_stamp = false;
    for (const auto* group :
         {&_df.numericals(), &_df.targets(), &_df.time_stamps()}) {
      for (const auto& col : *group) {
        // A table can be merged into one that was itself merged before. The table and alias it was
        // joined to therefore decide which columns of the frame make up the receiving row.
        const auto own =
            receiving_column(col.name(), joined_to_name, joined_to_alias,
                             joined_to_name == first);
        if (!own) {
          continue;
        }
        // The merged copy is looked up under the name made from the merged table, its alias and
        // the plain column name. Columns without such a copy are left out of the comparison and do
        // not count against a match.
        if (const auto* merged =
                find_float(_df, Macros::make_colname(table, alias, *own))) {
          pairs.emplace_back(&col, merged);
          const bool is_ts = group == &_df.time_stamps();
          any_value = any_value || !is_ts;
          any_time_stamp = any_time_stamp || is_ts;
        }
      }
    }
    if (!any_value || !any_time_stamp) {
      continue;
    }

    // A row that found no row to merge has NaN in every merged column: it
    // is not its own match. The share is of all sampled rows, as the
    // warning says (and as for an aggregated join), so that a lookup table
    // that holds a few of the rows themselves does not count as all of them.
    const auto nrows = _df.nrows();
    const auto n = std::min(nrows, DataModelChecker::kOwnRowsSample);
    std::size_t own = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Spreads the sample over the whole frame instead of taking its head. With 2,500 rows n is
      // 1,000, and k = 1, 2, 999 give rows 2, 5 and 2,497. With up to 1,000 rows every row is
      // visited once.
      const auto i = k * nrows / n;
      const bool merged = std::any_of(
          pairs.begin(), pairs.end(),
          [&](const auto& _p) { return !std::isnan((*_p.second)[i]); });
      const bool same =
          std::all_of(pairs.begin(), pairs.end(), [&](const auto& _p) {
            return same_value((*_p.first)[i], (*_p.second)[i]);
          });
      own += merged && same ? 1 : 0;
    }
    const double share = static_cast<double>(own) / static_cast<double>(n);
    // The threshold is inclusive: 500 of 1,000 sampled rows are enough for a warning, 499 are not.
    if (share >= 0.5) {
      DataModelChecker::warn_merged_own_rows(share, join_key, other_join_key,
                                             _df.name(), table, one_to_one,
                                             _warner);
    }
  }
}

}  // namespace

std::vector<std::string> DataModelChecker::merged_own_rows_warnings(
    const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral) {
  // A local warner collects the texts because check_merged_own_rows reports through one, while
  // callers of this function get plain strings.
  communication::Warner warner;
  check_merged_own_rows(_population, &warner);
  for (const auto& df : _peripheral) {
    check_merged_own_rows(df, &warner);
  }
  return warner.warnings();
}

double DataModelChecker::share_of_own_rows(
    const std::string& _join_key, const std::string& _other_join_key,
    const std::string& _time_stamp, const std::string& _other_time_stamp,
    const std::string& _upper_time_stamp,
    const containers::DataFrame& _population,
    const containers::DataFrame& _peripheral) {
  const auto* jk = find_column(_population.join_keys(), _join_key);
  const auto& other_jks = _peripheral.join_keys();
  // ix is needed as a position, not just the column: the frame's indices are in the same order as
  // its join keys, so the index of key ix is found at ix.
  std::size_t ix = 0;
  while (ix < other_jks.size() && other_jks[ix].name() != _other_join_key) {
    ++ix;
  }
  // Missing keys give a share of 0 here, where check_matches throws for them. An empty parent
  // frame has to leave at this point too, because the share is divided by the sample size.
  if (!jk || ix == other_jks.size() || _population.nrows() == 0) {
    return 0.0;
  }
  const auto& index = _peripheral.indices().at(ix);
  const auto [upper_ts, other_ts, ts] =
      find_time_stamps(_time_stamp, _other_time_stamp, _upper_time_stamp,
                       _population, _peripheral);

  // The pairs of columns that hold a row's own values in both frames.
  std::vector<std::pair<const FloatColumn*, const FloatColumn*>> pairs;
  bool any_value = false;
  // Columns are paired by name whatever role they have on the other side, as find_float searches
  // all float groups of the joined frame. A numerical of the parent can thus be paired with an
  // unused float of the joined frame.
  for (const auto* group :
       {&_population.numericals(), &_population.targets(),
        &_population.time_stamps(), &_population.unused_floats()}) {
    for (const auto& col : *group) {
      if (const auto* other = find_float(_peripheral, col.name())) {
        pairs.emplace_back(&col, other);
        any_value = any_value || group != &_population.time_stamps();
      }
    }
  }
  // Equal time stamps alone prove little, since different rows with the same key can share one. At
  // least one other column has to be compared.
  if (!any_value) {
    return 0.0;
  }

  const auto nrows = _population.nrows();
  const auto n = std::min(nrows, kOwnRowsSample);
  std::size_t own = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = k * nrows / n;
    for (const auto j : index.find((*jk)[i])) {
      // The two time conditions are those of count_matches_pairwise and have to stay in step with
      // it, or the share would be about rows that the join does not match. Without time stamps
      // every row with the same key is a candidate.
      if (ts && !((*other_ts)[j] <= (*ts)[i])) {
        continue;
      }
      if (upper_ts &&
          !(std::isnan((*upper_ts)[j]) || (*upper_ts)[j] > (*ts)[i])) {
        continue;
      }
      const bool same =
          std::all_of(pairs.begin(), pairs.end(), [&](const auto& _p) {
            return same_value((*_p.first)[i], (*_p.second)[j]);
          });
      // One identical match is enough. Stopping there counts each parent row at most once, which
      // keeps the share between 0 and 1 even when the joined frame holds duplicates.
      if (same) {
        ++own;
        break;
      }
    }
  }
  return static_cast<double>(own) / static_cast<double>(n);
}

std::vector<std::string> DataModelChecker::own_rows_warnings(
    const helpers::Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral_names,
    const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral) {
  communication::Warner warner;
  // The per-join vectors of the placeholder may be shorter than joined_tables_. A missing entry
  // becomes the default value, an empty string here, which find_time_stamps takes as no time
  // stamp.
  const auto entry = [](const auto& _vec, const std::size_t _i) {
    using T = typename std::decay_t<decltype(_vec)>::value_type;
    return _i < _vec.size() ? _vec[_i] : T();
  };
  for (std::size_t i = 0; i < _placeholder.joined_tables_.size(); ++i) {
    const auto& joined = _placeholder.joined_tables_[i];
    const auto k = static_cast<std::size_t>(std::find(_peripheral_names.begin(),
                                                      _peripheral_names.end(),
                                                      joined.name_) -
                                            _peripheral_names.begin());
    if (k >= _peripheral.size()) {
      continue;
    }
    const auto& peripheral = _peripheral[k];
    const auto join_key = entry(_placeholder.join_keys_used_, i);
    const auto other_join_key = entry(_placeholder.other_join_keys_used_, i);
    // A data model the fit cannot use fails there, with the fit's message.
    double share = 0.0;
    // An exception skips this join together with the joins beneath it, but the remaining joins of
    // the same level are still looked at.
    try {
      share = share_of_own_rows(join_key, other_join_key,
                                entry(_placeholder.time_stamps_used_, i),
                                entry(_placeholder.other_time_stamps_used_, i),
                                entry(_placeholder.upper_time_stamps_used_, i),
                                _population, peripheral);
    } catch (const std::exception&) {
      continue;
    }
    if (share >= 0.5) {
      warn_own_rows(share, join_key, other_join_key, _population.name(),
                    peripheral.name(), &warner);
    }
    // One level down, the joined frame takes the role of the parent. The names and the list of
    // frames are passed on unchanged, as every level picks its frames from the same list.
    for (const auto& w : own_rows_warnings(joined, _peripheral_names,
                                           peripheral, _peripheral)) {
      warner.add(w);
    }
  }
  return warner.warnings();
}

communication::Warner DataModelChecker::check(
    const std::shared_ptr<const helpers::Placeholder>& _placeholder,
    const std::shared_ptr<const std::vector<std::string>>& _peripheral_names,
    const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral,
    const FeatureLearners& _feature_learners,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  check_relational(_peripheral, _feature_learners);

  // The word tables of the text-field splitter are not part of the model.
  std::vector<containers::DataFrame> peripheral;
  for (const auto& df : _peripheral) {
    if (df.name().find("$KELTO_TEXT_FIELD") == std::string::npos) {
      peripheral.push_back(df);
    }
  }

  // Has to come before the join checks: check_join finds a position in the names and uses it to
  // pick the frame, so both lists must have the same length. The filtered frames are counted,
  // without the word tables.
  check_peripheral_size(*_peripheral_names, peripheral);

  check_all_propositionalization(*_placeholder, _feature_learners);

  communication::Warner warner;

  const bool has_learners = !_feature_learners.empty();

  // The number of steps is one for the population and one for each peripheral frame, matching the
  // increments in check_data_frames. With feature learners the range ends at 50, where the join
  // progress takes over.
  engine::preprocessors::ProgressLogger progress("Checking...", _logger,
                                                 peripheral.size() + 1, 0,
                                                 has_learners ? 50 : 100);

  check_data_frames(_population, peripheral, _feature_learners, &progress,
                    &warner);

  for (const auto& w : merged_own_rows_warnings(_population, peripheral)) {
    warner.add(w);
  }

  if (has_learners) {
    engine::preprocessors::ProgressLogger join_progress(
        "", _logger, calc_num_joins(*_placeholder), 50, 100);

    // Must stay ahead of the weights, which divide by the number of rows.
    if (_population.nrows() == 0) {
      throw std::runtime_error("There are no rows in the population table.");
    }

    // Equal weights that add up to 1 make every weighted sum an average per population row. With 4
    // rows each weighs 0.25, and match counts of 10, 10, 20 and 0 give 10 expected matches.
    const std::vector<double> weights(
        _population.nrows(), 1.0 / static_cast<double>(_population.nrows()));

    check_join(*_placeholder, *_peripheral_names, _population, peripheral,
               weights, _feature_learners, &join_progress, &warner);
  }

  return warner;
}

void DataModelChecker::check_relational(
    const std::vector<containers::DataFrame>& _peripheral,
    const FeatureLearners& _feature_learners) {
  if (_peripheral.empty() && !_feature_learners.empty()) {
    throw std::runtime_error(
        "The data model you have passed is not relational (there are no "
        "joins in it that aren't many-to-one or one-to-one), yet you have "
        "passed relational feature learners.");
  }
}

void DataModelChecker::check_peripheral_size(
    const std::vector<std::string>& _peripheral_names,
    const std::vector<containers::DataFrame>& _peripheral) {
  if (_peripheral_names.size() != _peripheral.size()) {
    throw std::runtime_error(
        "The number of peripheral tables in the placeholder must be equal to "
        "the number of peripheral tables passed (" +
        std::to_string(_peripheral_names.size()) + " vs. " +
        std::to_string(_peripheral.size()) +
        "). This is the point of having placeholders.");
  }
}

void DataModelChecker::check_all_propositionalization(
    const helpers::Placeholder& _placeholder,
    const FeatureLearners& _feature_learners) {
  const auto& prop = _placeholder.propositionalization_;
  // Without any flags nothing is set to propositionalization. This case needs its own exit,
  // because the loop below would not find a false flag in an empty list and the check would go on
  // as if all were set.
  if (prop.empty()) {
    return;
  }
  for (const bool p : prop) {
    if (!p) {
      return;
    }
  }
  // A single learner of another type is enough to refuse the model, since no join would be left
  // for it to work on relationally.
  for (const auto& fl : _feature_learners) {
    if (fl->type() != "KiteSpan") {
      throw std::runtime_error(
          "All joins in the data model have been set to propositionalization. "
          "You should use KiteSpan instead.");
    }
  }
}

void DataModelChecker::check_data_frames(
    const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral,
    const FeatureLearners& _feature_learners,
    engine::preprocessors::ProgressLogger* _progress,
    communication::Warner* _warner) {
  const bool quillan = find_feature_learner(_feature_learners, "Quillan");
  const bool vesko = find_feature_learner(_feature_learners, "Vesko");

  check_df(_population, false, _warner);
  _progress->increment(1);

  for (const auto& df : _peripheral) {
    // The column limit for Quillan is applied to the peripheral frames only; the population is
    // passed with false above.
    check_df(df, quillan, _warner);
    _progress->increment(1);
  }

  if (vesko) {
    for (const auto& df : _peripheral) {
      check_num_columns_vesko(_population, df, _warner);
    }
  }
}

void DataModelChecker::check_df(const containers::DataFrame& _df,
                                const bool _check_num_columns_quillan,
                                communication::Warner* _warner) {
  // An empty frame gets this one warning, and its columns are not looked at any further.
  if (_df.nrows() == 0) {
    warn_is_empty(_df.name(), _warner);
    return;
  }

  const auto num_columns = _df.num_categoricals() + _df.num_numericals();
  // Categoricals and numericals count together, and the limit itself is still accepted: 12 plus 8
  // columns pass, 12 plus 9 give a warning.
  if (_check_num_columns_quillan && num_columns > 20) {
    warn_too_many_columns_quillan(num_columns, _df.name(), _warner);
  }

  for (const auto& col : _df.categoricals()) {
    check_categorical_column(col, _df.name(), _warner);
  }
  for (const auto& col : _df.numericals()) {
    check_float_column(col, _df.name(), _warner);
  }
  for (const auto& col : _df.time_stamps()) {
    check_float_column(col, _df.name(), _warner);
  }
}

void DataModelChecker::check_num_columns_vesko(
    const containers::DataFrame& _population,
    const containers::DataFrame& _peripheral, communication::Warner* _warner) {
  // The limit applies to each pair of population and peripheral frame, so a wide population counts
  // again for every peripheral. Pairs with exactly 40 columns give no warning.
  const auto n = _population.num_numericals() + _population.num_time_stamps() +
                 _peripheral.num_numericals() + _peripheral.num_time_stamps();
  if (n > 40) {
    warn_too_many_columns_vesko(n, _population.name(), _peripheral.name(),
                                _warner);
  }
}

bool DataModelChecker::find_feature_learner(
    const FeatureLearners& _feature_learners, const std::string& _type) {
  for (const auto& fl : _feature_learners) {
    if (fl->type() == _type) {
      return true;
    }
  }
  return false;
}

std::uint64_t DataModelChecker::calc_num_joins(
    const helpers::Placeholder& _placeholder) {
  // Counts the joins at every depth. A placeholder with two joined tables, one of which has a
  // joined table of its own, gives 2 + 1 = 3. check_join reports one step per join, so the total
  // and the steps agree.
  std::uint64_t n = _placeholder.joined_tables_.size();
  for (const auto& p : _placeholder.joined_tables_) {
    n += calc_num_joins(p);
  }
  return n;
}

void DataModelChecker::check_join(
    const helpers::Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral_names,
    const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral,
    const std::vector<double>& _weights,
    const FeatureLearners& _feature_learners,
    engine::preprocessors::ProgressLogger* _progress,
    communication::Warner* _warner) {
  // Joins count as propositionalized when every learner is of this type, even if the join's own
  // flag is not set; raise_join_warnings then leaves out the warning about too many matches.
  bool all_kite_span = true;
  for (const auto& fl : _feature_learners) {
    all_kite_span = all_kite_span && fl->type() == "KiteSpan";
  }
  const bool any_vesko = find_feature_learner(_feature_learners, "Vesko");

  const auto entry = [](const auto& _vec, const std::size_t _i) {
    using T = typename std::decay_t<decltype(_vec)>::value_type;
    return _i < _vec.size() ? _vec[_i] : T();
  };

  for (std::size_t i = 0; i < _placeholder.joined_tables_.size(); ++i) {
    const auto& joined = _placeholder.joined_tables_[i];

    std::size_t k = 0;
    while (k < _peripheral_names.size() &&
           _peripheral_names[k] != joined.name_) {
      ++k;
    }
    if (k == _peripheral_names.size()) {
      throw std::runtime_error("No placeholder called '" + joined.name_ +
                               "' among the peripheral placeholders.");
    }
    const auto& peripheral = _peripheral.at(k);

    const auto join_key = entry(_placeholder.join_keys_used_, i);
    const auto other_join_key = entry(_placeholder.other_join_keys_used_, i);

    // Runs before share_of_own_rows, so unknown columns and incomplete time stamps are reported by
    // the exceptions thrown in here. The weights it returns are needed for the recursion at the
    // end of the loop.
    const auto stats = check_matches(
        join_key, other_join_key, entry(_placeholder.time_stamps_used_, i),
        entry(_placeholder.other_time_stamps_used_, i),
        entry(_placeholder.upper_time_stamps_used_, i), _population, peripheral,
        _weights);

    const bool prop = entry(_placeholder.propositionalization_, i);

    const auto own = share_of_own_rows(
        join_key, other_join_key, entry(_placeholder.time_stamps_used_, i),
        entry(_placeholder.other_time_stamps_used_, i),
        entry(_placeholder.upper_time_stamps_used_, i), _population,
        peripheral);
    if (own >= 0.5) {
      warn_own_rows(own, join_key, other_join_key, _population.name(),
                    peripheral.name(), _warner);
    }

    raise_join_warnings(all_kite_span || prop, any_vesko && prop,
                        stats.is_many_to_one, stats.num_matches,
                        stats.expected_matches, stats.num_not_found, join_key,
                        other_join_key, _population, peripheral, _warner);

    _progress->increment(1);

    // Goes down with the joined frame as the parent and the weights collected for its rows, not
    // with equal ones. This way the expected matches of a deeper join still refer to one row of
    // the population, and joined rows that nobody matches weigh 0.
    check_join(joined, _peripheral_names, peripheral, _peripheral,
               stats.peripheral_weights, _feature_learners, _progress, _warner);
  }
}

DataModelChecker::TimeStamps DataModelChecker::find_time_stamps(
    const std::string& _time_stamp, const std::string& _other_time_stamp,
    const std::string& _upper_time_stamp,
    const containers::DataFrame& _population,
    const containers::DataFrame& _peripheral) {
  // After these two checks the time stamps of both sides are either both given or both absent, and
  // an upper one never comes alone. The counting functions dereference their pointers on the
  // strength of this.
  if (_time_stamp.empty() != _other_time_stamp.empty()) {
    throw std::runtime_error(
        "You have to pass both time_stamp_used and other_time_stamps_used or "
        "neither of them.");
  }
  if (_time_stamp.empty() && !_upper_time_stamp.empty()) {
    throw std::runtime_error(
        "If you pass no time_stamp_used, then passing an "
        "upper_time_stamp_used makes no sense.");
  }

  const auto lookup =
      [](const std::string& _name,
         const containers::DataFrame& _df) -> std::optional<FloatColumn> {
    if (_name.empty()) {
      return std::nullopt;
    }
    const auto* col = find_column(_df.time_stamps(), _name);
    if (!col) {
      _df.throw_column_does_not_exist(_name, "time stamp");
    }
    return *col;
  };

  auto ts = lookup(_time_stamp, _population);
  auto other_ts = lookup(_other_time_stamp, _peripheral);
  auto upper_ts = lookup(_upper_time_stamp, _peripheral);

  // The order in the tuple is upper, other, own. All three elements have the same type, so a
  // caller that unpacks them in another order would still compile.
  return TimeStamps(std::move(upper_ts), std::move(other_ts), std::move(ts));
}

DataModelChecker::MatchStats DataModelChecker::check_matches(
    const std::string& _join_key, const std::string& _other_join_key,
    const std::string& _time_stamp, const std::string& _other_time_stamp,
    const std::string& _upper_time_stamp,
    const containers::DataFrame& _population,
    const containers::DataFrame& _peripheral,
    const std::vector<double>& _weights) {
  const auto* jk = find_column(_population.join_keys(), _join_key);
  if (!jk) {
    _population.throw_column_does_not_exist(_join_key, "join key");
  }

  const auto [upper_ts, other_ts, ts] =
      find_time_stamps(_time_stamp, _other_time_stamp, _upper_time_stamp,
                       _population, _peripheral);

  const auto& other_jks = _peripheral.join_keys();
  std::size_t ix = 0;
  while (ix < other_jks.size() && other_jks[ix].name() != _other_join_key) {
    ++ix;
  }
  if (ix == other_jks.size()) {
    _peripheral.throw_column_does_not_exist(_other_join_key, "join key");
  }
  const auto& index = _peripheral.indices().at(ix);

  MatchStats stats;
  // Needs one element for each joined row before counting starts, since the counting functions add
  // to it by row number.
  stats.peripheral_weights.assign(_peripheral.nrows(), 0.0);

  const auto nrows = jk->nrows();
  std::vector<double> row_matches(nrows, 0.0);

  // The sorted count handles one bound per joined row and cannot take an upper one, so joins with
  // an upper time stamp go through the pairs. Both ways fill the same statistics.
  if (upper_ts) {
    count_matches_pairwise(*jk, index, &*ts, &*other_ts, &*upper_ts, _weights,
                           &row_matches, &stats);
  } else {
    count_matches_sorted(*jk, index, ts ? &*ts : nullptr,
                         other_ts ? &*other_ts : nullptr, _weights,
                         &row_matches, &stats);
  }

  // A single parent row with two or more matches settles it. Rows without any match do not speak
  // against many-to-one, so the flag also stays true when nothing matches at all.
  for (const double m : row_matches) {
    if (m > 1.0) {
      stats.is_many_to_one = false;
    }
  }

  for (std::size_t i = 0; i < nrows; ++i) {
    stats.expected_matches += row_matches[i] * _weights[i];
  }

  return stats;
}

void DataModelChecker::raise_join_warnings(
    const bool _uses_propositionalization,
    const bool _propositionalization_with_vesko, const bool _is_many_to_one,
    const std::uint64_t _num_matches, const double _expected_matches,
    const std::uint64_t _num_not_found, const std::string& _join_key,
    const std::string& _other_join_key,
    const containers::DataFrame& _population,
    const containers::DataFrame& _peripheral, communication::Warner* _warner) {
  // Has to come first: with no matches the many-to-one flag is still true and would add a
  // misleading warning. The early return also covers an empty parent frame, for which the share
  // below would divide by zero.
  if (_num_matches == 0) {
    warn_no_matches(_join_key, _other_join_key, _population, _peripheral,
                    _warner);
    return;
  }

  if (_is_many_to_one) {
    warn_many_to_one(_join_key, _other_join_key, _population, _peripheral,
                     _warner);
  }

  // The limit is on the weighted average per population row, while the warning is given the total.
  // 1,000 rows with 350,000 matches at the top level average 350 and are reported; 250,000 matches
  // are not.
  if (!_uses_propositionalization && _expected_matches > 300.0) {
    warn_too_many_matches(_num_matches, _join_key, _other_join_key, _population,
                          _peripheral, _warner);
  }

  if (_propositionalization_with_vesko) {
    warn_propositionalization_with_vesko(_join_key, _other_join_key,
                                         _population, _peripheral, _warner);
  }

  // The share is of the parent frame's rows, unweighted, and a single row whose key is missing is
  // enough for the warning: 1 of 200 rows gives 0.005.
  const double not_found_share = static_cast<double>(_num_not_found) /
                                 static_cast<double>(_population.nrows());
  if (not_found_share > 0.0) {
    warn_not_found(not_found_share, _join_key, _other_join_key, _population,
                   _peripheral, _warner);
  }
}

}  // namespace datamodelcheck
}  // namespace engine
