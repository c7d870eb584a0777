#ifndef VESKO_DECISIONTREES_DECISIONTREENODE_HPP_
#define VESKO_DECISIONTREES_DECISIONTREENODE_HPP_

// The memory of a node's search, kept from node to node: the contributions of
// the node's matches in the order of the range at the start of the search (one
// record per match), the record of each position of the range, and the records
// of a walk in the order of its moves.

#include <Poco/JSON/Object.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Schema.hpp"
#include "learners/Subensembles.hpp"
#include "fibers/Communicator.hpp"
#include "learners/SplitNode.hpp"
#include "vesko/Hyperparameters.hpp"
#include "vesko/aggregations/Aggregation.hpp"
#include "vesko/aggregations/Records.hpp"
#include "learners/Match.hpp"
#include "vesko/containers/Split.hpp"

namespace vesko {
namespace utils {
class ConditionMaker;
}  // namespace utils

namespace decisiontrees {

/// The memory of a node's search, kept from node to node: the
/// contributions of the node's matches in the order of the range at the
/// start of the search (one record per match), the record of each
/// position of the range, and the records of a walk in the order of its
/// moves.
struct SearchBuffers {
  aggregations::Records contributions;
  std::vector<std::uint32_t> positions;
  std::vector<std::uint32_t> order;
  /// The range whose contributions and positions these are (none: null).
  const learners::Match* node = nullptr;
  size_t size = 0;
};

/// What a node's search can start from instead of its matches: their sums
/// per row and, when the moves read contributions, their records in the
/// order of the node's range (else empty).
struct NodeStart {
  aggregations::NodeSums sums;
  aggregations::Records records;
};

/// What the nodes of one tree share while it is fitted on one worker.
struct FitContext {
  aggregations::Aggregation* aggregation;
  fibers::Communicator* comm;
  const Hyperparameters* hyperparameters;
  const helpers::DataFrame* input;
  const helpers::DataFrameView* output;
  /// The number of this worker (0 .. the communicator's workers - 1).
  size_t worker = 0;
  /// The subfeature columns of the input table, if any.
  const learners::SubfeatureColumns* subfeatures = nullptr;
  /// The nodes' search memory; each search has its own when null.
  SearchBuffers* buffers = nullptr;

  /// The threshold walks of a node whose largest column holds this many
  /// finite values or more over all workers are taken by any worker where
  /// more than one thread runs them (Communicator::offer_items,
  /// Communicator::items_spread), each on a copy of its share's
  /// aggregation, so that a worker whose share holds few of the node's
  /// matches walks those of the others instead of waiting for them;
  /// never_shared walks every column on its own worker, one meeting after
  /// the other. Tests lower it to share small nodes.
  static std::atomic<size_t> min_shared_walk;
  static constexpr size_t never_shared = std::numeric_limits<size_t>::max();
};

/// One node of a relational model tree: a linear model over the rescaled
/// inputs of a match and, in an inner node, the split that sends a match
/// to the greater or the smaller child.
class DecisionTreeNode : public learners::SplitNode<DecisionTreeNode> {
 public:
  DecisionTreeNode(const int _depth, std::vector<double> _weights)
      : SplitNode(_depth), weights_(std::move(_weights)) {}

  /// A stored node and its subtree.
  DecisionTreeNode(const int _depth, const Poco::JSON::Object& _obj);

  /// Grows the subtree on the matches [_begin, _end) (collective; the
  /// range is reordered) and keeps *_intercept up to date. _start: what
  /// the caller knows of the node's matches (else they are read again);
  /// the search takes its records over.
  void fit(const FitContext& _ctx, learners::Match* _begin,
           learners::Match* _end, double* _intercept,
           NodeStart* _start = nullptr);

  /// The prediction of the leaf a match reaches; _out and _in are its
  /// rescaled inputs.
  double transform(
      const helpers::DataFrameView& _output, const helpers::DataFrame& _input,
      const double _delta_t, const learners::Match& _m, const double* _out,
      const size_t _k_out, const double* _in, const size_t _k_in,
      const learners::SubfeatureColumns* _subfeatures = nullptr) const;

  /// Asks for the values of peripheral row _q that this node's split and
  /// its children's read, ahead of the tests (they lie all over the table).
  void prefetch(const helpers::DataFrame& _input, const size_t _q) const;

  /// The candidate with the smallest finite loss change, the earliest
  /// among equal ones; null when none has a finite change.
  static const containers::CandidateSplit* choose(
      const std::vector<containers::CandidateSplit>& _candidates);

  /// Whether a match satisfies a split.
  static bool is_greater(
      const containers::Split& _split, const helpers::DataFrameView& _output,
      const helpers::DataFrame& _input, const double _delta_t,
      const learners::Match& _m,
      const learners::SubfeatureColumns* _subfeatures = nullptr);

  /// The thresholds of a column whose values over all workers lie between
  /// _min and _max (_count of them): max - i * step for i = 1 ... B, with
  /// about sqrt(_count) buckets (a whole step for discrete columns); empty
  /// when the values do not spread.
  static std::vector<double> critical_values(const double _min,
                                             const double _max,
                                             const double _count,
                                             const bool _discrete);

  /// A leaf's equation as SQL (its "THEN" of to_sql()).
  std::string leaf_sql(const utils::ConditionMaker& _maker) const;

  Poco::JSON::Object::Ptr to_json_obj(const schema::Schema& _output) const;

  /// Checks a stored subtree against its tables: _n weights per node and
  /// split columns that the schemas hold; throws otherwise.
  void check(
      const size_t _n, const schema::Schema& _input,
      const schema::Schema& _output,
      const size_t _num_subfeatures = std::numeric_limits<size_t>::max()) const;

  const std::vector<double>& weights() const { return weights_; }

 private:
  std::vector<containers::CandidateSplit> try_all(const FitContext& _ctx,
                                                  learners::Match* _begin,
                                                  learners::Match* _end,
                                                  NodeStart* _start) const;

 private:
  std::vector<double> weights_;
};

}  // namespace decisiontrees
}  // namespace vesko

#endif  // VESKO_DECISIONTREES_DECISIONTREENODE_HPP_
