/*
 * Declares one feature as an aggregation over the matches that a binary tree of conditions lets
 * through. The tree object names the aggregated column and builds the aggregation, while its nodes
 * hold the conditions and own their children. During a fit, the nodes share the aggregation,
 * communicator, settings and random generator through a context of plain pointers, and work on
 * ranges of the same matches. Schemas are not constructor arguments but can be attached through a
 * setter, and their getters need them to be present.
 */
#ifndef QUILLAN_DECISIONTREE_HPP_
#define QUILLAN_DECISIONTREE_HPP_

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/Schema.hpp"
#include "learners/Communicator.hpp"
#include "quillan/Aggregation.hpp"
#include "quillan/Hyperparameters.hpp"

namespace transpilation {
// A declaration is enough here because the generator is only taken by reference.
class SQLDialectGenerator;
}  // namespace transpilation

namespace quillan {
namespace enums {

/// What a condition tests or an aggregation reads.
enum class DataUsed : int {
  // The numbers are written out, so adding or reordering enumerators leaves the other values as
  // they are.
  not_applicable = 0,
  numerical_input = 7,
  discrete_input = 8,
  numerical_output = 11,
  discrete_output = 12,
  time_stamps_window = 16
};

/// The stable codes of the JSON form.
int data_used_to_int(const DataUsed _d);
// The codes have gaps: 9, for example, belongs to no enumerator.
DataUsed int_to_data_used(const int _code);

}  // namespace enums

namespace decisiontrees {

using aggregations::Iter;
using containers::Match;

/// The condition of a node.
struct Split {
  bool apply_from_above_ = false;
  size_t column_used_ = 0;
  double critical_value_ = 0.0;
  enums::DataUsed data_used_ = enums::DataUsed::not_applicable;
};

/// What all nodes of one tree share while it is fitted.
struct TreeContext {
  // The nodes drive their walks through this pointer, which is not owned. A threshold sweep from
  // above over bin offsets 0, 3, 5, 9 stages 3 matches against 6, then 5 against 4, then 9 against
  // 0.
  aggregations::AbstractFitAggregation* aggregation = nullptr;
  // Workers hold different population rows and agree on choices through this, so they must reach
  // its collective calls in the same order.
  learners::Communicator* comm = nullptr;
  const descriptors::TreeHyperparameters* hp = nullptr;
  // Each draw advances the state that later nodes see, so a changed number or order of draws
  // changes the rest of the fit even with the same seed.
  std::mt19937* rng = nullptr;
  size_t worker = 0;
};

/// One node: at most one condition and, with it, two children.
class DecisionTreeNode {
 public:
  // Starts as a leaf: no children, no condition, and NaN for both improvement and initial value.
  DecisionTreeNode(const bool _is_activated, const size_t _depth)
      : depth_(_depth), is_activated_(_is_activated) {}

  explicit DecisionTreeNode(const Poco::JSON::Object& _obj,
                            const bool _is_activated, const size_t _depth);

  // Written by hand because the unique_ptr members rule out an implicit copy.
  DecisionTreeNode(const DecisionTreeNode& _other);
  DecisionTreeNode& operator=(const DecisionTreeNode&) = delete;

  void fit_as_root(const TreeContext& _ctx,
                   const helpers::DataFrameView& _population,
                   const helpers::DataFrame& _peripheral, Iter _first,
                   Iter _last);

  /// Whether a match ends up activated.
  bool transform(const helpers::DataFrameView& _population,
                 const helpers::DataFrame& _peripheral, const double _delta_t,
                 Match* _m) const;

  void check(const helpers::Schema& _input,
             const helpers::Schema& _output) const;

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// The conjunctions of conditions of every activated leaf.
  void to_sql(
      const std::string& _path,
      const std::function<std::string(const Split&, bool, bool)>& _condition,
      std::vector<std::string>* _paths) const;

  void add_importances(
      const std::function<void(const Split&, double)>& _add) const;

  // NaN until a value has been stored; test it with std::isnan, since NaN compares unequal even to
  // itself.
  double initial_value() const { return initial_value_; }

 private:
  void fit(const TreeContext& _ctx, const helpers::DataFrameView& _population,
           const helpers::DataFrame& _peripheral, Iter _first, Iter _last);

  bool skip_condition(const TreeContext& _ctx) const;

  void try_conditions(const TreeContext& _ctx,
                      const helpers::DataFrameView& _population,
                      const helpers::DataFrame& _peripheral, Iter _first,
                      Iter _last, std::vector<Split>* _candidates);

  void try_values(const TreeContext& _ctx, const size_t _column,
                  const enums::DataUsed _kind, const bool _discrete,
                  Iter _first, Iter _last, std::vector<Split>* _candidates);

