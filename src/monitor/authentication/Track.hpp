// Usage events sent to the installation's event service.
#ifndef MONITOR_AUTHENTICATION_TRACK_HPP_
#define MONITOR_AUTHENTICATION_TRACK_HPP_

#include <chrono>
#include <string>

/// Usage events: a short JSON note to the installation's event service.
namespace monitor::authentication::track {

/// How long one event may take before it is given up.
inline constexpr std::chrono::seconds EVENT_TIMEOUT{5};

/// The event's body (keys in sorted order).
std::string make_properties(const std::string& _user_id,
                            const std::string& _event_name,
                            const std::string& _installation_id,
                            const std::string& _run_id);

/// Posts one event to `_event_url` (http only); every failure, an empty
/// URL included, is swallowed. Callers run it on a thread of its own.
void event(const std::string& _user_id, const std::string& _event_name,
           const std::string& _installation_id, const std::string& _run_id,
           const std::string& _event_url);

}  // namespace monitor::authentication::track

#endif  // MONITOR_AUTHENTICATION_TRACK_HPP_
