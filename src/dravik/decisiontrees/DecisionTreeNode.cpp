#include "dravik/decisiontrees/DecisionTreeNode.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/CandidateWalk.hpp"
#include "learners/SplitColumns.hpp"

namespace dravik {
namespace decisiontrees {
namespace {

using containers::CandidateSplit;
using containers::Split;
using learners::Match;
using learners::enums::DataUsed;

constexpr double inf_ = std::numeric_limits<double>::infinity();
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

/// Relative difference below which two losses count as equal.
constexpr double tie_tolerance_ = 1e-10;

/// The most time windows one column may have.
constexpr size_t max_windows_ = 1000000;

/// One node's candidate search: rates split positions through the tree's
/// aggregation and collects the candidates.
struct Search {
  NodeFitContext* ctx;
  Match* begin;
  Match* end;
  std::vector<CandidateSplit>* out;

  /// _first + j for every flag j that is set.
  static std::shared_ptr<std::vector<std::int32_t>> flagged(
      const std::vector<double>& _flags, const std::int32_t _first) {
    auto list = std::make_shared<std::vector<std::int32_t>>();
    for (size_t j = 0; j < _flags.size(); ++j) {
      if (_flags[j] > 0.0) {
        list->push_back(_first + static_cast<std::int32_t>(j));
      }
    }
    return list;
  }

  /// Counting sort of the rows of [begin, _mid) into the scratch list:
  /// *_counts holds the number of matches of bucket b at b + 1 and becomes
  /// the start of each bucket. _bucket(i) is the bucket of begin[i]. The
  /// walks move only the matches of the buckets, so [_mid, end) is left out.
  template <class F>
  const std::uint32_t* sort_into_scratch(Match* _mid,
                                         std::vector<size_t>* _counts,
                                         const F& _bucket) const {
    auto& bounds = *_counts;
    for (size_t j = 1; j < bounds.size(); ++j) {
      bounds[j] += bounds[j - 1];
    }
    auto& scratch = ctx->scratch;
    const auto n = static_cast<size_t>(_mid - begin);
    scratch.resize(n);
    std::vector<size_t> next(bounds.begin(), bounds.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      scratch[next[_bucket(i)]++] =
          static_cast<std::uint32_t>(begin[i].ix_output);
    }
    return scratch.data();
  }

  /// Partitions [begin, end) and the value of each match (_values[i] of
  /// begin[i]) together, the matches whose value passes _keep first;
  /// returns their number. The steps are those of the standard library's
  /// partition over bidirectional ranges, so that the matches end in the
  /// same order as when it reordered them by a value read per match.
  template <class T, class P>
  size_t partition_along(T* _values, const P& _keep) const {
    size_t first = 0;
    auto last = static_cast<size_t>(end - begin);
    while (true) {
      while (true) {
        if (first == last) {
          return first;
        }
        if (_keep(_values[first])) {
          ++first;
        } else {
          break;
        }
      }
      --last;
      while (true) {
        if (first == last) {
          return first;
        }
        if (!_keep(_values[last])) {
          --last;
        } else {
          break;
        }
      }
      std::swap(begin[first], begin[last]);
      std::swap(_values[first], _values[last]);
      ++first;
    }
  }

  /// Rates the current position of the walk (collective).
  void add(const Split& _split) const {
    const auto pairs = ctx->state->rate(
        static_cast<double>(ctx->hyperparameters.min_num_samples_));
    for (const auto& p : pairs) {
      if (std::isnan(p.weights[0])) {
        continue;
      }
      out->push_back(CandidateSplit{p.loss, _split, p.weights});
    }
  }

  void reduce(std::vector<double>* _v) const { ctx->loss->reduce(_v); }

  /// Keeps this worker's statistics of the current position of a walk.
  void keep(std::vector<double>* _snapshots) const {
    ctx->state->snapshot(_snapshots);
  }

