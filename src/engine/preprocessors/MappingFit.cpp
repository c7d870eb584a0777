// The mapping's fit and the learner views that fit, transform and SQL
// share.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "engine/preprocessors/Mapping.hpp"
#include "schema/SubroleParser.hpp"
#include "engine/learnerframes/ToImmutable.hpp"
#include "multithreading/parallel_for_each.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"

namespace engine {
namespace preprocessors {

// A single one of the four subroles is enough to exclude a column. The progress count, fit_on_kind
// and transform_data_frame share this test; the latter two pair text columns with their mappings
// by position, so a different filter in one of them would shift the pairing.
bool Mapping::is_mapped(const std::vector<schema::Subrole>& _subroles) {
  return !schema::SubroleParser::contains_any(
      _subroles,
      {schema::Subrole::exclude_preprocessors, schema::Subrole::email_only,
       schema::Subrole::substring_only, schema::Subrole::exclude_mapping});
}

// Counts the mapped columns of one table as progress steps; numbers of targets or aggregations do
// not enter, because make_mapping_columns reports one step per column however many values it
// yields.
std::size_t Mapping::infer_num_cols(const helpers::DataFrame& _df) {
  std::size_t n = 0;
  for (const auto& col : _df.categoricals) {
    n += is_mapped(col.subroles) ? 1 : 0;
  }
  for (const auto& col : _df.discretes) {
    n += is_mapped(col.subroles) ? 1 : 0;
  }
  for (const auto& col : _df.text) {
    n += is_mapped(col.subroles) ? 1 : 0;
  }
  return n;
}

// Recursive count over the tree of joined tables. Only the first main table is counted, while
// every peripheral table counts at each place where it is joined.
std::size_t Mapping::infer_num_cols(const helpers::TableHolder& _holder) {
  if (_holder.main_tables_.empty()) {
    return 0;
  }
  std::size_t n = infer_num_cols(_holder.main_tables_.front().df());
  for (const auto& df : _holder.peripheral_tables_) {
    n += infer_num_cols(df);
  }
  for (const auto& sub : _holder.subtables_) {
    // A subtable is optional, and one without main tables would contribute zero, so both cases are
    // passed over.
    if (sub && !sub->main_tables_.empty()) {
      n += infer_num_cols(*sub);
    }
  }
  return n;
}

std::pair<std::shared_ptr<const schema::Schema>,
          std::shared_ptr<const std::vector<schema::Schema>>>
Mapping::extract_schemata(
    const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral) const {
  auto population =
      std::make_shared<const schema::Schema>(_population.to_schema(true));
  auto peripheral = std::make_shared<std::vector<schema::Schema>>();
  // The order of the peripheral frames is kept, since build_prerequisites pairs schemata and
  // frames by index and not by name.
  for (const auto& df : _peripheral) {
    peripheral->push_back(df.to_schema(true));
  }
  return {population, peripheral};
}

// Turns the raw frames into the views that fit and transform both work on: the population with its
// word indices, the tree of joined tables, and the vocabulary. With _targets set it reads the
// target columns too, which only fit_transform asks for. It needs both schemata, so fit_transform
// stores them before calling it.
std::tuple<helpers::DataFrame, std::optional<helpers::TableHolder>,
           std::shared_ptr<const helpers::VocabularyContainer>>
Mapping::build_prerequisites(
    const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral,
    const helpers::Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral_names,
    const bool _targets) const {
  if (!population_schema_ || !peripheral_schema_) {
    throw std::runtime_error("Mapping: The mapping has not been fitted.");
  }

  std::vector<bool> needs_targets;
  if (_targets) {
    needs_targets.assign(peripheral_schema_->size(), true);
  } else {
    needs_targets = _placeholder.infer_needs_targets(_peripheral_names);
    // The inferred flags may be fewer than the fitted peripheral tables; padding with false lets
    // needs_targets.at(i) below succeed for every table.
    while (needs_targets.size() < peripheral_schema_->size()) {
      needs_targets.push_back(false);
    }
  }

  // Frames are matched to the fitted schemata by position, so a differing count is refused before
  // any conversion starts.
  if (peripheral_schema_->size() != _peripheral.size()) {
    throw std::runtime_error(
        "Mapping: Expected " + std::to_string(peripheral_schema_->size()) +
        " peripheral tables, got " + std::to_string(_peripheral.size()) + ".");
  }

  // The targets of the population are only read by the fit: new data that
  // is transformed need not have them.
  const auto population =
      learnerframes::to_immutable(_population, *population_schema_, _targets);

  std::vector<helpers::DataFrame> peripheral;
  for (std::size_t i = 0; i < _peripheral.size(); ++i) {
    peripheral.push_back(learnerframes::to_immutable(
        _peripheral[i], peripheral_schema_->at(i), needs_targets.at(i)));
  }

  // During a transform the fitted vocabulary is reused, because the keys of the text mappings are
  // word numbers from it. A vocabulary built from the new data could give the same word another
  // number. Only the fit, which has reset vocabulary_, builds one here.
  auto vocabulary = vocabulary_;
  if (!vocabulary) {
    vocabulary = std::make_shared<const helpers::VocabularyContainer>(
        1, 0, population, peripheral);
  }

  const helpers::WordIndexContainer word_indices(population, peripheral,
                                                 *vocabulary);

  std::optional<helpers::TableHolder> holder;
  // Without peripheral tables there is nothing to join, so the holder stays empty and the callers
  // handle the population alone.
  if (!_peripheral.empty()) {
    // The row list 0, 1, 2, ... makes the view cover the whole population in its own order, so row
    // numbers in the view equal those of the frame.
    auto rows = std::make_shared<std::vector<std::size_t>>(population.nrows());
    std::iota(rows->begin(), rows->end(), 0);
    const transpilation::HumanReadableSQLGenerator dialect;
    holder.emplace(helpers::TableHolderParams{
        .feature_container = std::nullopt,
        .colname_modifier =
            [dialect](const std::string& _name) {
              return dialect.make_staging_table_colname(_name);
            },
        .peripheral = peripheral,
        .peripheral_names = _peripheral_names,
        .placeholder = _placeholder,
        .population = helpers::DataFrameView(population, rows),
        .row_indices = std::nullopt,
        .word_indices = word_indices});
  }

  // The population is rebuilt from its parameters with the word indices attached, as fit_on_kind
  // and transform_data_frame read the words of a text column from the table itself.
  auto params = population.to_params();
  params.word_indices = word_indices.population();

  return std::make_tuple(helpers::DataFrame(params), std::move(holder),
                         vocabulary);
}

// Learns the mappings for the population and, through fit_submappings, for each joined table, then
// runs transform on the same data. The order matters: the schemata must be set before
// build_prerequisites, and the vocabulary before fit_submappings, because each submapping starts
// as a copy of this object and takes both along.
Frames Mapping::fit_transform(const FitParams& _params) {
  // A refit starts from empty state of its own.
  vocabulary_ = nullptr;
  submappings_.clear();

  const auto [population_schema, peripheral_schema] =
      extract_schemata(_params.population_df, _params.peripheral_dfs);
  population_schema_ = population_schema;
  peripheral_schema_ = peripheral_schema;

  auto [population, holder, vocabulary] =
      build_prerequisites(_params.population_df, _params.peripheral_dfs,
                          _params.placeholder, _params.peripheral_names, true);
  // Stored so that later transforms number words as this fit did and find_words can turn the
  // numbers back into text.
  vocabulary_ = vocabulary;

  const auto num_cols =
      holder ? infer_num_cols(*holder) : infer_num_cols(population);

  engine::preprocessors::ProgressLogger progress(
      "", _params.logger, 2 * num_cols, _params.logging_begin,
      _params.logging_end);

  submappings_ = fit_submappings(population, holder, {}, {}, &progress);

  table_name_ = _params.population_df.name();

  // Kind 0 stands for categorical, 1 for discrete and 2 for text columns. The empty chains mean
  // that rows of the population are grouped directly, with no join to follow.
  std::tie(categorical_, categorical_names_) =
      fit_on_kind(0, population, {}, {}, &progress);
  std::tie(discrete_, discrete_names_) =
      fit_on_kind(1, population, {}, {}, &progress);
  std::tie(text_, text_names_) = fit_on_kind(2, population, {}, {}, &progress);

  return transform(TransformParams::from_fit(_params));
}

// Fits one submapping for each join at this level, in the order of the holder's main tables.
// transform_peripherals later uses the same index into the holder, so the order must not change. A
// missing holder ends the recursion with an empty result.
std::vector<Mapping> Mapping::fit_submappings(
    const helpers::DataFrame& _population,
    const std::optional<helpers::TableHolder>& _holder,
    const Chain& _main_chain, const Chain& _peripheral_chain,
    engine::preprocessors::ProgressLogger* _progress) const {
  std::vector<Mapping> result;
  if (!_holder) {
    return result;
  }
  for (std::size_t i = 0; i < _holder->main_tables_.size(); ++i) {
    result.push_back(fit_on_table_holder(_population, *_holder, _main_chain,
                                         _peripheral_chain, i, _progress));
  }
  return result;
}

// Fits the mapping of the _i-th peripheral table, and of the tables joined beneath it. The two
// chains record the joins from the population down to this table, one pair per level, so that rows
// found here can be traced back to the population, where the targets are.
Mapping Mapping::fit_on_table_holder(
    const helpers::DataFrame& _population, const helpers::TableHolder& _holder,
    const Chain& _main_chain, const Chain& _peripheral_chain,
    const std::size_t _i,
    engine::preprocessors::ProgressLogger* _progress) const {
  // The chains are extended as copies; sibling joins at the same level must each start from the
  // chain of their parent.
  auto main_chain = _main_chain;
  main_chain.push_back(_holder.main_tables_.at(_i).df());
  auto peripheral_chain = _peripheral_chain;
  peripheral_chain.push_back(_holder.peripheral_tables_.at(_i));

  // The copy brings along settings, schemata and vocabulary. Whatever belongs to the parent's own
  // table is replaced below: the name, the submappings and the mappings of all three kinds.
  Mapping sub = *this;
  // The prefix spells the path through the joins, counted from one: the first join gives "1_", and
  // the second join beneath it "1_2_". A non-empty prefix is also how find_words tells a
  // peripheral table from the population.
  sub.prefix_ += std::to_string(_i + 1) + "_";
  sub.table_name_ = _holder.peripheral_tables_.at(_i).name;
  sub.submappings_.clear();

  sub.submappings_ =
      sub.fit_submappings(_population, _holder.subtables_.at(_i), main_chain,
                          peripheral_chain, _progress);

  std::tie(sub.categorical_, sub.categorical_names_) =
      sub.fit_on_kind(0, _population, main_chain, peripheral_chain, _progress);
  std::tie(sub.discrete_, sub.discrete_names_) =
      sub.fit_on_kind(1, _population, main_chain, peripheral_chain, _progress);
  std::tie(sub.text_, sub.text_names_) =
      sub.fit_on_kind(2, _population, main_chain, peripheral_chain, _progress);

  return sub;
}

// Builds the mappings of one kind for the table at the end of the chain. Each column is reduced to
// pairs of key and row, which group_rows collects by key and make_mapping turns into aggregated
// targets. The maps and names returned run in parallel: entry k of one belongs to entry k of the
// other.
std::pair<std::vector<Mapping::MappingPtr>, Mapping::Names>
Mapping::fit_on_kind(const int _kind, const helpers::DataFrame& _population,
                     const Chain& _main_chain, const Chain& _peripheral_chain,
                     engine::preprocessors::ProgressLogger* _progress) const {
  // An empty chain means the population itself; otherwise the last peripheral table is the one
  // whose columns are mapped.
  const auto& table =
      _peripheral_chain.empty() ? _population : _peripheral_chain.back();

  std::vector<MappingPtr> maps;
  auto names = std::make_shared<std::vector<std::string>>();

  const auto add = [&](const std::string& _name, const RownumMap& _rownums) {
    auto mapping = make_mapping(_rownums, _population, _main_chain,
                                _peripheral_chain, _progress);
    // Word values are averaged per row by the transform, so only text mappings are rounded to
    // values that add up exactly.
    maps.push_back(_kind == 2 ? summable(*mapping) : mapping);
    names->push_back(_name);
  };

  if (_kind == 0) {
    for (const auto& col : table.categoricals) {
      if (!is_mapped(col.subroles)) {
        continue;
      }
      std::vector<std::pair<std::int32_t, std::uint64_t>> pairs;
      pairs.reserve(col.nrows);
      for (std::size_t r = 0; r < col.nrows; ++r) {
        // Negative codes get no entry in the mapping, so the transform finds nothing for them and
        // writes 0.0.
        if (col[r] >= 0) {
          pairs.emplace_back(col[r], r);
        }
      }
      add(col.name, group_rows(pairs));
    }
  } else if (_kind == 1) {
    for (const auto& col : table.discretes) {
      if (!is_mapped(col.subroles)) {
        continue;
      }
      std::vector<std::pair<std::int32_t, std::uint64_t>> pairs;
      pairs.reserve(col.nrows);
      for (std::size_t r = 0; r < col.nrows; ++r) {
        // A value for which discrete_key gives no key is left out. The transform calls the same
        // function, so both sides agree on which values have a key.
        if (const auto key = discrete_key(col[r])) {
          pairs.emplace_back(*key, r);
        }
      }
      add(col.name, group_rows(pairs));
    }
  } else {
    for (std::size_t j = 0; j < table.text.size(); ++j) {
      const auto& col = table.text[j];
      if (!is_mapped(col.subroles)) {
        continue;
      }
      const auto& word_index = *table.word_indices.at(j);
      std::vector<std::pair<std::int32_t, std::uint64_t>> pairs;
      for (std::size_t r = 0; r < word_index.nrows(); ++r) {
        // The words of a row are sorted; a word counts once per row.
        std::int32_t last = -1;
        // Comparing with the previous word suffices to drop repeats because equal words are
        // adjacent: the words 4, 4, 9 in row 2 give the pairs (4, 2) and (9, 2).
        for (const auto word : word_index.range(r)) {
          if (word != last) {
            pairs.emplace_back(word, r);
            last = word;
          }
        }
      }
      add(col.name, group_rows(pairs));
    }
  }

  return {maps, names};
}

// Computes the values of every key of one column: its rows are traced to the population, rare keys
// are dropped, and the targets of the remaining rows are aggregated by calc_agg_targets.
Mapping::MappingPtr Mapping::make_mapping(
    const RownumMap& _rownum_map, const helpers::DataFrame& _population,
    const Chain& _main_chain, const Chain& _peripheral_chain,
    engine::preprocessors::ProgressLogger* _progress) const {
  // Pointers to the entries allow access by index, which the parallel loop needs; they stay valid
  // because _rownum_map is not changed here.
  std::vector<const RownumMap::value_type*> entries;
  entries.reserve(_rownum_map.size());
  for (const auto& entry : _rownum_map) {
    entries.push_back(&entry);
  }

  // Each key writes only its own slot, so no lock is needed.
  std::vector<std::optional<std::vector<double>>> results(entries.size());

  const auto process = [&](const std::uint64_t _i) {
    const auto& [key, rows] = *entries[_i];
    const auto population_rows =
        match_rownums(_main_chain, _peripheral_chain, rows);
    // The frequency counts distinct population rows, whereas the aggregation below still sees
    // repeats. If a key matches the rows 4, 4, 7, it counts as 2 and is dropped for a min_freq_ of
    // 3, but with a min_freq_ of 2 all three rows are aggregated.
    if (min_freq_ > 0) {
      auto distinct = population_rows;
      std::sort(distinct.begin(), distinct.end());
      const auto n = static_cast<std::uint64_t>(
          std::unique(distinct.begin(), distinct.end()) - distinct.begin());
      if (n < min_freq_) {
        // The slot stays empty, which is how the loop that builds the mapping recognises a dropped
        // key.
        return;
      }
    }
    results[_i] =
        calc_agg_targets(_population, std::make_pair(key, population_rows))
            .second;
  };

  if (multithreading_) {
    multithreading::parallel_for_each(0, entries.size(), process, 64);
  } else {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      process(i);
    }
  }

