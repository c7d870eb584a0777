#ifndef QUILLAN_AGGREGATION_HPP_
#define QUILLAN_AGGREGATION_HPP_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "helpers/IntSet.hpp"
#include "quillan/Criterion.hpp"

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
    }
    ws_->updates_stored.clear();
    ws_->updates_current.clear();
    altered_.clear();
  }

  void revert_to_commit() final {
    for (const auto r : ws_->updates_stored) {
      ws_->sum[r] = ws_->sum_committed[r];
      ws_->count[r] = ws_->count_committed[r];
      ws_->yhat[r] = ws_->yhat_committed[r];
      ws_->yhat_stored[r] = ws_->yhat_committed[r];
    }
    for (auto it = altered_.rbegin(); it != altered_.rend(); ++it) {
      it->first->activated = it->second;
    }
    ws_->updates_stored.clear();
    ws_->updates_current.clear();
    altered_.clear();
  }

  void init_root(Iter _first, Iter _last) final {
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
  template <bool kActivate>
  void step(Match* _m) {
    auto& ws = *ws_;
    const auto r = _m->ix_population_row;
    altered_.emplace_back(_m, _m->activated);
    _m->activated = kActivate;
    const double sum = ws.sum[r] + (kActivate ? _m->value : -_m->value);
    const double count = ws.count[r] + (kActivate ? 1.0 : -1.0);
    ws.sum[r] = sum;
    ws.count[r] = count;
    ws.yhat[r] = Traits::yhat(sum, count);
    ws.updates_current.insert(r);
    ws.updates_stored.insert(r);
  }

  std::vector<std::pair<Match*, bool>> altered_;
  optimizationcriteria::RSquaredCriterion* criterion_;
  std::shared_ptr<Workspace> ws_;
};

/// The per-row result of a kind over the activated values (transform).
template <class Traits>
double aggregate(const double _sum, const double _count) {
  return Traits::yhat(_sum, _count);
}

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATION_HPP_