  /// Rates every kept position of a walk with one reduction over the
  /// workers (collective); position i gets the split splits[i].
  void rate_all(std::vector<double>* _snapshots,
                const std::vector<Split>& _splits) const {
    reduce(_snapshots);
    const auto min = static_cast<double>(ctx->hyperparameters.min_num_samples_);
    const std::vector<size_t>* first = nullptr;
    const auto& pairs =
        ctx->state->solve_all(*_snapshots, _splits.size(), min, &first);
    for (size_t i = 0; i < _splits.size(); ++i) {
      for (size_t j = (*first)[i]; j < (*first)[i + 1]; ++j) {
        const auto& p = pairs[j];
        if (!std::isnan(p.weights[0])) {
          out->push_back(CandidateSplit{p.loss, _splits[i], p.weights});
        }
      }
    }
  }

  void reduce_max(std::vector<double>* _v) const {
    auto comm = ctx->loss->comm();
    if (comm && comm->num_workers() > 1) {
      comm->all_reduce_max(_v);
    }
  }

  void barrier() const { ctx->loss->barrier(); }

  /// The minimum over all workers of the first _num_min entries and the
  /// sums of the others, in one meeting (NaN never wins a minimum).
  void reduce_min_sum(std::vector<double>* _v, const size_t _num_min) const {
    auto comm = ctx->loss->comm();
    if (comm && comm->num_workers() > 1) {
      comm->all_reduce_min_sum(_v, _num_min);
    }
  }

  /// The threshold walk over one column (or pair, or the time windows):
  /// critical values equally spaced from the largest finite value down,
  /// the matches counted into buckets so that each step moves one bucket
  /// to the greater side. NaN and -inf never join the greater side; +inf
  /// joins it with the top bucket. Windows are rated one at a time.
  void thresholds(const DataUsed _kind, const size_t _column,
                  const size_t _column_input, const bool _ceil_step,
                  const bool _window) const {
    // Each match's value is read once; the partition moves it with its
    // match.
    auto& values = ctx->values;
    values.resize(static_cast<size_t>(end - begin));
    ctx->router.values(_kind, _column, _column_input, begin, end,
                       values.data());
    const size_t num_mid = partition_along(values.data(), [&](const double _v) {
      return std::isfinite(_v) || (!_window && _v == inf_);
    });
    Match* mid = begin + num_mid;

    // The smallest and (negated) the largest finite value and their
    // number, over all workers in one meeting.
    std::vector<double> range = {nan_, nan_, 0.0};
    for (size_t i = 0; i < num_mid; ++i) {
      const double v = values[i];
      if (std::isfinite(v)) {
        range[0] = std::isnan(range[0]) ? v : std::min(range[0], v);
        range[1] = std::isnan(range[1]) ? -v : std::min(range[1], -v);
        range[2] += 1.0;
      }
    }
    reduce_min_sum(&range, 2);
    const double mn = range[0];
    const double mx = -range[1];
    const double count = range[2];

    if (std::isnan(mn) || !(mn < mx)) {
      return;
    }

    double step = 0.0;
    if (_window) {
      step = ctx->hyperparameters.delta_t_;
    } else {
      auto num = static_cast<size_t>(std::sqrt(count));
      num = std::max<size_t>(num, 1);
      step = (mx - mn) / static_cast<double>(num);
      if (_ceil_step) {
        step = std::ceil(step);
      }
    }
    if (!(step > 0.0) || !std::isfinite(step)) {
      return;
    }
    const double spread = (mx - mn) / step;
    if (!(spread < static_cast<double>(max_windows_))) {
      return;
    }
    const auto k = static_cast<size_t>(spread);

    // Subfeature values are averages and sums of leaf weights, which often
    // fall exactly on the ladder (the mean of the largest and the smallest
    // value, say); there, rounding that differs with the number of workers
    // (or between the engine and SQL) would decide the side. Their ladder
    // is lifted by a tiny part of a step, off such coincidences.
    const double top = _kind == DataUsed::subfeatures ? mx + step * 1e-7 : mx;

    const auto bucket = [&](const double _v) -> size_t {
      if (_v == inf_) {
        return 0;
      }
      return std::min(k, static_cast<size_t>((top - _v) / step));
    };

    std::vector<size_t> bounds(k + 2, 0);
    auto& buckets = ctx->buckets;
    buckets.resize(num_mid);
    for (size_t i = 0; i < num_mid; ++i) {
      const auto b = bucket(values[i]);
      buckets[i] = static_cast<std::uint32_t>(b);
      ++bounds[b + 1];
    }
    const std::uint32_t* base = sort_into_scratch(
        mid, &bounds, [&](const size_t _i) { return buckets[_i]; });

    std::vector<Split> splits;
    std::vector<double> snapshots;
    splits.reserve(k + 1);
    snapshots.reserve((k + 1) * aggregations::FitState::snapshot_size());
    // A Split made afresh allocates its empty list of categories: the
    // positions copy one instead.
    const Split proto;
    for (size_t i = 1; i <= k + 1; ++i) {
      Split split = proto;
      split.column_ = _column;
      split.column_input_ = _column_input;
      split.critical_value_ = top - static_cast<double>(i) * step;
      split.data_used_ = _kind;
      ctx->state->move_to_greater(base + bounds[i - 1], base + bounds[i]);
      splits.push_back(split);
      keep(&snapshots);
      if (_window) {
        ctx->state->move_to_smaller(base + bounds[i - 1], base + bounds[i]);
      }
    }
    ctx->state->reset_walk();
    rate_all(&snapshots, splits);
  }

