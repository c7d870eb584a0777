#ifndef QUILLAN_AGGREGATIONS_AGGREGATION_HPP_
#define QUILLAN_AGGREGATIONS_AGGREGATION_HPP_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "helpers/IntSet.hpp"
#include "quillan/criteria/Criterion.hpp"

namespace quillan {
namespace containers {

/// One peripheral row matched to one population row.
struct Match {
  bool activated = false;
  /// The category (or the text's row) a condition tests; negative for none.
  std::int32_t categorical_value = -1;
  /// The value of the column a condition tests, written before it is read.
  double numerical_value = 0.0;
  /// The value of the aggregated column.
  double value = 0.0;
  size_t ix_peripheral_row = 0;
  /// The position in the worker's population view.
  size_t ix_population_row = 0;
};

/// NaN and the infinities are null for conditions and aggregations alike.
inline bool is_null(const double _x) { return !std::isfinite(_x); }

/// The matches of a node grouped by category: the group of category c is
/// matches_[indptr_[c - minimum_] .. indptr_[c - minimum_ + 1]); matches
/// without a category follow all groups. An empty indptr_ means that no
/// category exists at the node on any worker.
struct CategoryIndex {
  std::vector<Match*> matches_;
  std::vector<size_t> indptr_;
  std::int32_t minimum_ = 0;

  /// Appends the group of category _c to _out.
  void range(const std::int32_t _c, std::vector<Match*>* _out) const {
#ifndef NDEBUG
    if (_c < minimum_ ||
        static_cast<size_t>(_c - minimum_) + 1 >= indptr_.size()) {
      throw std::runtime_error("A category outside the index was walked.");
    }
#endif
    const auto k = static_cast<size_t>(_c - minimum_);
    _out->insert(
        _out->end(), matches_.begin() + static_cast<std::ptrdiff_t>(indptr_[k]),
        matches_.begin() + static_cast<std::ptrdiff_t>(indptr_[k + 1]));
  }

  size_t size() const { return matches_.size(); }

  std::vector<Match*>::const_iterator begin() const { return matches_.begin(); }
  std::vector<Match*>::const_iterator end() const { return matches_.end(); }
};

/// The matches of a node grouped by the row of a text column their text
/// comes from, with the column's index of rows per word. A null text
/// holds no word.
struct WordIndex {
  /// The matches, grouped by row in ascending row order.
  std::vector<Match*> matches_;
  /// The matches of row d are matches_[indptr_[d] .. indptr_[d + 1]).
  std::vector<size_t> indptr_;
  /// Per word, the rows whose text holds it.
  std::function<void(std::int32_t, std::vector<size_t>*)> rows_of_word_;
  /// When not empty, the matches of every word, in the order that the rows
  /// of the word give: those of word w are word_matches_[word_indptr_[w] ..
  /// word_indptr_[w + 1]). A node fills them from its own matches, so that
  /// a walk costs what the node's matches cost, not what the table's rows
  /// cost; indptr_ and rows_of_word_ are then unused.
  std::vector<Match*> word_matches_;
  std::vector<size_t> word_indptr_;

  /// Appends the matches of every row whose text holds word _w to _out.
  void range(const std::int32_t _w, std::vector<Match*>* _out) const {
    if (!word_indptr_.empty()) {
#ifndef NDEBUG
      if (_w < 0 || static_cast<size_t>(_w) + 1 >= word_indptr_.size()) {
        throw std::runtime_error("A word outside the index was walked.");
      }
#endif
      const auto w = static_cast<size_t>(_w);
      _out->insert(
          _out->end(),
          word_matches_.begin() + static_cast<std::ptrdiff_t>(word_indptr_[w]),
          word_matches_.begin() +
              static_cast<std::ptrdiff_t>(word_indptr_[w + 1]));
      return;
    }
    rows_.clear();
    rows_of_word_(_w, &rows_);
    for (const auto r : rows_) {
      if (r + 1 >= indptr_.size()) {
        continue;
      }
      _out->insert(
          _out->end(),
          matches_.begin() + static_cast<std::ptrdiff_t>(indptr_[r]),
          matches_.begin() + static_cast<std::ptrdiff_t>(indptr_[r + 1]));
    }
  }

  size_t size() const { return matches_.size(); }

  std::vector<Match*>::const_iterator begin() const { return matches_.begin(); }
  std::vector<Match*>::const_iterator end() const { return matches_.end(); }

