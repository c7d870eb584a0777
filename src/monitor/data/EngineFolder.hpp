#ifndef MONITOR_DATA_ENGINEFOLDER_HPP_
#define MONITOR_DATA_ENGINEFOLDER_HPP_

// The engine that holds a project folder, and the ports the monitor hands
// to the engines it starts.

#include <chrono>
#include <optional>
#include <string>

namespace monitor::data {

/// The file in a project folder that the folder's engine holds locked for as
/// long as it runs (an open-file-description lock, so the system releases it
/// when the engine ends, however it ends). It holds the engine's PID.
inline constexpr const char* ENGINE_LOCK_FILE = "engine.lock";

/// The PID of the engine that holds the folder's lock, if one does (0 when
/// the lock is held but the file names no PID). Looking never takes the
/// lock.
std::optional<int> engine_holding_folder(const std::string& _folder);

/// Ends the engine that holds the folder's lock, if one does: SIGINT, and
/// SIGKILL when it has not let go of the folder after `_grace`. Returns the
/// PID that was ended; throws when the folder is still held after that.
std::optional<int> end_engine_holding_folder(const std::string& _folder,
                                             std::chrono::milliseconds _grace);

/// Whether something uses the port: it accepts connections on the loopback
/// interface, or the port cannot be bound on all interfaces.
bool port_in_use(int _port);

}  // namespace monitor::data

#endif  // MONITOR_DATA_ENGINEFOLDER_HPP_
