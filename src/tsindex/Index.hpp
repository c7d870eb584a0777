#ifndef TSINDEX_INDEX_HPP_
#define TSINDEX_INDEX_HPP_

#include "tsindex/InMemoryIndex.hpp"

#endif  // TSINDEX_INDEX_HPP_
