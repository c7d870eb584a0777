// One feature: the values its aggregation reads, its fit, transform and JSON.
#include "quillan/decisiontrees/DecisionTree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "util/RandomDraws.hpp"
#include "util/Parser.hpp"
#include "schema/enums/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/GeneratedNames.hpp"
#include "learners/Subensembles.hpp"
#include "learners/Matchmaker.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "quillan/aggregations/OrderedRun.hpp"
#include "quillan/decisiontrees/MatchValues.hpp"

namespace quillan {
namespace decisiontrees {
namespace {

using enums::DataUsed;
using jsonutils::JSON;

}  // namespace

// A new tree has a lone activated root at depth 1, an empty set of same-unit pairs and no schemas.
// set_schemas has to run before input, output or to_json_obj is used.
DecisionTree::DecisionTree(
    const aggregations::Kind _aggregation, const DataUsed _kind,
    const size_t _column, const size_t _peripheral,
    const std::shared_ptr<const descriptors::TreeHyperparameters>& _hp)
    : aggregation_(_aggregation),
      column_(_column),
      hp_(_hp),
      kind_(_kind),
      peripheral_(_peripheral),
      root_(std::make_unique<DecisionTreeNode>(true, 1)) {}

// Only the nodes are copied deeply. The hyperparameters, schemas and pairs are shared, which works
// because they are const and the setters swap the pointer instead of changing the object. _other
// must still own a root, so a moved-from tree cannot be copied.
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
  input_ = std::make_shared<const schema::Schema>(
      schema::Schema::from_json(*JSON::get_object(_obj, "input_")));
  output_ = std::make_shared<const schema::Schema>(
      schema::Schema::from_json(*JSON::get_object(_obj, "output_")));
  const auto col = JSON::get_object(_obj, "column_");
  column_ = JSON::get_value<size_t>(*col, "column_");
  kind_ = enums::int_to_data_used(JSON::get_value<int>(*col, "data_"));
  const auto input = JSON::get_value<int>(*col, "input_");
  // The sign is tested before the cast: -1, which marks the population in a pair, would turn into
  // a huge index as size_t.
  if (input < 0) {
    throw std::runtime_error("Error in JSON: a feature without a table.");
  }
  peripheral_ = static_cast<size_t>(input);
  aggregation_ = aggregations::parse_kind(
      JSON::get_value<std::string>(_obj, "aggregation_"));
  root_ = std::make_unique<DecisionTreeNode>(
      *JSON::get_object(_obj, "conditions_"), true, 1);
  same_units_ = std::make_shared<const SameUnits>(
      SameUnits::from_json_obj(*JSON::get_object(_obj, "same_units_")));
  // This comes last because check reads the aggregation, the column, the pairs and the root that
  // the lines above fill in.
  check(*input_, *output_);
}

// kind_ decides which list column_ indexes, so each branch tests it against a different size. With
// numerical_input, column_ 3 passes only if the input schema has at least four numerical columns.
void DecisionTree::check(const schema::Schema& _input,
                         const schema::Schema& _output) const {
  const auto fail = [this] {
    throw std::runtime_error("Aggregation '" + aggregation_name() +
                             "' has no instance for the column of kind " +
                             std::to_string(enums::data_used_to_int(kind_)) +
                             " it names.");
  };
  const auto& info = aggregations::info(aggregation_);
  // An aggregation without a column must say so in its kind as well; column_ is then not looked
  // at. Kinds that no branch names, such as text_input, end in the last else and are refused.
  if (!info.takes_column) {
    if (kind_ != DataUsed::not_applicable) fail();
  } else if (kind_ == DataUsed::numerical_input) {
    if (column_ >= _input.numerical_.size()) fail();
  } else if (kind_ == DataUsed::discrete_input) {
    if (column_ >= _input.discrete_.size()) fail();
  } else if (kind_ == DataUsed::categorical_input && info.counts_categories) {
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
  // This comes on top of the test of the aggregated column: a kind ordered by time needs the
  // peripheral time stamp whatever it aggregates.
  if (info.by_time && _input.time_stamps_.empty()) {
    fail();
  }
  // Both columns of a pair are tested, and data_used alone tells which schema they belong to. A
  // kind outside the six leaves ok false, so a pair of, say, time_stamps_diff is refused.
  const auto check_pairs = [&](const std::vector<SameUnitPair>& _pairs) {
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
  // The conditions are checked against the same pairs, whose own columns have passed by now.
  root_->check(_input, _output, *same_units_);
}

// There are three ways through. With a full kept order the records are rebuilt from it at once.
// Otherwise the values are written in place, and the unordered kinds are done. Ordered kinds then
// either sort the records directly, when there is no store or the matches do not fit it, or
// rearrange them by an order that is found or made under order_key.
void DecisionTree::set_values(const helpers::DataFrameView& _population,
                              const helpers::DataFrame& _peripheral,
                              std::vector<Match>* _matches,
                              aggregations::MatchOrders* _orders) const {
  const bool by_time = aggregations::is_time_kind(aggregation_);
  const double* time_stamps = nullptr;
  if (by_time) {
    if (_peripheral.time_stamps.empty()) {
      throw std::runtime_error("Aggregation '" + aggregation_name() +
                               "' needs time stamps in the peripheral table.");
    }
    time_stamps = _peripheral.time_stamps[0].data_ptr;
  }
  // Where the kept order of a kind that orders by its values holds every
  // match, no match has a null value and the records are made anew from it
  // alone: a pass that read every value in the records' old places would
  // be written over.
  const auto* full = full_order(*_matches, _orders);
  const auto fill = [&](Match& m) {
    m.value = value(_population, _peripheral, m);
    m.activated = false;
    // The ordered kinds' key, until the split search overwrites it.
    m.numerical_value = m.value;
    if (by_time) {
      m.numerical_value = time_stamps[m.ix_peripheral_row];
      // Without a time stamp a match has no place in time: it is null.
      if (std::isnan(m.numerical_value)) {
        // Dropping the value sends the match to the front with the other nulls, so the later steps
        // have one test for both reasons.
        m.value = std::numeric_limits<double>::quiet_NaN();
      }
    }
  };
  if (!full) {
    for (auto& m : *_matches) {
      fill(m);
    }
    if (!aggregations::is_ordered_kind(aggregation_)) {
      return;
    }
    if (!_orders || !aggregations::MatchOrders::fits(*_matches)) {
      aggregations::order_matches(_matches);
      return;
    }
  }

  const auto key = order_key();
  const auto* order = full ? full : _orders->find(key);
  // Declared outside the branch because order may point to it until the loops below are done.
  aggregations::MatchOrders::Rows made;
  if (!order) {
    // The time order is made from the time stamps alone, without regard to null values, because
    // candidates that aggregate other columns use it too.
    made = aggregations::MatchOrders::make(*_matches, [&](const Match& _m) {
      if (by_time) {
        return time_stamps[_m.ix_peripheral_row];
      }
      return aggregations::is_null(_m.value)
                 ? std::numeric_limits<double>::quiet_NaN()
                 : _m.value;
    });
    _orders->keep(key, std::move(made));
    order = _orders->find(key);
    if (!order) {
      order = &made;
    }
  }

  // The records without a value first, in their previous order, as
  // order_matches puts them (each moves to a place before its own, so one
  // pass keeps their order); then the others in the kept order. A full
  // order leaves none without a value.
  auto& records = *_matches;
  // With the values 5, null, 2, null, the two nulls move to places 0 and 1, and the order then
  // fills places 2 and 3. The records of 5 and 2 may be overwritten on the way, which loses
  // nothing because they are remade from their row numbers.
  auto out = records.begin();
  for (auto it = records.begin(); !full && it != records.end(); ++it) {
    if (aggregations::is_null(it->value)) {
      *out++ = *it;
    }
  }
  for (const auto& [population_row, peripheral_row] : *order) {
    Match m;
    m.ix_population_row = population_row;
    m.ix_peripheral_row = peripheral_row;
    fill(m);
    // A time order can list matches whose value is null in this tree's column. They already stand
    // at the front and must not be written twice.
    if (aggregations::is_null(m.value)) {
      continue;
    }
    // Tested before the write, so an order with more valued matches than there are places left
    // throws instead of running past the end.
    if (out == records.end()) {
      throw std::runtime_error(
          "The matches of an ordered aggregation changed during the fit.");
    }
    *out++ = m;
  }
  // Too few matches in the order would leave old records at the end, duplicates of some that were
  // written again.
  if (out != records.end()) {
    throw std::runtime_error(
        "The matches of an ordered aggregation changed during the fit.");
  }
}

// Equal sizes suffice as a test because an order by value leaves out the null matches: 10 matches
// and 10 entries mean that none is null. An order by time gives no such assurance about the
// values, so those kinds get nullptr.
const std::vector<std::pair<std::uint32_t, std::uint32_t>>*
DecisionTree::full_order(const std::vector<Match>& _matches,
                         const aggregations::MatchOrders* _orders) const {
  if (!_orders || !aggregations::is_ordered_kind(aggregation_) ||
      aggregations::is_time_kind(aggregation_)) {
    return nullptr;
  }
  const auto* order = _orders->find(order_key());
  return order && order->size() == _matches.size() ? order : nullptr;
}

std::tuple<size_t, int, size_t> DecisionTree::order_key() const {
  // All candidates ordered by time share one order; the others share it
  // with the candidates that aggregate the same column.
  if (aggregations::is_time_kind(aggregation_)) {
    // No DataUsed code is negative, so -1 keeps the time order apart from the orders by value of
    // the same table.
    return {peripheral_, -1, 0};
  }
  return {peripheral_, static_cast<int>(kind_), column_};
}

bool DecisionTree::order_as_kept(
    std::vector<Match>* _matches,
    const aggregations::MatchOrders& _orders) const {
  const auto* full = full_order(*_matches, &_orders);
  if (!full) {
    return false;
  }
  auto out = _matches->begin();
  // full_order has made sure that there are as many entries as matches, so the writes cover the
  // range exactly.
  for (const auto& [population_row, peripheral_row] : *full) {
    Match m;
    m.ix_population_row = population_row;
    m.ix_peripheral_row = peripheral_row;
    *out++ = m;
  }
  return true;
}

// For the same-unit kinds column_ is the number of a pair, not of a column. A pair with 3 in its
// first column and 10 in its second gives 7.
double DecisionTree::value(const helpers::DataFrameView& _population,
                           const helpers::DataFrame& _peripheral,
                           const Match& _m) const {
  const auto _row = _m.ix_peripheral_row;
  // A difference is taken first and tested afterwards: a null or infinite
  // operand, or an overflowing difference, gives a null value.
  const auto difference = [&](const SameUnitPair& _p) {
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
    // An aggregation without a column ends up here. Its value has to be a non-null number, or
    // set_values would treat its matches as nulls.
    default:
      return 0.0;
  }
}

// with_traits turns the kind known at run time into a type. The lambda is compiled for each kind,
// so its return type is spelled out as the common base class. The criterion is passed on as a
// plain pointer and stays owned by the caller.
std::unique_ptr<aggregations::AbstractFitAggregation>
DecisionTree::make_aggregation(
    const std::shared_ptr<aggregations::Workspace>& _ws,
    criteria::RSquaredCriterion* _criterion) const {
  return aggregations::with_traits(
      aggregation_,
      [&]<class Traits>(
          Traits) -> std::unique_ptr<aggregations::AbstractFitAggregation> {
        return std::make_unique<aggregations::FitAggregation<Traits>>(
            _ws, _criterion);
      });
}

// A fresh root drops the conditions of an earlier fit. The search reads the pairs in _ctx, while
// transform and to_json_obj use same_units_, so both must hold the same pairs in the same order.
void DecisionTree::fit(const TreeContext& _ctx,
                       const helpers::DataFrameView& _population,
                       const helpers::DataFrame& _peripheral, Iter _first,
                       Iter _last) {
  root_ = std::make_unique<DecisionTreeNode>(true, 1);
  root_->fit_as_root(_ctx, _population, _peripheral, _first, _last);
}

// Matches are made and aggregated one population row at a time. Kinds of the shape sums need only
// a running sum and a count; the others collect the accepted values in kept. A row without matches
// is aggregated too, from zero sums or an empty list.
std::vector<double> DecisionTree::transform(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral) const {
  std::vector<double> result(_population.nrows(), 0.0);
  std::vector<learners::Match> found;
  const auto& info = aggregations::info(aggregation_);
  const bool count = !info.takes_column;
  const bool sums = info.shape == aggregations::Shape::sums;
  const bool by_time = info.by_time;
  const bool moments = info.shape == aggregations::Shape::moments;
  const double* time_stamps = nullptr;
  if (by_time) {
    if (_peripheral.time_stamps.empty()) {
      throw std::runtime_error("Aggregation '" + aggregation_name() +
                               "' needs time stamps in the peripheral table.");
    }
    time_stamps = _peripheral.time_stamps[0].data_ptr;
  }
  std::vector<aggregations::Kept> kept;
  for (size_t j = 0; j < _population.nrows(); ++j) {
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
      // This is the position in the view, not the row behind it that make_matches was given,
      // because value reads the population through the view.
      m.ix_population_row = j;
      return value(_population, _peripheral, m);
    };
    // Both passes run over all matches of the row with a value, before any condition is applied.
    // The values 3, 5 and 7 give the reference 3, a spread of 0 + 4 + 16 = 20 and a total of 3.
    if (moments) {
      for (const auto& f : found) {
        const double v = value_of(f.ix_input);
        // Written as a negation because reference starts as NaN: v >= NaN is false, so the first
        // value is taken, whereas v < reference would never hold.
        if (!aggregations::is_null(v) && !(v >= reference)) {
          reference = v;
        }
      }
      for (const auto& f : found) {
        const double v = value_of(f.ix_input);
        if (!aggregations::is_null(v)) {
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
      // Nulls are left out before the conditions see them, as is a match without a time stamp for
      // the kinds ordered by time. A count keeps every match, since it has no value that could be
      // null.
      if (!count && (aggregations::is_null(m.value) || std::isnan(ts))) {
        continue;
      }
      // m.value is read again after this call, so the conditions must leave it unchanged even
      // though they get a pointer to the match.
      if (root_->transform(_population, _peripheral, *same_units_,
                           hp_->delta_t_, &m)) {
        sum += m.value;
        n += 1.0;
        if (!sums) {
          kept.push_back({m.value, ts, f.ix_input});
        }
      }
    }
    if (sums) {
      result[j] = aggregations::with_traits(
          aggregation_, [&]<class Traits>(Traits) -> double {
            // The lambda is compiled for every kind, but the two-number aggregate is meant for
            // sums alone. The other branch is there for the compiler and is not reached, as the
            // shape was tested above.
            if constexpr (Traits::shape_ == aggregations::Shape::sums) {
              return aggregations::aggregate<Traits>(sum, n);
            } else {
              return 0.0;
            }
          });
    } else {
      // Without a valued match total is 0, and the guard passes 0 instead of the NaN of 0 / 0.
      // Kinds other than the moments also arrive here with a NaN reference and no spread. The list
      // is emptied for each row, so the callee is free to change it.
      result[j] = aggregations::aggregate(
          aggregation_, reference, total > 0.0 ? spread / total : 0.0, &kept);
    }
  }
  return result;
}

Poco::JSON::Object::Ptr DecisionTree::to_json_obj() const {
  // The schemas are part of the stored form because the constructor from JSON checks the columns
  // against them.
  if (!input_ || !output_ || !root_) {
    throw std::runtime_error("Feature has not been trained!");
  }
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("aggregation_", aggregation_name());
  // The nested object repeats the name column_: the outer one groups the kind, the table and the
  // number, the inner one is the number alone. The keys must match those that the constructor
  // reads.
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

}  // namespace decisiontrees
}  // namespace quillan
