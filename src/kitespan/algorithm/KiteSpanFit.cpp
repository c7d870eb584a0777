// KiteSpan's fit: sampling the population, scoring the candidate aggregations
// and keeping the best features.

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

#include "debug/Assert.hpp"
#include "schema/enums/Parser.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"
#include "learners/Sampler.hpp"
#include "learners/ScoreOrder.hpp"

namespace kitespan {
namespace algorithm {
namespace {

using schema::enums::Aggregation;
using AggregationParser = schema::enums::Parser<Aggregation>;
using enums::DataUsed;

// Turns the data model into a list of candidate features and cuts that list down to the requested
// number. The fit joins a sample of the population to the peripheral tables, derives condition
// sets from that join, and then crosses each join's sets with its columns and the configured
// aggregations to append candidates to one shared list. A candidate's position in that list is its
// identity from then on: scores, held columns and tie-breaking all refer to it, so the order in
// which candidates are appended affects the result. Selection reads the list from
// abstract_features_, which must therefore be set before scoring starts and is replaced by the
// selected features afterwards.
bool is_comparison_only(const std::string& _unit) {
  return _unit.find("comparison only") != std::string::npos;
}

// True as soon as one condition fixes a category. The two fit_on_categoricals methods use it to
// leave such sets alone, so a category condition is not combined with a categorical column as the
// aggregated value.
bool has_categorical_condition(
    const std::vector<containers::Condition>& _conditions) {
  return std::any_of(_conditions.begin(), _conditions.end(),
                     [](const containers::Condition& c) {
                       return c.data_used_ == DataUsed::categorical;
                     });
}

// Both tests are substring searches, so a unit such as "time stamp, comparison only" counts as a
// time stamp too. A column with "rowid" in its name is treated as a plain number even when its
// unit says time stamp.
bool is_ts_kind(const std::string& _unit, const std::string& _name) {
  return _unit.find("time stamp") != std::string::npos &&
         _name.find("rowid") == std::string::npos;
}

}  // namespace

// The steps build on each other: the holder needs the sample, the subfeatures and conditions need
// the holder, and the candidates need both. With _as_subfeatures set, the fit ends with every
// candidate in place and none scored, and _kept stays empty. Otherwise _kept receives the selected
// columns only if scoring took place and the sample covered the whole population.
void KiteSpan::fit(const helpers::FitParams& _params,
                   const bool _as_subfeatures, helpers::Features* _kept) {
  // Cleared before anything else, so that every path that delivers no values leaves an empty
  // container rather than columns of an earlier fit.
  if (_kept) {
    _kept->clear();
  }

  extract_schemas(_params.population, _params.peripheral);

  const auto sample = sample_from_population(_params.population.nrows());

  const auto holder = make_table_holder(
      _params.peripheral, helpers::DataFrameView(_params.population, sample),
      _params.word_indices);

  extract_schemas(holder);

  subfeatures_ = fit_subfeatures(_params, holder);

  const auto conditions = make_conditions(holder);

  auto candidates = std::make_shared<Features>();
  for (size_t n = 0; n < holder.main_tables_.size(); ++n) {
    fit_on_peripheral(holder.main_tables_[n], holder.peripheral_tables_.at(n),
                      n, conditions, candidates.get());
  }
  // select_features and calc_r_squared read the candidates through this member, not through an
  // argument, so the assignment has to come before the call at the end.
  abstract_features_ = candidates;

  if (_as_subfeatures) {
    return;
  }

  if (_params.logger) {
    _params.logger->log("KiteSpan: Trying " +
                        std::to_string(candidates->size()) + " features...");
    const auto wanted = hyperparameters().num_features_;
    if (wanted > candidates->size()) {
      _params.logger->log(
          "KiteSpan: num_features is " + std::to_string(wanted) +
          ", but the data model and the aggregations give only " +
          std::to_string(candidates->size()) +
          " candidate features, so all of them are kept and a larger "
          "num_features changes nothing. Add aggregations, joins or time "
          "windows (delta_t and max_lag) for more candidates.");
    }
  }

  // The scores are computed on the sample only: the values it holds are
  // those of the training rows only when it holds every row.
  const bool keep = _kept && sample->size() == _params.population.nrows();
  // The holder is passed on so that calc_r_squared need not build a second one over the same
  // sample. A null _kept switches off the collecting of columns altogether.
  abstract_features_ =
      select_features(_params, sample, &holder, keep ? _kept : nullptr);
}

// Used by fit for the sampled rows, and by calc_r_squared when it is called without a holder. Both
// get their joins from the same placeholder and names, which keeps the join numbers stored in the
// candidates valid for either holder.
helpers::TableHolder KiteSpan::make_table_holder(
    const std::vector<helpers::DataFrame>& _peripheral,
    const helpers::DataFrameView& _population,
    const std::optional<helpers::WordIndexContainer>& _word_indices) const {
  const auto& names = peripheral();
  const auto& ph = placeholder();
  return helpers::TableHolder(
      helpers::TableHolderParams{.feature_container = std::nullopt,
                                 .colname_modifier = staging_colname,
                                 .peripheral = _peripheral,
                                 .peripheral_names = names,
                                 .placeholder = ph,
                                 .population = _population,
                                 .row_indices = std::nullopt,
                                 .word_indices = _word_indices,
                                 .num_threads = get_num_threads()});
}

KiteSpan::Rows KiteSpan::sample_from_population(const size_t _nrows) const {
  if (_nrows > 0) {
    // The settings are needed as soon as the first row is drawn.
    hyperparameters();
  }
  // Only an empty population can get here without settings being asked for, and the factor of 1.0
  // covers that case.
  return learners::Sampler::sample(
      _nrows, hyperparameters_ ? hyperparameters_->sampling_factor_ : 1.0);
}

// Both directions are asked because neither score may rank before the other, as with equal values.
// The position then decides, so two different candidates never compare as equal. With scores 0.5,
// 0.9, 0.5 the order is 1, 0, 2. Both positions must be valid indices into _scores.
bool KiteSpan::ranks_before(const std::vector<double>& _scores, const size_t _a,
                            const size_t _b) {
  using learners::Better;
  const double x = _scores[_a];
  const double y = _scores[_b];
  if (learners::ranks_before<Better::higher>(x, y)) {
    return true;
  }
  if (learners::ranks_before<Better::higher>(y, x)) {
    return false;
  }
  return _a < _b;
}

std::vector<size_t> KiteSpan::best_positions(const std::vector<double>& _scores,
                                             const size_t _n) {
  std::vector<size_t> order(_scores.size());
  std::iota(order.begin(), order.end(), 0);
  // Descending by score, NaN last, ties by position: a strict total order.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return ranks_before(_scores, a, b); });
  // Capping at the number of scores keeps resize from appending zeros, which would read as
  // position 0.
  order.resize(std::min(_n, order.size()));
  // Sorted back by position, so the selected features keep the order of the candidates, not that
  // of their scores. Scores 0.2, 0.5, 0.9 with _n = 2 rank as 2, 1, 0, are cut to 2, 1 and
  // returned as 1, 2.
  std::sort(order.begin(), order.end());
  return order;
}

// Reads the candidates and leaves the member untouched; fit stores the returned list.
// best_positions and the sink rank with the same ranks_before, which is what guarantees that the
// columns still held at the end are those of the selected features.
std::shared_ptr<const KiteSpan::Features> KiteSpan::select_features(
    const helpers::FitParams& _params, const Rows& _sample,
    const helpers::TableHolder* _holder, helpers::Features* _kept) const {
  const auto& candidates = abstract_features();
  const auto n = hyperparameters().num_features_;

  // Nothing has to be dropped, so the costly scoring is skipped and the existing list is shared
  // rather than copied. _kept is not filled on this path.
  if (n >= candidates.size()) {
    if (_params.logger) {
      _params.logger->log("Trained features. Progress: 100%.");
    }
    return abstract_features_;
  }

  // The values of the best n candidates seen so far are held, and the
  // others dropped after every batch, so that no more than n + one batch
  // of columns is alive at a time. The order is total, so the best n of
  // what is held after the last batch are the best n of all.
  std::vector<double> seen;
  std::map<size_t, helpers::Features::value_type> held;
  // Runs under the pass's sink lock, one batch at a time and in batch order, so seen and held need
  // no lock of their own.
  const auto sink = [&](const size_t _first, const helpers::Features& _values,
                        const std::vector<double>& _scores) {
    // Appending works only because the batches arrive in order without gaps: the score of
    // candidate i then sits at seen[i], which is how ranks_before looks it up below.
    seen.insert(seen.end(), _scores.begin(), _scores.end());
    for (size_t i = 0; i < _values.size(); ++i) {
      held.emplace(_first + i, _values[i]);
    }
    if (held.size() <= n) {
      return;
    }
    std::vector<size_t> order;
    for (const auto& entry : held) {
      order.push_back(entry.first);
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return ranks_before(seen, a, b); });
    for (size_t i = n; i < order.size(); ++i) {
      // Dropping a column also gives up its storage. The scorer calls the sink before it passes a
      // finished batch's columns on, and take_columns reuses only those that nobody else holds.
      // With n = 30 and batches of 100, held grows to 100, is cut to 30, grows to 130 and is cut
      // to 30 again.
      held.erase(order[i]);
    }
  };

