// The fit template: one kind's per-match steps over a candidate tree's
// matches, with the commit and revert of the rows they changed.
#ifndef QUILLAN_AGGREGATIONS_FITAGGREGATION_HPP_
#define QUILLAN_AGGREGATIONS_FITAGGREGATION_HPP_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "quillan/aggregations/AbstractFitAggregation.hpp"
#include "quillan/aggregations/OrderedRun.hpp"
#include "quillan/aggregations/Workspace.hpp"
#include "quillan/criteria/Criterion.hpp"

namespace quillan {
namespace aggregations {

/// The rows' values and their stored copies as the criterion's stage reads
/// them: side by side (one line per changed row). Before a row is read its
/// change moves from the set of the stage into that of the commit and, for
/// a kind whose value follows from its running sums alone (AVG), the value
/// is computed from them: the walks over values leave both to the stage,
/// which sees each changed row once however often its steps changed it.
template <class Traits>
struct StagedValues {
  RowValues* values;
  const RowSums* sums;
  RowSet::Drain* drain;

  [[gnu::always_inline]] void prepare(const size_t _r) const {
    drain->visit(_r);
    if constexpr (kFromSums) {
      values[_r].yhat = Traits::yhat(sums[_r].sum, sums[_r].count);
    }
  }
  double yhat(const size_t _r) const { return values[_r].yhat; }
  double& stored(const size_t _r) const { return values[_r].stored; }

