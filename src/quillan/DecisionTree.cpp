/*
 * Grows, applies, stores and prints a decision tree that decides which matches of a peripheral
 * table count towards an aggregated feature. While searching, a node writes a column's value into
 * its matches, groups them and pushes one Split per criterion stage, so that the index of the best
 * stage is also the index of the split to keep. Trial flips return to the last commit; only the
 * chosen split is replayed and committed before the two halves are fitted. Prediction and SQL have
 * to repeat the search's rules for nulls and sides. Workers must meet in the same reductions, so
 * one without matches still stores its stages.
 */
#include "quillan/DecisionTree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "io/Parser.hpp"
#include "helpers/enums/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/GeneratedNames.hpp"
#include "learners/Subensembles.hpp"
#include "learners/Matchmaker.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace quillan {
namespace enums {

namespace {

/// The stable codes of the JSON form, by kind.
constexpr std::pair<DataUsed, int> codes[] = {
    {DataUsed::same_units_categorical, 1},
    {DataUsed::same_units_discrete, 2},
    {DataUsed::same_units_discrete_ts, 13},
    {DataUsed::same_units_numerical, 3},
    {DataUsed::same_units_numerical_ts, 14},
    {DataUsed::categorical_input, 4},
    {DataUsed::numerical_input, 5},
    {DataUsed::discrete_input, 6},
    {DataUsed::text_input, 16},
    {DataUsed::categorical_output, 7},
    {DataUsed::numerical_output, 8},
    {DataUsed::discrete_output, 9},
    {DataUsed::text_output, 15},
    {DataUsed::time_stamps_diff, 11},
    {DataUsed::time_stamps_window, 12}};

}  // namespace

// A kind that is not in the table, such as not_applicable, gives 0, which int_to_data_used turns
// back into not_applicable. The numbers end up in stored JSON, so a kind has to keep the one it
// has.
int data_used_to_int(const DataUsed _d) {
  for (const auto& [d, code] : codes) {
    if (d == _d) {
      return code;
    }
  }
  return 0;
}

// Inverts data_used_to_int. Apart from 10, which throws, an unknown code comes back as
// not_applicable without an error, so a caller that needs a column has to test for that, as the
// JSON constructor of DecisionTreeNode does.
DataUsed int_to_data_used(const int _code) {
  for (const auto& [d, code] : codes) {
    if (code == _code) {
      return d;
    }
  }
  if (_code == 10) {
    throw std::runtime_error("Condition of kind " + std::to_string(_code) +
                             " is not available in this build.");
  }
  return DataUsed::not_applicable;
}

}  // namespace enums

namespace descriptors {
namespace {

using enums::DataUsed;
using jsonutils::JSON;

using UnitMap = std::map<std::string, std::vector<ColumnOfPair>>;

// Files every column that has a unit under that unit; _table is -1 for the population. The order
// of the calls matters, because to_pairs looks back at earlier entries only: the population has to
// be added before the peripheral tables.
template <class T>
void add_to_unit_map(const std::vector<helpers::Column<T>>& _cols,
                     const DataUsed _kind, const int _table, UnitMap* _map) {
  for (size_t i = 0; i < _cols.size(); ++i) {
    if (!_cols[i].unit.empty()) {
      (*_map)[_cols[i].unit].push_back(ColumnOfPair{i, _kind, _table});
    }
  }
}

/// Pairs a column with every column of its unit entered before it that lies
/// in the population or in the same peripheral table.
void to_pairs(const UnitMap& _map,
              std::vector<std::vector<SameUnitPair>>* _out) {
  for (const auto& [unit, cols] : _map) {
    // Take a unit with the population column P, the columns A and B of table 0 and C of table 1,
    // entered in this order. Table 0 gets (A, P), (B, P) and (B, A), table 1 gets (C, P). C is not
    // paired with A or B, since they lie in two different peripheral tables.
    for (size_t i = 1; i < cols.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        const auto& a = cols[i];
        const auto& b = cols[j];
        const bool ok =
            (a.ix_perip_used != b.ix_perip_used &&
             (a.ix_perip_used < 0 || b.ix_perip_used < 0)) ||
            (a.ix_perip_used == b.ix_perip_used && a.ix_perip_used >= 0);
        // The pair is filed under the table of its later column. With the population entered
        // first, a pair across tables therefore has the peripheral column as first and the
        // population column as second, which fixes the sign of the differences taken later.
        if (ok && a.ix_perip_used >= 0) {
          _out->at(static_cast<size_t>(a.ix_perip_used))
              .push_back(SameUnitPair{a, b});
        }
      }
    }
  }
}

// The array keeps the order of the pairs, because a split and an aggregated column name a pair by
// its position in this list.
Poco::JSON::Array::Ptr pairs_to_json(const std::vector<SameUnitPair>& _pairs) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  const auto col = [](const ColumnOfPair& _c) {
    Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
    obj->set("ix_column_used", static_cast<Poco::UInt64>(_c.ix_column_used));
    obj->set("data_used", enums::data_used_to_int(_c.data_used));
    obj->set("ix_perip_used", _c.ix_perip_used);
    return obj;
  };
  for (const auto& p : _pairs) {
    Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
    obj->set("first", col(p.first));
    obj->set("second", col(p.second));
    arr->add(obj);
  }
  return arr;
}

// Restores the pairs in array order, so stored positions stay valid. Column positions are taken as
// they are here; DecisionTree::check compares them with the schemas once the whole tree is read.
std::vector<SameUnitPair> json_to_pairs(const Poco::JSON::Array& _arr) {
  const auto col = [](const Poco::JSON::Object& _obj) {
    return ColumnOfPair{
        JSON::get_value<size_t>(_obj, "ix_column_used"),
        enums::int_to_data_used(JSON::get_value<int>(_obj, "data_used")),
        JSON::get_value<int>(_obj, "ix_perip_used")};
  };
  std::vector<SameUnitPair> result;
  for (size_t i = 0; i < _arr.size(); ++i) {
    const auto obj = _arr.getObject(static_cast<unsigned>(i));
    if (!obj) {
      throw std::runtime_error(
          "Error in JSON: a same-unit pair is not an "
          "object.");
    }
    result.push_back(SameUnitPair{col(*JSON::get_object(*obj, "first")),
                                  col(*JSON::get_object(*obj, "second"))});
  }
  return result;
}

}  // namespace

// Returns one SameUnits per peripheral table. The lambda runs once per role, with pointers to
// members choosing the columns to read and the list to fill. Units are therefore matched within a
// role only: a discrete and a numerical column of the same unit form no pair.
std::vector<SameUnits> SameUnits::identify(
    const std::vector<helpers::DataFrame>& _peripheral,
    const helpers::DataFrame& _population) {
  const auto n = _peripheral.size();
  std::vector<SameUnits> result(n);
  const auto role = [&](auto _cols, const DataUsed _out, const DataUsed _in,
                        std::vector<SameUnitPair> SameUnits::*_field) {
    UnitMap map;
    add_to_unit_map(_population.*_cols, _out, -1, &map);
    for (size_t t = 0; t < n; ++t) {
      add_to_unit_map(_peripheral[t].*_cols, _in, static_cast<int>(t), &map);
    }
    std::vector<std::vector<SameUnitPair>> pairs(n);
    // The map is sorted by unit, so pairs are numbered in the string order of their units. Workers
    // that hold the same columns thus give a pair the same position.
    to_pairs(map, &pairs);
    for (size_t t = 0; t < n; ++t) {
      result[t].*_field = std::move(pairs[t]);
    }
  };
  role(&helpers::DataFrame::categoricals, DataUsed::categorical_output,
       DataUsed::categorical_input, &SameUnits::categorical_);
  role(&helpers::DataFrame::discretes, DataUsed::discrete_output,
       DataUsed::discrete_input, &SameUnits::discrete_);
  role(&helpers::DataFrame::numericals, DataUsed::numerical_output,
       DataUsed::numerical_input, &SameUnits::numerical_);
  return result;
}

// Judges a pair by its first column alone, which is enough for the unit because a pair is formed
// only within one unit. Kinds without a numeric column, such as the categorical ones, are never
// time stamps.
bool SameUnits::is_ts(const helpers::DataFrame& _population,
                      const helpers::DataFrame& _peripheral,
                      const std::vector<SameUnitPair>& _pairs,
                      const size_t _i) {
  const auto& c = _pairs.at(_i).first;
  const helpers::Column<double>* col = nullptr;
  switch (c.data_used) {
    case DataUsed::numerical_input:
      col = &_peripheral.numericals.at(c.ix_column_used);
      break;
    case DataUsed::discrete_input:
      col = &_peripheral.discretes.at(c.ix_column_used);
      break;
    case DataUsed::numerical_output:
      col = &_population.numericals.at(c.ix_column_used);
      break;
    case DataUsed::discrete_output:
      col = &_population.discretes.at(c.ix_column_used);
      break;
    default:
      return false;
  }
  // The name is tested as well: a row id column does not count as a time stamp even if its unit
  // says so.
  return col->unit.find("time stamp") != std::string::npos &&
         col->name.find("$KELTO_ROWID") == std::string::npos;
}

Poco::JSON::Object::Ptr SameUnits::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("same_units_categorical_", pairs_to_json(categorical_));
  obj->set("same_units_discrete_", pairs_to_json(discrete_));
  obj->set("same_units_numerical_", pairs_to_json(numerical_));
  return obj;
}

SameUnits SameUnits::from_json_obj(const Poco::JSON::Object& _obj) {
  SameUnits result;
  result.categorical_ =
      json_to_pairs(*JSON::get_array(_obj, "same_units_categorical_"));
  result.discrete_ =
      json_to_pairs(*JSON::get_array(_obj, "same_units_discrete_"));
  result.numerical_ =
      json_to_pairs(*JSON::get_array(_obj, "same_units_numerical_"));
  return result;
}

}  // namespace descriptors

