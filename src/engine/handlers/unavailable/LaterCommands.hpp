#ifndef ENGINE_HANDLERS_UNAVAILABLE_LATERCOMMANDS_HPP_
#define ENGINE_HANDLERS_UNAVAILABLE_LATERCOMMANDS_HPP_

// The commands that the system knows but this build does not serve: the
// complement of the dispatch table among the known names.

#include <set>
#include <string>

namespace engine {
namespace handlers {
namespace unavailable {

/// The commands that the system knows but this build does not serve: the
/// complement of the dispatch table among the known names. A name leaves
/// this list when its command enters the table.
const std::set<std::string>& later_commands();

/// The one answer to all of them: "Command '<type_>' is not available in
/// this build."; nothing pretends to succeed.
[[noreturn]] void refuse_later_command(const std::string& _type);

}  // namespace unavailable
}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_UNAVAILABLE_LATERCOMMANDS_HPP_
