#ifndef ENGINE_SRV_SHUTDOWN_HPP_
#define ENGINE_SRV_SHUTDOWN_HPP_

// The engine's stop flag, set by SIGINT and by the "shutdown" command.

#include <atomic>

namespace engine {
namespace srv {

/// Set (never cleared) by SIGINT and by the "shutdown" command; main stops
/// the engine when it sees it. The flag has static storage and a trivial
/// destructor, so that it stays readable while another thread ends the
/// process with exit() (as a runtime library does when it cannot start a
/// thread) and the static destructors run under main's loop.
extern std::atomic<bool>* const shutdown;

/// The SIGINT handler: stores true into the flag.
void handle_signal(int _signal);

}  // namespace srv
}  // namespace engine

#endif  // ENGINE_SRV_SHUTDOWN_HPP_