namespace decisiontrees {
namespace {

using enums::DataUsed;
using jsonutils::JSON;

// Start value of the minimum searches and, negated, of the maximum searches. It also bounds the
// finite test in the SQL, which infinite values fail.
constexpr double max_double = std::numeric_limits<double>::max();
// Caps the bins of a threshold sweep, and with them the offsets and the stages stored for one
// column, however many matches there are.
constexpr size_t max_bins = 1000000;

/// The difference of the population's and the peripheral row's first time
/// stamps; 0 for a table without them.
double time_diff(const helpers::DataFrameView& _population,
                 const helpers::DataFrame& _peripheral, const Match& _m) {
  // The two row numbers differ in kind: ix_population_row is a position in the view and has to go
  // through row(), while ix_peripheral_row indexes the peripheral columns directly. A NaN time
  // stamp makes the difference NaN, which the conditions treat as null.
  const double t1 =
      _population.time_stamps.empty()
          ? 0.0
          : _population.time_stamps[0][_population.row(_m.ix_population_row)];
  const double t2 = _peripheral.time_stamps.empty()
                        ? 0.0
                        : _peripheral.time_stamps[0][_m.ix_peripheral_row];
  return t1 - t2;
}

// A column with this mark in its unit is not tried as a condition of its own, but it can still be
// part of a same-unit pair, since SameUnits::identify does not look for the mark.
bool has_comparison_only(const std::string& _unit) {
  return _unit.find("comparison only") != std::string::npos;
}

/// The minimum and the maximum over all workers, in one meeting: the
/// maximum is the negated minimum of the negated values (exact).
std::pair<double, double> reduce_range(const TreeContext& _ctx,
                                       const double _lo, const double _hi) {
  // Two workers with the ranges (2, 5) and (1, 4) send {2, -5} and {1, -4}; the minimum {1, -5} is
  // read back as (1, 5). A worker without values sends start values that change nothing.
  std::vector<double> v = {_lo, -_hi};
  _ctx.comm->all_reduce_min(&v);
  return {v[0], -v[1]};
}

// Nulls have to be partitioned off before, as an infinity would stretch the range. If no worker
// has a value, the result has its minimum above its maximum, which is what try_window tests for.
std::pair<double, double> find_min_max(const TreeContext& _ctx, Iter _first,
                                       Iter _last) {
  std::vector<double> lo = {max_double};
  std::vector<double> hi = {-max_double};
  for (auto it = _first; it != _last; ++it) {
    const double v = (*it)->numerical_value;
    if (v < lo[0]) {
      lo[0] = v;
    }
    if (v > hi[0]) {
      hi[0] = v;
    }
  }
  return reduce_range(_ctx, lo[0], hi[0]);
}

/// A counting sort of first .. mid into bins of width _step counted down
/// from the maximum; mid .. last follow behind the last offset.
std::vector<size_t> make_bins(Iter _first, Iter _mid, Iter _last,
                              std::vector<Match*>* _work, const double _min,
                              const double _max, const double _step) {
  // With a single value there is nothing to separate. The empty result leaves _work untouched, and
  // callers take it as a column without candidates.
  if (_min >= _max || _step <= 0.0) {
    return {};
  }
  // With a minimum of 0, a maximum of 10 and a step of 2.5, m is 4: there are five bins and six
  // offsets. The value 10 falls into bin 0, 7.5 into bin 1 and 0 into bin 4. Bin k holds the
  // values above max - (k + 1) * step up to and including max - k * step.
  const auto m = static_cast<size_t>((_max - _min) / _step);
  std::vector<size_t> offsets(m + 2, 0);
  const auto bin = [&](const Match* _p) {
    return std::min(static_cast<size_t>((_max - _p->numerical_value) / _step),
                    m);
  };
  for (auto it = _first; it != _mid; ++it) {
    // Counts are entered one slot further on, so that after the running sum offsets[k] is the
    // start of bin k and offsets[k + 1] its end.
    ++offsets[bin(*it) + 1];
  }
  for (size_t k = 1; k < offsets.size(); ++k) {
    offsets[k] += offsets[k - 1];
  }
  _work->assign(static_cast<size_t>(_last - _first), nullptr);
  // A copy serves as the write positions, since offsets is still needed as the result. Filling in
  // match order keeps that order within each bin.
  auto next = offsets;
  for (auto it = _first; it != _mid; ++it) {
    (*_work)[next[bin(*it)]++] = *it;
  }
  // The nulls go behind the last bin, so a walk over the bins passes them by while the totals
  // taken over all of _work still count them.
  std::copy(_mid, _last, _work->begin() + offsets.back());
  return offsets;
}

}  // namespace

// Copies the whole subtree, so the copy can be changed or destroyed independently. The list of
// categories is the exception: it is constant and stays shared between the two splits.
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

// Starts from the feature that aggregates every match. init_root activates them and stores one
// stage; the two commits make it the state that later trials return to, and its value the one a
// first split has to beat. The criterion should hold no stages on entry, since init_root picks the
// maximum among all that are stored.
void DecisionTreeNode::fit_as_root(const TreeContext& _ctx,
                                   const helpers::DataFrameView& _population,
                                   const helpers::DataFrame& _peripheral,
                                   Iter _first, Iter _last) {
  auto& agg = *_ctx.aggregation;
  agg.init_root(_first, _last);
  agg.commit();
  agg.criterion().commit();
  initial_value_ = agg.criterion().value();
  // With a length of 0 the root remains an active leaf and the feature uses all matches.
  if (_ctx.hp->max_length_ == 0) {
    return;
  }
  fit(_ctx, _population, _peripheral, _first, _last);
}

// Draws whether a condition is left out. The draw is broadcast, because workers that skipped
// different conditions would store different stages and their reductions would no longer fit
// together. With a share of 1 or more no number is drawn, so the generator's state does not move.
bool DecisionTreeNode::skip_condition(const TreeContext& _ctx) const {
  if (_ctx.hp->share_conditions_ >= 1.0) {
    return false;
  }
  // The draws are separate statements to fix which one becomes the lower half; within one
  // expression the order would be open. For 32-bit draws the sum is scaled by 2^-64, so r1 = 0 and
  // r2 = 2^31 give 0.5. Rounding can lift the result to 1, which the next test pulls back.
  const double r1 = static_cast<double>((*_ctx.rng)());
  const double r2 = static_cast<double>((*_ctx.rng)());
  std::vector<double> u = {(r1 + r2 * 4294967296.0) * 5.421010862427522e-20};
  if (u[0] >= 1.0) {
    u[0] = 0.9999999999999999;
  }
  _ctx.comm->broadcast(_ctx.worker, &u);
  // A share of 0.3 keeps a condition when the draw is at most 0.3, so about three in ten are
  // tried.
  return u[0] > _ctx.hp->share_conditions_;
}

// Expects the aggregation and the criterion at a commit in which this node's matches have the
// state is_activated_. When it returns early, that commit still holds, so the next node can start
// from it.
void DecisionTreeNode::fit(const TreeContext& _ctx,
                           const helpers::DataFrameView& _population,
                           const helpers::DataFrame& _peripheral, Iter _first,
                           Iter _last) {
  std::vector<double> n = {static_cast<double>(_last - _first)};
  _ctx.comm->all_reduce_sum(&n);
  const auto min = static_cast<double>(_ctx.hp->min_num_samples_);
  // The count is taken over all workers, so they all stop or go on together. Each side of a split
  // needs min matches: with 10 required, a node of 19 cannot be split. The test for zero is needed
  // for a minimum of 0.
  if (n[0] == 0.0 || n[0] < 2.0 * min) {
    return;
  }
  auto& agg = *_ctx.aggregation;
  auto& criterion = agg.criterion();
  // Stages have to be numbered from 0 again, since the index that find_maximum returns is used as
  // an index into candidates.
  criterion.reset_storage_size();
  std::vector<Split> candidates;
  try_conditions(_ctx, _population, _peripheral, _first, _last, &candidates);
  if (candidates.empty()) {
    return;
  }
  const auto ix = criterion.find_maximum();
  const double best = criterion.values_stored(ix);
  const double current = criterion.value();
  // With a current value of 0.30 and a regularization of 0.01, the best stage has to exceed
  // 0.3100001. Written as a negation, the test also stops at a NaN.
  if (!(best > current + _ctx.hp->regularization_ + 1e-7)) {
    return;
  }
  // The candidate may refer to a slice of a ranking shared with other candidates; the deep copy
  // keeps only the items of this split.
  split_ = std::make_unique<Split>(candidates.at(ix).deep_copy());
  // The matches still carry the values of the column that was tried last, so those of the chosen
  // one have to be written again before partition reads them.
  for (auto it = _first; it != _last; ++it) {
    set_value(*split_, _population, _peripheral, *_ctx.same_units, *it);
  }
  const auto mid =
      partition(_population, _peripheral, _first, _last, _ctx.hp->delta_t_);
  const double before = criterion.value();
  // Replays the winner on the real matches: from above, those behind mid are switched, from below
  // those before it. The stage this stores is not the one committed next, because max_ix_ still
  // points to the winner's stage from the search.
  agg.flip_partition(!is_activated_, split_->apply_from_above_, _first, mid,
                     _last);
  agg.commit();
  criterion.commit();
  improvement_ = criterion.value() - before;
  // The root has depth 1, so a maximum length of 1 allows one split without children. transform
  // and to_sql then work out the two sides from the split itself.
  if (depth_ < _ctx.hp->max_length_) {
    // This is the state of the matches behind mid after the flip. For an active node split from
    // above it is false: sub1 starts inactive and sub2 stays active. Split from below, sub1 stays
    // active and sub2 starts inactive.
    const bool flipped = is_activated_ != split_->apply_from_above_;
    sub2_ = std::make_unique<DecisionTreeNode>(!flipped, depth_ + 1);
    // The children share one aggregation and one random generator, so the second starts from what
    // the first has committed and drawn. All workers have to keep this order.
    sub2_->fit(_ctx, _population, _peripheral, _first, mid);
    sub1_ = std::make_unique<DecisionTreeNode>(flipped, depth_ + 1);
    sub1_->fit(_ctx, _population, _peripheral, mid, _last);
  }
}

namespace {

/// A categorical code of a pair's column: peripheral for categorical_input,
/// population otherwise.
std::int32_t pair_code(const descriptors::ColumnOfPair& _c,
                       const helpers::DataFrameView& _population,
                       const helpers::DataFrame& _peripheral, const Match& _m) {
  if (_c.data_used == DataUsed::categorical_input) {
    return _peripheral.categoricals.at(_c.ix_column_used)[_m.ix_peripheral_row];
  }
  return _population.categoricals.at(
      _c.ix_column_used)[_population.row(_m.ix_population_row)];
}

/// A value of a pair's column: 0 for a kind without values.
double pair_value(const descriptors::ColumnOfPair& _c,
                  const helpers::DataFrameView& _population,
                  const helpers::DataFrame& _peripheral, const Match& _m) {
  const auto c = _c.ix_column_used;
  const auto r = _m.ix_peripheral_row;
  switch (_c.data_used) {
    case DataUsed::numerical_input:
      return _peripheral.numericals.at(c)[r];
    case DataUsed::discrete_input:
      return _peripheral.discretes.at(c)[r];
    case DataUsed::numerical_output:
      return _population.numericals.at(
          c)[_population.row(_m.ix_population_row)];
    case DataUsed::discrete_output:
      return _population.discretes.at(c)[_population.row(_m.ix_population_row)];
    default:
      return 0.0;
  }
}

bool is_categorical(const DataUsed _d) {
  return _d == DataUsed::same_units_categorical ||
         _d == DataUsed::categorical_input ||
         _d == DataUsed::categorical_output;
}

bool is_text(const DataUsed _d) {
  return _d == DataUsed::text_input || _d == DataUsed::text_output;
}

/// Whether a text column's row holds no text: it then holds no word.
bool text_is_null(const helpers::DataFrame& _df, const size_t _column,
                  const size_t _row) {
  // A column position beyond the frame's text columns counts as holding text.
  return _column < _df.text.size() && _df.text[_column][_row].is_null();
}

}  // namespace

// Gives the split a sorted list of its own. A slice 0 .. 2 of the ranking {7, 2, 5, 9} becomes the
// list {2, 7} with the bounds 0 and 2. A split without categories gets an empty list in place of a
// null pointer.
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

// Copies the half-open slice that belongs to this split; the list behind it can be longer, as
// growing sets share one ranking.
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

// Writes what the split tests into categorical_value or numerical_value, depending on the kind.
// The other field keeps what an earlier split left in it, so the values have to be written anew
// before each partition, walk or prediction that reads them.
void DecisionTreeNode::set_value(const Split& _split,
                                 const helpers::DataFrameView& _population,
                                 const helpers::DataFrame& _peripheral,
                                 const descriptors::SameUnits& _same_units,
                                 Match* _m) {
  const auto c = _split.column_used_;
  const auto pop_row = [&] { return _population.row(_m->ix_population_row); };
  switch (_split.data_used_) {
    case DataUsed::same_units_categorical: {
      // The comparison is reduced to a category of its own: 0 for equal codes, -1 for no match.
      // The search then sees at most one item, and the containing side of the split is the one
      // where the codes agree.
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
      // Second minus first: for a pair across tables this is the population's value minus the
      // peripheral one, for example 10 - 4 = 6. DecisionTree::value and the SQL use the same
      // order, and a null operand makes the difference null.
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
    case DataUsed::text_input:
      // For texts the row is stored and not a word, as a text can hold many words. They are looked
      // up later through the column's index of words.
      _m->categorical_value = static_cast<std::int32_t>(_m->ix_peripheral_row);
      break;
    case DataUsed::text_output:
      // This is already the row of the underlying frame, so readers must not send it through row()
      // again.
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

// Tells whether a match lies on the containing side of a categorical or text split. It reads
// categorical_value, so set_value has to run first with the same split, and it needs a list of
// categories, which deep_copy and the JSON constructor provide.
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
    // A null code is in no set, so such a match always lands on the other side.
    return _m.categorical_value >= 0 &&
           std::find(first, last, _m.categorical_value) != last;
  }
  // Text rows of the population were stored as frame rows, hence the words are read from the frame
  // beneath the view.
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
  for (auto it = first; it != last; ++it) {
    for (const auto w : words) {
      if (w == *it) {
        return true;
      }
      // Relies on the words of a row being in ascending order. For the row {3, 8, 20} and the
      // split {5, 8}, the search for 5 ends at 8, and the search for 8 then succeeds.
      if (w > *it) {
        break;
      }
    }
  }
  return false;
}

// Tries all kinds of conditions in a fixed order. The order numbers the candidates, decides
// between equal ones, as find_maximum keeps the earliest, and determines which random draw belongs
// to which column. It therefore has to be the same on all workers.
void DecisionTreeNode::try_conditions(const TreeContext& _ctx,
                                      const helpers::DataFrameView& _population,
                                      const helpers::DataFrame& _peripheral,
                                      Iter _first, Iter _last,
                                      std::vector<Split>* _candidates) {
  const auto& su = *_ctx.same_units;
  const auto write = [&](const Split& _split) {
    for (auto it = _first; it != _last; ++it) {
      set_value(_split, _population, _peripheral, su, *it);
    }
  };
  const auto kind_of = [](const DataUsed _d) {
    Split split;
    split.data_used_ = _d;
    return split;
  };

  for (size_t i = 0; i < su.categorical_.size(); ++i) {
    if (skip_condition(_ctx)) {
      continue;
    }
    auto split = kind_of(DataUsed::same_units_categorical);
    split.column_used_ = i;
    write(split);
    try_categorical_values(_ctx, i, DataUsed::same_units_categorical, _first,
                           _last, _candidates);
  }
  const auto pairs = [&](const std::vector<descriptors::SameUnitPair>& _pairs,
                         const DataUsed _kind, const DataUsed _kind_ts,
                         const bool _discrete) {
    for (size_t i = 0; i < _pairs.size(); ++i) {
      if (skip_condition(_ctx)) {
        continue;
      }
      // The time stamp kinds are searched exactly like the plain ones; only the kind recorded in
      // the split differs.
      const auto kind =
          descriptors::SameUnits::is_ts(_population, _peripheral, _pairs, i)
              ? _kind_ts
              : _kind;
      auto split = kind_of(kind);
      split.column_used_ = i;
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
          // The unit is tested before the draw, so a column that is for comparison only uses up no
          // random number.
          if (has_comparison_only(_cols[i].unit) || skip_condition(_ctx)) {
            continue;
          }
          auto split = kind_of(_kind);
          split.column_used_ = i;
          write(split);
          try_categorical_values(_ctx, i, _kind, _first, _last, _candidates);
        }
      };
  const auto columns = [&](const std::vector<helpers::Column<double>>& _cols,
                           const DataUsed _kind, const bool _discrete) {
    for (size_t i = 0; i < _cols.size(); ++i) {
      if (has_comparison_only(_cols[i].unit) || skip_condition(_ctx)) {
        continue;
      }
      auto split = kind_of(_kind);
      split.column_used_ = i;
      write(split);
      try_values(_ctx, i, _kind, _discrete, _first, _last, _candidates);
    }
  };
  const auto texts = [&](const helpers::DataFrame& _df, const DataUsed _kind) {
    if (_df.text.empty()) {
      return;
    }
    // One pass serves all text columns, because the value written is the row of the text, which
    // does not depend on the column, and try_text_values leaves it unchanged.
    write(kind_of(_kind));
    for (size_t i = 0; i < _df.text.size(); ++i) {
      if (skip_condition(_ctx)) {
        continue;
      }
      try_text_values(_ctx, _df, i, _kind, _first, _last, _candidates);
    }
  };
  categoricals(_peripheral.categoricals, DataUsed::categorical_input);
  columns(_peripheral.discretes, DataUsed::discrete_input, true);
  columns(_peripheral.numericals, DataUsed::numerical_input, false);
  texts(_peripheral, DataUsed::text_input);
  categoricals(_population.categoricals, DataUsed::categorical_output);
  columns(_population.discretes, DataUsed::discrete_output, true);
  columns(_population.numericals, DataUsed::numerical_output, false);
  texts(_population, DataUsed::text_output);

  // Without a window width no number is drawn, since the second test is then not reached.
  if (_ctx.hp->delta_t_ > 0.0 && !skip_condition(_ctx)) {
    write(kind_of(DataUsed::time_stamps_window));
    try_window(_ctx, _first, _last, _candidates);
  }
}

// Tries each item (a category or a word) on its own and then, if allowed, growing sets of the best
// ones. _items must be the same list on all workers, including items without a match here. The
// candidates are pushed first and the stages follow in the same order; a change to one needs the
// same change to the other.
template <class Index>
void DecisionTreeNode::try_items(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    const bool _has_matches,
    const std::shared_ptr<const std::vector<std::int32_t>>& _items,
    const Index& _index, std::vector<Split>* _candidates) {
  auto& agg = *_ctx.aggregation;
  auto& criterion = agg.criterion();
  const auto n = _items->size();
  // A trial always switches matches to the state opposite to the node's, as they all start in the
  // node's own.
  const bool activate = !is_activated_;
  const auto add =
      [&](const bool _app,
          const std::shared_ptr<const std::vector<std::int32_t>>& _list,
          const size_t _begin, const size_t _end) {
        Split split;
        split.apply_from_above_ = _app;
        split.column_used_ = _column;
        split.data_used_ = _kind;
        split.categories_used_ = _list;
        split.categories_used_begin_ = _begin;
        split.categories_used_end_ = _end;
        _candidates->push_back(std::move(split));
      };
  const auto walk = [&](const std::vector<std::int32_t>& _a,
                        const std::vector<std::int32_t>& _b,
                        const aggregations::Revert _revert) {
    // A worker without matches contributes its committed sums unchanged, with counts of 0. It
    // needs as many stages as the others, n for each direction, or its buffer would not line up in
    // the reduction.
    if (!_has_matches) {
      for (size_t k = 0; k < 2 * n; ++k) {
        agg.stage(0.0, 0.0);
      }
      return;
    }
    // The walk that flips the containing matches belongs to the candidates with apply_from_above_
    // false, the second one to those with true. This agrees with flip_partition, which flips the
    // part before mid when not from above.
    agg.flip_groups(activate, true, _revert, _a.begin(), _a.end(), _index);
    agg.flip_groups(activate, false, _revert, _b.begin(), _b.end(), _index);
  };

  // For three items this gives candidates 0 to 2 with the containing side flipped and 3 to 5 with
  // the other side flipped, each with a slice of one item.
  for (const bool app : {false, true}) {
    for (size_t k = 0; k < n; ++k) {
      add(app, _items, k, k + 1);
    }
  }
  // Every item is undone after its stage, so each stage measures a single item against the commit.
  walk(*_items, *_items, aggregations::Revert::after_each);

  // With one or two items, the only set larger than a single item would be the list of all of
  // them, and it is not tried.
  if (n <= 2 || !_ctx.hp->allow_sets_) {
    return;
  }
  // The items ranked by their own stages, best first; ties keep the
  // ascending order of the items, so every worker ranks alike.
  const auto e = criterion.storage_ix();
  const auto orders = criterion.argsort(e - 2 * n, e, 2);
  const auto ranked = [&](const std::vector<size_t>& _order) {
    auto list = std::make_shared<std::vector<std::int32_t>>();
    for (const auto k : _order) {
      list->push_back(_items->at(k));
    }
    return std::shared_ptr<const std::vector<std::int32_t>>(list);
  };
  const auto a = ranked(orders.at(0));
  const auto b = ranked(orders.at(1));
  // The ranking {7, 2, 5} yields the sets {7}, {7, 2} and {7, 2, 5}. They share one list and
  // differ only in their end, so memory grows with n and not with its square.
  for (size_t k = 1; k <= n; ++k) {
    add(false, a, 0, k);
  }
  for (size_t k = 1; k <= n; ++k) {
    add(true, b, 0, k);
  }
  // Accumulating fits the growing slices: at stage k the first k items of the ranking are
  // switched. Each walk returns to the commit at its end, so the second one does not see the
  // first.
  walk(*a, *b, aggregations::Revert::accumulate);
}

// Groups the matches by the code that set_value wrote and hands them to try_items. The node's own
// range is reordered, with null codes moved to its end; the order among the other matches is kept.
void DecisionTreeNode::try_categorical_values(const TreeContext& _ctx,
                                              const size_t _column,
                                              const DataUsed _kind, Iter _first,
                                              Iter _last,
                                              std::vector<Split>* _candidates) {
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return _m->categorical_value >= 0;
  });
  // The codes in match order, read once: the passes below read them in
  // sequence instead of through the scattered matches.
  std::vector<std::int32_t> codes;
  codes.reserve(static_cast<size_t>(mid - _first));
  // The start values are the ends of the 32-bit range the wrong way round. A worker without codes
  // leaves the common range as it is, and if no worker has one, hi stays below lo and the column
  // is dropped everywhere.
  double lo = 2147483647.0;
  double hi = -2147483648.0;
  for (auto it = _first; it != mid; ++it) {
    const auto c = (*it)->categorical_value;
    codes.push_back(c);
    lo = std::min(lo, static_cast<double>(c));
    hi = std::max(hi, static_cast<double>(c));
  }
  std::tie(lo, hi) = reduce_range(_ctx, lo, hi);
  if (hi < lo) {
    return;
  }
  // The common range gives all workers arrays of equal length, which the reduction of marks needs.
  // With the codes 4, 6, 4 here and 9 elsewhere, minimum is 4 and range 5: marks has 6 entries and
  // indptr_ becomes {0, 2, 2, 3, 3, 3, 3}. The items are 4, 6 and 9, and the group of 9 is empty
  // here.
  const auto minimum = static_cast<std::int32_t>(lo);
  const auto range = static_cast<size_t>(hi - lo);
  containers::CategoryIndex index;
  index.minimum_ = minimum;
  index.indptr_.assign(range + 2, 0);
  std::vector<double> marks(range + 1, 0.0);
  for (const auto c : codes) {
    const auto k = static_cast<size_t>(c - minimum);
    ++index.indptr_[k + 1];
    marks[k] = 1.0;
  }
  for (size_t k = 1; k < index.indptr_.size(); ++k) {
    index.indptr_[k] += index.indptr_[k - 1];
  }
  index.matches_.assign(static_cast<size_t>(_last - _first), nullptr);
  auto next = index.indptr_;
  for (size_t i = 0; i < codes.size(); ++i) {
    const auto k = static_cast<size_t>(codes[i] - minimum);
    // codes[i] belongs to _first[i], because the codes were read in this order after the
    // partition. Nothing may reorder the matches in between.
    index.matches_[next[k]++] = _first[static_cast<std::ptrdiff_t>(i)];
  }
  // Matches with a null code follow the groups, so that the index covers the whole node. The walk
  // for the other side flips everything first and then takes a group back; without the nulls it
  // would leave them where they are, unlike partition.
  std::copy(mid, _last,
            index.matches_.begin() +
                static_cast<std::ptrdiff_t>(index.indptr_.back()));
  // A code found on any worker becomes an item on all of them, so they walk the same list.
  _ctx.comm->all_reduce_max(&marks);
  auto items = std::make_shared<std::vector<std::int32_t>>();
  for (size_t k = 0; k < marks.size(); ++k) {
    if (marks[k] > 0.0) {
      items->push_back(minimum + static_cast<std::int32_t>(k));
    }
  }
  try_items(_ctx, _column, _kind, _first != _last, items, index, _candidates);
}

