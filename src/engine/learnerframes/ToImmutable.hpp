#ifndef ENGINE_LEARNERFRAMES_TOIMMUTABLE_HPP_
#define ENGINE_LEARNERFRAMES_TOIMMUTABLE_HPP_

// The learners' data frame over an engine data frame, and the join-key
// lookups through the engine's indices.

#include <optional>

#include "engine/containers/DataFrame.hpp"
#include "helpers/DataFrame.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace learnerframes {

/// The learner data frame over an engine data frame: the columns named by
/// the schema (or else by the frame's own), sharing their storage and the
/// join-key indices. Targets are taken only when _targets is set. A name the
/// frame lacks fails with the frame's missing-column error.
helpers::DataFrame to_immutable(const containers::DataFrame& _df,
                                const std::optional<schema::Schema>& _schema,
                                const bool _targets);

/// A new index of a join-key column, as the learners look rows up in it:
/// for an engine frame without an index of it, or a learner frame made
/// without an engine frame.
helpers::JoinKeyIndexPtr index_of(
    const containers::Column<std::int32_t>& _keys);

}  // namespace learnerframes
}  // namespace engine

#endif  // ENGINE_LEARNERFRAMES_TOIMMUTABLE_HPP_
