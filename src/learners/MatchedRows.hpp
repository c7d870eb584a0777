#ifndef LEARNERS_MATCHEDROWS_HPP_
#define LEARNERS_MATCHEDROWS_HPP_

// A worker's matches reach only the peripheral rows of its own join keys,
// scattered over the whole table: the walks of a tree read each of those
// rows' values once per column and node, at random. A copy of just those
// rows, in the order in which the matches first reach them, keeps what a
// worker reads small and in the order of its matches.

#include <optional>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "learners/Match.hpp"

namespace learners {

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

}  // namespace learners

#endif  // LEARNERS_MATCHEDROWS_HPP_