// Builds the lists of matches per word for this column. categorical_value has to hold the row of
// each text, as set_value writes it for the text kinds.
void DecisionTreeNode::try_text_values(const TreeContext& _ctx,
                                       const helpers::DataFrame& _df,
                                       const size_t _column,
                                       const DataUsed _kind, Iter _first,
                                       Iter _last,
                                       std::vector<Split>* _candidates) {
  const auto words = _df.word_indices.at(_column);
  if (!words) {
    throw std::runtime_error("The text column '" + _df.text.at(_column).name +
                             "' has no index of words.");
  }
  const auto vocab = words->size();
  const auto ndocs = words->nrows();
  // The matches ordered by their text's row, ascending, and in node order
  // within a row.
  std::vector<std::pair<size_t, size_t>> order;
  order.reserve(static_cast<size_t>(_last - _first));
  for (auto it = _first; it != _last; ++it) {
    const auto d = static_cast<size_t>((*it)->categorical_value);
    if (d >= ndocs) {
      throw std::runtime_error("A text row outside the index of words.");
    }
    order.emplace_back(d, static_cast<size_t>(it - _first));
  }
  // Sorting by row and then by position leaves no ties, so the result is the same each time
  // although std::sort is not stable.
  std::sort(order.begin(), order.end());
  containers::WordIndex index;
  index.matches_.reserve(order.size());
  for (const auto& [d, i] : order) {
    index.matches_.push_back(_first[static_cast<std::ptrdiff_t>(i)]);
  }
  // The matches of every word, grouped by word: per word the rows
  // ascending, per row the node order. A null text holds no word.
  std::vector<double> marks(vocab, 0.0);
  // With vocab + 1 entries this is never empty, which makes WordIndex::range use the lists per
  // word. rows_of_word_ can therefore stay unset.
  index.word_indptr_.assign(vocab + 1, 0);
  for (const auto& [d, i] : order) {
    if (text_is_null(_df, _column, d)) {
      continue;
    }
    for (const auto w : words->range(d)) {
      const auto k = static_cast<size_t>(w);
      // A match counts once under each word of its text. In a walk over several words, flip_to
      // passes over matches that are already switched, so none enters the sums twice.
      ++index.word_indptr_[k + 1];
      marks[k] = 1.0;
    }
  }
  _ctx.comm->all_reduce_max(&marks);
  auto items = std::make_shared<std::vector<std::int32_t>>();
  for (size_t w = 0; w < marks.size(); ++w) {
    if (marks[w] > 0.0) {
      items->push_back(static_cast<std::int32_t>(w));
    }
  }
  // The test comes after the reduction: either all workers leave here or none does.
  if (items->empty()) {
    return;
  }
  for (size_t w = 1; w < index.word_indptr_.size(); ++w) {
    index.word_indptr_[w] += index.word_indptr_[w - 1];
  }
  // Two matches with the words {0, 2} and {2} and a vocabulary of three give the offsets {0, 1, 1,
  // 3} and the lists {m0, m0, m1}. The list can be longer than the number of matches.
  index.word_matches_.assign(index.word_indptr_.back(), nullptr);
  auto next = index.word_indptr_;
  for (size_t j = 0; j < order.size(); ++j) {
    const auto d = order[j].first;
    // This pass has to skip the same texts as the counting pass; a text seen only here would be
    // written past the space counted for its words.
    if (text_is_null(_df, _column, d)) {
      continue;
    }
    for (const auto w : words->range(d)) {
      index.word_matches_[next[static_cast<size_t>(w)]++] = index.matches_[j];
    }
  }
  try_items(_ctx, _column, _kind, _first != _last, items, index, _candidates);
}

