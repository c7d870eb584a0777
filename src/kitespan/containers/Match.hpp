#ifndef KITESPAN_CONTAINERS_MATCH_HPP_
#define KITESPAN_CONTAINERS_MATCH_HPP_

// One peripheral row (ix_input) matched to one population row (ix_output).

#include "learners/Match.hpp"

namespace kitespan {
namespace containers {

/// One peripheral row (ix_input) matched to one population row (ix_output).
using Match = learners::Match;

}  // namespace containers
}  // namespace kitespan

#endif  // KITESPAN_CONTAINERS_MATCH_HPP_
