// The fit-side aggregation interface and the walks over ranges, bins and
// groups of matches, written once over the per-match steps.
#ifndef QUILLAN_AGGREGATIONS_ABSTRACTFITAGGREGATION_HPP_
#define QUILLAN_AGGREGATIONS_ABSTRACTFITAGGREGATION_HPP_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "quillan/aggregations/Workspace.hpp"
#include "quillan/criteria/Criterion.hpp"

namespace quillan {
namespace aggregations {

/// The fit-side aggregation interface that the nodes drive. Every walk
/// stores its stages in the criterion; commit and revert copy the rows that
/// changed since the last commit.
class AbstractFitAggregation {
 public:
  /// How many entries of a threshold sweep (12 bytes each) are fetched
  /// ahead of the step: about the lines that memory delivers while the
  /// steps between run.
  static constexpr size_t kFetchedAhead = 64;

  virtual ~AbstractFitAggregation() = default;

  virtual void activate(Match* _m) = 0;
  virtual void deactivate(Match* _m) = 0;

  /// One criterion stage from the rows changed since the last stage.
  virtual void stage(const double _smaller, const double _greater) = 0;

  virtual void commit() = 0;
  virtual void revert_to_commit() = 0;
  virtual void init_root(Iter _first, Iter _last) = 0;
  virtual criteria::RSquaredCriterion& criterion() = 0;
  virtual Workspace& workspace() = 0;

  /// Whether a step reads nothing of a match but its row and aggregated
  /// value, so that a walk may step over copies of those (flip_values).
  virtual bool walks_values() const { return false; }

  /// Whether a step reads nothing of a match but its row and its place in
  /// the ordered list of the aggregation's records, so that the threshold
  /// and group walks may step over copies of those: flip_values,
  /// flip_bins_values and flip_to_values then take each match's place
  /// (from records_begin) as its value. Such a walk ends at the commit.
  virtual bool walks_places() const { return false; }

  /// The steps of flip over matches given by their rows and values alone:
  /// the matches' own states stay as they are, so the walk must end at
  /// the commit. Only where walks_values() holds.
  virtual void flip_values(const bool _activate, const std::uint32_t* _rows,
                           const double* _values, const size_t _n) = 0;

