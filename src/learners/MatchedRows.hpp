#ifndef LEARNERS_MATCHEDROWS_HPP_
#define LEARNERS_MATCHEDROWS_HPP_

// A worker's matches reach only the peripheral rows of its own join keys,
// scattered over the whole table: the walks of a tree read each of those
// rows' values once per column and node, at random. A copy of just those
// rows, in the order in which the matches first reach them, keeps what a
// worker reads small and in the order of its matches.
//
// Finding the matches reads the time stamps of every row of a join key at
// random from the whole table; RowMatches keeps what one search found for
// every population row, so that a boosting iteration's fits and its
// candidates' predictions share it.

#include <cstdint>
#include <optional>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "learners/Match.hpp"

namespace learners {

/// The matches of every row of a population view, row after row, each
/// row's in the order Matchmaker::make_matches finds them: view row pos
/// reaches the peripheral rows inputs[first[pos]] .. inputs[first[pos + 1]
/// - 1]. Four bytes a match.
struct RowMatches {
  std::vector<std::uint32_t> inputs;
  std::vector<size_t> first;

  /// The matches of every row of _population in _peripheral; nullopt when
  /// the peripheral table has too many rows for four bytes.
  static std::optional<RowMatches> find(
      const helpers::DataFrameView& _population,
      const helpers::DataFrame& _peripheral);

  /// What Matchmaker::make_weighted_matches gives for the same tables: the
  /// matches of the rows whose weight is not at most 0, each with the row's
  /// position in the view, in row order.
  std::vector<Match> weighted(const std::vector<double>& _weights) const;

  size_t nrows() const { return first.empty() ? 0 : first.size() - 1; }
};

/// The peripheral rows that _matches reach, each once, in the order of
/// their first match; the matches' ix_input become rows of the copy. Every
/// column a tree reads by row (categorical, discrete, numerical, time
/// stamp, join key, target) is copied with its name, subroles and unit, so
/// that the copy has the table's schema and every value's bits. The
/// indices of the table (join keys, time stamps, words) are not: the copy
/// serves reading values, not finding matches. A table with text columns is
/// not copied (nullopt, matches unchanged), as their word indices are by
/// row.
std::optional<helpers::DataFrame> copy_matched_rows(
    const helpers::DataFrame& _peripheral, std::vector<Match>* _matches);

/// The same for the matches of every row: their inputs become rows of the
/// copy.
std::optional<helpers::DataFrame> copy_matched_rows(
    const helpers::DataFrame& _peripheral, RowMatches* _matches);

}  // namespace learners

#endif  // LEARNERS_MATCHEDROWS_HPP_