  /// The categorical walk over one column: every category alone, then
  /// growing sets of categories ranked by the weight their smaller side
  /// got when they stood alone. Null codes always stay smaller.
  void categories(const DataUsed _kind, const size_t _column) const {
    auto& codes = ctx->codes;
    codes.resize(static_cast<size_t>(end - begin));
    ctx->router.codes(_kind, _column, begin, end, codes.data());
    const size_t num_mid = partition_along(
        codes.data(), [](const std::int32_t _c) { return _c >= 0; });
    Match* mid = begin + num_mid;

    // The smallest and (negated) the largest code, in one meeting.
    std::vector<double> bounds = {nan_, nan_};
    for (size_t i = 0; i < num_mid; ++i) {
      const double c = codes[i];
      bounds[0] = std::isnan(bounds[0]) ? c : std::min(bounds[0], c);
      bounds[1] = std::isnan(bounds[1]) ? -c : std::min(bounds[1], -c);
    }
    reduce_min_sum(&bounds, 2);
    const std::vector<double> lo = {bounds[0]};
    const std::vector<double> hi = {-bounds[1]};
    if (std::isnan(lo[0]) || lo[0] > hi[0]) {
      return;
    }
    const auto min_code = static_cast<std::int32_t>(lo[0]);
    const auto width = static_cast<size_t>(hi[0] - lo[0]) + 1;

    std::vector<double> flags(width, 0.0);
    std::vector<size_t> offsets(width + 1, 0);
    for (size_t i = 0; i < num_mid; ++i) {
      const auto j = static_cast<size_t>(codes[i] - min_code);
      flags[j] = 1.0;
      ++offsets[j + 1];
    }
    reduce(&flags);
    const auto list = flagged(flags, min_code);
    if (list->size() < 2) {
      return;
    }

    const std::uint32_t* base =
        sort_into_scratch(mid, &offsets, [&](const size_t _i) {
          return static_cast<size_t>(codes[_i] - min_code);
        });
    const auto bucket_begin = [&](const std::int32_t _c) {
      return base + offsets[static_cast<size_t>(_c - min_code)];
    };
    const auto bucket_end = [&](const std::int32_t _c) {
      return base + offsets[static_cast<size_t>(_c - min_code) + 1];
    };

    const auto shared_list =
        std::shared_ptr<const std::vector<std::int32_t>>(list);
    const auto first = out->size();
    const Split proto;
    {
      std::vector<Split> splits;
      std::vector<double> snapshots;
      for (size_t i = 0; i < list->size(); ++i) {
        const auto c = (*list)[i];
        Split split = proto;
        split.categories_used_ = shared_list;
        split.begin_ = i;
        split.end_ = i + 1;
        split.column_ = _column;
        split.data_used_ = _kind;
        ctx->state->move_to_greater(bucket_begin(c), bucket_end(c));
        splits.push_back(split);
        keep(&snapshots);
        ctx->state->move_to_smaller(bucket_begin(c), bucket_end(c));
      }
      ctx->state->reset_walk();
      rate_all(&snapshots, splits);
    }

    const auto ranked = ranked_codes(first);
    const auto shared_ranked =
        std::shared_ptr<const std::vector<std::int32_t>>(ranked);
    std::vector<Split> splits;
    std::vector<double> snapshots;
    for (size_t i = 0; i < ranked->size(); ++i) {
      const auto c = (*ranked)[i];
      Split split = proto;
      split.categories_used_ = shared_ranked;
      split.begin_ = 0;
      split.end_ = i + 1;
      split.column_ = _column;
      split.data_used_ = _kind;
      ctx->state->move_to_greater(bucket_begin(c), bucket_end(c));
      splits.push_back(split);
      keep(&snapshots);
    }
    ctx->state->reset_walk();
    rate_all(&snapshots, splits);
  }