 private:
  mutable std::vector<size_t> rows_;
};

}  // namespace containers

namespace aggregations {

using containers::Match;
using MatchPtrs = std::vector<Match*>;
using Iter = MatchPtrs::iterator;

/// What a kind adds to the shared walks: the per-row value that its running
/// sum and count give. The state (sum and count per row) and its commit and
/// revert are shared by all kinds.
struct AvgTraits {
  static constexpr const char* name_ = "AVG";
  static double yhat(const double _sum, const double _count) {
    return _count > 0.5 ? _sum / _count : 0.0;
  }
};

struct CountTraits {
  static constexpr const char* name_ = "COUNT";
  static double yhat(const double, const double _count) { return _count; }
};

struct SumTraits {
  static constexpr const char* name_ = "SUM";
  static double yhat(const double _sum, const double) { return _sum; }
};

/// The state that a kind's per-match steps keep besides yhat, and so what
/// commit and revert copy: running sums (AVG, COUNT, SUM), sums of powers of
/// values shifted by a per-row reference (VAR, STDDEV, SKEW), a current
/// match in the ordered list of matches (MIN, MAX, MEDIAN, FIRST, LAST) or
/// nothing but the flags (the distinct counts).
enum class Shape : int { sums = 0, moments = 1, ordered = 2, distinct = 3 };

template <class Traits>
constexpr Shape shape_of() {
  if constexpr (requires { Traits::shape_; }) {
    return Traits::shape_;
  } else {
    return Shape::sums;
  }
}

/// Below this share of the shifted values' mean square (or of the mean
/// square of all the row's shifted values, whichever is larger) a variance
/// is taken for the rounding noise of the running sums: it is 0.
inline constexpr double kRelativeVarianceFloor = 1e-12;

/// VAR, STDDEV or SKEW from the count and the sums of the first, second and
/// third powers of values shifted by a reference; 0 where no value counts,
/// the variance vanishes or the result is not finite.
template <int kMoment>
double from_moments(const double _count, const long double _s1,
                    const long double _s2, const long double _s3,
                    const double _scale) {
  if (_count < 0.5) {
    return 0.0;
  }
  const long double n = _count;
  const long double mean = _s1 / n;
  const long double mean_square = _s2 / n;
  const long double var = mean_square - mean * mean;
  if (!(var > 0.0L) || var < kRelativeVarianceFloor *
                                 std::max<long double>(mean_square, _scale)) {
    return 0.0;
  }
  long double result = var;
  if constexpr (kMoment == 1) {
    result = std::sqrt(var);
  } else if constexpr (kMoment == 3) {
    const long double m3 =
        _s3 / n - 3.0L * mean * mean_square + 2.0L * mean * mean * mean;
    result = m3 / (var * std::sqrt(var));
  }
  const auto r = static_cast<double>(result);
  return std::isfinite(r) ? r : 0.0;
}

/// VAR (kMoment_ 2), STDDEV (1) and SKEW (3).
template <int kMoment>
struct MomentTraits {
  static constexpr Shape shape_ = Shape::moments;
  static constexpr int moment_ = kMoment;
  static constexpr const char* name_ =
      kMoment == 1 ? "STDDEV" : (kMoment == 2 ? "VAR" : "SKEW");
};

using VarTraits = MomentTraits<2>;
using StddevTraits = MomentTraits<1>;
using SkewTraits = MomentTraits<3>;

/// MIN and FIRST take the activated match that stands first in its row's
/// ordered run, MAX and LAST the one that stands last.
template <bool kFront, bool kByTime>
struct ExtremeTraits {
  static constexpr Shape shape_ = Shape::ordered;
  static constexpr bool front_ = kFront;
  static constexpr bool median_ = false;
  static constexpr bool by_time_ = kByTime;
  static constexpr const char* name_ =
      kByTime ? (kFront ? "FIRST" : "LAST") : (kFront ? "MIN" : "MAX");
};

using MinTraits = ExtremeTraits<true, false>;
using MaxTraits = ExtremeTraits<false, false>;
using FirstTraits = ExtremeTraits<true, true>;
using LastTraits = ExtremeTraits<false, true>;

/// MEDIAN keeps the activated match of rank count / 2 (from 0) of its row's
/// run; an even count also reads the activated match before it.
struct MedianTraits {
  static constexpr Shape shape_ = Shape::ordered;
  static constexpr bool front_ = true;
  static constexpr bool median_ = true;
  static constexpr bool by_time_ = false;
  static constexpr const char* name_ = "MEDIAN";
};

/// The distinct counts: a value is new to its row when no activated match
/// next to it in the ordered run has an equal value.
template <bool kDistinct>
struct DistinctTraits {
  static constexpr Shape shape_ = Shape::distinct;
  static constexpr bool distinct_ = kDistinct;
  static constexpr const char* name_ =
      kDistinct ? "COUNT DISTINCT" : "COUNT MINUS COUNT DISTINCT";
};

using CountDistinctTraits = DistinctTraits<true>;
using CountMinusCountDistinctTraits = DistinctTraits<false>;

/// Whether a kind reads the ordered list of matches: their records must
/// stand sorted by population row and key (order_matches) before the
/// kind's aggregation is built over them.
inline bool is_ordered_kind(const std::string& _name) {
  return _name == "MIN" || _name == "MAX" || _name == "MEDIAN" ||
         _name == "FIRST" || _name == "LAST" || _name == "COUNT DISTINCT" ||
         _name == "COUNT MINUS COUNT DISTINCT";
}

/// Whether the key of the ordered list is the peripheral time stamp.
inline bool is_time_kind(const std::string& _name) {
  return _name == "FIRST" || _name == "LAST";
}

/// Whether the kind is one of the thirteen.
inline bool is_kind(const std::string& _name) {
  return _name == "AVG" || _name == "COUNT" || _name == "SUM" ||
         _name == "VAR" || _name == "STDDEV" || _name == "SKEW" ||
         is_ordered_kind(_name);
}

/// Puts the records of one peripheral table in the order the ordered kinds
/// walk: the records whose value is null first (in their previous order),
/// then the others by population row, key (held in numerical_value until
/// the split search overwrites it) and peripheral row, so that equal keys
/// stand in the same order however the rows are spread over the workers.
inline void order_matches(std::vector<Match>* _records) {
  const auto mid = std::stable_partition(
      _records->begin(), _records->end(),
      [](const Match& _m) { return containers::is_null(_m.value); });
  std::sort(mid, _records->end(), [](const Match& _a, const Match& _b) {
    if (_a.ix_population_row != _b.ix_population_row) {
      return _a.ix_population_row < _b.ix_population_row;
    }
    if (_a.numerical_value != _b.numerical_value) {
      return _a.numerical_value < _b.numerical_value;
    }
    return _a.ix_peripheral_row < _b.ix_peripheral_row;
  });
}

/// What a walk over groups of matches does between its items:
/// accumulate keeps each item and returns to the commit at the end,
/// after_each undoes each item after its stage, single_stage applies all
/// items and stores one stage without returning to the commit.
enum class Revert : int { accumulate = 0, after_each = 1, single_stage = 2 };

/// The per-worker state of a tree's aggregation, reused by all candidates.
struct Workspace {
  explicit Workspace(const size_t _n)
      : count(_n, 0.0),
        count_committed(_n, 0.0),
        sum(_n, 0.0),
        sum_committed(_n, 0.0),
        updates_current(_n),
        updates_stored(_n),
        yhat(_n, 0.0),
        yhat_committed(_n, 0.0),
        yhat_stored(_n, 0.0) {}

