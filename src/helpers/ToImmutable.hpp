#ifndef HELPERS_TOIMMUTABLE_HPP_
#define HELPERS_TOIMMUTABLE_HPP_

#include <optional>

#include "engine/containers/DataFrame.hpp"
#include "helpers/DataFrame.hpp"
#include "schema/Schema.hpp"

namespace helpers {

/// The learner data frame over an engine data frame: the columns named by
/// the schema (or else by the frame's own), sharing their storage and the
/// join-key indices. Targets are taken only when _targets is set. A name the
/// frame lacks fails with the frame's missing-column error.
DataFrame to_immutable(const engine::containers::DataFrame& _df,
                       const std::optional<schema::Schema>& _schema,
                       const bool _targets);

}  // namespace helpers

#endif  // HELPERS_TOIMMUTABLE_HPP_
