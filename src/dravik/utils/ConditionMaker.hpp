#ifndef DRAVIK_UTILS_CONDITIONMAKER_HPP_
#define DRAVIK_UTILS_CONDITIONMAKER_HPP_

// Dravik's SQL conditions, which are those of the shared maker.

#include "learners/ConditionMaker.hpp"

namespace dravik {
namespace utils {

/// Dravik's conditions are those of the shared maker; its leaves are plain
/// weights, written as its numbers().
using ConditionMaker = learners::ConditionMaker;

}  // namespace utils
}  // namespace dravik

#endif  // DRAVIK_UTILS_CONDITIONMAKER_HPP_