  auto mapping = std::make_shared<MappingForDf>();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (results[i]) {
      // group_rows returns its keys in ascending order, so the end is the right hint for each
      // insertion. The map is filled after the loop by one thread, since inserting from several
      // would need a lock.
      mapping->emplace_hint(mapping->end(), entries[i]->first,
                            std::move(*results[i]));
    }
  }

  if (!multithreading_) {
    _progress->increment(1);
  }

  return mapping;
}

// Rounds each value index to a common grid, a power of two set by its largest finite magnitude.
// Sums of up to 2^21 such values are then exact, so the order in which words are added does not
// change the result. NaN and infinite values pass unchanged.
Mapping::MappingPtr Mapping::summable(const MappingForDf& _mapping) {
  // 32 bits below the largest magnitude leave 21 of a double's 53 for the
  // sum's growth.
  constexpr int kKeptBits = 32;
  auto result = std::make_shared<MappingForDf>(_mapping);
  if (_mapping.empty()) {
    return result;
  }
  const auto num_values = _mapping.begin()->second.size();
  for (std::size_t n = 0; n < num_values; ++n) {
    double largest = 0.0;
    for (const auto& [key, values] : _mapping) {
      const double v = values.at(n);
      if (std::isfinite(v)) {
        largest = std::max(largest, std::abs(v));
      }
    }
    // With only zeros or non-finite values there is no magnitude to take a grid from, and ilogb of
    // zero gives no usable exponent.
    if (largest == 0.0) {
      continue;
    }
    // For a largest magnitude of 5.0, ilogb gives 2, so the exponent is 2 + 1 - 32 = -29 and
    // values are rounded to multiples of 2^-29. The lower bound, -1021 - 53 = -1074, is the
    // exponent of the smallest positive double; a finer grid could not be represented.
    const int exponent = std::max(std::ilogb(largest) + 1 - kKeptBits,
                                  std::numeric_limits<double>::min_exponent -
                                      std::numeric_limits<double>::digits);
    for (auto& [key, values] : *result) {
      auto& v = values.at(n);
      if (std::isfinite(v)) {
        // Exact: a scaling by a power of two and a whole number below
        // 2^32 times one.
        v = std::ldexp(std::round(std::ldexp(v, -exponent)), exponent);
      }
    }
  }
  return result;
}