  /// flip_values over rows and values stored side by side.
  virtual void flip_values(const bool _activate, const RowValue* _entries,
                           const size_t _n) = 0;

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
#ifndef NDEBUG
      // The checks of range(), which group() leaves out.
      group.clear();
      _index.range(*it, &group);
#endif
      const auto [group_begin, group_end] = _index.group(*it, &group);
      n += flip_to(into, group_begin, group_end);
      if (single) {
        continue;
      }
      stage(static_cast<double>(n), total - static_cast<double>(n));
      if (each) {
        if (_containing) {
          revert_to_commit();
          criterion().revert_to_commit();
        } else {
          flip_to(_activate, group_begin, group_end);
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

  /// flip_to over the entries _ids[0 .. _n - 1] of a GroupView (with their
  /// rows and values), whose states it reads and writes there instead of
  /// in the matches (see flip_values).
  virtual size_t flip_to_values(const bool _activate,
                                const std::uint32_t* _rows,
                                const double* _values,
                                const std::uint32_t* _ids, const size_t _n,
                                const GroupView& _view) = 0;

  /// flip_groups over a GroupView of the index, for walks that end at the
  /// commit (accumulate, after_each): the same steps in the same order,
  /// with the matches' own states left as they are.
  template <class ItemIter>
  void flip_groups_values(const bool _activate, const bool _containing,
                          const Revert _revert, ItemIter _first, ItemIter _last,
                          const GroupView& _view) {
    if (_revert == Revert::single_stage) {
      throw std::logic_error(
          "A walk over copies of the matches must end at the commit.");
    }
    const auto total = static_cast<double>(_view.size);
    const bool each = _revert == Revert::after_each;
    const bool into = _containing ? _activate : !_activate;
    const auto back = [&] {
      revert_to_commit();
      criterion().revert_to_commit();
      _view.restore();
    };
    if (!_containing) {
      flip_to_values(_activate, _view.rows, _view.values, _view.ids, _view.size,
                     _view);
    }
    size_t n = 0;
    for (auto it = _first; it != _last; ++it) {
      const auto k = static_cast<size_t>(*it - _view.minimum);
      if (*it < _view.minimum || k >= _view.num_groups) {
        throw std::runtime_error("A group outside the index was walked.");
      }
      const auto b = _view.indptr[k];
      const auto len = _view.indptr[k + 1] - b;
      n += flip_to_values(into, _view.entry_rows + b, _view.entry_values + b,
                          _view.entry_ids + b, len, _view);
      stage(static_cast<double>(n), total - static_cast<double>(n));
      if (each) {
        if (_containing) {
          back();
        } else {
          flip_to_values(_activate, _view.entry_rows + b,
                         _view.entry_values + b, _view.entry_ids + b, len,
                         _view);
        }
        n = 0;
      }
    }
    if (!_containing || !each) {
      back();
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
    sweep_bins(
        _from_above, _offsets, static_cast<size_t>(_end - _begin),
        [&](const size_t _first, const size_t _count, const size_t) {
          flip(_activate, _begin + _first, _begin + _first + _count);
        },
        [&](const double _smaller, const double _greater) {
          stage(_smaller, _greater);
        });
  }

  /// flip_bins over rows and values in bin order (see flip_values).
  void flip_bins_values(const bool _activate, const bool _from_above,
                        const std::vector<size_t>& _offsets,
                        const std::uint32_t* _rows, const double* _values,
                        const size_t _n) {
    sweep_bins(
        _from_above, _offsets, _n,
        [&](const size_t _first, const size_t _count, const size_t) {
          flip_values(_activate, _rows + _first, _values + _first, _count);
        },
        [&](const double _smaller, const double _greater) {
          stage(_smaller, _greater);
        });
  }

  /// flip_bins_values over rows and values stored side by side. A kind's
  /// aggregation runs the same loop with its steps and stages called
  /// directly (no virtual call per bin: on many workers a bin holds a few
  /// dozen entries).
  virtual void flip_bins_values(const bool _activate, const bool _from_above,
                                const std::vector<size_t>& _offsets,
                                const RowValue* _entries, const size_t _n) {
    sweep_bins(
        _from_above, _offsets, _n,
        [&](const size_t _first, const size_t _count, const size_t _next) {
          fetch_bin(_entries, _next, _n);
          flip_values(_activate, _entries + _first, _count);
        },
        [&](const double _smaller, const double _greater) {
          stage(_smaller, _greater);
        });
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

 protected:
  /// A large node's entries come from memory, and the bin swept next lies
  /// before this one from below: its first lines are fetched while this
  /// bin is swept (the steps fetch the rest ahead of themselves).
  [[gnu::always_inline]] static void fetch_bin(const RowValue* _entries,
                                               const size_t _next,
                                               const size_t _n) {
    const auto* next = reinterpret_cast<const char*>(_entries + _next);
    const auto* end = reinterpret_cast<const char*>(
        _entries + std::min(_n, _next + kFetchedAhead));
    for (const auto* line = next; line < end; line += 64) {
      __builtin_prefetch(line);
    }
  }

  /// The loop of the threshold sweeps: _flip(first, count, next) for bin k
  /// in order 0 .. s - 2 (from above) or s - 2 .. 0 (from below), then one
  /// stage (_stage) with the flipped and the unflipped of all _n; next is
  /// where the bin swept after k begins (_n after the last).
  template <class Flip, class Stage>
  [[gnu::always_inline]] static void sweep_bins(
      const bool _from_above, const std::vector<size_t>& _offsets,
      const size_t _n, const Flip& _flip, const Stage& _stage) {
    const auto s = _offsets.size();
    const auto total = static_cast<double>(_n);
    double flipped = 0.0;
    for (size_t j = 1; j < s; ++j) {
      const size_t k = _from_above ? j - 1 : s - 1 - j;
      const auto first = _offsets[k];
      const auto count = _offsets[k + 1] - first;
      const size_t next = j + 1 >= s    ? _n
                          : _from_above ? _offsets[k + 1]
                                        : _offsets[k - 1];
      _flip(first, count, next);
      flipped += static_cast<double>(count);
      _stage(flipped, total - flipped);
    }
  }
};

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_ABSTRACTFITAGGREGATION_HPP_
