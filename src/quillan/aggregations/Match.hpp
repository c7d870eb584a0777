// A match of a peripheral row to a population row, and the indexes that
// group a node's matches by category or by word.
#ifndef QUILLAN_AGGREGATIONS_MATCH_HPP_
#define QUILLAN_AGGREGATIONS_MATCH_HPP_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quillan {
namespace aggregations {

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

  /// The group of category _c where it stands in matches_.
  std::pair<std::vector<Match*>::const_iterator,
            std::vector<Match*>::const_iterator>
  group(const std::int32_t _c, std::vector<Match*>*) const {
    const auto k = static_cast<size_t>(_c - minimum_);
    return {matches_.begin() + static_cast<std::ptrdiff_t>(indptr_[k]),
            matches_.begin() + static_cast<std::ptrdiff_t>(indptr_[k + 1])};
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
  /// Beside word_matches_: the position in matches_ of each entry.
  std::vector<std::uint32_t> word_ids_;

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

  /// The matches of word _w: where they stand in word_matches_ when the
  /// node grouped them by word, else gathered into _work.
  std::pair<std::vector<Match*>::const_iterator,
            std::vector<Match*>::const_iterator>
  group(const std::int32_t _w, std::vector<Match*>* _work) const {
    if (!word_indptr_.empty()) {
      const auto w = static_cast<size_t>(_w);
      return {
          word_matches_.begin() + static_cast<std::ptrdiff_t>(word_indptr_[w]),
          word_matches_.begin() +
              static_cast<std::ptrdiff_t>(word_indptr_[w + 1])};
    }
    _work->clear();
    range(_w, _work);
    return {_work->cbegin(), _work->cend()};
  }

  size_t size() const { return matches_.size(); }

  std::vector<Match*>::const_iterator begin() const { return matches_.begin(); }
  std::vector<Match*>::const_iterator end() const { return matches_.end(); }

 private:
  mutable std::vector<size_t> rows_;
};

/// A match that a tree keeps in transform: its value and, for FIRST and
/// LAST, its place in time.
struct Kept {
  double value = 0.0;
  double time_stamp = 0.0;
  size_t peripheral_row = 0;
};

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_MATCH_HPP_
