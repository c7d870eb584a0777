#include "quillan/DecisionTree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "io/Parser.hpp"
#include "helpers/enums/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/Matchmaker.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace quillan {
namespace enums {

int data_used_to_int(const DataUsed _d) {
  switch (_d) {
    case DataUsed::numerical_input:
      return 5;
    case DataUsed::discrete_input:
      return 6;
    case DataUsed::numerical_output:
      return 8;
    case DataUsed::discrete_output:
      return 9;
    case DataUsed::time_stamps_window:
      return 12;
    default:
      return 0;
  }
}

DataUsed int_to_data_used(const int _code) {
  switch (_code) {
    case 5:
      return DataUsed::numerical_input;
    case 6:
      return DataUsed::discrete_input;
    case 8:
      return DataUsed::numerical_output;
    case 9:
      return DataUsed::discrete_output;
    case 12:
      return DataUsed::time_stamps_window;
    case 0:
      return DataUsed::not_applicable;
    default:
      throw std::runtime_error("Condition of kind " + std::to_string(_code) +
                               " is not available in this build.");
  }
}

}  // namespace enums

namespace decisiontrees {
namespace {

using enums::DataUsed;
using jsonutils::JSON;

constexpr double max_double = std::numeric_limits<double>::max();
constexpr size_t max_bins = 1000000;

/// The difference of the population's and the peripheral row's first time
/// stamps; 0 for a table without them.
double time_diff(const helpers::DataFrameView& _population,
                 const helpers::DataFrame& _peripheral, const Match& _m) {
  const double t1 =
      _population.time_stamps.empty()
          ? 0.0
          : _population.time_stamps[0][_population.row(_m.ix_population_row)];
  const double t2 = _peripheral.time_stamps.empty()
                        ? 0.0
                        : _peripheral.time_stamps[0][_m.ix_peripheral_row];
  return t1 - t2;
}

bool has_comparison_only(const std::string& _unit) {
  return _unit.find("comparison only") != std::string::npos;
}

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
  _ctx.comm->all_reduce_min(&lo);
  _ctx.comm->barrier();
  _ctx.comm->all_reduce_max(&hi);
  _ctx.comm->barrier();
  return {lo[0], hi[0]};
}

/// A counting sort of first .. mid into bins of width _step counted down
/// from the maximum; mid .. last follow behind the last offset.
std::vector<size_t> make_bins(Iter _first, Iter _mid, Iter _last,
                              std::vector<Match*>* _work, const double _min,
                              const double _max, const double _step) {
  if (_min >= _max || _step <= 0.0) {
    return {};
  }
  const auto m = static_cast<size_t>((_max - _min) / _step);
  std::vector<size_t> offsets(m + 2, 0);
  const auto bin = [&](const Match* _p) {
    return std::min(static_cast<size_t>((_max - _p->numerical_value) / _step),
                    m);
  };
  for (auto it = _first; it != _mid; ++it) {
    ++offsets[bin(*it) + 1];
  }
  for (size_t k = 1; k < offsets.size(); ++k) {
    offsets[k] += offsets[k - 1];
  }
  _work->assign(static_cast<size_t>(_last - _first), nullptr);
  auto next = offsets;
  for (auto it = _first; it != _mid; ++it) {
    (*_work)[next[bin(*it)]++] = *it;
  }
  std::copy(_mid, _last, _work->begin() + offsets.back());
  return offsets;
}

}  // namespace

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

bool DecisionTreeNode::skip_condition(const TreeContext& _ctx) const {
  if (_ctx.hp->share_conditions_ >= 1.0) {
    return false;
  }
  const double r1 = static_cast<double>((*_ctx.rng)());
  const double r2 = static_cast<double>((*_ctx.rng)());
  std::vector<double> u = {(r1 + r2 * 4294967296.0) * 5.421010862427522e-20};
  if (u[0] >= 1.0) {
    u[0] = 0.9999999999999999;
  }
  _ctx.comm->broadcast(_ctx.worker, &u);
  _ctx.comm->barrier();
  return u[0] > _ctx.hp->share_conditions_;
}

