#ifndef HELPERS_JOINKEYINDEX_HPP_
#define HELPERS_JOINKEYINDEX_HPP_

// The lookup of a join key's rows, as the learners read it.

#include <cstddef>
#include <cstdint>

#include "fct/Range.hpp"

namespace helpers {

/// The rows of each code of one join-key column. The learners only look
/// rows up; the index that answers is the engine's, shared with its data
/// frame (engine/learnerframes/ makes it), so that a learner frame neither
/// copies nor rebuilds it.
class JoinKeyIndex {
 public:
  virtual ~JoinKeyIndex() = default;

  /// The rows of a key in ascending order; empty when the key is absent.
  virtual fct::Range<const std::size_t*> find(
      const std::int32_t _key) const = 0;
};

}  // namespace helpers

#endif  // HELPERS_JOINKEYINDEX_HPP_