// Sweeps thresholds over a numeric column. The values are sorted into equal bins counted down from
// the maximum, so the cost depends on the number of bins and no full sort is needed.
// numerical_value has to be written before; the node's range is reordered so that nulls stand at
// its end.
void DecisionTreeNode::try_values(const TreeContext& _ctx, const size_t _column,
                                  const DataUsed _kind, const bool _discrete,
                                  Iter _first, Iter _last,
                                  std::vector<Split>* _candidates) {
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return !containers::is_null(_m->numerical_value);
  });
  // The range and the number of values with a value, in one meeting.
  std::vector<double> range = {max_double, max_double,
                               static_cast<double>(mid - _first)};
  for (auto it = _first; it != mid; ++it) {
    const double v = (*it)->numerical_value;
    range[0] = std::min(range[0], v);
    range[1] = std::min(range[1], -v);
  }
  _ctx.comm->all_reduce_min_sum(&range, 2);
  const double min = range[0];
  const double max = -range[1];
  // The number of bins grows with the square root of the number of values on all workers: 10000
  // values and a grid factor of 1 give 100 bins. The lower bound of 1 keeps the division for the
  // step from meeting a zero.
  auto b = static_cast<size_t>(std::sqrt(range[2]) * _ctx.hp->grid_factor_);
  b = std::clamp<size_t>(b, 1, max_bins);
  std::vector<Match*> work(_first, _last);
  std::vector<size_t> offsets;
  double step = 0.0;
  if (min < max) {
    step = (max - min) / static_cast<double>(b);
    if (_discrete) {
      // Discrete values get a whole-numbered step. A range of 0 to 9 with 4 bins turns 2.25 into
      // 3, and the thresholds from above are 6, 3, 0 and -3; the last one has all values above it.
      step = std::ceil(step);
    }
    offsets = make_bins(_first, mid, _last, &work, min, max, step);
  }
  const auto s = offsets.size();
  // The offsets depend only on reduced numbers, so their size is the same on all workers, and so
  // is the decision to leave.
  if (s <= 1) {
    return;
  }
  // After i bins from above, exactly the values greater than max - i * step are switched. A value
  // equal to the threshold lies in the next bin and stays, as the test with <= in is_greater
  // demands.
  for (size_t i = 1; i < s; ++i) {
    _candidates->push_back(
        Split{true, _column, max - static_cast<double>(i) * step, _kind});
  }
  // flip_bins starts from below with bin s - 2, whose largest possible value is max - (s - 2) *
  // step, and ends with bin 0 and the threshold max. The loop counts down in the same way, and the
  // decrement inside the test keeps the unsigned index from wrapping at 0.
  for (size_t i = s - 1; i-- > 0;) {
    _candidates->push_back(
        Split{false, _column, max - static_cast<double>(i) * step, _kind});
  }
  auto& agg = *_ctx.aggregation;
  auto& criterion = agg.criterion();
  const bool activate = !is_activated_;
  const auto begin = work.begin();
  const auto end = work.end();
  const auto nulls = begin + offsets.back();
  for (const bool from_above : {true, false}) {
    // This sits inside the loop because the revert that ends a sweep also undoes the flip of the
    // nulls. In an inactive node the nulls are inactive already.
    if (is_activated_) {
      // Every threshold condition sends the nulls to the inactive side.
      agg.flip(false, nulls, end);
    }
    // A worker without values here still counts its null matches on the
    // side the walk leaves them, so that the counts do not depend on how
    // the rows are spread over the workers.
    agg.flip_bins(activate, from_above, offsets, begin, end);
    // The second sweep needs the committed state too, so rows and criterion sums are put back
    // together; resetting only one would let the scores drift from the matches.
    agg.revert_to_commit();
    criterion.revert_to_commit();
  }
}