  /// The codes of the single-code candidates appended since _first,
  /// ranked by the smaller side's weight, largest first; equal weights keep
  /// the order of the list. Candidates without both weights are left out.
  std::shared_ptr<std::vector<std::int32_t>> ranked_codes(
      const size_t _first) const {
    std::vector<std::pair<double, std::int32_t>> ranking;
    for (size_t i = _first; i < out->size(); ++i) {
      const auto& w = (*out)[i].weights_;
      if (std::isnan(w[1]) || std::isnan(w[2])) {
        continue;
      }
      const auto& s = (*out)[i].split_;
      ranking.emplace_back(w[2], (*s.categories_used_)[s.begin_]);
    }
    std::stable_sort(
        ranking.begin(), ranking.end(),
        [](const auto& _a, const auto& _b) { return _a.first > _b.first; });
    auto ranked = std::make_shared<std::vector<std::int32_t>>();
    for (const auto& [w, c] : ranking) {
      ranked->push_back(c);
    }
    return ranked;
  }

  /// The word walk over one text column: every word alone (the matches
  /// whose text holds it on the greater side), then growing sets of words
  /// ranked as the categories are, each match moving with the first ranked
  /// word that its text holds. A null text holds no word and stays smaller.
  void texts(const DataUsed _kind, const size_t _column) const {
    const auto& router = ctx->router;
    const auto& df = router.text_table(_kind);
    const auto& index = df.word_indices.at(_column);
    if (!index) {
      throw std::runtime_error("Dravik: the text column '" +
                               df.text.at(_column).name +
                               "' has no index of words.");
    }
    const auto& column = df.text.at(_column);
    const auto vocab = index->size();
    // Every match's words, visited by _f(match, word).
    const auto each_word = [&](const auto& _f) {
      for (auto m = begin; m != end; ++m) {
        const auto row = router.text_row(_kind, *m);
        if (column[row].is_null()) {
          continue;
        }
        for (const auto w : index->range(row)) {
          _f(*m, static_cast<size_t>(w));
        }
      }
    };

    // The words that some match holds on some worker, and the matches of
    // each word grouped by word (a match once per word it holds).
    std::vector<double> flags(vocab, 0.0);
    std::vector<size_t> offsets(vocab + 1, 0);
    each_word([&](const Match&, const size_t _w) {
      flags[_w] = 1.0;
      ++offsets[_w + 1];
    });
    reduce_max(&flags);
    const auto list = flagged(flags, 0);
    if (list->empty()) {
      return;
    }
    for (size_t w = 1; w < offsets.size(); ++w) {
      offsets[w] += offsets[w - 1];
    }
    std::vector<Match> grouped(offsets[vocab]);
    {
      std::vector<size_t> next(offsets.begin(), offsets.end() - 1);
      each_word(
          [&](const Match& _m, const size_t _w) { grouped[next[_w]++] = _m; });
    }

    const auto shared_list =
        std::shared_ptr<const std::vector<std::int32_t>>(list);
    const auto first = out->size();
    const Split proto;
    {
      const Match* base = grouped.data();
      std::vector<Split> splits;
      std::vector<double> snapshots;
      for (size_t i = 0; i < list->size(); ++i) {
        const auto w = static_cast<size_t>((*list)[i]);
        Split split = proto;
        split.categories_used_ = shared_list;
        split.begin_ = i;
        split.end_ = i + 1;
        split.column_ = _column;
        split.data_used_ = _kind;
        ctx->state->move_to_greater(base + offsets[w], base + offsets[w + 1]);
        splits.push_back(split);
        keep(&snapshots);
        ctx->state->move_to_smaller(base + offsets[w], base + offsets[w + 1]);
      }
      ctx->state->reset_walk();
      rate_all(&snapshots, splits);
    }

    const auto ranked = ranked_codes(first);
    if (ranked->empty()) {
      return;
    }
    // Each match under the first ranked word that its text holds.
    const auto none = ranked->size();
    std::vector<size_t> rank_of(vocab, none);
    for (size_t i = 0; i < ranked->size(); ++i) {
      rank_of[static_cast<size_t>((*ranked)[i])] = i;
    }
    const auto first_rank = [&](const Match& _m) {
      size_t r = none;
      const auto row = router.text_row(_kind, _m);
      if (!column[row].is_null()) {
        for (const auto w : index->range(row)) {
          r = std::min(r, rank_of[static_cast<size_t>(w)]);
        }
      }
      return r;
    };
    std::vector<size_t> bounds(none + 2, 0);
    for (auto m = begin; m != end; ++m) {
      ++bounds[first_rank(*m) + 1];
    }
    const std::uint32_t* base = sort_into_scratch(
        end, &bounds, [&](const size_t _i) { return first_rank(begin[_i]); });
    const auto shared_ranked =
        std::shared_ptr<const std::vector<std::int32_t>>(ranked);
    std::vector<Split> splits;
    std::vector<double> snapshots;
    for (size_t i = 0; i < ranked->size(); ++i) {
      Split split = proto;
      split.categories_used_ = shared_ranked;
      split.begin_ = 0;
      split.end_ = i + 1;
      split.column_ = _column;
      split.data_used_ = _kind;
      ctx->state->move_to_greater(base + bounds[i], base + bounds[i + 1]);
      splits.push_back(split);
      keep(&snapshots);
    }
    ctx->state->reset_walk();
    rate_all(&snapshots, splits);
  }

