// The per-worker state of a tree's aggregation, shared by all its kinds.
#ifndef QUILLAN_AGGREGATIONS_WORKSPACE_HPP_
#define QUILLAN_AGGREGATIONS_WORKSPACE_HPP_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "quillan/aggregations/KindTable.hpp"
#include "quillan/aggregations/Match.hpp"

namespace quillan {
namespace aggregations {

using aggregations::Kept;
using aggregations::Match;
using MatchPtrs = std::vector<Match*>;
using Iter = MatchPtrs::iterator;

/// What a walk over groups of matches does between its items:
/// accumulate keeps each item and returns to the commit at the end,
/// after_each undoes each item after its stage, single_stage applies all
/// items and stores one stage without returning to the commit.
enum class Revert : int { accumulate = 0, after_each = 1, single_stage = 2 };

/// A row's value and its stored copy side by side: a step of SUM or COUNT
/// over a match moves the value alone, and the criterion's stage reads
/// both from one line.
struct RowValues {
  /// The row's value of the aggregation.
  double yhat = 0.0;
  /// The value as the criterion's running sums last took it.
  double stored = 0.0;
};
static_assert(sizeof(RowValues) == 16);

/// A row's running sum and count side by side (one line per step of AVG).
struct RowSums {
  double sum = 0.0;
  double count = 0.0;
};
static_assert(sizeof(RowSums) == 16);

/// A row's state at the commit, which the commit writes and the revert
/// reads.
struct RowCommitted {
  double sum = 0.0;
  double count = 0.0;
  double yhat = 0.0;
};

/// The rows changed since a point of a walk, in the order of their first
/// change. Two sets share one byte per row (a bit each), so that a step
/// reads one byte for both, and the members are written into room sized
/// for all rows and one more (see Both::insert): an insert is the
/// innermost step of every walk and never allocates.
class RowSet {
 public:
  RowSet(std::vector<std::uint8_t>* _flags, const std::uint8_t _bit,
         const size_t _n)
      : bit_(_bit), flags_(_flags), members_(_n + 1) {}

  RowSet(const RowSet&) = delete;
  RowSet& operator=(const RowSet&) = delete;

  /// The row must be below the number of rows; it is not checked.
  void insert(const size_t _r) {
    auto& f = (*flags_)[_r];
    if (!(f & bit_)) {
      f |= bit_;
      members_[size_++] = _r;
    }
  }

  /// insert(_r) into both sets, which must share their bytes: the row's
  /// byte is read and written once for both.
  static void insert_both(RowSet& _a, RowSet& _b, const size_t _r) {
    auto& f = (*_a.flags_)[_r];
    const std::uint8_t both = _a.bit_ | _b.bit_;
    const std::uint8_t old = f;
    if ((old & both) == both) {
      return;
    }
    if (!(old & _a.bit_)) {
      _a.members_[_a.size_++] = _r;
    }
    if (!(old & _b.bit_)) {
      _b.members_[_b.size_++] = _r;
    }
    f = old | both;
  }

  /// insert_both over the many rows of a loop, with the flags' and the
  /// members' pointers and the sizes in locals (a byte store may alias any
  /// object, so that the sets' own fields are reloaded after every insert
  /// otherwise). The sizes return to the sets at finish(); the sets are not
  /// used in between.
  class Both {
   public:
    Both(RowSet& _a, RowSet& _b)
        : a_(_a),
          b_(_b),
          flags_(_a.flags_->data()),
          members_a_(_a.members_.data()),
          members_b_(_b.members_.data()),
          size_a_(_a.size_),
          size_b_(_b.size_),
          bit_a_(_a.bit_),
          bit_b_(_b.bit_) {}

    /// Without branches: whether a row is new to a set follows no pattern
    /// that a prediction could learn, so the row is written behind both
    /// sets' members in any case and counted where it is new (the room
    /// holds one member more than there are rows).
    [[gnu::always_inline]] void insert(const size_t _r) {
      const std::uint8_t old = flags_[_r];
      members_a_[size_a_] = _r;
      size_a_ += static_cast<size_t>((old & bit_a_) == 0);
      members_b_[size_b_] = _r;
      size_b_ += static_cast<size_t>((old & bit_b_) == 0);
      flags_[_r] = old | bit_a_ | bit_b_;
    }

    void finish() {
      a_.size_ = size_a_;
      b_.size_ = size_b_;
    }

   private:
    RowSet& a_;
    RowSet& b_;
    std::uint8_t* flags_;
    size_t* members_a_;
    size_t* members_b_;
    size_t size_a_;
    size_t size_b_;
    std::uint8_t bit_a_;
    std::uint8_t bit_b_;
  };

