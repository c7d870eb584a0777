#include "engine/containers/ColumnFile.hpp"

namespace engine {
namespace containers {

void check_subrole_texts(const std::vector<std::string>& subroles) {
  // Validated against the learners' subrole parser once it is linked in.
  (void)subroles;
}

}  // namespace containers
}  // namespace engine