  void reset() {
    for (auto* v : {&count, &count_committed, &sum, &sum_committed, &yhat,
                    &yhat_committed, &yhat_stored}) {
      std::fill(v->begin(), v->end(), 0.0);
    }
    updates_current.clear();
    updates_stored.clear();
  }

  std::vector<double> count, count_committed, sum, sum_committed;
  helpers::IntSet updates_current, updates_stored;
  std::vector<double> yhat, yhat_committed, yhat_stored;

  /// VAR, STDDEV, SKEW: the sums of the shifted values, their squares and
  /// cubes (in extended precision, so that long walks leave little rounding
  /// in them), and per row the reference the values are shifted by.
  std::vector<long double> sum_shifted, sum_shifted_committed, sum_squared,
      sum_squared_committed, sum_cubed, sum_cubed_committed;
  /// Per row the first value, and the mean square of all the row's values
  /// shifted by it.
  std::vector<double> reference, scale;
  /// The ordered kinds: the current match of every row.
  std::vector<Match*> current, current_committed;
  /// The ordered kinds: the records of the ordered list with a value.
  const Match* records_begin = nullptr;
  const Match* records_end = nullptr;

  /// Sizes and clears what the kind of _shape keeps besides the sums.
  void reset_extras(const Shape _shape) {
    const auto n = count.size();
    if (_shape == Shape::moments) {
      for (auto* v :
           {&sum_shifted, &sum_shifted_committed, &sum_squared,
            &sum_squared_committed, &sum_cubed, &sum_cubed_committed}) {
        v->assign(n, 0.0L);
      }
      reference.assign(n, std::numeric_limits<double>::quiet_NaN());
      scale.assign(n, 0.0);
    }
    if (_shape == Shape::ordered) {
      current.assign(n, nullptr);
      current_committed.assign(n, nullptr);
    }
    records_begin = nullptr;
    records_end = nullptr;
  }
};

/// The fit-side aggregation interface that the nodes drive. Every walk
/// stores its stages in the criterion; commit and revert copy the rows that
/// changed since the last commit.
class AbstractFitAggregation {
 public:
  virtual ~AbstractFitAggregation() = default;