// Tries windows of the fixed width delta_t_ on the difference of the time stamps. A window is
// named by its upper end: the critical value belongs to it, the critical value minus the width
// does not.
void DecisionTreeNode::try_window(const TreeContext& _ctx, Iter _first,
                                  Iter _last, std::vector<Split>* _candidates) {
  const double delta = _ctx.hp->delta_t_;
  // A NaN time difference is null: it lies in no window.
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return !containers::is_null(_m->numerical_value);
  });
  const auto [min, max] = find_min_max(_ctx, _first, mid);
  // The first test catches a node without any time difference on all workers. The second limits
  // the number of windows before make_bins reserves memory for them.
  if (!(min <= max) || (max - min) / delta + 1.0 > 1000000.0) {
    return;
  }
  std::vector<Match*> work;
  // With the window's width as the step, each bin is one window. For differences from 2 to 10 and
  // a width of 3 these are (7, 10], (4, 7] and (1, 4], with the critical values 10, 7 and 4.
  const auto offsets = make_bins(_first, mid, _last, &work, min, max, delta);
  const auto s = offsets.size();
  if (s <= 1) {
    return;
  }
  // The candidates with apply_from_above_ true come first, because the walk that flips the matches
  // outside the window runs first below.
  for (const bool app : {true, false}) {
    for (size_t i = 1; i < s; ++i) {
      _candidates->push_back(Split{app, 0,
                                   max - static_cast<double>(i - 1) * delta,
                                   DataUsed::time_stamps_window});
    }
  }
  auto& agg = *_ctx.aggregation;
  // Two walks of s - 1 windows each need their stages on this worker too, or its buffer would be
  // shorter than the others'.
  if (_first == _last) {
    for (size_t i = 0; i < 2 * (s - 1); ++i) {
      agg.stage(0.0, 0.0);
    }
    agg.revert_to_commit();
    agg.criterion().revert_to_commit();
    return;
  }
  const bool activate = !is_activated_;
  // Nulls lie behind the last offset: the walk for the outside flips them along with everything
  // else and never takes them back, while the one for the inside does not touch them. Both agree
  // with partition, which puts nulls outside every window.
  agg.flip_windows(activate, true, offsets, work.begin(), work.end());
  agg.flip_windows(activate, false, offsets, work.begin(), work.end());
}

bool DecisionTreeNode::is_greater(const helpers::DataFrameView& _population,
                                  const helpers::DataFrame& _peripheral,
                                  const Match& _m,
                                  const double _delta_t) const {
  // The side that partition() gives a range of this one match.
  const auto& s = *split_;
  // For sets, greater means the side that does not contain the match, which is the part behind
  // mid.
  if (is_categorical(s.data_used_) || is_text(s.data_used_)) {
    return !contains(s, _population, _peripheral, _m);
  }
  const double v = _m.numerical_value;
  if (s.data_used_ == DataUsed::time_stamps_window) {
    // A NaN fails both comparisons and so counts as outside the window without a test of its own.
    return !(v <= s.critical_value_ && v > s.critical_value_ - _delta_t);
  }
  if (containers::is_null(v)) {
    // The mirror image of nulls_first in partition. If the two differed, a null would be predicted
    // on another side than the one it was fitted on.
    return is_activated_ == s.apply_from_above_;
  }
  return !(v <= s.critical_value_);
}

// Reorders the range so that the matches in the set, in the window or up to the threshold come
// first, and returns where the others begin. The first part belongs to sub2_, the second to sub1_.
// It reads the values that set_value wrote for split_.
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
  // Places the nulls so that they always end up inactive. An active node split from above flips
  // the part behind mid, so the nulls go there; split from below it flips the part before mid, so
  // they go first. An inactive node puts them in the part that is not flipped.
  const bool nulls_first = is_activated_ != s.apply_from_above_;
  const auto is_null = [](const Match* _m) {
    return containers::is_null(_m->numerical_value);
  };
  const auto below = [&](const Match* _m) {
    return _m->numerical_value <= s.critical_value_;
  };
  // Nulls are separated before the threshold is tested, because an infinite value would otherwise
  // pass or fail the comparison like a number. The second partition covers only the values, and
  // its result marks the end of the first side either way.
  if (nulls_first) {
    const auto mid = std::partition(_first, _last, is_null);
    return std::partition(mid, _last, below);
  }
  const auto mid = std::partition(
      _first, _last, [&](const Match* _m) { return !is_null(_m); });
  return std::partition(_first, mid, below);
}

// Returns whether a match is active at the end of its path. Each node on the way overwrites the
// tested value in _m with the one its own split needs; the aggregated value is left alone.
bool DecisionTreeNode::transform(const helpers::DataFrameView& _population,
                                 const helpers::DataFrame& _peripheral,
                                 const descriptors::SameUnits& _same_units,
                                 const double _delta_t, Match* _m) const {
  if (!split_) {
    return is_activated_;
  }
  set_value(*split_, _population, _peripheral, _same_units, _m);
  const bool greater = is_greater(_population, _peripheral, *_m, _delta_t);
  // Children exist in pairs only, so testing one is enough.
  if (sub1_) {
    return greater ? sub1_->transform(_population, _peripheral, _same_units,
                                      _delta_t, _m)
                   : sub2_->transform(_population, _peripheral, _same_units,
                                      _delta_t, _m);
  }
  // A split without children decides by itself. In an active node split from above, the greater
  // side was switched off: the left part is false, so only matches that are not greater are
  // active.
  return (split_->apply_from_above_ != is_activated_) == greater;
}

DecisionTreeNode::DecisionTreeNode(const Poco::JSON::Object& _obj,
                                   const bool _is_activated,
                                   const size_t _depth)
    : depth_(_depth), is_activated_(_is_activated) {
  // The stored state replaces the argument, which is why the children below can be created with
  // false.
  is_activated_ = JSON::get_value<bool>(_obj, "act_");
  if (_obj.has("improvement_")) {
    improvement_ = JSON::get_value<double>(_obj, "improvement_");
  }
  if (_obj.has("initial_value_")) {
    initial_value_ = JSON::get_value<double>(_obj, "initial_value_");
  }
  // A node without a split is a leaf, and its remaining fields are not read.
  if (!JSON::get_value<bool>(_obj, "imp_")) {
    return;
  }
  split_ = std::make_unique<Split>();
  split_->apply_from_above_ = JSON::get_value<bool>(_obj, "app_");
  split_->column_used_ = JSON::get_value<size_t>(_obj, "column_used_");
  {
    // The list is read for every kind of split and is empty for numeric ones, so it has to be
    // present in the JSON. Its length becomes the end of the slice.
    const auto arr = JSON::get_array(_obj, "categories_used_");
    auto cats = std::make_shared<std::vector<std::int32_t>>();
    for (size_t i = 0; i < arr->size(); ++i) {
      cats->push_back(arr->getElement<std::int32_t>(static_cast<unsigned>(i)));
    }
    split_->categories_used_end_ = cats->size();
    split_->categories_used_ = std::move(cats);
  }
  split_->critical_value_ = JSON::get_value<double>(_obj, "critical_value_");
  split_->data_used_ =
      enums::int_to_data_used(JSON::get_value<int>(_obj, "data_used_"));
  // A node needs a column or a window to test. The columns' positions are compared with the
  // schemas later, in check.
  if (split_->data_used_ == DataUsed::not_applicable) {
    throw std::runtime_error("Error in JSON: a condition without a column.");
  }
  if (_obj.has("sub1_")) {
    if (!_obj.has("sub2_")) {
      throw std::runtime_error("Error in JSON: Has 'sub1_', but not 'sub2_'!");
    }
    sub1_ = std::make_unique<DecisionTreeNode>(*JSON::get_object(_obj, "sub1_"),
                                               false, depth_ + 1);
    sub2_ = std::make_unique<DecisionTreeNode>(*JSON::get_object(_obj, "sub2_"),
                                               false, depth_ + 1);
  }
}

// Writes the node and its subtree. Only the split's own slice of categories is written, not the
// list it may share.
Poco::JSON::Object::Ptr DecisionTreeNode::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("act_", is_activated_);
  obj->set("imp_", split_ != nullptr);
  // NaN stands for a value that was not set. JSON has no form for it, so the entry is left out and
  // the constructor keeps the member's default.
  if (!std::isnan(improvement_)) {
    obj->set("improvement_", improvement_);
  }
  if (!std::isnan(initial_value_)) {
    obj->set("initial_value_", initial_value_);
  }
  if (split_) {
    obj->set("app_", split_->apply_from_above_);
    Poco::JSON::Array::Ptr cats(new Poco::JSON::Array());
    for (const auto c : split_->categories()) {
      cats->add(c);
    }
    obj->set("categories_used_", cats);
    obj->set("column_used_", static_cast<Poco::UInt64>(split_->column_used_));
    obj->set("critical_value_", split_->critical_value_);
    obj->set("data_used_", enums::data_used_to_int(split_->data_used_));
    if (sub1_) {
      obj->set("sub1_", sub1_->to_json_obj());
      obj->set("sub2_", sub2_->to_json_obj());
    }
  }
  return obj;
}

// Collects one condition per active end of the tree, joined by AND along its path.
// DecisionTree::to_sql combines the paths with OR.
void DecisionTreeNode::to_sql(
    const std::string& _path,
    const std::function<std::string(const Split&, bool, bool)>& _condition,
    std::vector<std::string>* _paths) const {
  if (!split_) {
    // A root without a split has an empty path and adds nothing, so the statement gets no filter
    // and aggregates all joined rows.
    if (is_activated_ && !_path.empty()) {
      _paths->push_back(_path);
    }
    return;
  }
  const std::string j = _path.empty() ? "" : " AND ";
  // The same rule for nulls as in is_greater. The other side gets the opposite flag, so a row with
  // a null value satisfies exactly one of the two conditions.
  const bool greater_nulls = is_activated_ == split_->apply_from_above_;
  const auto g = _path + j + _condition(*split_, true, greater_nulls);
  const auto l = _path + j + _condition(*split_, false, !greater_nulls);
  if (sub1_) {
    sub1_->to_sql(g, _condition, _paths);
    sub2_->to_sql(l, _condition, _paths);
    return;
  }
  // Without children only the active side is written. For an active node split from above that is
  // the lower side, as in transform.
  _paths->push_back(is_activated_ == split_->apply_from_above_ ? l : g);
}

