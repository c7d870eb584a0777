#ifndef TRANSPILATION_VALUELISTS_HPP_
#define TRANSPILATION_VALUELISTS_HPP_

// Long lists of values in the feature statements (a tree's condition on a
// category: "c IN ( 'a', 'b', ... )") staged as tables of their own, so
// that no statement of a script outgrows what a server takes in one packet
// (MariaDB's max_allowed_packet is 16 MiB by default).

#include <cstddef>
#include <string>
#include <vector>

#include "transpilation/SQLDialectGenerator.hpp"

namespace transpilation {

/// The lists of literals after IN that are longer than this many
/// characters are staged.
inline constexpr std::size_t kStagedListCharacters = 4096;

/// Each INSERT of a staged list holds at most this many rows (T-SQL takes
/// 1,000 in one VALUES) and about this many characters.
inline constexpr std::size_t kStagedRowsPerInsert = 500;
inline constexpr std::size_t kStagedInsertCharacters = 1 << 20;

/// _statements with every list of string literals after IN (or NOT IN)
/// longer than kStagedListCharacters replaced by a SELECT of a table that
/// holds the list's values, one a row; equal lists share a table. The
/// tables' statements come first, each opening with the DROP TABLE IF
/// EXISTS that make_postprocessing repeats at the end of the script. Text
/// inside literals, quoted names and comments is never read as a list. The
/// human-readable dialect keeps its lists.
std::vector<std::string> stage_value_lists(
    const SQLDialectGenerator& _dialect,
    const std::vector<std::string>& _statements);

}  // namespace transpilation

#endif  // TRANSPILATION_VALUELISTS_HPP_