  virtual void activate(Match* _m) = 0;
  virtual void deactivate(Match* _m) = 0;

  /// One criterion stage from the rows changed since the last stage.
  virtual void stage(const double _smaller, const double _greater) = 0;

  virtual void commit() = 0;
  virtual void revert_to_commit() = 0;
  virtual void init_root(Iter _first, Iter _last) = 0;
  virtual optimizationcriteria::RSquaredCriterion& criterion() = 0;

  // ---- the walks, written once over the per-match steps ----

  /// Activates or deactivates every match of a range.
  virtual void flip(const bool _activate, Iter _first, Iter _last) = 0;

  /// Brings every match of a range into the given state, leaving those that
  /// are in it already; returns the number of matches switched.
  virtual size_t flip_to(const bool _activate,
                         std::vector<Match*>::const_iterator _first,
                         std::vector<Match*>::const_iterator _last) = 0;

  /// The walks over groups of matches (categories, words): for each listed
  /// item, the matches of its group (from _index.range) are moved into the
  /// state _activate (containing) or out of it after all matches of the
  /// index were moved into it (not containing); one stage per item whose
  /// first count is the number of matches in the items' groups. A match
  /// reached through several items is switched once per direction. Except
  /// with Revert::single_stage the walk ends at the commit.
  template <class Index, class ItemIter>
  void flip_groups(const bool _activate, const bool _containing,
                   const Revert _revert, ItemIter _first, ItemIter _last,
                   const Index& _index) {
    const auto total = static_cast<double>(_index.size());
    std::vector<Match*> group;
    const bool each = _revert == Revert::after_each;
    const bool single = _revert == Revert::single_stage;
    const bool into = _containing ? _activate : !_activate;
    if (!_containing) {
      flip_to(_activate, _index.begin(), _index.end());
    }
    size_t n = 0;
    for (auto it = _first; it != _last; ++it) {
      group.clear();
      _index.range(*it, &group);
      n += flip_to(into, group.begin(), group.end());
      if (single) {
        continue;
      }
      stage(static_cast<double>(n), total - static_cast<double>(n));
      if (each) {
        if (_containing) {
          revert_to_commit();
          criterion().revert_to_commit();
        } else {
          flip_to(_activate, group.begin(), group.end());
        }
        n = 0;
      }
    }
    if (single) {
      stage(static_cast<double>(n), total - static_cast<double>(n));
      return;
    }
    if (!_containing || !each) {
      revert_to_commit();
      criterion().revert_to_commit();
    }
  }

  /// Flips mid .. last (from above) or first .. mid (from below).
  void flip_partition(const bool _activate, const bool _from_above, Iter _first,
                      Iter _mid, Iter _last) {
    if (_from_above) {
      flip(_activate, _mid, _last);
    } else {
      flip(_activate, _first, _mid);
    }
    stage(static_cast<double>(_mid - _first),
          static_cast<double>(_last - _mid));
  }

  /// The threshold sweep: bins in order 0 .. s - 2 (from above) or
  /// s - 2 .. 0 (from below), one stage after each, bins kept flipped.
  void flip_bins(const bool _activate, const bool _from_above,
                 const std::vector<size_t>& _offsets, Iter _begin, Iter _end) {
    const auto s = _offsets.size();
    const auto total = static_cast<double>(_end - _begin);
    double flipped = 0.0;
    for (size_t j = 1; j < s; ++j) {
      const size_t k = _from_above ? j - 1 : s - 1 - j;
      flip(_activate, _begin + _offsets[k], _begin + _offsets[k + 1]);
      flipped += static_cast<double>(_offsets[k + 1] - _offsets[k]);
      stage(flipped, total - flipped);
    }
  }

