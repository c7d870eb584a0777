#ifndef UTIL_PAGING_HPP_
#define UTIL_PAGING_HPP_

// The check of a page of rows that a command asks for.

#include <cstdint>

namespace util {

/// Checks the page of _length rows from row _start of a table that has
/// _nrows rows (at least one); throws on a negative length or start and on a
/// start past the last row.
void check_page(std::int64_t _start, std::int64_t _length,
                std::uint64_t _nrows);

}  // namespace util

#endif  // UTIL_PAGING_HPP_
