#ifndef DRAVIK_UTILS_SAMPLER_HPP_
#define DRAVIK_UTILS_SAMPLER_HPP_

#include "learners/BootstrapSampler.hpp"

namespace dravik {
namespace utils {

using Sampler = learners::BootstrapSampler;

}  // namespace utils
}  // namespace dravik

#endif  // DRAVIK_UTILS_SAMPLER_HPP_