  /// The windows: bin k alone flipped (inside) or all but bin k flipped
  /// (outside), one stage per bin, back at the commit afterwards.
  void flip_windows(const bool _activate, const bool _outside,
                    const std::vector<size_t>& _offsets, Iter _begin,
                    Iter _end) {
    const auto total = static_cast<double>(_end - _begin);
    if (_outside) {
      flip(_activate, _begin, _end);
    }
    for (size_t k = 0; k + 1 < _offsets.size(); ++k) {
      const auto first = _begin + _offsets[k];
      const auto last = _begin + _offsets[k + 1];
      const auto n = static_cast<double>(last - first);
      flip(_outside ? !_activate : _activate, first, last);
      stage(n, total - n);
      if (_outside) {
        flip(_activate, first, last);
      } else {
        revert_to_commit();
        criterion().revert_to_commit();
      }
    }
    revert_to_commit();
    criterion().revert_to_commit();
  }
};

/// The aggregation of one kind over one candidate tree's matches.
template <class Traits>
class FitAggregation final : public AbstractFitAggregation {
 public:
  FitAggregation(const std::shared_ptr<Workspace>& _ws,
                 optimizationcriteria::RSquaredCriterion* _criterion)
      : criterion_(_criterion), ws_(_ws) {
    ws_->reset();
    ws_->reset_extras(shape_of<Traits>());
  }

  void activate(Match* _m) final { step<true>(_m); }

  void deactivate(Match* _m) final { step<false>(_m); }

  void flip(const bool _activate, Iter _first, Iter _last) final {
    // The per-match steps in one loop: this is where a fit spends its time.
    // The matches of a range lie scattered in memory; the ones a few steps
    // ahead are fetched early.
    constexpr std::ptrdiff_t ahead = 16;
    const auto prefetch = [_last](const Iter _it) {
      if (_last - _it > ahead) {
        __builtin_prefetch(*(_it + ahead), 1);
      }
    };
    if (_activate) {
      for (auto it = _first; it != _last; ++it) {
        prefetch(it);
        step<true>(*it);
      }
    } else {
      for (auto it = _first; it != _last; ++it) {
        prefetch(it);
        step<false>(*it);
      }
    }
  }

  size_t flip_to(const bool _activate,
                 std::vector<Match*>::const_iterator _first,
                 std::vector<Match*>::const_iterator _last) final {
    // The groups' matches lie scattered, as in flip.
    constexpr std::ptrdiff_t ahead = 16;
    size_t n = 0;
    for (auto it = _first; it != _last; ++it) {
      if (_last - it > ahead) {
        __builtin_prefetch(*(it + ahead), 1);
      }
      if ((*it)->activated == _activate) {
        continue;
      }
      if (_activate) {
        step<true>(*it);
      } else {
        step<false>(*it);
      }
      ++n;
    }
    return n;
  }

  void stage(const double _smaller, const double _greater) final {
    for (const auto r : ws_->updates_current) {
      criterion_->update_sample(r, ws_->yhat[r], ws_->yhat_stored[r]);
      ws_->yhat_stored[r] = ws_->yhat[r];
    }
    ws_->updates_current.clear();
    criterion_->store_current_stage(_smaller, _greater);
  }

  void commit() final {
    for (const auto r : ws_->updates_stored) {
      ws_->sum_committed[r] = ws_->sum[r];
      ws_->count_committed[r] = ws_->count[r];
      ws_->yhat_committed[r] = ws_->yhat[r];
      ws_->yhat_stored[r] = ws_->yhat[r];
      if constexpr (kShape == aggregations::Shape::moments) {
        ws_->sum_shifted_committed[r] = ws_->sum_shifted[r];
        ws_->sum_squared_committed[r] = ws_->sum_squared[r];
        ws_->sum_cubed_committed[r] = ws_->sum_cubed[r];
      } else if constexpr (kShape == aggregations::Shape::ordered) {
        ws_->current_committed[r] = ws_->current[r];
      }
    }
    ws_->updates_stored.clear();
    ws_->updates_current.clear();
    num_altered_ = 0;
  }

  void revert_to_commit() final {
    for (const auto r : ws_->updates_stored) {
      ws_->sum[r] = ws_->sum_committed[r];
      ws_->count[r] = ws_->count_committed[r];
      ws_->yhat[r] = ws_->yhat_committed[r];
      ws_->yhat_stored[r] = ws_->yhat_committed[r];
      if constexpr (kShape == aggregations::Shape::moments) {
        ws_->sum_shifted[r] = ws_->sum_shifted_committed[r];
        ws_->sum_squared[r] = ws_->sum_squared_committed[r];
        ws_->sum_cubed[r] = ws_->sum_cubed_committed[r];
      } else if constexpr (kShape == aggregations::Shape::ordered) {
        ws_->current[r] = ws_->current_committed[r];
      }
    }
    for (size_t i = num_altered_; i-- > 0;) {
      altered_[i].first->activated = altered_[i].second;
    }
    ws_->updates_stored.clear();
    ws_->updates_current.clear();
    num_altered_ = 0;
  }

