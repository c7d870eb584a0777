#ifndef MONITOR_API_COMMUNICATION_PROCESSLOG_HPP_
#define MONITOR_API_COMMUNICATION_PROCESSLOG_HPP_

// Writes one line to the monitor's process log (standard error), prefixed with
// the local date and time as "YYYY/MM/DD hh:mm:ss ".

#include <string>

namespace monitor::api::communication {

/// Writes one line to the monitor's process log (standard error), prefixed
/// with the local date and time as "YYYY/MM/DD hh:mm:ss ".
void log_line(const std::string& _message);

/// The prefix for the current local time.
std::string log_prefix();

}  // namespace monitor::api::communication

#endif  // MONITOR_API_COMMUNICATION_PROCESSLOG_HPP_