void DecisionTreeNode::fit(const TreeContext& _ctx,
                           const helpers::DataFrameView& _population,
                           const helpers::DataFrame& _peripheral, Iter _first,
                           Iter _last) {
  std::vector<double> n = {static_cast<double>(_last - _first)};
  _ctx.comm->all_reduce_sum(&n);
  _ctx.comm->barrier();
  const auto min = static_cast<double>(_ctx.hp->min_num_samples_);
  if (n[0] == 0.0 || n[0] < 2.0 * min) {
    return;
  }
  auto& agg = *_ctx.aggregation;
  auto& criterion = agg.criterion();
  criterion.reset_storage_size();
  std::vector<Split> candidates;
  try_conditions(_ctx, _population, _peripheral, _first, _last, &candidates);
  if (candidates.empty()) {
    return;
  }
  const auto ix = criterion.find_maximum();
  const double best = criterion.values_stored(ix);
  const double current = criterion.value();
  if (!(best > current + _ctx.hp->regularization_ + 1e-7)) {
    return;
  }
  split_ = std::make_unique<Split>(candidates.at(ix));
  for (auto it = _first; it != _last; ++it) {
    set_value(*split_, _population, _peripheral, *it);
  }
  const auto mid = partition(_first, _last, _ctx.hp->delta_t_);
  const double before = criterion.value();
  agg.flip_partition(!is_activated_, split_->apply_from_above_, _first, mid,
                     _last);
  agg.commit();
  criterion.commit();
  improvement_ = criterion.value() - before;
  if (depth_ < _ctx.hp->max_length_) {
    const bool flipped = is_activated_ != split_->apply_from_above_;
    sub2_ = std::make_unique<DecisionTreeNode>(!flipped, depth_ + 1);
    sub2_->fit(_ctx, _population, _peripheral, _first, mid);
    sub1_ = std::make_unique<DecisionTreeNode>(flipped, depth_ + 1);
    sub1_->fit(_ctx, _population, _peripheral, mid, _last);
  }
}

void DecisionTreeNode::set_value(const Split& _split,
                                 const helpers::DataFrameView& _population,
                                 const helpers::DataFrame& _peripheral,
                                 Match* _m) {
  const auto c = _split.column_used_;
  switch (_split.data_used_) {
    case DataUsed::numerical_input:
      _m->numerical_value = _peripheral.numericals.at(c)[_m->ix_peripheral_row];
      break;
    case DataUsed::discrete_input:
      _m->numerical_value = _peripheral.discretes.at(c)[_m->ix_peripheral_row];
      break;
    case DataUsed::numerical_output:
      _m->numerical_value =
          _population.numericals.at(c)[_population.row(_m->ix_population_row)];
      break;
    case DataUsed::discrete_output:
      _m->numerical_value =
          _population.discretes.at(c)[_population.row(_m->ix_population_row)];
      break;
    case DataUsed::time_stamps_window:
      _m->numerical_value = time_diff(_population, _peripheral, *_m);
      break;
    default:
      break;
  }
}

