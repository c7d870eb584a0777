#ifndef TSINDEX_INDEXPARAMS_HPP_
#define TSINDEX_INDEXPARAMS_HPP_

// The input of the time-stamp index.

#include <cstddef>
#include <memory>
#include <vector>

#include "fct/Range.hpp"

namespace tsindex {

/// The input of the time-stamp index.
struct IndexParams {
  /// The join-key values of every row of the peripheral table.
  fct::Range<const int*> join_keys;

  /// The lower time stamps of every row of the peripheral table.
  fct::Range<const double*> time_stamps;

  /// Length of the window, in the unit of the time stamps.
  double memory;

  /// The row numbers to index (a subset of the table's rows).
  std::shared_ptr<const std::vector<size_t>> rows;

  /// The most threads of the engine's worker pool that may build the index
  /// (the calling thread included); the index is the same on any number.
  size_t num_threads = 1;
};

}  // namespace tsindex

#endif  // TSINDEX_INDEXPARAMS_HPP_
