#ifndef LEARNERS_SPLITNODE_HPP_
#define LEARNERS_SPLITNODE_HPP_

// What a node of either boosted tree learner holds besides its leaf values:
// the split, its loss reduction and the two children, with what is done
// alike with them.

#include <Poco/JSON/Object.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "learners/CopyingPtr.hpp"
#include "learners/Split.hpp"
#include "learners/SplitColumns.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Schema.hpp"

namespace learners {

/// Node is the learner's node, which derives from SplitNode<Node>, can be
/// made from (depth, stored JSON object) and writes a leaf's value as SQL
/// (leaf_sql(maker)).
template <class Node>
class SplitNode {
 public:
  bool is_leaf() const { return !child_greater_; }

  /// Credits the loss reduction of every split to the columns it reads.
  void column_importances(const schema::Schema& _input,
                          const schema::Schema& _output,
                          schema::ImportanceMaker* _maker) const {
    if (std::isnan(loss_reduction_) || !child_greater_) {
      return;
    }
    credit_split(_input, _output, split_.data_used_, split_.column_,
                 split_.column_input_, loss_reduction_, _maker);
    child_greater_->column_importances(_input, _output, _maker);
    child_smaller_->column_importances(_input, _output, _maker);
  }

  /// Appends the branches of the tree's CASE expression below this node: a
  /// leaf adds "<_path> THEN <its leaf_sql(_maker)>"; a split hands each
  /// child (the greater side first) the path with the split's condition,
  /// joined by AND after the first WHEN.
  template <class Maker>
  void to_sql(const Maker& _maker, const std::string& _path,
              std::vector<std::string>* _branches) const {
    if (!child_greater_) {
      _branches->push_back(_path + " THEN " +
                           static_cast<const Node&>(*this).leaf_sql(_maker));
      return;
    }
    const std::string joiner = _path.empty() ? "WHEN " : " AND ";
    child_greater_->to_sql(
        _maker, _path + joiner + _maker.condition(split_, true), _branches);
    child_smaller_->to_sql(
        _maker, _path + joiner + _maker.condition(split_, false), _branches);
  }

 protected:
  explicit SplitNode(const std::int32_t _depth) : depth_(_depth) {}

  /// The stored loss reduction (where there is one) and the children of a
  /// stored inner node.
  void read_children(const Poco::JSON::Object& _obj) {
    if (_obj.has("loss_reduction_")) {
      loss_reduction_ =
          jsonutils::JSON::get_value<double>(_obj, "loss_reduction_");
    }
    child_greater_ = std::make_unique<Node>(
        depth_ + 1, *jsonutils::JSON::get_object(_obj, "child_greater_"));
    child_smaller_ = std::make_unique<Node>(
        depth_ + 1, *jsonutils::JSON::get_object(_obj, "child_smaller_"));
  }

  /// Turns a leaf into the split _split with two new leaves, made from
  /// their values, below it.
  template <class Leaf>
  void make_split(const Split& _split, const double _loss_reduction,
                  Leaf&& _greater, Leaf&& _smaller) {
    split_ = _split;
    loss_reduction_ = _loss_reduction;
    child_greater_ =
        std::make_unique<Node>(depth_ + 1, std::forward<Leaf>(_greater));
    child_smaller_ =
        std::make_unique<Node>(depth_ + 1, std::forward<Leaf>(_smaller));
  }

  CopyingPtr<Node> child_greater_;
  CopyingPtr<Node> child_smaller_;
  std::int32_t depth_;
  double loss_reduction_ = std::numeric_limits<double>::quiet_NaN();
  Split split_;
};

}  // namespace learners

#endif  // LEARNERS_SPLITNODE_HPP_
