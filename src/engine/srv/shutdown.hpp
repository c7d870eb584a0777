#ifndef ENGINE_SRV_SHUTDOWN_HPP_
#define ENGINE_SRV_SHUTDOWN_HPP_

#include <atomic>

#include "fct/Ref.hpp"

namespace engine {
namespace srv {

/// Set (never cleared) by SIGINT and by the "shutdown" command; main stops
/// the engine when it sees it.
extern const fct::Ref<std::atomic<bool>> shutdown;

/// The SIGINT handler: stores true into the flag.
void handle_signal(int _signal);

}  // namespace srv
}  // namespace engine

#endif  // ENGINE_SRV_SHUTDOWN_HPP_