  void init_root(Iter _first, Iter _last) final {
    if constexpr (kShape == aggregations::Shape::moments) {
      // Each row's values are shifted by the row's smallest value (which
      // does not depend on the order of the matches), so that the sums of
      // powers do not cancel for values far from 0.
      for (auto it = _first; it != _last; ++it) {
        auto& ref = ws_->reference[(*it)->ix_population_row];
        if (std::isnan(ref) || (*it)->value < ref) {
          ref = (*it)->value;
        }
      }
      std::vector<double> n(ws_->scale.size(), 0.0);
      for (auto it = _first; it != _last; ++it) {
        const auto r = (*it)->ix_population_row;
        const double d = (*it)->value - ws_->reference[r];
        ws_->scale[r] += d * d;
        n[r] += 1.0;
      }
      for (size_t r = 0; r < n.size(); ++r) {
        ws_->scale[r] = n[r] > 0.0 ? ws_->scale[r] / n[r] : 0.0;
      }
    }
    if constexpr (kShape == aggregations::Shape::ordered ||
                  kShape == aggregations::Shape::distinct) {
      // The range is the ordered list of records with a value, seen
      // through pointers; the steps never leave it.
      for (auto it = _first; it != _last; ++it) {
        const Match* m = *it;
        if (!ws_->records_begin || m < ws_->records_begin) {
          ws_->records_begin = m;
        }
        if (!ws_->records_end || m + 1 > ws_->records_end) {
          ws_->records_end = m + 1;
        }
      }
    }
    flip(true, _first, _last);
    for (const auto r : ws_->updates_current) {
      ws_->yhat_stored[r] = ws_->yhat[r];
    }
    ws_->updates_current.clear();
    criterion_->init_yhat(ws_->yhat);
    const auto n = static_cast<double>(_last - _first);
    criterion_->store_current_stage(n, n);
    criterion_->find_maximum();
  }

  optimizationcriteria::RSquaredCriterion& criterion() final {
    return *criterion_;
  }

 private:
  static constexpr aggregations::Shape kShape = shape_of<Traits>();

  template <bool kActivate>
  void step(Match* _m) {
    auto& ws = *ws_;
    const auto r = _m->ix_population_row;
    // Written in place rather than appended: this is the innermost step of
    // every candidate split, and an append is not always inlined.
    if (num_altered_ == altered_.size()) {
      altered_.resize(2 * altered_.size() + 64);
    }
    altered_[num_altered_++] = {_m, _m->activated};
    _m->activated = kActivate;
    if constexpr (kShape == aggregations::Shape::sums) {
      const double sum = ws.sum[r] + (kActivate ? _m->value : -_m->value);
      const double count = ws.count[r] + (kActivate ? 1.0 : -1.0);
      ws.sum[r] = sum;
      ws.count[r] = count;
      ws.yhat[r] = Traits::yhat(sum, count);
    } else if constexpr (kShape == aggregations::Shape::moments) {
      step_moments<kActivate>(r, _m->value - ws.reference[r]);
    } else if constexpr (kShape == aggregations::Shape::ordered) {
      if constexpr (Traits::median_) {
        step_median<kActivate>(r, _m);
      } else {
        step_extreme<kActivate>(r, _m);
      }
    } else {
      // A distinct count changes when the value is the only one of its row
      // (COUNT DISTINCT) or one of several (COUNT MINUS COUNT DISTINCT).
      if (has_equal_neighbour(_m) != Traits::distinct_) {
        ws.yhat[r] += kActivate ? 1.0 : -1.0;
      }
    }
    ws.updates_current.insert(r);
    ws.updates_stored.insert(r);
  }