  /// insert() over the many rows of a loop, with what it reads in locals
  /// and without branches, as Both does for two sets. The size returns to
  /// the set at finish().
  class One {
   public:
    explicit One(RowSet& _s)
        : s_(_s),
          flags_(_s.flags_->data()),
          members_(_s.members_.data()),
          size_(_s.size_),
          bit_(_s.bit_) {}

    [[gnu::always_inline]] void insert(const size_t _r) {
      const std::uint8_t old = flags_[_r];
      members_[size_] = _r;
      size_ += static_cast<size_t>((old & bit_) == 0);
      flags_[_r] = old | bit_;
    }

    void finish() { s_.size_ = size_; }

   private:
    RowSet& s_;
    std::uint8_t* flags_;
    size_t* members_;
    size_t size_;
    std::uint8_t bit_;
  };

  /// The members of one set moved into another (which must share its
  /// bytes) as a loop visits each of them once: visit(r) clears r's bit of
  /// the first set and inserts r into the second. At finish() the first
  /// set is empty; the second holds its rows and, behind them, those new
  /// to it in the order of the visits.
  class Drain {
   public:
    Drain(RowSet& _from, RowSet& _into)
        : from_(_from),
          into_(_into),
          flags_(_into.flags_->data()),
          members_(_into.members_.data()),
          size_(_into.size_),
          keep_(static_cast<std::uint8_t>(~_from.bit_)),
          bit_(_into.bit_) {}

    [[gnu::always_inline]] void visit(const size_t _r) {
      const std::uint8_t old = flags_[_r];
      members_[size_] = _r;
      size_ += static_cast<size_t>((old & bit_) == 0);
      flags_[_r] = static_cast<std::uint8_t>((old & keep_) | bit_);
    }

    void finish() {
      from_.size_ = 0;
      into_.size_ = size_;
    }

   private:
    RowSet& from_;
    RowSet& into_;
    std::uint8_t* flags_;
    size_t* members_;
    size_t size_;
    std::uint8_t keep_;
    std::uint8_t bit_;
  };

  void clear() {
    auto& flags = *flags_;
    for (size_t i = 0; i < size_; ++i) {
      flags[members_[i]] &= static_cast<std::uint8_t>(~bit_);
    }
    size_ = 0;
  }

  bool contains(const size_t _r) const { return ((*flags_)[_r] & bit_) != 0; }
  size_t size() const { return size_; }
  std::vector<size_t>::const_iterator begin() const { return members_.begin(); }
  std::vector<size_t>::const_iterator end() const {
    return members_.begin() + static_cast<std::ptrdiff_t>(size_);
  }

 private:
  std::uint8_t bit_;
  std::vector<std::uint8_t>* flags_;
  std::vector<size_t> members_;
  size_t size_ = 0;
};

/// A copy of the matches of an index of groups (categories or words) that
/// holds what a step reads: match i of the index (in the index's order)
/// has row rows[i], value values[i] and its activation in state[i]; the
/// group of item c is the entries indptr[c - minimum] .. indptr[c - minimum
/// + 1] - 1, entry e standing for match entry_ids[e] (a match may stand in
/// several groups) with its row and value beside it. initial holds the
/// states at the commit, log the matches switched since.
struct GroupView {
  const std::uint32_t* rows = nullptr;
  const double* values = nullptr;
  const std::uint32_t* ids = nullptr;
  size_t size = 0;
  const std::uint32_t* entry_rows = nullptr;
  const double* entry_values = nullptr;
  const std::uint32_t* entry_ids = nullptr;
  const size_t* indptr = nullptr;
  size_t num_groups = 0;
  std::int32_t minimum = 0;
  std::uint8_t* state = nullptr;
  const std::uint8_t* initial = nullptr;
  std::vector<std::uint32_t>* log = nullptr;

  /// The states back to those at the commit.
  void restore() const {
    for (const auto id : *log) {
      state[id] = initial[id];
    }
    log->clear();
  }
};

/// A match as a threshold walk's step reads it: its population row and its
/// aggregated value side by side, so that the counting sort into bin order
/// writes one entry per match. Packed: on a large node the bin order comes
/// from memory for every sweep, and 12 bytes instead of 16 are a quarter
/// fewer lines for the sort to write and the sweeps to read (the value's
/// load is unaligned, which costs nothing where it stays in one line).
struct [[gnu::packed]] RowValue {
  double value;
  std::uint32_t row;
};
static_assert(sizeof(RowValue) == 12);

/// The per-worker state of a tree's aggregation, reused by all candidates.
struct Workspace {
  explicit Workspace(const size_t _n)
      : values(_n),
        sums(_n),
        committed(_n),
        changed_flags(_n, 0),
        updates_current(&changed_flags, 1, _n),
        updates_stored(&changed_flags, 2, _n) {}