void DecisionTreeNode::try_conditions(const TreeContext& _ctx,
                                      const helpers::DataFrameView& _population,
                                      const helpers::DataFrame& _peripheral,
                                      Iter _first, Iter _last,
                                      std::vector<Split>* _candidates) {
  const auto columns = [&](const std::vector<helpers::Column<double>>& _cols,
                           const DataUsed _kind, const bool _discrete) {
    for (size_t i = 0; i < _cols.size(); ++i) {
      if (has_comparison_only(_cols[i].unit) || skip_condition(_ctx)) {
        continue;
      }
      Split split;
      split.column_used_ = i;
      split.data_used_ = _kind;
      for (auto it = _first; it != _last; ++it) {
        set_value(split, _population, _peripheral, *it);
      }
      try_values(_ctx, i, _kind, _discrete, _first, _last, _candidates);
    }
  };
  columns(_peripheral.discretes, DataUsed::discrete_input, true);
  columns(_peripheral.numericals, DataUsed::numerical_input, false);
  columns(_population.discretes, DataUsed::discrete_output, true);
  columns(_population.numericals, DataUsed::numerical_output, false);

  if (_ctx.hp->delta_t_ > 0.0 && !skip_condition(_ctx)) {
    Split split;
    split.data_used_ = DataUsed::time_stamps_window;
    for (auto it = _first; it != _last; ++it) {
      set_value(split, _population, _peripheral, *it);
    }
    try_window(_ctx, _first, _last, _candidates);
  }
}

void DecisionTreeNode::try_values(const TreeContext& _ctx, const size_t _column,
                                  const DataUsed _kind, const bool _discrete,
                                  Iter _first, Iter _last,
                                  std::vector<Split>* _candidates) {
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return !containers::is_null(_m->numerical_value);
  });
  const auto [min, max] = find_min_max(_ctx, _first, mid);
  std::vector<double> n = {static_cast<double>(mid - _first)};
  _ctx.comm->all_reduce_sum(&n);
  _ctx.comm->barrier();
  auto b = static_cast<size_t>(std::sqrt(n[0]) * _ctx.hp->grid_factor_);
  b = std::clamp<size_t>(b, 1, max_bins);
  std::vector<Match*> work(_first, _last);
  std::vector<size_t> offsets;
  double step = 0.0;
  if (min < max) {
    step = (max - min) / static_cast<double>(b);
    if (_discrete) {
      step = std::ceil(step);
    }
    offsets = make_bins(_first, mid, _last, &work, min, max, step);
  }
  const auto s = offsets.size();
  if (s <= 1) {
    return;
  }
  for (size_t i = 1; i < s; ++i) {
    _candidates->push_back(
        Split{true, _column, max - static_cast<double>(i) * step, _kind});
  }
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
    if (is_activated_) {
      // Every threshold condition sends the nulls to the inactive side.
      agg.flip(false, nulls, end);
    }
    // A worker without values here still counts its null matches on the
    // side the walk leaves them, so that the counts do not depend on how
    // the rows are spread over the workers.
    agg.flip_bins(activate, from_above, offsets, begin, end);
    agg.revert_to_commit();
    criterion.revert_to_commit();
  }
}

void DecisionTreeNode::try_window(const TreeContext& _ctx, Iter _first,
                                  Iter _last, std::vector<Split>* _candidates) {
  const double delta = _ctx.hp->delta_t_;
  // A NaN time difference is null: it lies in no window.
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return !containers::is_null(_m->numerical_value);
  });
  const auto [min, max] = find_min_max(_ctx, _first, mid);
  if (!(min <= max) || (max - min) / delta + 1.0 > 1000000.0) {
    return;
  }
  std::vector<Match*> work;
  const auto offsets = make_bins(_first, mid, _last, &work, min, max, delta);
  const auto s = offsets.size();
  if (s <= 1) {
    return;
  }
  for (const bool app : {true, false}) {
    for (size_t i = 1; i < s; ++i) {
      _candidates->push_back(Split{app, 0,
                                   max - static_cast<double>(i - 1) * delta,
                                   DataUsed::time_stamps_window});
    }
  }
  auto& agg = *_ctx.aggregation;
  if (_first == _last) {
    for (size_t i = 0; i < 2 * (s - 1); ++i) {
      agg.stage(0.0, 0.0);
    }
    agg.revert_to_commit();
    agg.criterion().revert_to_commit();
    return;
  }
  const bool activate = !is_activated_;
  agg.flip_windows(activate, true, offsets, work.begin(), work.end());
  agg.flip_windows(activate, false, offsets, work.begin(), work.end());
}