  template <bool kActivate>
  void step_moments(const size_t _r, const double _v) {
    auto& ws = *ws_;
    const double count = ws.count[_r] + (kActivate ? 1.0 : -1.0);
    if (count < 0.5) {
      // No value is left: the sums are 0 exactly, not their rounding.
      ws.count[_r] = 0.0;
      ws.sum_shifted[_r] = 0.0L;
      ws.sum_squared[_r] = 0.0L;
      ws.sum_cubed[_r] = 0.0L;
      ws.yhat[_r] = 0.0;
      return;
    }
    const long double v = kActivate ? _v : -_v;
    const long double v2 = v * _v;
    ws.count[_r] = count;
    ws.sum_shifted[_r] += v;
    ws.sum_squared[_r] += v2;
    if constexpr (Traits::moment_ == 3) {
      ws.sum_cubed[_r] += v2 * _v;
    }
    ws.yhat[_r] = from_moments<Traits::moment_>(count, ws.sum_shifted[_r],
                                                ws.sum_squared[_r],
                                                ws.sum_cubed[_r], ws.scale[_r]);
  }

  /// The nearest activated match after (kForward) or before _m in its
  /// row's run; the caller knows there is one.
  template <bool kForward>
  Match* neighbour(Match* _m) const {
    auto* p = _m;
    do {
      p = kForward ? p + 1 : p - 1;
#ifndef NDEBUG
      if (p < ws_->records_begin || p >= ws_->records_end ||
          p->ix_population_row != _m->ix_population_row) {
        throw std::runtime_error(
            "An ordered aggregation stepped out of its row's matches.");
      }
#endif
    } while (!p->activated);
    return p;
  }

  template <bool kActivate>
  void step_extreme(const size_t _r, Match* _m) {
    auto& ws = *ws_;
    const double count = ws.count[_r] + (kActivate ? 1.0 : -1.0);
    ws.count[_r] = count;
    auto*& cur = ws.current[_r];
    if (count < 0.5) {
      ws.count[_r] = 0.0;
      cur = nullptr;
      ws.yhat[_r] = 0.0;
      return;
    }
    if constexpr (kActivate) {
      if (!cur || (Traits::front_ ? _m < cur : _m > cur)) {
        cur = _m;
      }
    } else if (_m == cur) {
      cur = neighbour<Traits::front_>(_m);
    }
    ws.yhat[_r] = cur->value;
  }

  template <bool kActivate>
  void step_median(const size_t _r, Match* _m) {
    auto& ws = *ws_;
    // The current match has rank floor(n / 2) among the n activated ones.
    const double before = ws.count[_r];
    const double count = before + (kActivate ? 1.0 : -1.0);
    ws.count[_r] = count;
    auto*& cur = ws.current[_r];
    if (count < 0.5) {
      ws.count[_r] = 0.0;
      cur = nullptr;
      ws.yhat[_r] = 0.0;
      return;
    }
    const bool odd_before = static_cast<std::int64_t>(before) % 2 == 1;
    if constexpr (kActivate) {
      if (!cur) {
        cur = _m;
      } else if (_m < cur) {
        if (!odd_before) {
          cur = neighbour<false>(cur);
        }
      } else if (odd_before) {
        cur = neighbour<true>(cur);
      }
    } else {
      if (_m == cur) {
        cur = odd_before ? neighbour<true>(_m) : neighbour<false>(_m);
      } else if (_m < cur) {
        if (odd_before) {
          cur = neighbour<true>(cur);
        }
      } else if (!odd_before) {
        cur = neighbour<false>(cur);
      }
    }
    if (static_cast<std::int64_t>(count) % 2 == 1) {
      ws.yhat[_r] = cur->value;
    } else {
      ws.yhat[_r] = 0.5 * neighbour<false>(cur)->value + 0.5 * cur->value;
    }
  }

  /// Whether another activated match of _m's row has _m's value: such
  /// matches stand next to _m in the ordered run.
  bool has_equal_neighbour(const Match* _m) const {
    const auto r = _m->ix_population_row;
    const double v = _m->value;
    const auto same = [&](const Match* _p) {
      return _p->ix_population_row == r && _p->value == v;
    };
    // Both directions in turn, so that an activated match close to _m is
    // found before a long run of inactive ones on the other side is walked.
    const Match* back = _m;
    const Match* ahead = _m + 1;
    bool back_open = true;
    bool ahead_open = true;
    while (back_open || ahead_open) {
      if (back_open) {
        if (back > ws_->records_begin && same(back - 1)) {
          --back;
          if (back->activated) {
            return true;
          }
        } else {
          back_open = false;
        }
      }
      if (ahead_open) {
        if (ahead < ws_->records_end && same(ahead)) {
          if (ahead->activated) {
            return true;
          }
          ++ahead;
        } else {
          ahead_open = false;
        }
      }
    }
    return false;
  }