// Reports the gain of each split in this subtree, the node itself before its children. A split
// whose gain was not stored is passed over.
void DecisionTreeNode::add_importances(
    const std::function<void(const Split&, double)>& _add) const {
  if (split_ && !std::isnan(improvement_)) {
    _add(*split_, improvement_);
  }
  if (sub1_) {
    sub1_->add_importances(_add);
    sub2_->add_importances(_add);
  }
}

// Tests the position in each split of the subtree against the list its kind refers to: the
// peripheral schema for the input kinds, the population schema for the output kinds and the list
// of pairs for the same-unit kinds. It stops with an error at the first position beyond the end.
void DecisionTreeNode::check(const helpers::Schema& _input,
                             const helpers::Schema& _output,
                             const descriptors::SameUnits& _same_units) const {
  if (split_) {
    const auto c = split_->column_used_;
    const auto fail = [] {
      throw std::runtime_error(
          "The stored feature learner names a column its schemas do not "
          "hold.");
    };
    const auto check_pair =
        [&](const std::vector<descriptors::SameUnitPair>& _pairs) {
          if (c >= _pairs.size()) fail();
        };
    switch (split_->data_used_) {
      case DataUsed::same_units_categorical:
        check_pair(_same_units.categorical_);
        break;
      case DataUsed::same_units_discrete:
      case DataUsed::same_units_discrete_ts:
        check_pair(_same_units.discrete_);
        break;
      case DataUsed::same_units_numerical:
      case DataUsed::same_units_numerical_ts:
        check_pair(_same_units.numerical_);
        break;
      case DataUsed::categorical_input:
        if (c >= _input.categorical_.size()) fail();
        break;
      case DataUsed::text_input:
        if (c >= _input.text_.size()) fail();
        break;
      case DataUsed::numerical_input:
        if (c >= _input.numerical_.size()) fail();
        break;
      case DataUsed::discrete_input:
        if (c >= _input.discrete_.size()) fail();
        break;
      case DataUsed::categorical_output:
        if (c >= _output.categorical_.size()) fail();
        break;
      case DataUsed::text_output:
        if (c >= _output.text_.size()) fail();
        break;
      case DataUsed::numerical_output:
        if (c >= _output.numerical_.size()) fail();
        break;
      case DataUsed::discrete_output:
        if (c >= _output.discrete_.size()) fail();
        break;
      default:
        break;
    }
  }
  if (sub1_) {
    sub1_->check(_input, _output, _same_units);
    sub2_->check(_input, _output, _same_units);
  }
}

// The root starts as an active leaf of depth 1. The schemas and the same-unit pairs are not set
// here, and to_json_obj refuses to write a tree without its schemas.
DecisionTree::DecisionTree(
    const std::string& _aggregation, const DataUsed _kind, const size_t _column,
    const size_t _peripheral,
    const std::shared_ptr<const descriptors::TreeHyperparameters>& _hp)
    : aggregation_(_aggregation),
      column_(_column),
      hp_(_hp),
      kind_(_kind),
      peripheral_(_peripheral),
      root_(std::make_unique<DecisionTreeNode>(true, 1)) {}

// The nodes are copied in depth, while the schemas, the hyperparameters and the same-unit pairs
// are shared with the other tree.
DecisionTree::DecisionTree(const DecisionTree& _other)
    : aggregation_(_other.aggregation_),
      column_(_other.column_),
      hp_(_other.hp_),
      input_(_other.input_),
      kind_(_other.kind_),
      output_(_other.output_),
      peripheral_(_other.peripheral_),
      root_(std::make_unique<DecisionTreeNode>(*_other.root_)),
      same_units_(_other.same_units_) {}

DecisionTree::DecisionTree(
    const Poco::JSON::Object& _obj,
    const std::shared_ptr<const descriptors::TreeHyperparameters>& _hp)
    : hp_(_hp) {
  input_ = std::make_shared<const helpers::Schema>(
      helpers::Schema::from_json(*JSON::get_object(_obj, "input_")));
  output_ = std::make_shared<const helpers::Schema>(
      helpers::Schema::from_json(*JSON::get_object(_obj, "output_")));
  const auto col = JSON::get_object(_obj, "column_");
  column_ = JSON::get_value<size_t>(*col, "column_");
  kind_ = enums::int_to_data_used(JSON::get_value<int>(*col, "data_"));
  const auto input = JSON::get_value<int>(*col, "input_");
  // The table number is signed in the JSON; a negative one would turn into a huge position when
  // cast.
  if (input < 0) {
    throw std::runtime_error("Error in JSON: a feature without a table.");
  }
  peripheral_ = static_cast<size_t>(input);
  aggregation_ = JSON::get_value<std::string>(_obj, "aggregation_");
  if (!aggregations::is_kind(aggregation_)) {
    throw std::runtime_error("Aggregation of type '" + aggregation_ +
                             "' not known!");
  }
  root_ = std::make_unique<DecisionTreeNode>(
      *JSON::get_object(_obj, "conditions_"), true, 1);
  same_units_ = std::make_shared<const descriptors::SameUnits>(
      descriptors::SameUnits::from_json_obj(
          *JSON::get_object(_obj, "same_units_")));
  // Has to come last, since the check reads the aggregation, the kind, the pairs and the nodes
  // that were restored above.
  check(*input_, *output_);
}

// Makes sure that a tree fits a pair of schemas before it reads columns by position. COUNT must
// name no column, every other aggregation needs one of a kind it can use, and categories are
// accepted only by the aggregations that count them.
void DecisionTree::check(const helpers::Schema& _input,
                         const helpers::Schema& _output) const {
  const auto fail = [this] {
    throw std::runtime_error("Aggregation '" + aggregation_ +
                             "' has no instance for the column of kind " +
                             std::to_string(enums::data_used_to_int(kind_)) +
                             " it names.");
  };
  if (aggregation_ == "COUNT") {
    if (kind_ != DataUsed::not_applicable) fail();
  } else if (kind_ == DataUsed::numerical_input) {
    if (column_ >= _input.numerical_.size()) fail();
  } else if (kind_ == DataUsed::discrete_input) {
    if (column_ >= _input.discrete_.size()) fail();
  } else if (kind_ == DataUsed::categorical_input &&
             aggregations::counts_categories(aggregation_)) {
    if (column_ >= _input.categorical_.size()) fail();
  } else if (kind_ == DataUsed::same_units_discrete ||
             kind_ == DataUsed::same_units_discrete_ts) {
    if (column_ >= same_units_->discrete_.size()) fail();
  } else if (kind_ == DataUsed::same_units_numerical ||
             kind_ == DataUsed::same_units_numerical_ts) {
    if (column_ >= same_units_->numerical_.size()) fail();
  } else if (kind_ == DataUsed::time_stamps_diff) {
    if (_input.time_stamps_.empty() || _output.time_stamps_.empty()) fail();
  } else {
    fail();
  }
  // FIRST and LAST order their values by the peripheral time stamp, so the schema needs one
  // whatever column is aggregated.
  if (aggregations::is_time_kind(aggregation_) && _input.time_stamps_.empty()) {
    fail();
  }
  // All stored pairs are tested, including those no split uses. The kind of each member decides
  // which schema it is compared with, and a kind without a column is refused.
  const auto check_pairs =
      [&](const std::vector<descriptors::SameUnitPair>& _pairs) {
        for (const auto& p : _pairs) {
          for (const auto& c : {p.first, p.second}) {
            const auto i = c.ix_column_used;
            bool ok = false;
            switch (c.data_used) {
              case DataUsed::categorical_input:
                ok = i < _input.categorical_.size();
                break;
              case DataUsed::numerical_input:
                ok = i < _input.numerical_.size();
                break;
              case DataUsed::discrete_input:
                ok = i < _input.discrete_.size();
                break;
              case DataUsed::categorical_output:
                ok = i < _output.categorical_.size();
                break;
              case DataUsed::numerical_output:
                ok = i < _output.numerical_.size();
                break;
              case DataUsed::discrete_output:
                ok = i < _output.discrete_.size();
                break;
              default:
                break;
            }
            if (!ok) {
              throw std::runtime_error(
                  "The stored feature learner names a same-unit column its "
                  "schemas do not hold.");
            }
          }
        }
      };
  check_pairs(same_units_->categorical_);
  check_pairs(same_units_->discrete_);
  check_pairs(same_units_->numerical_);
  root_->check(_input, _output, *same_units_);
}

// Prepares the matches for a fit: the value to aggregate, the inactive state that init_root starts
// from and the key for the ordered kinds. It has to run before the search, which reuses
// numerical_value for the tested columns.
void DecisionTree::set_values(const helpers::DataFrameView& _population,
                              const helpers::DataFrame& _peripheral,
                              std::vector<Match>* _matches) const {
  const bool by_time = aggregations::is_time_kind(aggregation_);
  const double* time_stamps = nullptr;
  if (by_time) {
    if (_peripheral.time_stamps.empty()) {
      throw std::runtime_error("Aggregation '" + aggregation_ +
                               "' needs time stamps in the peripheral table.");
    }
    time_stamps = _peripheral.time_stamps[0].data_ptr;
  }
  for (auto& m : *_matches) {
    m.value = value(_population, _peripheral, m);
    m.activated = false;
    // The ordered kinds' key, until the split search overwrites it.
    m.numerical_value = m.value;
    if (by_time) {
      m.numerical_value = time_stamps[m.ix_peripheral_row];
      // Without a time stamp a match has no place in time: it is null.
      if (std::isnan(m.numerical_value)) {
        m.value = std::numeric_limits<double>::quiet_NaN();
      }
    }
  }
  // Ordering has to wait for the loop, as it needs the finished keys of all matches.
  if (aggregations::is_ordered_kind(aggregation_)) {
    aggregations::order_matches(_matches);
  }
}

