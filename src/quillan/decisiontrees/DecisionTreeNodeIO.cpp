// The nodes' saved form, their SQL paths, importances and schema checks.
#include "quillan/decisiontrees/DecisionTree.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"

namespace quillan {
namespace decisiontrees {
namespace {

using enums::DataUsed;
using jsonutils::JSON;

}  // namespace

// Turns a node and the tree below it into JSON and back, and walks the tree for its SQL paths,
// importances and column checks. This constructor reads the keys that to_json_obj writes, so the
// two must change together. It accepts sub1_ only along with sub2_, and only under a split, which
// is why the methods test sub1_ alone before they use both. The column indices it reads are not
// compared with any schema until check is called.
DecisionTreeNode::DecisionTreeNode(const Poco::JSON::Object& _obj,
                                   const bool _is_activated,
                                   const size_t _depth)
    : depth_(_depth), is_activated_(_is_activated) {
  // The stored flag replaces the argument, so the false passed to the children below does not
  // decide their state.
  is_activated_ = JSON::get_value<bool>(_obj, "act_");
  // to_json_obj leaves this key out for NaN, which a JSON number cannot express; the member then
  // keeps its default.
  if (_obj.has("improvement_")) {
    improvement_ = JSON::get_value<double>(_obj, "improvement_");
  }
  if (_obj.has("initial_value_")) {
    initial_value_ = JSON::get_value<double>(_obj, "initial_value_");
  }
  // A node without a condition ends here with a null split_, and no children are read for it.
  if (!JSON::get_value<bool>(_obj, "imp_")) {
    return;
  }
  split_ = std::make_unique<Split>();
  split_->apply_from_above_ = JSON::get_value<bool>(_obj, "app_");
  split_->column_used_ = JSON::get_value<size_t>(_obj, "column_used_");
  {
    const auto arr = JSON::get_array(_obj, "categories_used_");
    auto cats = std::make_shared<std::vector<std::int32_t>>();
    for (size_t i = 0; i < arr->size(); ++i) {
      cats->push_back(arr->getElement<std::int32_t>(static_cast<unsigned>(i)));
    }
    // The size has to be taken before the move, which leaves cats null. Two stored categories give
    // an end of 2.
    split_->categories_used_end_ = cats->size();
    split_->categories_used_ = std::move(cats);
  }
  split_->critical_value_ = JSON::get_value<double>(_obj, "critical_value_");
  split_->data_used_ =
      enums::int_to_data_used(JSON::get_value<int>(_obj, "data_used_"));
  // This has to be caught here, since check lets the kind pass through its default branch.
  if (split_->data_used_ == DataUsed::not_applicable) {
    throw std::runtime_error("Error in JSON: a condition without a column.");
  }
  if (_obj.has("sub1_")) {
    if (!_obj.has("sub2_")) {
      throw std::runtime_error("Error in JSON: Has 'sub1_', but not 'sub2_'!");
    }
    // The depth is not stored but counted on the way down: under a root of depth 1 the children
    // get 2 and theirs 3.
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

// Extends _path by one condition per level and adds a path for each branch that ends active. The
// path is empty at the root, so the first condition gets no AND in front.
void DecisionTreeNode::to_sql(
    const std::string& _path,
    const std::function<std::string(const Split&, bool, bool)>& _condition,
    std::vector<std::string>* _paths) const {
  if (!split_) {
    // An active root without a split has no condition to write, so it adds no path at all.
    if (is_activated_ && !_path.empty()) {
      _paths->push_back(_path);
    }
    return;
  }
  const std::string j = _path.empty() ? "" : " AND ";
  // The nulls go with exactly one of the two sides. In an active node that applies from above, the
  // greater side is the one switched off, and it takes the nulls along.
  const bool greater_nulls = is_activated_ == split_->apply_from_above_;
  const auto g = _path + j + _condition(*split_, true, greater_nulls);
  const auto l = _path + j + _condition(*split_, false, !greater_nulls);
  if (sub1_) {
    sub1_->to_sql(g, _condition, _paths);
    sub2_->to_sql(l, _condition, _paths);
    return;
  }
  // Without children only the side that ends active is written. Active and from above gives l;
  // inactive and from above gives g. In all four combinations the chosen side is the one built
  // with the null flag false.
  _paths->push_back(is_activated_ == split_->apply_from_above_ ? l : g);
}

void DecisionTreeNode::add_importances(
    const std::function<void(const Split&, double)>& _add) const {
  // A NaN would spread through any sum it is added to, so such a node is passed over, while its
  // children are still visited.
  if (split_ && !std::isnan(improvement_)) {
    _add(*split_, improvement_);
  }
  if (sub1_) {
    sub1_->add_importances(_add);
    sub2_->add_importances(_add);
  }
}

void DecisionTreeNode::check(const schema::Schema& _input,
                             const schema::Schema& _output,
                             const SameUnits& _same_units) const {
  if (split_) {
    const auto c = split_->column_used_;
    const auto fail = [] {
      throw std::runtime_error(
          "The stored feature learner names a column its schemas do not "
          "hold.");
    };
    const auto check_pair = [&](const std::vector<SameUnitPair>& _pairs) {
      if (c >= _pairs.size()) fail();
    };
    // What column_used_ counts depends on the kind: for same units it is the place in a list of
    // pairs, otherwise the place in one column group of the input or output schema. A group of 3
    // columns admits 0 to 2.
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
      // Kinds such as the time window test no column; try_window stores a plain 0 there, which
      // must not be held against a group that may be empty.
      default:
        break;
    }
  }
  if (sub1_) {
    sub1_->check(_input, _output, _same_units);
    sub2_->check(_input, _output, _same_units);
  }
}

}  // namespace decisiontrees
}  // namespace quillan
