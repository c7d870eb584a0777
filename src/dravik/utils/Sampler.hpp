#ifndef DRAVIK_UTILS_SAMPLER_HPP_
#define DRAVIK_UTILS_SAMPLER_HPP_

// Dravik's sampler of population rows: the bootstrap sampler that the tree
// learners share.

#include "learners/BootstrapSampler.hpp"

namespace dravik {
namespace utils {

using Sampler = learners::BootstrapSampler;

}  // namespace utils
}  // namespace dravik

#endif  // DRAVIK_UTILS_SAMPLER_HPP_