// Reads the value to aggregate for one match. Fit and prediction both use it, so they see the same
// numbers. COUNT has no column and falls through to 0, which its result does not depend on.
double DecisionTree::value(const helpers::DataFrameView& _population,
                           const helpers::DataFrame& _peripheral,
                           const Match& _m) const {
  const auto _row = _m.ix_peripheral_row;
  // A difference is taken first and tested afterwards: a null or infinite
  // operand, or an overflowing difference, gives a null value.
  const auto difference = [&](const descriptors::SameUnitPair& _p) {
    return pair_value(_p.second, _population, _peripheral, _m) -
           pair_value(_p.first, _population, _peripheral, _m);
  };
  switch (kind_) {
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
      return difference(same_units_->discrete_.at(column_));
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
      return difference(same_units_->numerical_.at(column_));
    case DataUsed::time_stamps_diff:
      if (_population.time_stamps.empty() || _peripheral.time_stamps.empty()) {
        throw std::runtime_error(
            "Aggregating the time-stamp difference needs time stamps in the "
            "population and the peripheral table.");
      }
      return time_diff(_population, _peripheral, _m);
    case DataUsed::numerical_input:
      return _peripheral.numericals.at(column_)[_row];
    case DataUsed::discrete_input:
      return _peripheral.discretes.at(column_)[_row];
    case DataUsed::categorical_input: {
      // A negative code is a null category, which no kind aggregates.
      const auto c = _peripheral.categoricals.at(column_)[_row];
      return c < 0 ? std::numeric_limits<double>::quiet_NaN()
                   : static_cast<double>(c);
    }
    default:
      return 0.0;
  }
}

// Chooses the aggregation class once per tree by name, so the loops over the matches need no
// further test of the kind. For AVG, SUM and COUNT the constructor of FitAggregation resets the
// workspace, so an aggregation built earlier on the same workspace loses its state.
std::unique_ptr<aggregations::AbstractFitAggregation>
DecisionTree::make_aggregation(
    const std::shared_ptr<aggregations::Workspace>& _ws,
    optimizationcriteria::RSquaredCriterion* _criterion) const {
  if (aggregation_ == "AVG") {
    return std::make_unique<
        aggregations::FitAggregation<aggregations::AvgTraits>>(_ws, _criterion);
  }
  if (aggregation_ == "SUM") {
    return std::make_unique<
        aggregations::FitAggregation<aggregations::SumTraits>>(_ws, _criterion);
  }
  if (aggregation_ == "COUNT") {
    return std::make_unique<
        aggregations::FitAggregation<aggregations::CountTraits>>(_ws,
                                                                 _criterion);
  }
  // The argument is an empty object that only carries its type, from which the template parameter
  // is deduced.
  const auto make = [&]<class Traits>(Traits) {
    return std::unique_ptr<aggregations::AbstractFitAggregation>(
        std::make_unique<aggregations::FitAggregation<Traits>>(_ws,
                                                               _criterion));
  };
  namespace a = aggregations;
  if (aggregation_ == "VAR") return make(a::VarTraits{});
  if (aggregation_ == "STDDEV") return make(a::StddevTraits{});
  if (aggregation_ == "SKEW") return make(a::SkewTraits{});
  if (aggregation_ == "MIN") return make(a::MinTraits{});
  if (aggregation_ == "MAX") return make(a::MaxTraits{});
  if (aggregation_ == "MEDIAN") return make(a::MedianTraits{});
  if (aggregation_ == "FIRST") return make(a::FirstTraits{});
  if (aggregation_ == "LAST") return make(a::LastTraits{});
  if (aggregation_ == "COUNT DISTINCT") return make(a::CountDistinctTraits{});
  if (aggregation_ == "COUNT MINUS COUNT DISTINCT") {
    return make(a::CountMinusCountDistinctTraits{});
  }
  throw std::runtime_error("Aggregation of type '" + aggregation_ +
                           "' not known!");
}

// A new root replaces any earlier tree, so a second fit does not build on the first. The matches
// must have been prepared by set_values, and the aggregation in _ctx has to be of this tree's
// kind.
void DecisionTree::fit(const TreeContext& _ctx,
                       const helpers::DataFrameView& _population,
                       const helpers::DataFrame& _peripheral, Iter _first,
                       Iter _last) {
  root_ = std::make_unique<DecisionTreeNode>(true, 1);
  root_->fit_as_root(_ctx, _population, _peripheral, _first, _last);
}

// Computes one value per row of the view: it finds the row's matches, keeps those for which the
// tree ends active and aggregates them. The rows do not depend on each other, and nothing in the
// tree is changed.
std::vector<double> DecisionTree::transform(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral) const {
  std::vector<double> result(_population.nrows(), 0.0);
  std::vector<learners::Match> found;
  const bool count = aggregation_ == "COUNT";
  // These three need no more than a running sum and a count. The other kinds have to keep the
  // values themselves.
  const bool sums = count || aggregation_ == "AVG" || aggregation_ == "SUM";
  const bool by_time = aggregations::is_time_kind(aggregation_);
  const bool moments = aggregation_ == "VAR" || aggregation_ == "STDDEV" ||
                       aggregation_ == "SKEW";
  const double* time_stamps = nullptr;
  if (by_time) {
    if (_peripheral.time_stamps.empty()) {
      throw std::runtime_error("Aggregation '" + aggregation_ +
                               "' needs time stamps in the peripheral table.");
    }
    time_stamps = _peripheral.time_stamps[0].data_ptr;
  }
  std::vector<aggregations::Kept> kept;
  for (size_t j = 0; j < _population.nrows(); ++j) {
    // The matchmaker is given the row of the frame, whereas ix_population_row below is the
    // position j, since value and set_value apply row() themselves.
    learners::Matchmaker::make_matches(_population, _peripheral,
                                       _population.row(j), &found);
    double sum = 0.0;
    double n = 0.0;
    // VAR, STDDEV and SKEW shift the values by the row's smallest one, as
    // the fit does.
    double reference = std::numeric_limits<double>::quiet_NaN();
    double spread = 0.0;
    double total = 0.0;
    const auto value_of = [&](const size_t _input) {
      Match m;
      m.ix_peripheral_row = _input;
      m.ix_population_row = j;
      return value(_population, _peripheral, m);
    };
    // These passes cover all matches with a value, also those the tree later leaves out, so the
    // shift does not depend on the conditions.
    if (moments) {
      for (const auto& f : found) {
        const double v = value_of(f.ix_input);
        // The negated comparison is true while reference is still NaN, so the first value is
        // taken. For 5, 3, 4 the reference ends at 3, the spread is 4 + 0 + 1 = 5 and the total 3.
        if (!containers::is_null(v) && !(v >= reference)) {
          reference = v;
        }
      }
      for (const auto& f : found) {
        const double v = value_of(f.ix_input);
        if (!containers::is_null(v)) {
          spread += (v - reference) * (v - reference);
          total += 1.0;
        }
      }
    }
    kept.clear();
    for (const auto& f : found) {
      Match m;
      m.ix_peripheral_row = f.ix_input;
      m.ix_population_row = j;
      m.value = count ? 0.0 : value_of(f.ix_input);
      const double ts = by_time ? time_stamps[f.ix_input] : 0.0;
      // A match without a usable value is dropped before the tree sees it, so it enters neither
      // the sum nor the count. COUNT keeps it, as it aggregates no column.
      if (!count && (containers::is_null(m.value) || std::isnan(ts))) {
        continue;
      }
      // Overwrites the tested values in m but not m.value, which is added afterwards.
      if (root_->transform(_population, _peripheral, *same_units_,
                           hp_->delta_t_, &m)) {
        sum += m.value;
        n += 1.0;
        if (!sums) {
          kept.push_back({m.value, ts, f.ix_input});
        }
      }
    }
    // A row without active matches gets 0 from AVG and from SUM.
    if (aggregation_ == "AVG") {
      result[j] = aggregations::AvgTraits::yhat(sum, n);
    } else if (aggregation_ == "SUM") {
      result[j] = sum;
    } else if (count) {
      result[j] = n;
    } else {
      // The spread is passed on as a mean over the row's values; the test avoids dividing by zero
      // when there are none.
      result[j] = aggregations::aggregate(
          aggregation_, reference, total > 0.0 ? spread / total : 0.0, &kept);
    }
  }
  return result;
}

// The key "input_" is used on two levels: inside "column_" it is the number of the peripheral
// table, at the top level it is that table's schema.
Poco::JSON::Object::Ptr DecisionTree::to_json_obj() const {
  if (!input_ || !output_ || !root_) {
    throw std::runtime_error("Feature has not been trained!");
  }
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("aggregation_", aggregation_);
  Poco::JSON::Object::Ptr col(new Poco::JSON::Object());
  col->set("column_", static_cast<Poco::UInt64>(column_));
  col->set("data_", enums::data_used_to_int(kind_));
  col->set("input_", static_cast<int>(peripheral_));
  obj->set("column_", col);
  obj->set("conditions_", root_->to_json_obj());
  obj->set("input_", input_->to_json_obj());
  obj->set("output_", output_->to_json_obj());
  obj->set("same_units_", same_units_->to_json_obj());
  return obj;
}