bool DecisionTreeNode::is_greater(const Match& _m,
                                  const double _delta_t) const {
  // The side that partition() gives a range of this one match.
  const auto& s = *split_;
  const double v = _m.numerical_value;
  if (s.data_used_ == DataUsed::time_stamps_window) {
    return !(v <= s.critical_value_ && v > s.critical_value_ - _delta_t);
  }
  if (containers::is_null(v)) {
    return is_activated_ == s.apply_from_above_;
  }
  return !(v <= s.critical_value_);
}

Iter DecisionTreeNode::partition(Iter _first, Iter _last,
                                 const double _delta_t) const {
  const auto& s = *split_;
  if (s.data_used_ == DataUsed::time_stamps_window) {
    const double hi = s.critical_value_;
    return std::partition(_first, _last, [&](const Match* _m) {
      return _m->numerical_value <= hi && _m->numerical_value > hi - _delta_t;
    });
  }
  const bool nulls_first = is_activated_ != s.apply_from_above_;
  const auto is_null = [](const Match* _m) {
    return containers::is_null(_m->numerical_value);
  };
  const auto below = [&](const Match* _m) {
    return _m->numerical_value <= s.critical_value_;
  };
  if (nulls_first) {
    const auto mid = std::partition(_first, _last, is_null);
    return std::partition(mid, _last, below);
  }
  const auto mid = std::partition(
      _first, _last, [&](const Match* _m) { return !is_null(_m); });
  return std::partition(_first, mid, below);
}

bool DecisionTreeNode::transform(const helpers::DataFrameView& _population,
                                 const helpers::DataFrame& _peripheral,
                                 const double _delta_t, Match* _m) const {
  if (!split_) {
    return is_activated_;
  }
  set_value(*split_, _population, _peripheral, _m);
  const bool greater = is_greater(*_m, _delta_t);
  if (sub1_) {
    return greater ? sub1_->transform(_population, _peripheral, _delta_t, _m)
                   : sub2_->transform(_population, _peripheral, _delta_t, _m);
  }
  return (split_->apply_from_above_ != is_activated_) == greater;
}

