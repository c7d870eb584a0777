// The nodes of a tree: growing by the best condition, routing matches.
#include "quillan/decisiontrees/DecisionTree.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "learners/ScoreOrder.hpp"
#include "util/RandomDraws.hpp"
#include "quillan/decisiontrees/MatchValues.hpp"

namespace quillan {
namespace decisiontrees {
namespace {

using enums::DataUsed;

/// A categorical code of a pair's column: peripheral for categorical_input,
/// population otherwise.
std::int32_t pair_code(const ColumnOfPair& _c,
                       const helpers::DataFrameView& _population,
                       const helpers::DataFrame& _peripheral, const Match& _m) {
  // The peripheral frame is indexed by the match's row directly, while the population is a view
  // whose row() must first map the match's row to a row of the frame.
  if (_c.data_used == DataUsed::categorical_input) {
    return _peripheral.categoricals.at(_c.ix_column_used)[_m.ix_peripheral_row];
  }
  return _population.categoricals.at(
      _c.ix_column_used)[_population.row(_m.ix_population_row)];
}

}  // namespace

// Copies the subtree recursively, so the two trees share no nodes. The copied split still points
// to the same list of categories, which is const and therefore fit to be shared.
DecisionTreeNode::DecisionTreeNode(const DecisionTreeNode& _other)
    : sub1_(_other.sub1_ ? std::make_unique<DecisionTreeNode>(*_other.sub1_)
                         : nullptr),
      sub2_(_other.sub2_ ? std::make_unique<DecisionTreeNode>(*_other.sub2_)
                         : nullptr),
      depth_(_other.depth_),
      improvement_(_other.improvement_),
      initial_value_(_other.initial_value_),
      is_activated_(_other.is_activated_),
      split_(_other.split_ ? std::make_unique<Split>(*_other.split_)
                           : nullptr) {}

// Sets up the aggregation over all matches of the range and commits it before any split is tried,
// because fit() takes the criterion's committed value as the one to beat. With a max_length_ of 0
// the root keeps no split, and transform() then returns its is_activated_ for every match.
void DecisionTreeNode::fit_as_root(const TreeContext& _ctx,
                                   const helpers::DataFrameView& _population,
                                   const helpers::DataFrame& _peripheral,
                                   Iter _first, Iter _last) {
  auto& agg = *_ctx.aggregation;
  agg.init_root(_first, _last);
  agg.commit();
  agg.criterion().commit();
  initial_value_ = agg.criterion().value();
  if (_ctx.hp->max_length_ == 0) {
    return;
  }
  fit(_ctx, _population, _peripheral, _first, _last);
}

// Decides whether a condition is left out of the search. With share_conditions_ at 0.3, a draw of
// 0.5 skips the condition and a draw of 0.2 tries it. At 1.0 or more nothing is drawn, so the
// random generator does not advance.
bool DecisionTreeNode::skip_condition(const TreeContext& _ctx) const {
  if (_ctx.hp->share_conditions_ >= 1.0) {
    return false;
  }
  std::vector<double> u = {util::uniform_from_two(_ctx.rng)};
  // The workers must agree on the draw: if one skipped a condition that another tried, their
  // candidates and their collective calls would no longer line up.
  _ctx.comm->broadcast(_ctx.worker, &u);
  return u[0] > _ctx.hp->share_conditions_;
}

void DecisionTreeNode::fit(const TreeContext& _ctx,
                           const helpers::DataFrameView& _population,
                           const helpers::DataFrame& _peripheral, Iter _first,
                           Iter _last) {
  // The count is summed over the workers, so all of them stop or go on together. A worker with an
  // empty range still takes part, since the search and the later steps contain collective calls.
  std::vector<double> n = {static_cast<double>(_last - _first)};
  _ctx.comm->all_reduce_sum(&n);
  const auto min = static_cast<double>(_ctx.hp->min_num_samples_);
  // Both children should be able to reach the minimum: with min_num_samples_ at 10, 19 matches
  // leave a leaf and 20 go on. The test for zero still stops an empty node when the minimum is 0.
  if (n[0] == 0.0 || n[0] < 2.0 * min) {
    return;
  }
  auto& agg = *_ctx.aggregation;
  auto& criterion = agg.criterion();
  // Candidates and the criterion's stored values are matched by position alone. Both start empty
  // here, and each condition tried has to add as many candidates as it stages values, in the same
  // order, or the index of the maximum would pick the wrong split.
  criterion.reset_storage_size();
  Candidates candidates;
  try_conditions(_ctx, _population, _peripheral, _first, _last, &candidates);
  if (candidates.empty()) {
    return;
  }
  const auto ix = criterion.find_maximum();
  const double best = criterion.best_value();
  const double current = criterion.value();
  // A NaN or infinite value is no gain, and any finite one is a gain over
  // a NaN or infinite current value.
  if (!learners::beats<learners::Better::higher>(
          best, current, _ctx.hp->regularization_ + 1e-7)) {
    // Without a split_ the node stays a leaf, and transform() answers with its is_activated_.
    return;
  }
  // A candidate may refer to a stretch of a list shared with other candidates, so the node takes a
  // copy with a list of its own.
  split_ = std::make_unique<Split>(candidates.at(ix).deep_copy());
  // A match holds the value of one condition at a time, so the chosen condition's values have to
  // be written before partition() reads them.
  set_values(*split_, _population, _peripheral, *_ctx.same_units, _first,
             _last);
  const auto mid =
      partition(_population, _peripheral, _first, _last, _ctx.hp->delta_t_);
  // Read before the commits below, which move the criterion to its value after the split; the
  // difference is this node's improvement.
  const double before = criterion.value();
  agg.flip_partition(!is_activated_, split_->apply_from_above_, _first, mid,
                     _last);
  agg.commit();
  criterion.commit();
  improvement_ = criterion.value() - before;
  // A node at the greatest depth may still split but gets no children; transform() then works out
  // the side's state itself.
  if (depth_ < _ctx.hp->max_length_) {
    // The side that apply_from_above_ names takes the opposite of this node's state and the other
    // side keeps it. For an inactive node with apply_from_above_ set, flipped is true: sub1_, the
    // upper side, becomes active and sub2_ stays inactive.
    const bool flipped = is_activated_ != split_->apply_from_above_;
    sub2_ = std::make_unique<DecisionTreeNode>(!flipped, depth_ + 1);
    // The children share one aggregation, so sub1_ is searched from the state that the whole
    // subtree of sub2_ leaves behind. Each child reorders matches only within its own range, which
    // keeps mid valid.
    sub2_->fit(_ctx, _population, _peripheral, _first, mid);
    sub1_ = std::make_unique<DecisionTreeNode>(flipped, depth_ + 1);
    sub1_->fit(_ctx, _population, _peripheral, mid, _last);
  }
}

void Candidates::push_back(Split _split) {
  entries_.push_back(Entry{size_, 1, std::move(_split), 0.0, 0.0});
  ++size_;
}

// Stores one entry for a whole run of thresholds instead of a split for each; at() computes the
// one asked for. Four bins give 2 * 3 = 6 candidates, and fewer than two bins give none.
void Candidates::push_thresholds(const size_t _column,
                                 const enums::DataUsed _kind, const double _max,
                                 const double _step, const size_t _bins) {
  if (_bins < 2) {
    return;
  }
  Split split;
  split.column_used_ = _column;
  split.data_used_ = _kind;
  const auto num = 2 * (_bins - 1);
  entries_.push_back(Entry{size_, num, std::move(split), _max, _step});
  size_ += num;
}

Split Candidates::at(const size_t _ix) const {
  if (_ix >= size_) {
    throw std::out_of_range("A node's search has no candidate " +
                            std::to_string(_ix) + ".");
  }
  // Finds the first entry that begins after the index; the one before it holds the index. With
  // entries beginning at 0, 1 and 7, index 5 falls in the entry at 1, as its candidate k = 4. The
  // range check above ensures that such an entry exists.
  const auto it = std::upper_bound(
      entries_.begin(), entries_.end(), _ix,
      [](const size_t _i, const Entry& _e) { return _i < _e.begin; });
  const auto& e = *std::prev(it);
  // A run of thresholds has an even count of at least 2, so a count of 1 marks a split stored
  // whole.
  if (e.num == 1) {
    return e.split;
  }
  // The thresholds from above, max - i * step for i = 1 .. bins - 1, then
  // from below for i = bins - 2 .. 0.
  const auto bins = e.num / 2 + 1;
  // With 4 bins, a max of 10 and a step of 2, k = 0, 1, 2 give 8, 6, 4 from above, and k = 3, 4, 5
  // give 6, 8, 10 from below.
  const auto k = _ix - e.begin;
  const bool from_above = k < bins - 1;
  const size_t i = from_above ? k + 1 : bins - 2 - (k - (bins - 1));
  return Split{from_above,
               e.split.column_used_,
               e.max - static_cast<double>(i) * e.step,
               e.split.data_used_,
               nullptr,
               0,
               0};
}

// Reduces the list to the split's own stretch, sorted: the range [0, 3) of {7, 2, 9, 4} becomes
// {2, 7, 9}, with the bounds reset to fit. A split without categories gets an empty list instead
// of a null pointer.
Split Split::deep_copy() const {
  auto copy = *this;
  auto cats = categories();
  std::sort(cats.begin(), cats.end());
  copy.categories_used_begin_ = 0;
  copy.categories_used_end_ = cats.size();
  copy.categories_used_ =
      std::make_shared<const std::vector<std::int32_t>>(std::move(cats));
  return copy;
}

std::vector<std::int32_t> Split::categories() const {
  if (!categories_used_) {
    return {};
  }
  return std::vector<std::int32_t>(
      categories_used_->begin() +
          static_cast<std::ptrdiff_t>(categories_used_begin_),
      categories_used_->begin() +
          static_cast<std::ptrdiff_t>(categories_used_end_));
}

// Writes into the match the value that the split tests, for contains(), is_greater() and
// partition() to read. Codes and text rows go to categorical_value, numbers and time differences
// to numerical_value.
void DecisionTreeNode::set_value(const Split& _split,
                                 const helpers::DataFrameView& _population,
                                 const helpers::DataFrame& _peripheral,
                                 const SameUnits& _same_units, Match* _m) {
  const auto c = _split.column_used_;
  const auto pop_row = [&] { return _population.row(_m->ix_population_row); };
  switch (_split.data_used_) {
    case DataUsed::same_units_categorical: {
      const auto& p = _same_units.categorical_.at(c);
      const auto a = pair_code(p.first, _population, _peripheral, *_m);
      const auto b = pair_code(p.second, _population, _peripheral, *_m);
      // A null code equals no code, not even another null one.
      _m->categorical_value = (a >= 0 && a == b) ? 0 : -1;
      break;
    }
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts: {
      const auto& p = _same_units.discrete_.at(c);
      _m->numerical_value =
          pair_value(p.second, _population, _peripheral, *_m) -
          pair_value(p.first, _population, _peripheral, *_m);
      break;
    }
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts: {
      const auto& p = _same_units.numerical_.at(c);
      _m->numerical_value =
          pair_value(p.second, _population, _peripheral, *_m) -
          pair_value(p.first, _population, _peripheral, *_m);
      break;
    }
    case DataUsed::categorical_input:
      _m->categorical_value =
          _peripheral.categoricals.at(c)[_m->ix_peripheral_row];
      break;
    case DataUsed::categorical_output:
      _m->categorical_value = _population.categoricals.at(c)[pop_row()];
      break;
    // For text the match keeps the row of the text, not a code; contains() looks up the words by
    // it.
    case DataUsed::text_input:
      _m->categorical_value = static_cast<std::int32_t>(_m->ix_peripheral_row);
      break;
    case DataUsed::text_output:
      // This is the row after the view's mapping, so contains() can use it on the underlying frame
      // without mapping it again.
      _m->categorical_value = static_cast<std::int32_t>(pop_row());
      break;
    case DataUsed::numerical_input:
      _m->numerical_value = _peripheral.numericals.at(c)[_m->ix_peripheral_row];
      break;
    case DataUsed::discrete_input:
      _m->numerical_value = _peripheral.discretes.at(c)[_m->ix_peripheral_row];
      break;
    case DataUsed::numerical_output:
      _m->numerical_value = _population.numericals.at(c)[pop_row()];
      break;
    case DataUsed::discrete_output:
      _m->numerical_value = _population.discretes.at(c)[pop_row()];
      break;
    case DataUsed::time_stamps_window:
      _m->numerical_value = time_diff(_population, _peripheral, *_m);
      break;
    default:
      break;
  }
}

// Does the work of set_value() for a whole range. Both must store the same values, because fit()
// partitions by these and transform() routes by those of set_value().
void DecisionTreeNode::set_values(const Split& _split,
                                  const helpers::DataFrameView& _population,
                                  const helpers::DataFrame& _peripheral,
                                  const SameUnits& _same_units, Iter _first,
                                  Iter _last) {
  const auto c = _split.column_used_;
  // The columns read most often, each looked up once; the writes are
  // those of set_value.
  const auto by_row = [&](const auto& _column) {
    for (auto it = _first; it != _last; ++it) {
      (*it)->numerical_value = _column[(*it)->ix_peripheral_row];
    }
  };
  const auto by_population_row = [&](const auto& _column) {
    for (auto it = _first; it != _last; ++it) {
      (*it)->numerical_value =
          _column[_population.row((*it)->ix_population_row)];
    }
  };
  switch (_split.data_used_) {
    case DataUsed::numerical_input:
      by_row(_peripheral.numericals.at(c));
      return;
    case DataUsed::discrete_input:
      by_row(_peripheral.discretes.at(c));
      return;
    case DataUsed::numerical_output:
      by_population_row(_population.numericals.at(c));
      return;
    case DataUsed::discrete_output:
      by_population_row(_population.discretes.at(c));
      return;
    case DataUsed::categorical_input: {
      const auto& column = _peripheral.categoricals.at(c);
      for (auto it = _first; it != _last; ++it) {
        (*it)->categorical_value = column[(*it)->ix_peripheral_row];
      }
      return;
    }
    default:
      for (auto it = _first; it != _last; ++it) {
        set_value(_split, _population, _peripheral, _same_units, *it);
      }
  }
}

bool DecisionTreeNode::contains(const Split& _split,
                                const helpers::DataFrameView& _population,
                                const helpers::DataFrame& _peripheral,
                                const Match& _m) {
  const auto& cats = *_split.categories_used_;
  const auto first =
      cats.begin() + static_cast<std::ptrdiff_t>(_split.categories_used_begin_);
  const auto last =
      cats.begin() + static_cast<std::ptrdiff_t>(_split.categories_used_end_);
  if (is_categorical(_split.data_used_)) {
    // A negative code is a null and belongs to no set of categories, so it goes to the side of the
    // matches outside the set.
    return _m.categorical_value >= 0 &&
           std::find(first, last, _m.categorical_value) != last;
  }
  const helpers::DataFrame& df =
      _split.data_used_ == DataUsed::text_output
          ? static_cast<const helpers::DataFrame&>(_population)
          : _peripheral;
  const auto c = _split.column_used_;
  const auto row = static_cast<size_t>(_m.categorical_value);
  if (text_is_null(df, c, row)) {
    return false;
  }
  const auto words = df.word_indices.at(c)->range(row);
  // True as soon as the text holds one of the split's words. The inner break relies on a row's
  // words being in ascending order: for word 4 in a row {2, 5, 9}, the scan stops at 5 and moves
  // on to the next word.
  for (auto it = first; it != last; ++it) {
    for (const auto w : words) {
      if (w == *it) {
        return true;
      }
      if (w > *it) {
        break;
      }
    }
  }
  return false;
}

bool DecisionTreeNode::is_greater(const helpers::DataFrameView& _population,
                                  const helpers::DataFrame& _peripheral,
                                  const Match& _m,
                                  const double _delta_t) const {
  // The side that partition() gives a range of this one match.
  const auto& s = *split_;
  if (is_categorical(s.data_used_) || is_text(s.data_used_)) {
    return !contains(s, _population, _peripheral, _m);
  }
  const double v = _m.numerical_value;
  if (s.data_used_ == DataUsed::time_stamps_window) {
    // The window is open below and closed above: with a critical value of 10 and a _delta_t of 3,
    // 7.5 and 10 are inside while 7 is not. A NaN fails both comparisons and counts as outside.
    return !(v <= s.critical_value_ && v > s.critical_value_ - _delta_t);
  }
  if (aggregations::is_null(v)) {
    return is_activated_ == s.apply_from_above_;
  }
  return !(v <= s.critical_value_);
}

// Reorders the matches in place and returns the border: matches that meet the condition come
// first, the rest after it. The order within a side is not kept. is_greater() has to answer true
// for exactly the matches behind the border, or matches would be routed differently from how the
// tree was grown.
Iter DecisionTreeNode::partition(const helpers::DataFrameView& _population,
                                 const helpers::DataFrame& _peripheral,
                                 Iter _first, Iter _last,
                                 const double _delta_t) const {
  const auto& s = *split_;
  if (is_categorical(s.data_used_) || is_text(s.data_used_)) {
    return std::partition(_first, _last, [&](const Match* _m) {
      return contains(s, _population, _peripheral, *_m);
    });
  }
  if (s.data_used_ == DataUsed::time_stamps_window) {
    const double hi = s.critical_value_;
    return std::partition(_first, _last, [&](const Match* _m) {
      return _m->numerical_value <= hi && _m->numerical_value > hi - _delta_t;
    });
  }
  // Nulls go to the side whose state is inactive. For an inactive node with apply_from_above_ set,
  // the upper side becomes active, so nulls join the lower side, in front.
  const bool nulls_first = is_activated_ != s.apply_from_above_;
  const auto is_null = [](const Match* _m) {
    return aggregations::is_null(_m->numerical_value);
  };
  const auto below = [&](const Match* _m) {
    return _m->numerical_value <= s.critical_value_;
  };
  // The nulls are moved out of the way first, so that the comparison with the critical value sees
  // only real numbers. The border returned counts them as part of the lower side.
  if (nulls_first) {
    const auto mid = std::partition(_first, _last, is_null);
    return std::partition(mid, _last, below);
  }
  const auto mid = std::partition(
      _first, _last, [&](const Match* _m) { return !is_null(_m); });
  return std::partition(_first, mid, below);
}

// Follows one match down the tree and returns whether it ends up activated. Every split on the way
// overwrites the match's value, and _delta_t should be the one used in fitting, since it sets the
// width of the time windows.
bool DecisionTreeNode::transform(const helpers::DataFrameView& _population,
                                 const helpers::DataFrame& _peripheral,
                                 const SameUnits& _same_units,
                                 const double _delta_t, Match* _m) const {
  if (!split_) {
    return is_activated_;
  }
  set_value(*split_, _population, _peripheral, _same_units, _m);
  const bool greater = is_greater(_population, _peripheral, *_m, _delta_t);
  // fit() creates both children together, so testing one is enough.
  if (sub1_) {
    return greater ? sub1_->transform(_population, _peripheral, _same_units,
                                      _delta_t, _m)
                   : sub2_->transform(_population, _peripheral, _same_units,
                                      _delta_t, _m);
  }
  // The state that a child on this side would have had. For an inactive node with
  // apply_from_above_ set, a greater match gives true == true and is activated; any other gives
  // true == false and is not.
  return (split_->apply_from_above_ != is_activated_) == greater;
}

}  // namespace decisiontrees
}  // namespace quillan
