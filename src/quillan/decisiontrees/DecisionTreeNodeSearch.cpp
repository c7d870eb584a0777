// The split search of a node: every candidate condition of every column,
// evaluated incrementally over the node's matches. The passes over
// categories and words are in DecisionTreeNodeCategories.cpp, those over
// values and time windows in DecisionTreeNodeValues.cpp.
#include "quillan/decisiontrees/DecisionTree.hpp"
#include "quillan/decisiontrees/SearchSupport.hpp"

namespace quillan {
namespace decisiontrees {

using namespace search;

// Goes through the columns in a fixed order, adds the candidates of each and has the aggregation
// stage a result for them. Values reach a walk in one of two ways: written onto the matches first,
// or read straight from the column into compact copies. Candidates and stages are matched by order
// alone, so bins whose walk was put off must be walked before anything else stages. The workers
// meet over each column's range, so all of them must take the same columns in the same order, even
// one without matches.
void DecisionTreeNode::try_conditions(const TreeContext& _ctx,
                                      const helpers::DataFrameView& _population,
                                      const helpers::DataFrame& _peripheral,
                                      Iter _first, Iter _last,
                                      Candidates* _candidates) {
  const auto& su = *_ctx.same_units;
  // The matches hold the values of one split at a time, so each write must directly precede the
  // passes that read them.
  const auto write = [&](const Split& _split) {
    set_values(_split, _population, _peripheral, su, _first, _last);
  };
  // Where the kind's walks read copies of the matches (their values or
  // their places), a column is read straight into them; the copy of the
  // node's matches is made anew.
  auto& agg = *_ctx.aggregation;
  constexpr auto max_u32 = std::numeric_limits<std::uint32_t>::max();
  const auto& ws = agg.workspace();
  // The copies keep row numbers in 32 bits, so both tables must fit. Where places are walked, the
  // records may number at most half of that range, 2147483647. Otherwise every column takes the
  // way over the matches.
  const bool reads_columns =
      ws.num_rows() <= max_u32 && _peripheral.nrows() <= max_u32 &&
      (agg.walks_values() ||
       (agg.walks_places() &&
        static_cast<size_t>(ws.records_end - ws.records_begin) <= max_u32 / 2));
  agg.workspace().value_walk.copy_valid = false;
  const auto kind_of = [](const DataUsed _d) {
    Split split;
    split.data_used_ = _d;
    return split;
  };
  // The bins of the last column read straight into the copies, walked
  // while the workers meet over the next such column's range, or before
  // anything else is staged.
  std::optional<BinsToWalk> pending;
  // With a null pointer walk_thresholds walks its bins at once, pending stays empty and
  // walk_pending does nothing.
  auto* const ahead = _ctx.walks_meet_ahead ? &pending : nullptr;
  const auto walk_pending = [&] { walk_bins(_ctx, &pending); };

  for (size_t i = 0; i < su.categorical_.size(); ++i) {
    if (skip_condition(_ctx)) {
      continue;
    }
    auto split = kind_of(DataUsed::same_units_categorical);
    split.column_used_ = i;
    // try_categorical_values works on the same aggregation, so the thresholds already listed for
    // an earlier column need their stages first.
    walk_pending();
    write(split);
    try_categorical_values(_ctx, i, DataUsed::same_units_categorical, _first,
                           _last, _candidates);
  }
  const auto pairs = [&](const std::vector<SameUnitPair>& _pairs,
                         const DataUsed _kind, const DataUsed _kind_ts,
                         const bool _discrete) {
    for (size_t i = 0; i < _pairs.size(); ++i) {
      if (skip_condition(_ctx)) {
        continue;
      }
      // The kind is settled pair by pair, as one list can hold both time stamps and plain values;
      // the walk is the same for both.
      const auto kind = SameUnits::is_ts(_population, _peripheral, _pairs, i)
                            ? _kind_ts
                            : _kind;
      if (reads_columns) {
        const auto first =
            column_read(_pairs[i].first, _population, _peripheral);
        const auto second =
            column_read(_pairs[i].second, _population, _peripheral);
        // Both sides must be readable, because the value tested is second minus first: 3 and 5
        // give 2. If one is not, the pair falls through to the matches.
        if (first && second) {
          try_column_values(_ctx, i, kind, _discrete, *first, *second,
                            _population, _first, _last, _candidates, ahead);
          continue;
        }
      }
      auto split = kind_of(kind);
      split.column_used_ = i;
      walk_pending();
      write(split);
      try_values(_ctx, i, kind, _discrete, _first, _last, _candidates);
    }
  };
  pairs(su.discrete_, DataUsed::same_units_discrete,
        DataUsed::same_units_discrete_ts, true);
  pairs(su.numerical_, DataUsed::same_units_numerical,
        DataUsed::same_units_numerical_ts, false);

  const auto categoricals =
      [&](const std::vector<helpers::Column<std::int32_t>>& _cols,
          const DataUsed _kind) {
        for (size_t i = 0; i < _cols.size(); ++i) {
          // A column meant only for comparison is dropped before skip_condition is asked, so it
          // does not use up a call.
          if (has_comparison_only(_cols[i].unit) || skip_condition(_ctx)) {
            continue;
          }
          if (reads_columns) {
            try_categorical_column(
                _ctx, i, _kind, _cols[i], _kind == DataUsed::categorical_output,
                _population, _first, _last, _candidates, ahead);
            // Nothing stays pending after a categorical column, unlike after a numerical or
            // discrete one.
            walk_pending();
            continue;
          }
          walk_pending();
          auto split = kind_of(_kind);
          split.column_used_ = i;
          write(split);
          try_categorical_values(_ctx, i, _kind, _first, _last, _candidates,
                                 _cols[i].order.get());
        }
      };
  const auto columns = [&](const std::vector<helpers::Column<double>>& _cols,
                           const DataUsed _kind, const bool _discrete) {
    for (size_t i = 0; i < _cols.size(); ++i) {
      if (has_comparison_only(_cols[i].unit) || skip_condition(_ctx)) {
        continue;
      }
      if (reads_columns) {
        // The flag says which row number of a match indexes the column: the population's for
        // output kinds, the peripheral table's for input kinds.
        const ColumnRead read{&_cols[i],
                              _kind == DataUsed::numerical_output ||
                                  _kind == DataUsed::discrete_output};
        // The empty first column makes the walk test the value itself rather than a difference. On
        // return the bins of this column may still be pending, and they stay so over any columns
        // skipped next.
        try_column_values(_ctx, i, _kind, _discrete, ColumnRead{}, read,
                          _population, _first, _last, _candidates, ahead);
        continue;
      }
      auto split = kind_of(_kind);
      split.column_used_ = i;
      walk_pending();
      write(split);
      try_values(_ctx, i, _kind, _discrete, _first, _last, _candidates);
    }
  };
  const auto texts = [&](const helpers::DataFrame& _df, const DataUsed _kind) {
    if (_df.text.empty()) {
      return;
    }
    walk_pending();
    // One write serves all text columns of the table, since the split names only the kind;
    // try_text_values gets the table and the index itself.
    write(kind_of(_kind));
    for (size_t i = 0; i < _df.text.size(); ++i) {
      if (skip_condition(_ctx)) {
        continue;
      }
      try_text_values(_ctx, _df, i, _kind, _first, _last, _candidates);
    }
  };
  // This order fixes the order of the candidates, and with it which stage belongs to which.
  categoricals(_peripheral.categoricals, DataUsed::categorical_input);
  columns(_peripheral.discretes, DataUsed::discrete_input, true);
  columns(_peripheral.numericals, DataUsed::numerical_input, false);
  texts(_peripheral, DataUsed::text_input);
  categoricals(_population.categoricals, DataUsed::categorical_output);
  columns(_population.discretes, DataUsed::discrete_output, true);
  columns(_population.numericals, DataUsed::numerical_output, false);
  texts(_population, DataUsed::text_output);

  // The last column has no successor to walk its bins. As pending is local, they would be lost on
  // return, leaving candidates without stages.
  walk_pending();
  // try_window divides by delta_t_ and steps down from the largest difference by it: with a
  // maximum of 30 and a width of 7, the values are 30, 23, 16 and so on. Zero therefore means no
  // windows.
  if (_ctx.hp->delta_t_ > 0.0 && !skip_condition(_ctx)) {
    write(kind_of(DataUsed::time_stamps_window));
    try_window(_ctx, _first, _last, _candidates);
  }
}

}  // namespace decisiontrees
}  // namespace quillan