  const auto scores = calc_r_squared(_params, _sample, _holder,
                                     _kept ? BatchSink(sink) : BatchSink());

  auto selected = std::make_shared<Features>();
  for (const auto i : best_positions(scores, n)) {
    selected->push_back(candidates[i]);
    if (_kept) {
      _kept->push_back(held.at(i));
    }
  }
  return selected;
}

// Each set is a conjunction that belongs to one join through the join number in its conditions.
// The sets made here hold at most one condition.
KiteSpan::ConditionSets KiteSpan::make_conditions(
    const helpers::TableHolder& _holder) const {
  // Starts with one empty set, not with an empty list: it stands for "no condition" and gives each
  // join its unconditional features.
  ConditionSets result = {{}};
  const auto& hyp = hyperparameters();

  for (size_t n = 0; n < _holder.main_tables_.size(); ++n) {
    const helpers::DataFrame& population = _holder.main_tables_[n];
    const auto& peripheral = _holder.peripheral_tables_.at(n);

    if (hyp.n_most_frequent_ > 0) {
      for (size_t j = 0; j < peripheral.categoricals.size(); ++j) {
        const auto& col = peripheral.categoricals[j];
        if (is_comparison_only(col.unit)) {
          continue;
        }
        for (const auto c : find_most_frequent_categories(col)) {
          result.push_back(
              {containers::Condition(c, DataUsed::categorical, j, n)});
        }
      }
    }

    // The checks on delta_t and max_lag sit inside this branch, so a mismatched pair raises an
    // error only if some join has time stamps on both sides.
    if (!population.time_stamps.empty() && !peripheral.time_stamps.empty()) {
      const auto d = hyp.delta_t_;
      const auto m = hyp.max_lag_;
      if (d <= 0.0 && m > 0) {
        throw std::runtime_error(
            "KiteSpan: If you pass a max_lag, you must also pass a delta_t "
            "that is greater than 0.");
      }
      if (d > 0.0 && m == 0) {
        throw std::runtime_error(
            "KiteSpan: If you pass a delta_t, you must also pass a max_lag "
            "that is greater than 0.");
      }
      for (size_t i = 0; i < m; ++i) {
        // The windows are adjacent and each is delta_t wide. With delta_t = 7 and max_lag = 3 they
        // run from 0 to 7, 7 to 14 and 14 to 21.
        result.push_back({containers::Condition(static_cast<double>(i) * d,
                                                static_cast<double>(i + 1) * d,
                                                DataUsed::lag, n)});
      }
    }

    for (size_t i = 0; i < population.categoricals.size(); ++i) {
      for (size_t j = 0; j < peripheral.categoricals.size(); ++j) {
        const auto& unit = population.categoricals[i].unit;
        // Without the test for an empty unit, any two columns without a unit would count as
        // comparable. Columns marked "comparison only" are deliberately not skipped here, since
        // this is a comparison.
        if (!unit.empty() && unit == peripheral.categoricals[j].unit) {
          result.push_back({containers::Condition(
              DataUsed::same_units_categorical, j, i, n)});
        }
      }
    }
  }

  return result;
}

// Returns at most n_most_frequent_ category codes, the most frequent first, and fewer if the
// column has fewer. With a limit of 2 and counts of 5 for rank -1, 3 for rank 0, 4 for rank 1 and
// 3 for rank 2, the result is the codes of ranks 1 and 0: the negative rank is passed over and the
// tie goes to the lower rank.
std::vector<std::int32_t> KiteSpan::find_most_frequent_categories(
    const helpers::Column<std::int32_t>& _col) const {
  const auto k = hyperparameters().n_most_frequent_;
  if (k == 0) {
    return {};
  }
  // Counted by rank in the column's order, so that equal counts keep that
  // order rather than the order in which the project met the texts.
  const auto* order = _col.order.get();
  std::map<std::int32_t, size_t> counts;
  for (const auto code : _col) {
    ++counts[helpers::rank_of(order, code)];
  }
  std::vector<std::pair<std::int32_t, size_t>> sorted(counts.begin(),
                                                      counts.end());
  // The map delivers the ranks in ascending order, and only a stable sort preserves that among
  // equal counts.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::int32_t> result;
  for (const auto& [rank, count] : sorted) {
    if (result.size() >= k) {
      break;
    }
    // Negative ranks are dropped here rather than while counting. As the limit looks at
    // result.size(), they do not use up one of the k places.
    if (rank >= 0) {
      result.push_back(helpers::code_of(order, rank));
    }
  }
  return result;
}

void KiteSpan::fit_on_peripheral(const helpers::DataFrame& _population,
                                 const helpers::DataFrame& _peripheral,
                                 const size_t _n,
                                 const ConditionSets& _conditions,
                                 Features* _candidates) const {
  for (const auto& set : _conditions) {
    // all_of is true for an empty set, so the unconditional set passes for every join, while any
    // other set passes only for its own.
    const bool accepted =
        std::all_of(set.begin(), set.end(),
                    [_n](const auto& c) { return c.peripheral_ == _n; });
    if (!accepted) {
      continue;
    }
    fit_on_categoricals(_peripheral, _n, set, _candidates);
    fit_on_categoricals_by_categories(_population, _peripheral, _n, set,
                                      _candidates);
    fit_on_columns(_population, _peripheral, _n, set, _candidates);
    fit_on_same_units(_population, _peripheral, _n, set, _candidates);
    fit_on_subfeatures(_population, _peripheral, _n, set, _candidates);
    if (!_peripheral.time_stamps.empty()) {
      _candidates->emplace_back(Aggregation::avg_time_between, set,
                                DataUsed::na, 0, _n);
    }
  }
  if (has_count()) {
    // Stands outside the loop, so a join gets one such candidate however many condition sets it
    // has.
    _candidates->emplace_back(Aggregation::count,
                              std::vector<containers::Condition>{},
                              DataUsed::na, 0, _n);
  }
}

// Appends one copy of _template per usable aggregation. The aggregation in the template is only a
// filler that is overwritten in each copy; conditions, column and join are taken over as they are.
void KiteSpan::add_column_aggregations(
    const helpers::DataFrame& _population,
    const helpers::DataFrame& _peripheral,
    const containers::AbstractFeature& _template, Features* _candidates) const {
  for (const auto& name : hyperparameters().aggregation_) {
    if (!is_numerical(name) ||
        skip_first_last(name, _population, _peripheral)) {
      continue;
    }
    // "AVG TIME BETWEEN" measures the time stamps of the matched rows, so
    // without a peripheral time stamp it has nothing to measure (and no SQL).
    const auto aggregation = AggregationParser::parse(name);
    if (aggregation == Aggregation::avg_time_between &&
        _peripheral.time_stamps.empty()) {
      continue;
    }
    auto f = _template;
    f.aggregation_ = aggregation;
    _candidates->push_back(f);
  }
}

void KiteSpan::fit_on_categoricals(
    const helpers::DataFrame& _peripheral, const size_t _n,
    const std::vector<containers::Condition>& _cond,
    Features* _candidates) const {
  if (has_categorical_condition(_cond)) {
    return;
  }
  for (size_t j = 0; j < _peripheral.categoricals.size(); ++j) {
    if (is_comparison_only(_peripheral.categoricals[j].unit)) {
      continue;
    }
    for (const auto& name : hyperparameters().aggregation_) {
      if (!is_categorical(name)) {
        continue;
      }
      // The -1 fills the place where fit_on_categoricals_by_categories puts a category code, as
      // this feature aggregates the whole column.
      _candidates->emplace_back(AggregationParser::parse(name), _cond, j, _n,
                                DataUsed::categorical, -1);
    }
  }
}

// Makes one set of numerical aggregations per frequent category. Two columns with three categories
// each and four usable aggregations give 24 candidates per condition set, so n_most_frequent_
// drives the cost quickly. If it is 0, the search returns nothing and no candidate is added.
void KiteSpan::fit_on_categoricals_by_categories(
    const helpers::DataFrame& _population,
    const helpers::DataFrame& _peripheral, const size_t _n,
    const std::vector<containers::Condition>& _cond,
    Features* _candidates) const {
  if (has_categorical_condition(_cond)) {
    return;
  }
  for (size_t j = 0; j < _peripheral.categoricals.size(); ++j) {
    const auto& col = _peripheral.categoricals[j];
    if (is_comparison_only(col.unit)) {
      continue;
    }
    for (const auto c : find_most_frequent_categories(col)) {
      add_column_aggregations(
          _population, _peripheral,
          containers::AbstractFeature(Aggregation::avg, _cond, j, _n,
                                      DataUsed::categorical, c),
          _candidates);
    }
  }
}

void KiteSpan::fit_on_columns(const helpers::DataFrame& _population,
                              const helpers::DataFrame& _peripheral,
                              const size_t _n,
                              const std::vector<containers::Condition>& _cond,
                              Features* _candidates) const {
  for (size_t j = 0; j < _peripheral.discretes.size(); ++j) {
    if (is_comparison_only(_peripheral.discretes[j].unit)) {
      continue;
    }
    add_column_aggregations(
        _population, _peripheral,
        containers::AbstractFeature(Aggregation::avg, _cond, DataUsed::discrete,
                                    j, _n),
        _candidates);
  }
  for (size_t j = 0; j < _peripheral.numericals.size(); ++j) {
    if (is_comparison_only(_peripheral.numericals[j].unit)) {
      continue;
    }
    add_column_aggregations(
        _population, _peripheral,
        containers::AbstractFeature(Aggregation::avg, _cond,
                                    DataUsed::numerical, j, _n),
        _candidates);
  }
}

void KiteSpan::fit_on_same_units(
    const helpers::DataFrame& _population,
    const helpers::DataFrame& _peripheral, const size_t _n,
    const std::vector<containers::Condition>& _cond,
    Features* _candidates) const {
  // Compares each population column with each peripheral column of the same type and keeps pairs
  // with the same non-empty unit. The kind is taken from the population column, so its name alone
  // decides the "rowid" exception.
  const auto pairs = [&](const auto& _out, const auto& _in,
                         const auto& _kind_of) {
    for (size_t i = 0; i < _out.size(); ++i) {
      for (size_t j = 0; j < _in.size(); ++j) {
        const auto& unit = _out[i].unit;
        if (unit.empty() || unit != _in[j].unit) {
          continue;
        }
        add_column_aggregations(
            _population, _peripheral,
            containers::AbstractFeature(Aggregation::avg, _cond,
                                        _kind_of(_out[i]), j, i, _n),
            _candidates);
      }
    }
  };

  pairs(_population.categoricals, _peripheral.categoricals,
        [](const auto&) { return DataUsed::same_units_categorical; });

  pairs(_population.discretes, _peripheral.discretes, [](const auto& _col) {
    return is_ts_kind(_col.unit, _col.name) ? DataUsed::same_units_discrete_ts
                                            : DataUsed::same_units_discrete;
  });

  pairs(_population.numericals, _peripheral.numericals, [](const auto& _col) {
    return is_ts_kind(_col.unit, _col.name) ? DataUsed::same_units_numerical_ts
                                            : DataUsed::same_units_numerical;
  });
}

void KiteSpan::fit_on_subfeatures(
    const helpers::DataFrame& _population,
    const helpers::DataFrame& _peripheral, const size_t _n,
    const std::vector<containers::Condition>& _cond,
    Features* _candidates) const {
  // Subfeatures may be absent altogether, cover fewer joins than there are, or have no model or no
  // fitted features for this one. The tests run from the outside in, so each pointer is checked
  // before it is followed.
  if (!subfeatures_ || _n >= subfeatures_->size() || !(*subfeatures_)[_n] ||
      !(*subfeatures_)[_n]->abstract_features_ptr()) {
    return;
  }
  const auto count = (*subfeatures_)[_n]->num_features();
  for (size_t i = 0; i < count; ++i) {
    // i is a position in the submodel's own feature list, so that list must keep its order for as
    // long as these candidates are in use.
    add_column_aggregations(
        _population, _peripheral,
        containers::AbstractFeature(Aggregation::avg, _cond,
                                    DataUsed::subfeatures, i, _n),
        _candidates);
  }
}

}  // namespace algorithm
}  // namespace kitespan
