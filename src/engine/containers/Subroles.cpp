// The check of subrole names given as texts, which fails with the parser's
// message on an unknown one.

#include "engine/containers/ColumnFile.hpp"
#include "schema/SubroleParser.hpp"

namespace engine {
namespace containers {

void check_subrole_texts(const std::vector<std::string>& subroles) {
  // Unknown subroles fail with the parser's message.
  (void)schema::SubroleParser::parse(subroles);
}

}  // namespace containers
}  // namespace engine