  void reset() {
    std::fill(values.begin(), values.end(), RowValues{});
    std::fill(sums.begin(), sums.end(), RowSums{});
    std::fill(committed.begin(), committed.end(), RowCommitted{});
    updates_current.clear();
    updates_stored.clear();
  }

  /// The number of population rows.
  size_t num_rows() const { return values.size(); }

  /// The rows' values, in row order.
  std::vector<double> yhat_values() const {
    std::vector<double> result(values.size());
    for (size_t r = 0; r < values.size(); ++r) {
      result[r] = values[r].yhat;
    }
    return result;
  }

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  /// Per row its running state, in three records by who reads them: the
  /// value and its stored copy (every step and stage), the sum and count
  /// (the steps of the kinds that keep them) and the state at the commit
  /// (commit and revert only). Dense, so that the rows' records of a step
  /// stay in the caches.
  std::vector<RowValues> values;
  std::vector<RowSums> sums;
  std::vector<RowCommitted> committed;
  /// The rows changed since the last stage (current) and since the last
  /// commit (stored), with their bits per row.
  std::vector<std::uint8_t> changed_flags;
  RowSet updates_current, updates_stored;

  /// VAR, STDDEV, SKEW: the sums of the shifted values, their squares and
  /// cubes (in extended precision, so that long walks leave little rounding
  /// in them), and per row the reference the values are shifted by.
  std::vector<long double> sum_shifted, sum_shifted_committed, sum_squared,
      sum_squared_committed, sum_cubed, sum_cubed_committed;
  /// The matches that a walk over the matches themselves changed since the
  /// commit, with their former states; the room is kept over the candidate
  /// trees of a fit (each aggregation counts its own entries).
  std::vector<std::pair<Match*, bool>> altered;
  /// Per row the first value, and the mean square of all the row's values
  /// shifted by it.
  std::vector<double> reference, scale;
  /// The ordered kinds: the current match of every row.
  std::vector<Match*> current, current_committed;
  /// The ordered kinds: the records of the ordered list with a value.
  const Match* records_begin = nullptr;
  const Match* records_end = nullptr;
  /// MIN, MAX, FIRST and LAST: per record (by its place from records_begin)
  /// whether it is activated, dense, so that the search for a row's next
  /// current match reads a byte per record; the walks over copies change
  /// it alone, and log each place they changed (with its former state in
  /// the top bit) for the return to the commit.
  std::vector<std::uint8_t> on;
  std::vector<std::uint32_t> on_log;
  /// Beside on: the records' values, dense, read where a match becomes its
  /// row's current one.
  std::vector<double> by_place;

  /// A node's matches as a threshold walk over one column reads them: the
  /// rows and aggregated values in bin order, then those without a value
  /// to test. Kept over the fit, so that no column of a node allocates;
  /// the node-order copies are the steps on the way there.
  struct ValueWalk {
    std::vector<RowValue> binned;
    std::vector<std::uint32_t> node_rows;
    std::vector<double> node_values;
    std::vector<double> node_tested;
    std::vector<std::uint32_t> node_bins;
    std::vector<std::uint32_t> null_rows;
    std::vector<double> null_values;
    std::vector<Match*> null_matches;
    std::vector<std::uint32_t> null_peripheral;
    /// A categorical column's codes in node order.
    std::vector<std::int32_t> node_codes;
    std::vector<size_t> next;
    /// The node's matches in node order (peripheral and population rows,
    /// aggregated values) for all its columns, while copy_valid holds: a
    /// node's search clears it, and so does every reordering of the
    /// matches that the copy does not follow.
    std::vector<std::uint32_t> copy_peripheral;
    std::vector<std::uint32_t> copy_population;
    std::vector<double> copy_values;
    const Match* const* copy_first = nullptr;
    size_t copy_size = 0;
    /// Where the copy's values are places (see copy_node), the record they
    /// count from; nullptr where they are the aggregated values.
    const Match* copy_places = nullptr;
    bool copy_valid = false;
  } value_walk;