// Collects the rows of each key. Both ways of doing so return the keys in ascending order without
// repeats, and the rows of a key in the order of the input; make_mapping relies on the ascending
// keys.
Mapping::RownumMap Mapping::group_rows(
    const std::vector<std::pair<std::int32_t, std::uint64_t>>& _pairs) {
  RownumMap result;
  if (_pairs.empty()) {
    return result;
  }

  // Kept in 64 bits because the difference of two 32-bit keys may not fit into 32.
  std::int64_t min_key = _pairs.front().first;
  std::int64_t max_key = min_key;
  for (const auto& [key, row] : _pairs) {
    min_key = std::min<std::int64_t>(min_key, key);
    max_key = std::max<std::int64_t>(max_key, key);
  }
  const auto range = static_cast<std::uint64_t>(max_key - min_key) + 1;

  // The tables may take a few slots per pair, plus a fixed allowance for small inputs. Two pairs
  // with the keys 3 and 7 span 5 slots, well below 4 * 2 + 1024 = 1032, and are counted; with the
  // keys 0 and 5000 they span 5001 and are sorted instead.
  if (range <= 4 * _pairs.size() + 1024) {
    // Dense keys (category codes, word numbers): count, then fill.
    std::vector<std::uint64_t> counts(range, 0);
    for (const auto& [key, row] : _pairs) {
      ++counts[static_cast<std::uint64_t>(key - min_key)];
    }
    // Maps a key's offset to its place in the result, which holds only keys that occur. The keys
    // 3, 7, 3 give the counts 2, 0, 0, 0, 1, so offset 0 goes to place 0 and offset 4 to place 1.
    // Offsets with a zero count keep slot 0 but are never looked up.
    std::vector<std::size_t> slot(range, 0);
    for (std::uint64_t k = 0; k < range; ++k) {
      if (counts[k] > 0) {
        slot[k] = result.size();
        result.emplace_back(
            static_cast<std::int32_t>(min_key + static_cast<std::int64_t>(k)),
            std::vector<std::uint64_t>());
        result.back().second.reserve(counts[k]);
      }
    }
    for (const auto& [key, row] : _pairs) {
      result[slot[static_cast<std::uint64_t>(key - min_key)]].second.push_back(
          row);
    }
    return result;
  }

  auto sorted = _pairs;
  // The sort must be stable to keep the rows of equal keys in input order, as the counting branch
  // does.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, row] : sorted) {
    if (result.empty() || result.back().first != key) {
      result.emplace_back(key, std::vector<std::uint64_t>());
    }
    result.back().second.push_back(row);
  }
  return result;
}