DecisionTreeNode::DecisionTreeNode(const Poco::JSON::Object& _obj,
                                   const bool _is_activated,
                                   const size_t _depth)
    : depth_(_depth), is_activated_(_is_activated) {
  is_activated_ = JSON::get_value<bool>(_obj, "act_");
  if (_obj.has("improvement_")) {
    improvement_ = JSON::get_value<double>(_obj, "improvement_");
  }
  if (_obj.has("initial_value_")) {
    initial_value_ = JSON::get_value<double>(_obj, "initial_value_");
  }
  if (!JSON::get_value<bool>(_obj, "imp_")) {
    return;
  }
  split_ = std::make_unique<Split>();
  split_->apply_from_above_ = JSON::get_value<bool>(_obj, "app_");
  split_->column_used_ = JSON::get_value<size_t>(_obj, "column_used_");
  split_->critical_value_ = JSON::get_value<double>(_obj, "critical_value_");
  split_->data_used_ =
      enums::int_to_data_used(JSON::get_value<int>(_obj, "data_used_"));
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

Poco::JSON::Object::Ptr DecisionTreeNode::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("act_", is_activated_);
  obj->set("imp_", split_ != nullptr);
  if (!std::isnan(improvement_)) {
    obj->set("improvement_", improvement_);
  }
  if (!std::isnan(initial_value_)) {
    obj->set("initial_value_", initial_value_);
  }
  if (split_) {
    obj->set("app_", split_->apply_from_above_);
    obj->set("categories_used_",
             Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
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

void DecisionTreeNode::to_sql(
    const std::string& _path,
    const std::function<std::string(const Split&, bool, bool)>& _condition,
    std::vector<std::string>* _paths) const {
  if (!split_) {
    if (is_activated_ && !_path.empty()) {
      _paths->push_back(_path);
    }
    return;
  }
  const std::string j = _path.empty() ? "" : " AND ";
  const bool greater_nulls = is_activated_ == split_->apply_from_above_;
  const auto g = _path + j + _condition(*split_, true, greater_nulls);
  const auto l = _path + j + _condition(*split_, false, !greater_nulls);
  if (sub1_) {
    sub1_->to_sql(g, _condition, _paths);
    sub2_->to_sql(l, _condition, _paths);
    return;
  }
  _paths->push_back(is_activated_ == split_->apply_from_above_ ? l : g);
}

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

void DecisionTreeNode::check(const helpers::Schema& _input,
                             const helpers::Schema& _output) const {
  if (split_) {
    const auto c = split_->column_used_;
    const auto fail = [] {
      throw std::runtime_error(
          "The stored feature learner names a column its schemas do not "
          "hold.");
    };
    switch (split_->data_used_) {
      case DataUsed::numerical_input:
        if (c >= _input.numerical_.size()) fail();
        break;
      case DataUsed::discrete_input:
        if (c >= _input.discrete_.size()) fail();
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
    sub1_->check(_input, _output);
    sub2_->check(_input, _output);
  }
}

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

DecisionTree::DecisionTree(const DecisionTree& _other)
    : aggregation_(_other.aggregation_),
      column_(_other.column_),
      hp_(_other.hp_),
      input_(_other.input_),
      kind_(_other.kind_),
      output_(_other.output_),
      peripheral_(_other.peripheral_),
      root_(std::make_unique<DecisionTreeNode>(*_other.root_)) {}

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
  if (input < 0) {
    throw std::runtime_error("Error in JSON: a feature without a table.");
  }
  peripheral_ = static_cast<size_t>(input);
  aggregation_ = JSON::get_value<std::string>(_obj, "aggregation_");
  if (aggregation_ != "AVG" && aggregation_ != "COUNT" &&
      aggregation_ != "SUM") {
    throw std::runtime_error("Aggregation of type '" + aggregation_ +
                             "' not known!");
  }
  root_ = std::make_unique<DecisionTreeNode>(
      *JSON::get_object(_obj, "conditions_"), true, 1);
  check(*input_, *output_);
}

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
  } else {
    fail();
  }
  root_->check(_input, _output);
}

void DecisionTree::set_values(const helpers::DataFrame& _peripheral,
                              std::vector<Match>* _matches) const {
  for (auto& m : *_matches) {
    switch (kind_) {
      case DataUsed::numerical_input:
        m.value = _peripheral.numericals.at(column_)[m.ix_peripheral_row];
        break;
      case DataUsed::discrete_input:
        m.value = _peripheral.discretes.at(column_)[m.ix_peripheral_row];
        break;
      default:
        m.value = 0.0;
        break;
    }
    m.activated = false;
  }
}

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
  throw std::runtime_error("Aggregation of type '" + aggregation_ +
                           "' not known!");
}

void DecisionTree::fit(const TreeContext& _ctx,
                       const helpers::DataFrameView& _population,
                       const helpers::DataFrame& _peripheral, Iter _first,
                       Iter _last) {
  root_ = std::make_unique<DecisionTreeNode>(true, 1);
  root_->fit_as_root(_ctx, _population, _peripheral, _first, _last);
}

