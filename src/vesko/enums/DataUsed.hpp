#ifndef VESKO_ENUMS_DATAUSED_HPP_
#define VESKO_ENUMS_DATAUSED_HPP_

#include "learners/DataUsed.hpp"

namespace vesko {
namespace enums {

using learners::enums::DataUsed;
using learners::enums::DataUsedNames;

}  // namespace enums
}  // namespace vesko

#endif  // VESKO_ENUMS_DATAUSED_HPP_