// Follows the rows of the deepest table back to the population, one join at a time, starting at
// the end of the chains. Both chains have the same length, and the rows found in the main table of
// one level serve as the peripheral rows of the level above. With empty chains the rows come back
// unchanged.
std::vector<std::uint64_t> Mapping::match_rownums(
    const Chain& _main_chain, const Chain& _peripheral_chain,
    const std::vector<std::uint64_t>& _rownums) {
  auto rows = _rownums;
  for (std::size_t k = _main_chain.size(); k > 0; --k) {
    rows = find_output_ix(rows, _main_chain[k - 1], _peripheral_chain[k - 1]);
  }
  return rows;
}

// Finds the rows of the main table that each peripheral row joins to, by the first join key and
// the time stamps. A main row is listed once per matching peripheral row, so repeats are kept and
// weigh in the aggregation.
std::vector<std::uint64_t> Mapping::find_output_ix(
    const std::vector<std::uint64_t>& _rownums, const helpers::DataFrame& _main,
    const helpers::DataFrame& _peripheral) {
  std::vector<std::uint64_t> result;
  const auto& jk = _peripheral.join_keys.at(0);
  const bool main_has_ts = !_main.time_stamps.empty();
  const auto nts = _peripheral.time_stamps.size();
  for (const auto r : _rownums) {
    const auto matches = _main.find(jk[r], 0);
    if (matches.size() == 0) {
      continue;
    }
    const double lower = nts > 0 ? _peripheral.time_stamps[0][r] : 0.0;
    // NaN stands for no upper limit, both when the second time stamp column is absent and when its
    // value in this row is NaN.
    const double upper = nts > 1 ? _peripheral.time_stamps[1][r]
                                 : std::numeric_limits<double>::quiet_NaN();
    for (const auto m : matches) {
      const double t = main_has_ts ? _main.time_stamps[0][m] : 0.0;
      // The window includes its lower end and excludes its upper: with the limits 10 and 20, a
      // main row at 10 matches and one at 20 does not. A NaN in the lower limit or in t fails the
      // comparison, so such a pair never matches.
      if (lower <= t && (std::isnan(upper) || upper > t)) {
        result.push_back(m);
      }
    }
  }
  return result;
}

}  // namespace preprocessors
}  // namespace engine