  void try_window(const TreeContext& _ctx, Iter _first, Iter _last,
                  std::vector<Split>* _candidates);

  // Static, with the split passed in, so that it can also serve a candidate that is not held in
  // split_.
  static void set_value(const Split& _split,
                        const helpers::DataFrameView& _population,
                        const helpers::DataFrame& _peripheral, Match* _m);

  Iter partition(Iter _first, Iter _last, const double _delta_t) const;

  bool is_greater(const Match& _m, const double _delta_t) const;

 private:
  std::unique_ptr<DecisionTreeNode> sub1_;
  std::unique_ptr<DecisionTreeNode> sub2_;
  // Has no default, unlike the two doubles below, so every constructor must set it; the same goes
  // for is_activated_.
  size_t depth_;
  double improvement_ = std::numeric_limits<double>::quiet_NaN();
  double initial_value_ = std::numeric_limits<double>::quiet_NaN();
  bool is_activated_;
  // Null while the node has no condition.
  std::unique_ptr<Split> split_;
};

/// One feature: an aggregation of one peripheral column over the matches
/// that pass the tree of conditions.
class DecisionTree {
 public:
  DecisionTree(
      const std::string& _aggregation, const enums::DataUsed _kind,
      const size_t _column, const size_t _peripheral,
      const std::shared_ptr<const descriptors::TreeHyperparameters>& _hp);

  DecisionTree(
      const Poco::JSON::Object& _obj,
      const std::shared_ptr<const descriptors::TreeHyperparameters>& _hp);

  DecisionTree(const DecisionTree& _other);
  // Moving hands over root_ and leaves the source's pointer null, so root() must not be called on
  // a moved-from tree.
  DecisionTree(DecisionTree&&) noexcept = default;
  DecisionTree& operator=(DecisionTree&&) noexcept = default;
  DecisionTree& operator=(const DecisionTree& _other) {
    // The temporary selects the move assignment; without that overload this operator would call
    // itself endlessly. The copy is complete before anything is replaced, so a copy that throws
    // leaves this tree unchanged, and self-assignment works.
    return *this = DecisionTree(_other);
  }

  /// Reads the aggregated value of every match.
  void set_values(const helpers::DataFrame& _peripheral,
                  std::vector<Match>* _matches) const;

  // The caller owns the result. Its walks store their stages in a criterion, and going back to a
  // commit means reverting both.
  std::unique_ptr<aggregations::AbstractFitAggregation> make_aggregation(
      const std::shared_ptr<aggregations::Workspace>& _ws,
      optimizationcriteria::RSquaredCriterion* _criterion) const;

  // Aggregation steps such as the distinct counts compare the values held in the matches, so these
  // must be filled in before the walks begin.
  void fit(const TreeContext& _ctx, const helpers::DataFrameView& _population,
           const helpers::DataFrame& _peripheral, Iter _first, Iter _last);

  std::vector<double> transform(const helpers::DataFrameView& _population,
                                const helpers::DataFrame& _peripheral) const;

  Poco::JSON::Object::Ptr to_json_obj() const;

  std::string to_sql(const transpilation::SQLDialectGenerator& _dialect,
                     const std::string& _prefix, const std::string& _num) const;

  const std::string& aggregation() const { return aggregation_; }
  size_t column() const { return column_; }
  enums::DataUsed kind() const { return kind_; }
  size_t peripheral() const { return peripheral_; }
  const DecisionTreeNode& root() const { return *root_; }

  /// Checks the tree's columns against the schemas of its tables.
  void check(const helpers::Schema& _input,
             const helpers::Schema& _output) const;

  void set_schemas(const helpers::Schema& _input,
                   const helpers::Schema& _output) {
    // Stores a fresh copy, so later changes to the caller's schema do not reach the tree, and
    // anyone still holding the previous pointer keeps the old schema.
    input_ = std::make_shared<const helpers::Schema>(_input);
    output_ = std::make_shared<const helpers::Schema>(_output);
  }

  // Dereferences without a check: a schema must have been set first, and the reference lasts only
  // while that schema object is alive.
  const helpers::Schema& input() const { return *input_; }
  const helpers::Schema& output() const { return *output_; }

 private:
  std::string aggregation_;
  size_t column_;
  std::shared_ptr<const descriptors::TreeHyperparameters> hp_;
  std::shared_ptr<const helpers::Schema> input_;
  enums::DataUsed kind_;
  std::shared_ptr<const helpers::Schema> output_;
  size_t peripheral_;
  std::unique_ptr<DecisionTreeNode> root_;
};

}  // namespace decisiontrees
}  // namespace quillan

#endif  // QUILLAN_DECISIONTREE_HPP_
