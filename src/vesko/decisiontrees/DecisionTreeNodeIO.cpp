// What a fitted node writes: its importances, its SQL, its JSON, and the
// checks of a stored node.
#include "vesko/decisiontrees/DecisionTreeNode.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/SplitColumns.hpp"
#include "vesko/utils/ConditionMaker.hpp"
#include "vesko/utils/JSONArrays.hpp"

namespace vesko {
namespace decisiontrees {
namespace {

using learners::enums::DataUsed;

}  // namespace

std::string DecisionTreeNode::leaf_sql(
    const utils::ConditionMaker& _maker) const {
  return _maker.make_equation(weights_);
}

// Checks parent before children: a node's weight count, then its split, then both subtrees, so the
// first mismatch met in that order ends the walk with a std::runtime_error.
void DecisionTreeNode::check(const size_t _n, const schema::Schema& _input,
                             const schema::Schema& _output,
                             const size_t _num_subfeatures) const {
  const auto fail = [](const std::string& _what) {
    throw std::runtime_error("Vesko: a stored tree is damaged: " + _what + ".");
  };
  if (weights_.size() != _n) {
    fail("a node holds " + std::to_string(weights_.size()) +
         " weights instead of " + std::to_string(_n));
  }
  // A null greater child marks a leaf, whose split_ is not looked at. Past this point both
  // children are dereferenced, so a node must have either both or neither.
  if (!child_greater_) {
    return;
  }
  const bool ok =
      learners::split_fits(_input, _output, split_.data_used_, split_.column_,
                           split_.column_input_, _num_subfeatures);
  if (!ok) {
    fail("a split names a column its table does not have");
  }
  child_greater_->check(_n, _input, _output, _num_subfeatures);
  child_smaller_->check(_n, _input, _output, _num_subfeatures);
}

// Builds the object recursively; a leaf stops after its schema and weights, so the split and child
// keys appear only in inner nodes.
Poco::JSON::Object::Ptr DecisionTreeNode::to_json_obj(
    const schema::Schema& _output) const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("output_", _output.to_json_obj());
  obj->set("weights_", jsonutils::JSON::vector_to_array_ptr<double>(weights_));
  if (!child_greater_) {
    return obj;
  }
  obj->set("column_", split_.column_);
  obj->set("column_input_", split_.column_input_);
  Poco::JSON::Array::Ptr cats(new Poco::JSON::Array());
  // The split uses just the range [begin_, end_) of its list of codes, so only that slice is
  // written: with codes 7, 3, 9, 4 and the range [0, 2), the array holds 7, 3. Without a list the
  // array stays empty, but its key is still set.
  if (split_.categories_used_) {
    for (size_t i = split_.begin_; i < split_.end_; ++i) {
      cats->add((*split_.categories_used_)[i]);
    }
  }
  obj->set("categories_used_", cats);
  obj->set("critical_value_", split_.critical_value_);
  obj->set("data_used_",
           learners::enums::DataUsedNames::stringify(split_.data_used_));
  obj->set("child_greater_", child_greater_->to_json_obj(_output));
  obj->set("child_smaller_", child_smaller_->to_json_obj(_output));
  // JSON has no NaN, so an unknown loss reduction is left out and readers must accept a missing
  // key.
  if (!std::isnan(loss_reduction_)) {
    obj->set("loss_reduction_", loss_reduction_);
  }
  return obj;
}

}  // namespace decisiontrees
}  // namespace vesko
