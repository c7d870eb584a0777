// The check for a newer version with the update service.
#ifndef MONITOR_DATA_UPDATEDATA_HPP_
#define MONITOR_DATA_UPDATEDATA_HPP_

#include <chrono>
#include <memory>
#include <string>

#include "monitor/config/Config.hpp"
#include "monitor/data/Projects.hpp"

namespace monitor::data {

/// How long the update check may take.
inline constexpr std::chrono::seconds UPDATE_TIMEOUT{5};

/// The address of the update check: the base URL, one "/", then
/// "check_for_updates".
std::string update_url(const std::string& _base_url);

/// Asks the update service once; null when it cannot be reached or its
/// answer is not a JSON object. An empty base URL asks nobody.
std::shared_ptr<const UpdateData> new_update_data(
    const config::Environment& _env);

/// Decodes the service's answer; throws when it is not a JSON object.
UpdateData parse_update_data(const std::string& _text);

/// Whether `_latest` is a newer version than `_current`, comparing the
/// dot-separated parts number by number (1.10.0 is newer than 1.3.1).
bool is_newer_version(const std::string& _latest, const std::string& _current);

/// The update to offer: the service's version and message when it is newer
/// than the monitor's, else two empty texts.
UpdateData offered_update(const Projects& _projects);

}  // namespace monitor::data

#endif  // MONITOR_DATA_UPDATEDATA_HPP_