  /// The roots' threshold walks, kept over the candidate trees of a fit.
  /// Every candidate tree's root holds the same matches in the same order
  /// (unless the nulls of its aggregated column leave some out), so the
  /// null partition of a tested column, its range and its bin order are the
  /// same for all of them: they are made once and only the aggregated
  /// values are gathered into bin order for each tree. An entry holds for
  /// the node order it was made from (order: the matches' peripheral rows,
  /// then their population rows, compared in full) and the range all
  /// workers agreed on (reduced).
  struct RootBins {
    struct Entry {
      int kind = 0;
      size_t column = 0;
      std::shared_ptr<const std::vector<std::uint32_t>> order;
      /// The positions in order of the matches without a value to test.
      std::vector<std::uint32_t> nulls;
      /// This worker's part of the range, as the meeting takes it.
      double lo = 0.0;
      double neg_hi = 0.0;
      std::vector<double> reduced;
      /// Whether the walk had bins (offsets and positions below).
      bool binned = false;
      std::vector<size_t> offsets;
      /// For each place in bin order, the match's position in the node
      /// order after the null partition.
      std::vector<std::uint32_t> positions;
      /// A categorical column's: the offsets hold its index's groups, the
      /// positions its order, and this worker's marks of the codes it
      /// holds, as the meeting takes them.
      std::vector<double> marks;
    };
    std::vector<Entry> entries;
    size_t bytes = 0;
    /// The most bytes the entries may hold (0: none are kept).
    size_t budget = 0;

    void clear() {
      entries.clear();
      bytes = 0;
    }
  } root_bins;

  /// A node's matches as the walks over the groups of one categorical or
  /// text column read them (see GroupView).
  struct GroupWalk {
    std::vector<std::uint32_t> rows;
    std::vector<double> values;
    std::vector<std::uint32_t> ids;
    std::vector<std::uint8_t> state;
    std::vector<std::uint8_t> initial;
    std::vector<std::uint32_t> entry_rows;
    std::vector<double> entry_values;
    std::vector<std::uint32_t> entry_ids;
    std::vector<std::uint32_t> log;
    /// The groups of a categorical column's index made from the copies.
    std::vector<size_t> indptr;
  } group_walk;

  /// Sizes and clears what the kind of _shape keeps besides the sums.
  void reset_extras(const Shape _shape) {
    const auto n = values.size();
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

/// The copy of an index's matches that the walks over its groups read:
/// match i of the index stands at i.
inline void copy_matches(const std::vector<Match*>& _matches,
                         Workspace::GroupWalk* _w, GroupView* _view) {
  const auto n = _matches.size();
  _w->rows.resize(n);
  _w->values.resize(n);
  _w->ids.resize(n);
  _w->state.resize(n);
  _w->initial.resize(n);
  _w->log.clear();
  constexpr size_t ahead = 16;
  for (size_t i = 0; i < n; ++i) {
    if (i + ahead < n) {
      __builtin_prefetch(_matches[i + ahead]);
    }
    const Match* m = _matches[i];
    _w->rows[i] = static_cast<std::uint32_t>(m->ix_population_row);
    _w->values[i] = m->value;
    _w->ids[i] = static_cast<std::uint32_t>(i);
    _w->state[i] = static_cast<std::uint8_t>(m->activated);
  }
  std::copy(_w->state.begin(), _w->state.end(), _w->initial.begin());
  _view->rows = _w->rows.data();
  _view->values = _w->values.data();
  _view->ids = _w->ids.data();
  _view->size = n;
  _view->state = _w->state.data();
  _view->initial = _w->initial.data();
  _view->log = &_w->log;
}

/// The groups of a category index are its matches in their order.
inline bool group_view(const aggregations::CategoryIndex& _index,
                       Workspace::GroupWalk* _w, GroupView* _view) {
  if (_index.indptr_.empty() ||
      _index.size() > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  copy_matches(_index.matches_, _w, _view);
  _view->entry_rows = _view->rows;
  _view->entry_values = _view->values;
  _view->entry_ids = _view->ids;
  _view->indptr = _index.indptr_.data();
  _view->num_groups = _index.indptr_.size() - 1;
  _view->minimum = _index.minimum_;
  return true;
}

/// The groups of a word index hold a match once per word of its text.
inline bool group_view(const aggregations::WordIndex& _index,
                       Workspace::GroupWalk* _w, GroupView* _view) {
  if (_index.word_indptr_.empty() ||
      _index.word_ids_.size() != _index.word_matches_.size()) {
    return false;
  }
  copy_matches(_index.matches_, _w, _view);
  const auto e = _index.word_ids_.size();
  _w->entry_rows.resize(e);
  _w->entry_values.resize(e);
  for (size_t i = 0; i < e; ++i) {
    const auto id = _index.word_ids_[i];
    _w->entry_rows[i] = _w->rows[id];
    _w->entry_values[i] = _w->values[id];
  }
  _view->entry_rows = _w->entry_rows.data();
  _view->entry_values = _w->entry_values.data();
  _view->entry_ids = _index.word_ids_.data();
  _view->indptr = _index.word_indptr_.data();
  _view->num_groups = _index.word_indptr_.size() - 1;
  _view->minimum = 0;
  return true;
}

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_WORKSPACE_HPP_
