// The memory of a node's search, kept from node to node: the contributions of
// the node's matches in the order of the range at the start of the search (one
// record per match), the record of each position of the range, and the records
// of a walk in the order of its moves.

#include "vesko/decisiontrees/DecisionTreeNode.hpp"
#include "vesko/decisiontrees/Searcher.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/CandidateWalk.hpp"
#include "learners/ScoreOrder.hpp"
#include "vesko/utils/ConditionMaker.hpp"
#include "vesko/utils/JSONArrays.hpp"

namespace vesko {
namespace decisiontrees {
using namespace search;

// Grows the nodes of a tree and sends matches down to its leaves. A search queues each proposed
// split with its sums, solves the queue in batches over all workers and keeps the best split that
// leaves enough matches on both sides. The node then partitions its matches by that split,
// measures the real loss reduction, and either commits and fits the greater child before the
// smaller one, or reverts and stays a leaf. Fitting and prediction share one test, is_greater(),
// so a match takes the same side in both. The aggregation's committed state and the search buffers
// pass from node to node, which makes the order of these steps binding.
void search::Searcher::flush() {
  if (pending_.empty()) {
    return;
  }
  // Every pending proposal has the same number of sums: 3 proposals and 60 numbers make 20 each.
  // The early return above also keeps this from dividing by zero.
  const auto size = snapshots_.size() / pending_.size();
  const auto min = static_cast<double>(ctx_.hyperparameters->min_num_samples_);
  const auto n = ctx_.aggregation->n();
  // A row of results holds the loss change, the intercept, n weights of the first side, n of the
  // second, and the two counts. For n = 3 the width is 10: weights at 2 to 4 and 5 to 7, counts at
  // 8 and 9.
  const auto width = 4 + 2 * n;
  const auto weights_of = [&](const double* _row) {
    return aggregations::Weights{
        _row[1], std::vector<double>(_row + 2, _row + 2 + n),
        std::vector<double>(_row + 2 + n, _row + 2 + 2 * n)};
  };
  size_t i = 0;
  // Rows have to arrive in the order of the proposals, because the counter i alone ties a row to
  // its split in pending_.
  solve_shared(size, min, [&](const double* _row) {
    const double change = _row[0];
    // Both sides need strictly more than the minimum: at 10, a side of 10 fails and one of 11
    // passes. It is tested here too, as proposals with too small a side are solved when scores are
    // kept.
    const bool balanced = _row[width - 2] > min && _row[width - 1] > min;
    // The first split kept only has to have a finite change, which shuts out NaN. Later ones have
    // to beat the best so far.
    if (balanced && (best_ ? learners::beats<learners::Better::lower>(
                                 change, best_->loss_change_)
                           : is_finite(change))) {
      best_ = CandidateSplit{change, pending_[i], weights_of(_row)};
    }
    // Unbalanced proposals are listed too, so that scored_ gets one entry per proposal, in their
    // order.
    if (keep_scores_) {
      scored_.emplace_back(change, weights_of(_row));
    }
    ++i;
  });
  if (i != pending_.size()) {
    throw std::logic_error("Vesko: the solutions do not match the proposals.");
  }
  // Both lists are emptied together, since the numbers per proposal are worked out from the ratio
  // of their sizes.
  pending_.clear();
  snapshots_.clear();
}

// Adds the snapshots up over the workers, solves the proposals from the totals and hands one row
// of results per proposal to _take. The snapshots are added position by position, so the workers
// must have queued the same proposals in the same order.
void search::Searcher::solve_shared(
    const size_t _size, const double _min,
    const std::function<void(const double*)>& _take) {
  const auto n = ctx_.aggregation->n();
  const auto width = 4 + 2 * n;
  const auto* agg = ctx_.aggregation;
  const bool all = keep_scores_;
  const auto map = [&](const size_t _first, const size_t _end,
                       const double* _sums, std::vector<double>* _out) {
    for (size_t i = _first; i < _end; ++i) {
      const double* totals = _sums + i * _size;
      // The last two sums of a proposal are the counts of its sides.
      const double c1 = totals[_size - 2];
      const double c2 = totals[_size - 1];
      // The place is kept as an offset and turned into a pointer after the resize, which may move
      // the block. The new row starts as zeros.
      const auto begin = _out->size();
      _out->resize(begin + width, 0.0);
      double* row = _out->data() + begin;
      row[width - 2] = c1;
      row[width - 1] = c2;
      // The costly solve is skipped for a side that is too small, unless all scores are wanted.
      // The row is still written, with its counts and a NaN change, because flush() expects one
      // per proposal.
      if (!all && !(c1 > _min && c2 > _min)) {
        row[0] = std::numeric_limits<double>::quiet_NaN();
        continue;
      }
      const auto p = agg->solve(totals, false, 0.0);
      const auto& [theta0, w1, w2] = p->second;
      row[0] = p->first;
      row[1] = theta0;
      for (size_t j = 0; j < n; ++j) {
        // A weight vector may be shorter than n or empty; zeros fill it up, so that all rows keep
        // the same width.
        row[2 + j] = j < w1.size() ? w1[j] : 0.0;
        row[2 + n + j] = j < w2.size() ? w2[j] : 0.0;
      }
    }
  };
  const auto read = [&](const std::vector<double>& _results) {
    for (size_t at = 0; at + width <= _results.size(); at += width) {
      _take(_results.data() + at);
    }
  };
  // The sums themselves are not needed afterwards: none is copied back.
  const std::span<double> snapshots(snapshots_.data(), snapshots_.size());
  ctx_.comm->all_reduce_sum_map(snapshots, _size, snapshots.size(), map, read);
}

// Yields one split at most, or none if no proposal qualified. The best split is moved out, so a
// Searcher is good for one run.
std::vector<CandidateSplit> search::Searcher::run() {
  const auto* sub = ctx_.subfeatures;
  learners::walk_candidates(*ctx_.input, ctx_.output->df(),
                            sub ? sub->size() : 0, true, this);
  run_walks();
  std::vector<CandidateSplit> result;
  if (best_) {
    result.push_back(std::move(*best_));
  }
  return result;
}

std::atomic<size_t> FitContext::min_shared_walk = size_t{1} << 10;

// A node without "child_greater_" is a leaf: it has weights only, and its split_ stays as
// constructed.
DecisionTreeNode::DecisionTreeNode(const int _depth,
                                   const Poco::JSON::Object& _obj)
    : SplitNode(_depth),
      weights_(utils::JSONArrays::to_doubles(
          jsonutils::JSON::get_array(_obj, "weights_"))) {
  if (!_obj.has("child_greater_")) {
    return;
  }
  split_.column_ = jsonutils::JSON::get_value<size_t>(_obj, "column_");
  split_.column_input_ =
      jsonutils::JSON::get_value<size_t>(_obj, "column_input_");
  std::vector<std::int32_t> cats;
  for (const auto c : utils::JSONArrays::to_doubles(
           jsonutils::JSON::get_array(_obj, "categories_used_"))) {
    cats.push_back(static_cast<std::int32_t>(c));
  }
  // The stored list holds just this split's categories, so the range spans all of it: three
  // categories give 0 to 3.
  split_.begin_ = 0;
  split_.end_ = cats.size();
  split_.categories_used_ =
      std::make_shared<const std::vector<std::int32_t>>(std::move(cats));
  split_.critical_value_ =
      jsonutils::JSON::get_value<double>(_obj, "critical_value_");
  if (!_obj.has("data_used_")) {
    throw std::runtime_error("Value named 'data_used_' not found!");
  }
  split_.data_used_ = learners::enums::DataUsedNames::destringify(
      _obj.get("data_used_").convert<std::string>());
  read_children(_obj);
}

// Steps down from _max in about sqrt(_count) equal steps. For 0 to 10 and a count of 25 the step
// is 2 and the values are 8, 6, 4, 2, 0 and -2, the last one below _min. Discrete columns round
// the step up: a count of 16 gives 2.5, hence 3, and 7, 4, 1 and -2.
std::vector<double> DecisionTreeNode::critical_values(const double _min,
                                                      const double _max,
                                                      const double _count,
                                                      const bool _discrete) {
  // Written as a negation so that NaN bounds end here as well, together with a column of a single
  // value.
  if (!(_min < _max)) {
    return {};
  }
  auto bins = static_cast<size_t>(std::sqrt(_count));
  // A count below 1 would give no bins and a division by zero.
  bins = bins == 0 ? 1 : bins;
  double step = (_max - _min) / static_cast<double>(bins);
  if (_discrete) {
    step = std::ceil(step);
  }
  if (!(step > 0.0)) {
    return {};
  }
  const auto num = static_cast<size_t>((_max - _min) / step) + 1;
  std::vector<double> result;
  for (size_t i = 1; i <= num; ++i) {
    result.push_back(_max - static_cast<double>(i) * step);
  }
  return result;
}

namespace {

/// The value of a match that a split reads from the peripheral table (the
/// population row's value is the same for all its matches), if any.
const void* peripheral_value(const Split& _split,
                             const helpers::DataFrame& _input,
                             const size_t _q) {
  // For splits that compare two tables, column_ is the population's column and column_input_ the
  // peripheral one. The result is an address to fetch ahead, null where none is known, as for
  // texts, subfeatures and population columns.
  const auto c = _split.column_;
  const auto ci = _split.column_input_;
  const auto at = [&](const auto& _cols, const size_t _col) -> const void* {
    return _col < _cols.size() ? &_cols[_col][_q] : nullptr;
  };
  switch (_split.data_used_) {
    case DataUsed::categorical_input:
      return at(_input.categoricals, c);
    case DataUsed::discrete_input:
    case DataUsed::discrete_input_is_nan:
      return at(_input.discretes, c);
    case DataUsed::numerical_input:
    case DataUsed::numerical_input_is_nan:
      return at(_input.numericals, c);
    case DataUsed::same_units_categorical:
      return at(_input.categoricals, ci);
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
    case DataUsed::same_units_discrete_is_nan:
      return at(_input.discretes, ci);
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
    case DataUsed::same_units_numerical_is_nan:
      return at(_input.numericals, ci);
    case DataUsed::time_stamps_window:
      return at(_input.time_stamps, 0);
    default:
      return nullptr;
  }
}

}  // namespace

// Fetches what this node and both its children will read, because which child comes next is open
// until this node's value is there. Leaves are passed over, as they have no split; deeper nodes
// are not fetched.
void DecisionTreeNode::prefetch(const helpers::DataFrame& _input,
                                const size_t _q) const {
  if (!child_greater_) {
    return;
  }
  const DecisionTreeNode* nodes[] = {this, child_greater_.get(),
                                     child_smaller_.get()};
  for (const auto* node : nodes) {
    if (node->child_greater_) {
      if (const auto* v = peripheral_value(node->split_, _input, _q)) {
        __builtin_prefetch(v);
      }
    }
  }
}

// True sends the match to the greater child. A comparison with NaN is false, so missing values go
// to the smaller child; the is_nan kinds send finite values to the greater one.
bool DecisionTreeNode::is_greater(
    const Split& _split, const helpers::DataFrameView& _output,
    const helpers::DataFrame& _input, const double _delta_t, const Match& _m,
    const learners::SubfeatureColumns* _subfeatures) {
  const auto& odf = _output.df();
  // ix_output is a position in the view, which row() turns into a row of the data frame; ix_input
  // is a row number already.
  const auto o = _output.row(_m.ix_output);
  const auto q = _m.ix_input;
  const auto c = _split.column_;
  const auto ci = _split.column_input_;
  const auto cv = _split.critical_value_;
  switch (_split.data_used_) {
    case DataUsed::categorical_input:
      return _split.contains(_input.categoricals.at(c)[q]);
    case DataUsed::categorical_output:
      return _split.contains(odf.categoricals.at(c)[o]);
    case DataUsed::discrete_input:
      return _input.discretes.at(c)[q] > cv;
    case DataUsed::discrete_input_is_nan:
      return is_finite(_input.discretes.at(c)[q]);
    case DataUsed::discrete_output:
      return odf.discretes.at(c)[o] > cv;
    case DataUsed::discrete_output_is_nan:
      return is_finite(odf.discretes.at(c)[o]);
    case DataUsed::numerical_input:
      return _input.numericals.at(c)[q] > cv;
    case DataUsed::numerical_input_is_nan:
      return is_finite(_input.numericals.at(c)[q]);
    case DataUsed::numerical_output:
      return odf.numericals.at(c)[o] > cv;
    case DataUsed::numerical_output_is_nan:
      return is_finite(odf.numericals.at(c)[o]);
    case DataUsed::same_units_categorical: {
      const auto a = odf.categoricals.at(c)[o];
      // Negative categories match nothing, not even each other: -1 against -1 is false.
      return a >= 0 && a == _input.categoricals.at(ci)[q];
    }
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
      return odf.discretes.at(c)[o] - _input.discretes.at(ci)[q] > cv;
    case DataUsed::same_units_discrete_is_nan:
      return is_finite(odf.discretes.at(c)[o]) &&
             is_finite(_input.discretes.at(ci)[q]);
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
      return odf.numericals.at(c)[o] - _input.numericals.at(ci)[q] > cv;
    case DataUsed::same_units_numerical_is_nan:
      return is_finite(odf.numericals.at(c)[o]) &&
             is_finite(_input.numericals.at(ci)[q]);
    case DataUsed::text_input:
      return text_contains(_input, c, q, _split);
    case DataUsed::text_output:
      return text_contains(odf, c, o, _split);
    case DataUsed::time_stamps_window: {
      const double d = ts_of(odf, o) - ts_of(_input, q);
      // The window is open below and closed above. With cv = 10 and _delta_t = 5, differences of
      // 12 and 15 lie inside, 10 and 15.5 outside.
      return cv < d && d <= cv + _delta_t;
    }
    case DataUsed::subfeatures:
      if (!_subfeatures || c >= _subfeatures->size()) {
        throw std::runtime_error(
            "Vesko: a tree splits on a subfeature that its table does not "
            "have.");
      }
      return _subfeatures->value(c, q) > cv;
    default:
      return false;
  }
}

std::vector<CandidateSplit> DecisionTreeNode::try_all(const FitContext& _ctx,
                                                      Match* _begin,
                                                      Match* _end,
                                                      NodeStart* _start) const {
  return Searcher(_ctx, weights_, _begin, _end, _start).run();
}

// The result points into _candidates and is valid only as long as that vector; fit() keeps it
// alive until the split is made. A position past the end means that no candidate was chosen, and
// gives null.
const containers::CandidateSplit* DecisionTreeNode::choose(
    const std::vector<containers::CandidateSplit>& _candidates) {
  std::vector<double> changes;
  changes.reserve(_candidates.size());
  for (const auto& c : _candidates) {
    changes.push_back(c.loss_change_);
  }
  const auto best =
      learners::best_position<learners::Better::lower>(changes, 0.0);
  return best < _candidates.size() ? &_candidates[best] : nullptr;
}

// Tries to split the matches in [_begin, _end) and, on success, fits both children on their parts.
// The range may end up reordered even if the split is rejected, but it keeps the same matches.
void DecisionTreeNode::fit(const FitContext& _ctx, Match* _begin, Match* _end,
                           double* _intercept, NodeStart* _start) {
  const auto max_depth = _ctx.hyperparameters->max_depth_;
  // A negative max_depth sets no limit. At 2, nodes of depth 0 and 1 may split and those of depth
  // 2 stay leaves.
  if (max_depth >= 0 && depth_ >= max_depth) {
    return;
  }
  const auto candidates = try_all(_ctx, _begin, _end, _start);
  const CandidateSplit* best = choose(candidates);
  if (!best) {
    return;
  }
  const auto& output = *_ctx.output;
  const auto& input = *_ctx.input;
  const double dt = _ctx.hyperparameters->delta_t_;
  auto* agg = _ctx.aggregation;
  auto* buffers = _ctx.buffers;
  const auto size = static_cast<size_t>(_end - _begin);
  // Every match is tested once, ahead of the partition, which tests each
  // match at its place before moving it: the values are fetched well ahead.
  std::vector<char> sides(size);
  {
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < size; ++i) {
      if (i + kAhead < size) {
        if (const auto* v = peripheral_value(best->split_, input,
                                             _begin[i + kAhead].ix_input)) {
          __builtin_prefetch(v);
        }
      }
      sides[i] = is_greater(best->split_, output, input, dt, _begin[i],
                            _ctx.subfeatures)
                     ? 1
                     : 0;
    }
  }
  const auto greater_of = [&](const Match& _m) {
    // The address of a match serves as its index into sides. This holds only for a reference into
    // the range, taken before the match has been moved.
    return sides[static_cast<size_t>(&_m - _begin)] != 0;
  };
  // The children's searches start from what the partition has just added
  // up: the sums of their sides and their matches' records, in the order
  // the children see them.
  NodeStart greater;
  NodeStart smaller;
  Match* mid = nullptr;
  // At a max_depth of 3, the children of a node of depth 2 return at once, so no sums or records
  // are prepared for them.
  const bool children_search = max_depth < 0 || depth_ + 1 < max_depth;
  // The start alone does not identify a node, as the greater child begins where its parent does;
  // hence the size is compared too.
  if (buffers && buffers->node == _begin && buffers->size == size) {
    // The search left the records of the node's matches: the partition
    // takes them along, and the sides are added up from them.
    // The walks are done: their memory goes before the children's lists
    // are made.
    std::vector<std::uint32_t>().swap(buffers->order);
    auto* pos = buffers->positions.data();
    mid = partition(_begin, _end, greater_of, pos);
    const auto record = agg->record_size();
    const auto count1 = static_cast<size_t>(mid - _begin);
    const auto count2 = size - count1;
    // The records in the order of the partitioned range, in place (one
    // cycle of the permutation after the other), so that the sides'
    // lists take no more than the smaller side's memory besides.
    auto& list = buffers->contributions;
    permute_records(pos, size, record, list.data());
    // The list no longer has the order the search left, so it is marked as belonging to no node.
    buffers->node = nullptr;
    if (!children_search) {
      agg->place_records(list.data(), count1, list.data() + count1 * record,
                         count2, weights_);
    } else if (count1 >= count2) {
      // Only the smaller part is copied, and the larger one keeps the block. With 700 and 300
      // matches of 8 numbers, 2400 numbers are copied and the list is cut to 5600.
      smaller.records.assign(list.begin() + count1 * record, list.end());
      list.resize(count1 * record);
      greater.records.swap(list);
      agg->place_records(greater.records.data(), count1, smaller.records.data(),
                         count2, weights_);
    } else {
      // Here the greater side has fewer matches: its records are copied from the front, and
      // erasing them moves the rest down to the start.
      greater.records.assign(list.begin(), list.begin() + count1 * record);
      list.erase(list.begin(), list.begin() + count1 * record);
      smaller.records.swap(list);
      agg->place_records(greater.records.data(), count1, smaller.records.data(),
                         count2, weights_);
    }
    // Swapping with an empty list gives the memory back, which clear() would not do.
    aggregations::Records().swap(list);
  } else {
    // Without records of this node the sides are placed from the matches themselves, and the
    // children start with their sums alone.
    mid = std::partition(_begin, _end, greater_of);
    agg->place(_begin, _begin, mid, _end, weights_, false);
  }
  if (children_search) {
    agg->side_sums(&greater.sums, &smaller.sums);
  } else {
    greater.records.clear();
    greater.records.shrink_to_fit();
    smaller.records.clear();
    smaller.records.shrink_to_fit();
  }
  agg->calc_yhat(weights_, best->weights_);
  const double intercept = std::get<0>(best->weights_);
  // The reduction measured on the new predictions, as opposed to the change that the search
  // predicted.
  const double r = agg->evaluate_split(intercept);
  // The negated comparison rejects a NaN as well. The revert brings back the state that the nodes
  // still to come build on.
  if (!(r >= _ctx.hyperparameters->gamma_)) {
    agg->revert_to_commit();
    return;
  }
  // Has to precede the children's fits, which measure their own splits against this state. The
  // tree's intercept is touched only once the split is accepted.
  agg->commit(intercept);
  *_intercept = intercept;
  make_split(best->split_.deep_copy(), r, std::get<1>(best->weights_),
             std::get<2>(best->weights_));
  // This fit reorders only the matches before mid, so the smaller child's range and records stay
  // valid. The smaller child then starts from the state that the greater subtree has committed.
  child_greater_->fit(_ctx, _begin, mid, _intercept,
                      children_search ? &greater : nullptr);
  child_smaller_->fit(_ctx, mid, _end, _intercept,
                      children_search ? &smaller : nullptr);
}

double DecisionTreeNode::transform(
    const helpers::DataFrameView& _output, const helpers::DataFrame& _input,
    const double _delta_t, const Match& _m, const double* _out,
    const size_t _k_out, const double* _in, const size_t _k_in,
    const learners::SubfeatureColumns* _subfeatures) const {
  const auto* node = this;
  while (node->child_greater_) {
    node = is_greater(node->split_, _output, _input, _delta_t, _m, _subfeatures)
               ? node->child_greater_.get()
               : node->child_smaller_.get();
  }
  const auto& w = node->weights_;
  // Guards the sums below, which index the weights by the numbers of inputs.
  if (w.size() != 1 + _k_out + _k_in) {
    throw std::runtime_error(
        "Vesko: a leaf model does not fit the number of its inputs.");
  }
  // The constant, then the population's inputs, then the peripheral ones: weights {1, 2, 3} with
  // inputs 0.5 and 2 give 1 + 1 + 6 = 8. _in may be null if _k_in is 0, as its loop then does not
  // run.
  double v = w[0];
  for (size_t k = 0; k < _k_out; ++k) {
    v += _out[k] * w[1 + k];
  }
  for (size_t k = 0; k < _k_in; ++k) {
    v += _in[k] * w[1 + _k_out + k];
  }
  return v;
}

}  // namespace decisiontrees
}  // namespace vesko
