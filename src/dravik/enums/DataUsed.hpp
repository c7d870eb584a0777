#ifndef DRAVIK_ENUMS_DATAUSED_HPP_
#define DRAVIK_ENUMS_DATAUSED_HPP_

#include "learners/DataUsed.hpp"

namespace dravik {
namespace enums {

using learners::enums::DataUsed;
using learners::enums::DataUsedNames;

}  // namespace enums
}  // namespace dravik

#endif  // DRAVIK_ENUMS_DATAUSED_HPP_