std::vector<double> DecisionTree::transform(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral) const {
  std::vector<double> result(_population.nrows(), 0.0);
  std::vector<learners::Match> found;
  const bool count = aggregation_ == "COUNT";
  const double* values = nullptr;
  if (kind_ == DataUsed::numerical_input) {
    values = _peripheral.numericals.at(column_).data_ptr;
  } else if (kind_ == DataUsed::discrete_input) {
    values = _peripheral.discretes.at(column_).data_ptr;
  }
  for (size_t j = 0; j < _population.nrows(); ++j) {
    learners::Matchmaker::make_matches(_population, _peripheral,
                                       _population.row(j), &found);
    double sum = 0.0;
    double n = 0.0;
    for (const auto& f : found) {
      Match m;
      m.ix_peripheral_row = f.ix_input;
      m.ix_population_row = j;
      m.value = values ? values[f.ix_input] : 0.0;
      if (!count && containers::is_null(m.value)) {
        continue;
      }
      if (root_->transform(_population, _peripheral, hp_->delta_t_, &m)) {
        sum += m.value;
        n += 1.0;
      }
    }
    if (aggregation_ == "AVG") {
      result[j] = aggregations::AvgTraits::yhat(sum, n);
    } else if (aggregation_ == "SUM") {
      result[j] = sum;
    } else {
      result[j] = n;
    }
  }
  return result;
}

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
  Poco::JSON::Object::Ptr same(new Poco::JSON::Object());
  for (const auto* key : {"same_units_categorical_", "same_units_discrete_",
                          "same_units_numerical_"}) {
    same->set(key, Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
  }
  obj->set("same_units_", same);
  return obj;
}

std::string DecisionTree::to_sql(
    const transpilation::SQLDialectGenerator& _dialect,
    const std::string& _prefix, const std::string& _num) const {
  const auto& in = *input_;
  const auto& out = *output_;
  const auto col = [&](const std::string& _alias, const std::string& _name) {
    return _alias + "." +
           _dialect.quote_identifier(
               _dialect.make_staging_table_colname(_name));
  };
  const auto number = [](const double _x) {
    return io::Parser::to_precise_string(_x);
  };
  const auto agg =
      helpers::enums::Parser<helpers::enums::Aggregation>::parse(aggregation_);
  // The engine takes infinite values for nulls: they are aggregated by no
  // kind and fall on the nulls' side of every condition.
  const auto finite = [&](const std::string& _x) {
    return _x + " BETWEEN " + number(-max_double) + " AND " +
           number(max_double);
  };
  std::string value = "*";
  if (kind_ == DataUsed::numerical_input) {
    value = col("t2", in.numerical_.at(column_));
  } else if (kind_ == DataUsed::discrete_input) {
    value = col("t2", in.discrete_.at(column_));
  }
  if (value != "*") {
    value = "CASE WHEN " + finite(value) + " THEN " + value + " END";
  }
  // A null tested value falls on the side whose nulls flag is set.
  const auto condition = [&](const Split& _s, const bool _greater,
                             const bool _nulls) {
    std::string x;
    switch (_s.data_used_) {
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
    if (_nulls) {
      return "( " + test + " OR " + x + " IS NULL OR NOT ( " + finite(x) +
             " ) )";
    }
    return "( " + test + " AND " + finite(x) + " )";
  };
  std::vector<std::string> paths;
  root_->to_sql("", condition, &paths);

  std::string sql = _dialect.drop_table_if_exists("FEATURE_" + _prefix + _num);
  sql += _dialect.create_table(agg, _prefix, _num);
  sql += "SELECT " + _dialect.aggregation(agg, value, std::nullopt) + " AS " +
         _dialect.quote_identifier("feature_" + _prefix + _num) + ",\n";
  sql += "       t1." + _dialect.rowid() + " AS " + _dialect.rownum() + "\n";
  sql += _dialect.make_joins(out.name_, in.name_, out.join_keys_.at(0),
                             in.join_keys_.at(0));
  bool where = false;
  if (!in.time_stamps_.empty() && !out.time_stamps_.empty()) {
    sql += "WHERE ( " +
           _dialect.make_time_stamps(
               out.time_stamps_.at(0), in.time_stamps_.at(0),
               in.time_stamps_.size() > 1 ? in.time_stamps_.at(1) : "", "t1",
               "t2", "t1") +
           ") ";
    where = true;
  }
  if (paths.empty()) {
    sql += "\n";
  } else {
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
