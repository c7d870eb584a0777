#ifndef DRAVIK_DECISIONTREES_DECISIONTREENODE_HPP_
#define DRAVIK_DECISIONTREES_DECISIONTREENODE_HPP_

// A node of a Dravik tree: its split search, its children and its weights.

#include <Poco/JSON/Object.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dravik/Hyperparameters.hpp"
#include "dravik/aggregations/Aggregation.hpp"
#include "dravik/containers/Split.hpp"
#include "dravik/utils/ConditionMaker.hpp"
#include "dravik/utils/Router.hpp"
#include "learners/SplitNode.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Schema.hpp"

namespace dravik {
namespace decisiontrees {

/// What the nodes of one growing tree share on one worker.
struct NodeFitContext {
  const Hyperparameters& hyperparameters;
  const utils::Router& router;
  aggregations::FitState* state;
  lossfunctions::LossFunction* loss;
  /// The rows of a node's matches sorted into a walk's buckets (one entry
  /// per match), which the searches reuse.
  std::vector<std::uint32_t> scratch;
  /// A column's value (or category code) and bucket of each of a node's
  /// matches, in the matches' order, read once per column.
  std::vector<double> values;
  std::vector<std::int32_t> codes;
  /// The values and codes of a node's leading columns, kept from the
  /// reading of their ranges for their walks.
  std::vector<std::vector<double>> kept_values;
  std::vector<std::vector<std::int32_t>> kept_codes;
  std::vector<std::uint32_t> buckets;
  std::vector<char> flags;
  /// A worker keeps the values (or codes) that a node's columns read for
  /// their ranges, column after column in the order of the walks, while they
  /// fit into this many bytes; the walks of the others read them again.
  size_t kept_room = default_kept_room;

  static constexpr size_t default_kept_room = size_t(16) << 20;

  /// About the matches of the node being searched (the most finite values
  /// of one of its threshold columns) and of its parent, over all workers;
  /// the root's parent counts as infinite.
  double node_matches = 0.0;
  double parent_matches = std::numeric_limits<double>::infinity();

  /// A threshold walk over a column with at least this many finite values
  /// in the node (over all workers) becomes an item that any worker may run
  /// where more than one thread runs them (Communicator::offer_items,
  /// Communicator::items_spread): each worker plans the walks of its share,
  /// and all of them walk the columns of every share, each walk on a copy
  /// of its share's state. Smaller walks cost less than the copy and are
  /// walked by their own worker. The columns' reads for the ranges are
  /// shared alike in the children of a node of this size. The same on
  /// every worker (a setting for the tests, which walk every column either
  /// way); never_shared shares nothing.
  static inline std::atomic<size_t> min_shared_walk = size_t(1) << 10;
  static constexpr size_t never_shared = std::numeric_limits<size_t>::max();

  /// A batch of walks that holds shared ones is rated once its statistics
  /// take this many bytes on a worker: each such walk is as long as a
  /// share's matches (up to 600,000 on a root), and a batch of few leaves
  /// most threads idle while its last walks run. The ratings do not depend
  /// on where a batch ends (a setting for the tests, the same on every
  /// worker).
  static inline std::atomic<size_t> max_shared_batch_bytes = size_t(8) << 20;
};

/// One node of a Dravik tree: a leaf with a weight, or a split with two
/// children (the matches that satisfy the split go to the greater child).
class DecisionTreeNode : public learners::SplitNode<DecisionTreeNode> {
 public:
  DecisionTreeNode(const std::int32_t _depth, const double _weight)
      : SplitNode(_depth), weight_(_weight) {}

  /// A stored node; a missing key of an inner node fails with the JSON
  /// getters' messages, an unknown kind with "Unknown data used: ...".
  DecisionTreeNode(const std::int32_t _depth, const Poco::JSON::Object& _obj);

  /// Grows the subtree over [begin, end) (collective). The intercept is the
  /// tree's, read and replaced at every accepted split.
  void fit(NodeFitContext* _ctx, learners::Match* _begin, learners::Match* _end,
           double* _intercept);

  /// The weight of the leaf the match reaches.
  double transform(const utils::Router& _router,
                   const learners::Match& _m) const;

  /// transform() of many matches at once: _weights[_positions[i]] becomes
  /// the weight of the leaf that (*_begin)[i] reaches. The matches and
  /// their positions are reordered on the way down; each split reads its
  /// column once for all matches that reach it (*_values and *_flags are
  /// scratch space).
  void transform_all(const utils::Router& _router, learners::Match* _begin,
                     learners::Match* _end, size_t* _positions,
                     double* _weights, std::vector<double>* _values,
                     std::vector<char>* _flags) const;

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// A leaf's weight as SQL (its "THEN" of to_sql()).
  std::string leaf_sql(const utils::ConditionMaker& _maker) const;

  /// Checks every split's columns against the schemas and the number of
  /// subfeatures of the input table (loading).
  void check(const schema::Schema& _input, const schema::Schema& _output,
             const size_t _num_subfeatures) const;

  /// The candidate with the smallest finite loss, the earliest among
  /// losses that differ only by rounding; null when none has a finite loss.
  static const containers::CandidateSplit* choose(
      const std::vector<containers::CandidateSplit>& _candidates);

  double weight() const { return weight_; }
  const containers::Split& split() const { return split_; }

 private:
  std::vector<containers::CandidateSplit> try_all(NodeFitContext* _ctx,
                                                  const double _intercept,
                                                  learners::Match* _begin,
                                                  learners::Match* _end);

 private:
  double weight_;
};

}  // namespace decisiontrees
}  // namespace dravik

#endif  // DRAVIK_DECISIONTREES_DECISIONTREENODE_HPP_