  /// The matches changed since the last commit, with their former state:
  /// the first num_altered_ entries.
  std::vector<std::pair<Match*, bool>> altered_;
  size_t num_altered_ = 0;
  optimizationcriteria::RSquaredCriterion* criterion_;
  std::shared_ptr<Workspace> ws_;
};

/// The per-row result of a kind over the activated values (transform).
template <class Traits>
double aggregate(const double _sum, const double _count) {
  return Traits::yhat(_sum, _count);
}

/// Whether the kind also counts the categories of a categorical column.
/// The other kinds would aggregate category codes, which mean nothing in
/// the exported SQL, where the column holds the categories' names.
inline bool counts_categories(const std::string& _name) {
  return _name == "COUNT DISTINCT" || _name == "COUNT MINUS COUNT DISTINCT";
}

/// A match that a tree keeps in transform: its value and, for FIRST and
/// LAST, its place in time.
struct Kept {
  double value = 0.0;
  double time_stamp = 0.0;
  size_t peripheral_row = 0;
};

/// The result of one of the ten kinds besides AVG, COUNT and SUM over the
/// values a tree keeps for one population row, computed from scratch;
/// _reference is the row's smallest value with which the fit shifted the
/// values of VAR, STDDEV and SKEW and _scale the mean square of all the
/// row's values shifted by it. 0 where no value is kept or the result is
/// not finite. Reorders _kept.
inline double aggregate(const std::string& _kind, const double _reference,
                        const double _scale, std::vector<Kept>* _kept) {
  auto& k = *_kept;
  const auto n = k.size();
  if (n == 0) {
    return 0.0;
  }
  const auto finite = [](const double _x) {
    return std::isfinite(_x) ? _x : 0.0;
  };
  if (is_time_kind(_kind)) {
    // Ties in time are broken by the peripheral row, as the fit's order is.
    const auto earlier = [](const Kept& _a, const Kept& _b) {
      return _a.time_stamp < _b.time_stamp ||
             (_a.time_stamp == _b.time_stamp &&
              _a.peripheral_row < _b.peripheral_row);
    };
    return _kind == "FIRST"
               ? std::min_element(k.begin(), k.end(), earlier)->value
               : std::max_element(k.begin(), k.end(), earlier)->value;
  }
  const auto by_value = [](const Kept& _a, const Kept& _b) {
    return _a.value < _b.value;
  };
  if (_kind == "MIN") {
    return std::min_element(k.begin(), k.end(), by_value)->value;
  }
  if (_kind == "MAX") {
    return std::max_element(k.begin(), k.end(), by_value)->value;
  }
  const double dn = static_cast<double>(n);
  if (_kind == "MEDIAN" || counts_categories(_kind)) {
    std::sort(k.begin(), k.end(), by_value);
    if (_kind == "MEDIAN") {
      return finite(n % 2 == 1
                        ? k[n / 2].value
                        : 0.5 * k[n / 2 - 1].value + 0.5 * k[n / 2].value);
    }
    double distinct = 1.0;
    for (size_t i = 1; i < n; ++i) {
      if (!(k[i].value == k[i - 1].value)) {
        distinct += 1.0;
      }
    }
    return _kind == "COUNT DISTINCT" ? distinct : dn - distinct;
  }
  // VAR, STDDEV, SKEW: population moments, of the values shifted by the
  // reference as in the fit (for values close to each other far from 0 the
  // shifted values are exact, and their mean is precise).
  bool all_equal = true;
  double sum = 0.0;
  for (const auto& x : k) {
    all_equal = all_equal && x.value == k[0].value;
    sum += x.value - _reference;
  }
  if (all_equal) {
    return 0.0;
  }
  const double mean = sum / dn;
  double var = 0.0;
  double mean_square = 0.0;
  for (const auto& x : k) {
    const double s = x.value - _reference;
    const double d = s - mean;
    var += d * d / dn;
    mean_square += s * s / dn;
  }
  if (!(var > 0.0) ||
      var < kRelativeVarianceFloor * std::max(mean_square, _scale)) {
    return 0.0;
  }
  if (_kind == "VAR") {
    return finite(var);
  }
  const double sd = std::sqrt(var);
  if (_kind == "STDDEV") {
    return finite(sd);
  }
  double skew = 0.0;
  for (const auto& x : k) {
    const double t = (x.value - _reference - mean) / sd;
    skew += t * (t * t) / dn;
  }
  return finite(skew);
}

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_AGGREGATION_HPP_