  void thresholds(const DataUsed _kind, const size_t _column,
                  const size_t _column_input, const bool _ceil_step) const {
    thresholds(_kind, _column, _column_input, _ceil_step, false);
  }

  /// The differences of a population and a peripheral column of one unit;
  /// time stamps (other than row numbers) as such.
  void same_units(const size_t _output, const size_t _input,
                  const bool _discrete) const {
    const auto& out = _discrete ? ctx->router.output().discretes
                                : ctx->router.output().numericals;
    const auto& unit = out[_output].unit;
    const bool ts = unit.find("time stamp") != std::string::npos &&
                    out[_output].name.find("$KELTO_ROWID") == std::string::npos;
    const auto kind = _discrete ? (ts ? DataUsed::same_units_discrete_ts
                                      : DataUsed::same_units_discrete)
                                : (ts ? DataUsed::same_units_numerical_ts
                                      : DataUsed::same_units_numerical);
    thresholds(kind, _output, _input, _discrete, false);
  }

  void time_window() const {
    if (ctx->hyperparameters.delta_t_ > 0.0) {
      thresholds(DataUsed::time_stamps_window, 0, 0, false, true);
    }
  }

  /// Equal categories of a population and a peripheral column.
  void same_units_categorical(const size_t _output, const size_t _input) const {
    Split split;
    split.column_ = _output;
    split.column_input_ = _input;
    split.data_used_ = DataUsed::same_units_categorical;
    Match* mid = ctx->router.partition(split, begin, end);
    ctx->state->move_to_greater(begin, mid);
    add(split);
    ctx->state->reset_walk();
  }
};

}  // namespace

DecisionTreeNode::DecisionTreeNode(const std::int32_t _depth,
                                   const Poco::JSON::Object& _obj)
    : SplitNode(_depth),
      weight_(_obj.has("weight_")
                  ? jsonutils::JSON::get_value<double>(_obj, "weight_")
                  : nan_) {
  if (!_obj.has("child_greater_")) {
    return;
  }
  const auto arr = jsonutils::JSON::get_array(_obj, "categories_used_");
  auto categories = std::make_shared<std::vector<std::int32_t>>();
  for (size_t i = 0; i < arr->size(); ++i) {
    categories->push_back(
        arr->get(static_cast<unsigned int>(i)).convert<std::int32_t>());
  }
  split_.categories_used_ = categories;
  split_.begin_ = 0;
  split_.end_ = categories->size();
  split_.column_ = jsonutils::JSON::get_value<size_t>(_obj, "column_");
  split_.column_input_ =
      jsonutils::JSON::get_value<size_t>(_obj, "column_input_");
  split_.critical_value_ =
      jsonutils::JSON::get_value<double>(_obj, "critical_value_");
  split_.data_used_ = learners::enums::DataUsedNames::destringify(
      jsonutils::JSON::get_value<std::string>(_obj, "data_used_"));
  read_children(_obj);
}

std::vector<CandidateSplit> DecisionTreeNode::try_all(NodeFitContext* _ctx,
                                                      const double,
                                                      Match* _begin,
                                                      Match* _end) {
  std::vector<CandidateSplit> candidates;
  Search s{_ctx, _begin, _end, &candidates};
  learners::walk_candidates(_ctx->router.input(), _ctx->router.output(),
                            _ctx->router.num_subfeatures(),
                            _ctx->hyperparameters.include_categorical_, &s);
  return candidates;
}

const CandidateSplit* DecisionTreeNode::choose(
    const std::vector<CandidateSplit>& _candidates) {
  // Losses that differ only by rounding count as ties: the workers sum in
  // different orders, and must still choose alike.
  const CandidateSplit* best = nullptr;
  for (const auto& c : _candidates) {
    if (!std::isfinite(c.loss_)) {
      continue;
    }
    if (!best ||
        c.loss_ < best->loss_ -
                      tie_tolerance_ * std::max(1.0, std::abs(best->loss_))) {
      best = &c;
    }
  }
  return best;
}

void DecisionTreeNode::fit(NodeFitContext* _ctx, Match* _begin, Match* _end,
                           double* _intercept) {
  const auto& hp = _ctx->hyperparameters;
  if (hp.max_depth_ > 0 && depth_ >= hp.max_depth_) {
    return;
  }

  _ctx->state->begin_node(weight_, _begin, _end);
  auto candidates = try_all(_ctx, *_intercept, _begin, _end);
  _ctx->state->end_node();

  const auto* best = choose(candidates);
  if (!best) {
    return;
  }
  const auto split = best->split_.deep_copy();
  const auto weights = best->weights_;
  candidates.clear();

  Match* mid =
      _ctx->router.partition(split, _begin, _end, &_ctx->values, &_ctx->flags);
  const double reduction =
      _ctx->state->evaluate_split(*_intercept, weights, _begin, mid, _end);
  if (!(reduction >= hp.gamma_)) {
    _ctx->state->end_node();
    return;
  }
  _ctx->state->commit(weights);
  _ctx->state->end_node();

  *_intercept = weights[0];
  make_split(split, reduction, weights[1], weights[2]);
  child_greater_->fit(_ctx, _begin, mid, _intercept);
  child_smaller_->fit(_ctx, mid, _end, _intercept);
}

double DecisionTreeNode::transform(const utils::Router& _router,
                                   const Match& _m) const {
  const DecisionTreeNode* node = this;
  while (node->child_greater_) {
    node = _router.is_greater(node->split_, _m) ? node->child_greater_.get()
                                                : node->child_smaller_.get();
  }
  return node->weight_;
}

void DecisionTreeNode::transform_all(const utils::Router& _router,
                                     Match* _begin, Match* _end,
                                     size_t* _positions, double* _weights,
                                     std::vector<double>* _values,
                                     std::vector<char>* _flags) const {
  const auto n = static_cast<size_t>(_end - _begin);
  if (n == 0) {
    return;
  }
  if (!child_greater_) {
    for (size_t i = 0; i < n; ++i) {
      _weights[_positions[i]] = weight_;
    }
    return;
  }
  _router.greater(split_, _begin, _end, _values, _flags);
  const char* flags = _flags->data();
  size_t front = 0;
  size_t back = n;
  while (true) {
    while (front != back && flags[front]) {
      ++front;
    }
    while (front != back && !flags[back - 1]) {
      --back;
    }
    if (front == back) {
      break;
    }
    std::swap(_begin[front], _begin[back - 1]);
    std::swap(_positions[front], _positions[back - 1]);
    ++front;
    --back;
  }
  child_greater_->transform_all(_router, _begin, _begin + front, _positions,
                                _weights, _values, _flags);
  child_smaller_->transform_all(_router, _begin + front, _end,
                                _positions + front, _weights, _values, _flags);
}

Poco::JSON::Object::Ptr DecisionTreeNode::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  if (!std::isnan(weight_)) {
    obj->set("weight_", weight_);
  }
  if (child_greater_) {
    obj->set("column_", split_.column_);
    obj->set("column_input_", split_.column_input_);
    std::vector<std::int32_t> categories(
        split_.categories_used_->begin() + split_.begin_,
        split_.categories_used_->begin() + split_.end_);
    obj->set("categories_used_",
             jsonutils::JSON::vector_to_array_ptr(categories));
    obj->set("critical_value_", split_.critical_value_);
    obj->set("data_used_",
             learners::enums::DataUsedNames::stringify(split_.data_used_));
    obj->set("child_greater_", child_greater_->to_json_obj());
    obj->set("child_smaller_", child_smaller_->to_json_obj());
    if (!std::isnan(loss_reduction_)) {
      obj->set("loss_reduction_", loss_reduction_);
    }
  }
  return obj;
}

void DecisionTreeNode::to_sql(const utils::ConditionMaker& _maker,
                              const std::string& _path,
                              std::vector<std::string>* _branches) const {
  if (!child_greater_) {
    _branches->push_back(_path + " THEN " + _maker.number(weight_));
    return;
  }
  const std::string joiner = _path.empty() ? "WHEN " : " AND ";
  child_greater_->to_sql(
      _maker, _path + joiner + _maker.condition(split_, true), _branches);
  child_smaller_->to_sql(
      _maker, _path + joiner + _maker.condition(split_, false), _branches);
}

void DecisionTreeNode::check(const helpers::Schema& _input,
                             const helpers::Schema& _output,
                             const size_t _num_subfeatures) const {
  if (!child_greater_) {
    return;
  }
  const auto kind = split_.data_used_;
  if (kind == DataUsed::subfeatures && split_.column_ >= _num_subfeatures) {
    throw std::runtime_error(
        "The stored Dravik tree splits on a subfeature that its "
        "sub-ensembles do not make.");
  }
  if (!learners::split_columns(_input, _output, kind, split_.column_,
                               split_.column_input_)) {
    throw std::runtime_error(
        "The stored Dravik tree uses a kind of split that this build "
        "cannot apply: '" +
        learners::enums::DataUsedNames::stringify(kind) + "'.");
  }
  if (!learners::split_fits(_input, _output, kind, split_.column_,
                            split_.column_input_, _num_subfeatures)) {
    throw std::runtime_error(
        "The stored Dravik tree uses a column that its stored schemas do not "
        "hold.");
  }
  child_greater_->check(_input, _output, _num_subfeatures);
  child_smaller_->check(_input, _output, _num_subfeatures);
}

}  // namespace decisiontrees
}  // namespace dravik
