#ifndef TSINDEX_INDEX_HPP_
#define TSINDEX_INDEX_HPP_

// The time-stamp index of the learners, which is the in-memory index.

#include "tsindex/InMemoryIndex.hpp"

#endif  // TSINDEX_INDEX_HPP_