  /// Whether the value is a function of the running sum and count alone,
  /// computed at the stage (the walks over values store only the sums).
  static constexpr bool kFromSums =
      Traits::shape_ == Shape::sums && Traits::kind_ == Kind::avg;
};

/// The aggregation of one kind over one candidate tree's matches.
template <class Traits>
class FitAggregation final : public AbstractFitAggregation {
 public:
  FitAggregation(const std::shared_ptr<Workspace>& _ws,
                 criteria::RSquaredCriterion* _criterion)
      : criterion_(_criterion), ws_(_ws) {
    ws_->reset();
    ws_->reset_extras(Traits::shape_);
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

  bool walks_values() const final {
    return kShape == Shape::sums || kShape == Shape::moments;
  }

  bool walks_places() const final { return kPlaces; }

  void flip_values(const bool _activate, const std::uint32_t* _rows,
                   const double* _values, const size_t _n) final {
    // The threshold walks' steps over contiguous copies: no match is read
    // or written, and nothing is logged for the revert but the rows.
    value_steps(_activate, _n, [&](const size_t _i) {
      return std::pair<std::uint32_t, double>(_rows[_i], _values[_i]);
    });
  }

  void flip_values(const bool _activate, const RowValue* _entries,
                   const size_t _n) final {
    // The fetch ahead is an address, never read: past the end of the
    // entries it fetches a line for nothing, which is cheaper than a test
    // in every step. (Integer arithmetic: no pointer past the end is made.)
    const auto ahead = reinterpret_cast<std::uintptr_t>(_entries) +
                       kFetchedAhead * sizeof(RowValue);
    value_steps(_activate, _n, [&](const size_t _i) {
      __builtin_prefetch(
          reinterpret_cast<const void*>(ahead + _i * sizeof(RowValue)));
      return std::pair<std::uint32_t, double>(_entries[_i].row,
                                              _entries[_i].value);
    });
  }

  using AbstractFitAggregation::flip_bins_values;

  void flip_bins_values(const bool _activate, const bool _from_above,
                        const std::vector<size_t>& _offsets,
                        const RowValue* _entries, const size_t _n) final {
    // The base's sweep with this kind's steps and stages inlined.
    sweep_bins(
        _from_above, _offsets, _n,
        [&](const size_t _first, const size_t _count, const size_t _next) {
          fetch_bin(_entries, _next, _n);
          FitAggregation::flip_values(_activate, _entries + _first, _count);
        },
        [&](const double _smaller, const double _greater) {
          FitAggregation::stage(_smaller, _greater);
        });
  }

  size_t flip_to_values(const bool _activate, const std::uint32_t* _rows,
                        const double* _values, const std::uint32_t* _ids,
                        const size_t _n, const GroupView& _view) final {
    if constexpr (kShape == Shape::sums || kShape == Shape::moments ||
                  kPlaces) {
      // The log written through a local pointer into room made first, as
      // the sets are (see value_steps).
      auto& log = *_view.log;
      const auto base = log.size();
      log.resize(base + _n);
      std::uint32_t* logged = log.data() + base;
      std::uint8_t* state = _view.state;
      const auto target = static_cast<std::uint8_t>(_activate);
      size_t n = 0;
      // The entries to switch, in their order; the others are skipped.
      const auto entry = [&](const size_t _i, std::uint32_t* _row,
                             double* _value) __attribute__((always_inline)) {
        const auto id = _ids[_i];
        if (state[id] == target) {
          return false;
        }
        state[id] = target;
        logged[n++] = id;
        *_row = _rows[_i];
        *_value = _values[_i];
        return true;
      };
      value_steps_if<true>(_activate, _n, entry,
                           [_values](const size_t _i) { return _values[_i]; });
      log.resize(base + n);
      return n;
    } else {
      throw std::logic_error(
          "This aggregation walks the matches themselves, not their values.");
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
    RowSet::Drain drain(ws_->updates_current, ws_->updates_stored);
    criterion_->update_and_store(
        ws_->updates_current,
        StagedValues<Traits>{ws_->values.data(), ws_->sums.data(), &drain});
    drain.finish();
    criterion_->store_current_stage(_smaller, _greater);
  }

  void commit() final {
    settle();
    for (const auto r : ws_->updates_stored) {
      auto& value = ws_->values[r];
      const auto& sums = ws_->sums[r];
      if constexpr (StagedValues<Traits>::kFromSums) {
        value.yhat = Traits::yhat(sums.sum, sums.count);
      }
      ws_->committed[r] = {sums.sum, sums.count, value.yhat};
      value.stored = value.yhat;
      if constexpr (kShape == Shape::moments) {
        ws_->sum_shifted_committed[r] = ws_->sum_shifted[r];
        ws_->sum_squared_committed[r] = ws_->sum_squared[r];
        ws_->sum_cubed_committed[r] = ws_->sum_cubed[r];
      } else if constexpr (kShape == Shape::ordered) {
        ws_->current_committed[r] = ws_->current[r];
      }
    }
    ws_->updates_stored.clear();
    ws_->updates_current.clear();
    num_altered_ = 0;
    if constexpr (kPlaces) {
      if (!ws_->on_log.empty()) {
        throw std::logic_error("A walk over places ended at a commit.");
      }
    }
  }

  void revert_to_commit() final {
    settle();
    for (const auto r : ws_->updates_stored) {
      const auto& committed = ws_->committed[r];
      ws_->sums[r] = {committed.sum, committed.count};
      ws_->values[r] = {committed.yhat, committed.yhat};
      if constexpr (kShape == Shape::moments) {
        ws_->sum_shifted[r] = ws_->sum_shifted_committed[r];
        ws_->sum_squared[r] = ws_->sum_squared_committed[r];
        ws_->sum_cubed[r] = ws_->sum_cubed_committed[r];
      } else if constexpr (kShape == Shape::ordered) {
        ws_->current[r] = ws_->current_committed[r];
      }
    }
    const auto& altered = ws_->altered;
    for (size_t i = num_altered_; i-- > 0;) {
      altered[i].first->activated = altered[i].second;
      if constexpr (kPlaces) {
        ws_->on[static_cast<size_t>(altered[i].first - ws_->records_begin)] =
            altered[i].second;
      }
    }
    restore_on();
    ws_->updates_stored.clear();
    ws_->updates_current.clear();
    num_altered_ = 0;
  }

  void init_root(Iter _first, Iter _last) final {
    if constexpr (requires { Traits::init(*ws_, _first, _last); }) {
      Traits::init(*ws_, _first, _last);
    }
    flip(true, _first, _last);
    for (const auto r : ws_->updates_current) {
      ws_->values[r].stored = ws_->values[r].yhat;
    }
    ws_->updates_current.clear();
    criterion_->init_yhat(ws_->yhat_values());
    const auto n = static_cast<double>(_last - _first);
    criterion_->store_current_stage(n, n);
    criterion_->find_maximum();
  }

  criteria::RSquaredCriterion& criterion() final { return *criterion_; }

  Workspace& workspace() final { return *ws_; }

 private:
  static constexpr Shape kShape = Traits::shape_;
  static constexpr bool kPlaces = requires { Traits::walks_places_; };
  /// The top bit of an entry of Workspace::on_log: the place was on.
  static constexpr std::uint32_t kFormerlyOn = std::uint32_t{1} << 31;

  // Inlined into every walk: it is the innermost step of each.
  template <bool kActivate>
  [[gnu::always_inline]] void step(Match* _m) {
    auto& ws = *ws_;
    const auto r = _m->ix_population_row;
    // Written in place rather than appended: this is the innermost step of
    // every candidate split, and an append is not always inlined.
    auto& altered = ws.altered;
    if (num_altered_ == altered.size()) {
      altered.resize(2 * altered.size() + 64);
    }
    altered[num_altered_++] = {_m, _m->activated};
    _m->activated = kActivate;
    if constexpr (kPlaces) {
      ws.on[static_cast<size_t>(_m - ws.records_begin)] = kActivate;
    }
    Traits::template step<kActivate>(ws, r, _m);
    RowSet::insert_both(ws.updates_current, ws.updates_stored, r);
  }

  /// The steps of _n matches given by their rows and values (_entry(i)),
  /// whose own states are left alone.
  template <class Entry>
  [[gnu::always_inline]] void value_steps(const bool _activate, const size_t _n,
                                          const Entry& _entry) {
    value_steps_if(
        _activate, _n,
        [&](const size_t _i, std::uint32_t* _row, double* _value)
            __attribute__((always_inline)) {
              std::tie(*_row, *_value) = _entry(_i);
              return true;
            },
        [&](const size_t _i)
            __attribute__((always_inline)) { return _entry(_i).second; });
  }

  /// value_steps over the entries for which _entry(i, &row, &value) holds.
  /// For the sums, the pointers of the rows' records and the set's members
  /// and size are held in locals over the loop: a step's byte store into
  /// the set's flags may alias any object, so that a loop through the
  /// workspace reloads all of them after every step. The same operations
  /// in the same order as step(), except that a changed row goes into the
  /// set of the stage alone (the stage moves it into that of the commit)
  /// and AVG's value is left to the stage (StagedValues).
  template <bool kMixed = false, class Entry, class Peek>
  [[gnu::always_inline]] void value_steps_if(
      const bool _activate, const size_t _n, const Entry& _entry,
      [[maybe_unused]] const Peek& _peek) {
    if constexpr (kShape == Shape::sums) {
      auto& ws = *ws_;
      const auto loop = [&]<bool kActivate>() {
        RowValues* values = ws.values.data();
        RowSums* sums = ws.sums.data();
        RowSet::One changed(ws.updates_current);
        for (size_t i = 0; i < _n; ++i) {
          std::uint32_t r = 0;
          double v = 0.0;
          if (!_entry(i, &r, &v)) {
            continue;
          }
          if constexpr (Traits::kind_ == Kind::sum ||
                        Traits::kind_ == Kind::count) {
            // The row's value is its running sum (SUM) or count (COUNT)
            // itself, bit for bit, and a walk over values ends at the
            // commit, whose revert restores the sum and the count: the walk
            // moves the value alone, with the same additions.
            if constexpr (Traits::kind_ == Kind::sum) {
              values[r].yhat = values[r].yhat + (kActivate ? v : -v);
            } else {
              values[r].yhat = values[r].yhat + (kActivate ? 1.0 : -1.0);
            }
          } else {
            auto& row = sums[r];
            const double s = row.sum + (kActivate ? v : -v);
            const double c = row.count + (kActivate ? 1.0 : -1.0);
            row.sum = s;
            row.count = c;
            if constexpr (!StagedValues<Traits>::kFromSums) {
              values[r].yhat = Traits::yhat(s, c);
            }
          }
          changed.insert(r);
        }
        changed.finish();
      };
      if (_activate) {
        loop.template operator()<true>();
      } else {
        loop.template operator()<false>();
      }
    } else if constexpr (kShape == Shape::moments) {
      auto& ws = *ws_;
      for (size_t i = 0; i < _n; ++i) {
        std::uint32_t r = 0;
        double v = 0.0;
        if (!_entry(i, &r, &v)) {
          continue;
        }
        if (_activate) {
          value_step<true>(ws, r, v);
        } else {
          value_step<false>(ws, r, v);
        }
      }
    } else if constexpr (kPlaces) {
      place_steps<kMixed>(_activate, _n, _entry, _peek);
    } else {
      throw std::logic_error(
          "This aggregation walks the matches themselves, not their values.");
    }
  }

  /// value_steps_if for MIN, MAX, FIRST and LAST, whose copies hold each
  /// match's place in the ordered list instead of its value: the steps
  /// of step() on the match at that place, in the same order, with the
  /// match's own state left alone (its state in Workspace::on changes, and
  /// is logged for the revert). A threshold walk goes one way from the
  /// node's state, and no search for a row's next current match follows
  /// its activations: those leave the states as they are (kMixed false);
  /// the walks over groups go both ways (kMixed). Every such walk ends at
  /// the commit.
  template <bool kMixed, class Entry, class Peek>
  [[gnu::always_inline]] void place_steps(const bool _activate, const size_t _n,
                                          const Entry& _entry,
                                          const Peek& _peek) {
    auto& ws = *ws_;
    auto* records = const_cast<Match*>(ws.records_begin);
    RowSums* sums = ws.sums.data();
    Match** current = ws.current.data();
    RowValues* values = ws.values.data();
    auto& log = ws.on_log;
    const auto base = log.size();
    const bool logs = kMixed || !_activate;
    if (logs) {
      log.resize(base + _n);
    }
    std::uint32_t* logged = log.data() + base;
    size_t n = 0;
    const Places places = Traits::places(ws);
    std::uint8_t* on = ws.on.data();
    RowSet::One changed(ws.updates_current);
    // The records' values and states lie scattered: those of the entries a
    // few steps ahead (_peek(i): entry i's place) are fetched early. A
    // deactivated current match's successor lies beside it in its run.
    constexpr size_t ahead = 16;
    const auto loop = [&]<bool kActivate>() {
      for (size_t i = 0; i < _n; ++i) {
        if (i + ahead < _n) {
          const auto next = static_cast<std::uint32_t>(_peek(i + ahead));
          __builtin_prefetch(places.values + next);
          if constexpr (!kActivate || kMixed) {
            __builtin_prefetch(on + next, 1);
          }
        }
        std::uint32_t r = 0;
        double v = 0.0;
        if (!_entry(i, &r, &v)) {
          continue;
        }
        const auto place = static_cast<std::uint32_t>(v);
        Match* m = records + place;
#ifndef NDEBUG
        if (places.is_on(m) == kActivate) {
          throw std::logic_error(
              "A walk over places moved a match into its own state.");
        }
#endif
        if constexpr (kMixed || !kActivate) {
          on[place] = kActivate;
          logged[n++] = place | (kActivate ? 0 : kFormerlyOn);
        }
        Traits::template step_at<kActivate>(sums, current, values, ws, r, m,
                                            places);
        changed.insert(r);
      }
    };
    if (_activate) {
      loop.template operator()<true>();
    } else {
      loop.template operator()<false>();
    }
    if (logs) {
      log.resize(base + n);
    }
    changed.finish();
  }

  /// The states that place_steps changed, back as they were at the commit.
  void restore_on() {
    if constexpr (kPlaces) {
      auto& ws = *ws_;
      for (size_t i = ws.on_log.size(); i-- > 0;) {
        const auto entry = ws.on_log[i];
        ws.on[entry & ~kFormerlyOn] =
            static_cast<std::uint8_t>((entry & kFormerlyOn) != 0);
      }
      ws.on_log.clear();
    }
  }

  /// step for a match of row _r and aggregated value _value, whose own
  /// state is left alone.
  template <bool kActivate>
  [[gnu::always_inline]] static void value_step(Workspace& _ws,
                                                const std::uint32_t _r,
                                                const double _value) {
    Match m;
    m.value = _value;
    Traits::template step<kActivate>(_ws, _r, &m);
    RowSet::insert_both(_ws.updates_current, _ws.updates_stored, _r);
  }

  /// The rows changed since the last stage moved into the set of the
  /// commit (a walk over values may end without a stage), AVG's values
  /// computed from their sums as a stage would.
  void settle() {
    auto& ws = *ws_;
    if (ws.updates_current.size() == 0) {
      return;
    }
    RowSet::Drain drain(ws.updates_current, ws.updates_stored);
    const StagedValues<Traits> staged{ws.values.data(), ws.sums.data(), &drain};
    for (const auto r : ws.updates_current) {
      staged.prepare(r);
    }
    drain.finish();
  }

  /// The matches changed since the last commit (with their former state)
  /// are the first num_altered_ entries of the workspace's altered.
  size_t num_altered_ = 0;
  criteria::RSquaredCriterion* criterion_;
  std::shared_ptr<Workspace> ws_;
};

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_FITAGGREGATION_HPP_