// Writes the feature as a statement that creates and fills a table of its own. Its filter has to
// select the same matches as transform, so null handling, the order of differences and the open
// and closed ends of intervals are repeated here. The alias t1 is the population, t2 the
// peripheral table.
std::string DecisionTree::to_sql(
    const transpilation::SQLDialectGenerator& _dialect,
    const std::function<std::string(std::int32_t)>& _categories,
    const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
        _population_words,
    const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
        _peripheral_words,
    const std::string& _prefix, const std::string& _num,
    const bool _population_propositionalized,
    const bool _peripheral_propositionalized) const {
  const auto& in = *input_;
  const auto& out = *output_;
  // Subfeatures of propositionalized joins and of sub-ensembles are read
  // from their own tables.
  const auto col = [&](const std::string& _alias, const std::string& _name) {
    if (const auto sub = learners::SubfeatureSQL::parse_colname(_name)) {
      return learners::SubfeatureSQL::column(_dialect, _prefix, sub->first,
                                             sub->second);
    }
    if (const auto source =
            learners::GeneratedNames::subfeature_source(_name)) {
      return _dialect.quote_identifier(source->first) + "." +
             _dialect.quote_identifier(source->second);
    }
    return _alias + "." +
           _dialect.quote_identifier(
               _dialect.make_staging_table_colname(_name));
  };
  // Thresholds need all their digits: a rounded one could move a row that lies exactly on it to
  // the other side.
  const auto number = [](const double _x) {
    return io::Parser::to_precise_string(_x);
  };
  const auto agg =
      helpers::enums::Parser<helpers::enums::Aggregation>::parse(aggregation_);
  // The engine takes infinite values for nulls: they are aggregated by no
  // kind and fall on the nulls' side of every condition.
  const auto finite = [&](const std::string& _x) {
    // For NULL the test is neither true nor false, so a CASE built on it yields NULL, just as for
    // an infinite value, and the aggregation passes over the row.
    return _x + " BETWEEN " + number(-max_double) + " AND " +
           number(max_double);
  };
  // The star remains for COUNT, which has no column, and it also keeps the finite test below from
  // being applied.
  std::string value = "*";
  if (kind_ == DataUsed::numerical_input) {
    value = col("t2", in.numerical_.at(column_));
  } else if (kind_ == DataUsed::discrete_input) {
    value = col("t2", in.discrete_.at(column_));
  }
  if (value != "*") {
    value = "CASE WHEN " + finite(value) + " THEN " + value + " END";
  }
  // Categories are counted by their names; a null category is NULL.
  if (kind_ == DataUsed::categorical_input) {
    // Set after the finite test was added, because that test is meant for numbers and not for the
    // names of categories.
    value = col("t2", in.categorical_.at(column_));
  }
  // FIRST and LAST order the values by the peripheral table's time stamp.
  std::optional<std::string> order;
  if (aggregations::is_time_kind(aggregation_)) {
    order = col("t2", in.time_stamps_.at(0));
  }
  // The name of a column of a same-unit pair.
  const auto pair_col = [&](const descriptors::ColumnOfPair& _c) {
    const auto i = _c.ix_column_used;
    switch (_c.data_used) {
      case DataUsed::categorical_input:
        return col("t2", in.categorical_.at(i));
      case DataUsed::numerical_input:
        return col("t2", in.numerical_.at(i));
      case DataUsed::discrete_input:
        return col("t2", in.discrete_.at(i));
      case DataUsed::categorical_output:
        return col("t1", out.categorical_.at(i));
      case DataUsed::numerical_output:
        return col("t1", out.numerical_.at(i));
      case DataUsed::discrete_output:
        return col("t1", out.discrete_.at(i));
      default:
        throw std::runtime_error("A same-unit pair names a column of no kind.");
    }
  };
  const auto& su = *same_units_;
  // A difference is aggregated where it is finite, as the engine does.
  const auto difference = [&](const std::string& _a, const std::string& _b) {
    // The bound is put on the difference and not on its operands, so an overflow is treated as
    // null as well, as in value().
    const auto d = "( " + _a + " - " + _b + " )";
    return "CASE WHEN " + finite(d) + " THEN " + d + " END";
  };
  switch (kind_) {
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts: {
      const auto& p = su.discrete_.at(column_);
      value = difference(pair_col(p.second), pair_col(p.first));
      break;
    }
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts: {
      const auto& p = su.numerical_.at(column_);
      value = difference(pair_col(p.second), pair_col(p.first));
      break;
    }
    case DataUsed::time_stamps_diff:
      value = difference(col("t1", out.time_stamps_.at(0)),
                         col("t2", in.time_stamps_.at(0)));
      break;
    default:
      break;
  }
  // Turns the codes of the split into the quoted names of the categories, since the tables in the
  // database hold names.
  const auto list_categories = [&](const Split& _s) {
    std::string list = "( ";
    const auto cats = _s.categories();
    for (size_t i = 0; i < cats.size(); ++i) {
      list +=
          (i == 0 ? "" : ", ") + _dialect.quote_literal(_categories(cats[i]));
    }
    return list + " )";
  };
  // The containing side holds a text with one of the words; the other side
  // holds a text with none of them, or no text at all.
  const auto list_words = [&](const Split& _s, const std::string& _x,
                              const bool _greater) {
    const auto& vocabs = _s.data_used_ == DataUsed::text_output
                             ? _population_words
                             : _peripheral_words;
    const auto& vocab = vocabs.at(_s.column_used_);
    if (!vocab) {
      throw std::runtime_error("A text column has no vocabulary.");
    }
    std::string list;
    const auto cats = _s.categories();
    for (size_t i = 0; i < cats.size(); ++i) {
      const auto& word = vocab->at(static_cast<size_t>(cats[i]));
      // The side without the words has to exclude each of them, hence AND between negated tests;
      // the containing side needs only one, hence OR. For two words a and b these are "not a AND
      // not b" and "a OR b".
      list += (i == 0 ? "" : (_greater ? " AND " : " OR ")) +
              _dialect.string_contains(_x, word.is_null() ? "NULL" : word.str(),
                                       !_greater);
    }
    // The null tests are written out because a text function on NULL gives no true result on
    // either side, and the row would be lost from both.
    if (_greater) {
      return "( ( " + list + " ) OR " + _x + " IS NULL )";
    }
    return "( ( " + list + " ) AND " + _x + " IS NOT NULL )";
  };
  // A null tested value falls on the side whose nulls flag is set.
  const auto condition = [&](const Split& _s, const bool _greater,
                             const bool _nulls) {
    std::string x;
    switch (_s.data_used_) {
      case DataUsed::same_units_categorical: {
        const auto& p = su.categorical_.at(_s.column_used_);
        const auto a = pair_col(p.first);
        const auto b = pair_col(p.second);
        // In SQL a comparison with NULL is not true, even for !=, so the side of the unequal codes
        // has to ask for nulls explicitly.
        if (_greater) {
          return "( " + a + " != " + b + " OR " + a + " IS NULL OR " + b +
                 " IS NULL )";
        }
        return "( " + a + " = " + b + " )";
      }
      case DataUsed::same_units_discrete:
      case DataUsed::same_units_discrete_ts: {
        const auto& p = su.discrete_.at(_s.column_used_);
        x = "( " + pair_col(p.second) + " - " + pair_col(p.first) + " )";
        break;
      }
      case DataUsed::same_units_numerical:
      case DataUsed::same_units_numerical_ts: {
        const auto& p = su.numerical_.at(_s.column_used_);
        x = "( " + pair_col(p.second) + " - " + pair_col(p.first) + " )";
        break;
      }
      case DataUsed::categorical_input:
      case DataUsed::categorical_output: {
        const auto c = _s.data_used_ == DataUsed::categorical_input
                           ? col("t2", in.categorical_.at(_s.column_used_))
                           : col("t1", out.categorical_.at(_s.column_used_));
        // NOT IN is not true for a NULL either, so the null categories are added by hand to the
        // side that partition gives them.
        if (_greater) {
          return "( " + c + " NOT IN " + list_categories(_s) + " OR " + c +
                 " IS NULL )";
        }
        return "( " + c + " IN " + list_categories(_s) + " )";
      }
      case DataUsed::text_input:
        return list_words(_s, col("t2", in.text_.at(_s.column_used_)),
                          _greater);
      case DataUsed::text_output:
        return list_words(_s, col("t1", out.text_.at(_s.column_used_)),
                          _greater);
      case DataUsed::numerical_input:
        x = col("t2", in.numerical_.at(_s.column_used_));
        break;
      case DataUsed::discrete_input:
        x = col("t2", in.discrete_.at(_s.column_used_));
        break;
      case DataUsed::numerical_output:
        x = col("t1", out.numerical_.at(_s.column_used_));
        break;
      case DataUsed::discrete_output:
        x = col("t1", out.discrete_.at(_s.column_used_));
        break;
      case DataUsed::time_stamps_window: {
        const auto d = "( " + col("t1", out.time_stamps_.at(0)) + " - " +
                       col("t2", in.time_stamps_.at(0)) + " )";
        // The upper end belongs to the window and the lower end does not, as in partition. For a
        // critical value of 7 and a width of 3 this accepts differences above 4 and up to 7.
        const auto inside = d + " <= " + number(_s.critical_value_) + " AND " +
                            d + " > " +
                            number(_s.critical_value_ - hp_->delta_t_);
        if (_greater) {
          return "( NOT ( " + inside + " ) OR " + d + " IS NULL )";
        }
        return "( " + inside + " )";
      }
      default:
        throw std::runtime_error("A condition without a column has no SQL.");
    }
    const auto op = _greater ? " > " : " <= ";
    const auto test = "( " + x + op + number(_s.critical_value_) + " )";
    // For a threshold of 5 with the nulls on the greater side, that side reads x > 5 or null or
    // not finite, and the other side x <= 5 and finite. An infinite x thus meets one of the two
    // conditions and never both.
    if (_nulls) {
      return "( " + test + " OR " + x + " IS NULL OR NOT ( " + finite(x) +
             " ) )";
    }
    return "( " + test + " AND " + finite(x) + " )";
  };
  std::vector<std::string> paths;
  root_->to_sql("", condition, &paths);

  // Dropping the table first lets the script run again on a database that already has the feature.
  std::string sql = _dialect.drop_table_if_exists("FEATURE_" + _prefix + _num);
  sql += _dialect.create_table(agg, _prefix, _num);
  sql += "SELECT " + _dialect.aggregation(agg, value, order) + " AS " +
         _dialect.quote_identifier("feature_" + _prefix + _num) + ",\n";
  sql += "       t1." + _dialect.rowid() + " AS " + _dialect.rownum() + "\n";
  sql += _dialect.make_joins(out.name_, in.name_, out.join_keys_.at(0),
                             in.join_keys_.at(0));
  // The tables of the subfeatures of propositionalized joins.
  if (_population_propositionalized) {
    sql += _dialect.make_subfeature_joins(_prefix, peripheral_, "t1",
                                          "_PROPOSITIONALIZATION");
  }
  if (_peripheral_propositionalized) {
    sql += _dialect.make_subfeature_joins(_prefix, peripheral_, "t2",
                                          "_PROPOSITIONALIZATION");
  }
  // One join is added however many subfeature columns the peripheral schema has, so the test stops
  // at the first one found.
  if (std::any_of(
          in.numerical_.begin(), in.numerical_.end(),
          [](const std::string& _name) {
            return learners::SubfeatureSQL::parse_colname(_name).has_value();
          })) {
    sql += learners::SubfeatureSQL::join(_dialect, _prefix, peripheral_);
  }
  bool where = false;
  // The time condition is possible only if both tables have a time stamp. A second peripheral time
  // stamp is optional, and an empty name is passed in its place.
  if (!in.time_stamps_.empty() && !out.time_stamps_.empty()) {
    sql += "WHERE ( " +
           _dialect.make_time_stamps(
               out.time_stamps_.at(0), in.time_stamps_.at(0),
               in.time_stamps_.size() > 1 ? in.time_stamps_.at(1) : "", "t1",
               "t2", "t1") +
           ") ";
    where = true;
  }
  // Without paths the tree puts no condition on the matches, and only the line is ended.
  if (paths.empty()) {
    sql += "\n";
  } else {
    // The outer parentheses are needed because AND binds more tightly than OR: without them, the
    // time condition would apply to the first path only.
    sql += std::string(where ? "AND" : "WHERE") + " (\n";
    for (size_t i = 0; i < paths.size(); ++i) {
      sql += (i == 0 ? "   ( " : "OR ( ") + paths[i] + " )\n";
    }
    sql += ")\n";
  }
  sql += _dialect.group_by(agg, value) + ";\n\n\n";
  return sql;
}

}  // namespace decisiontrees
}  // namespace quillan
