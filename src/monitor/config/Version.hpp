#ifndef MONITOR_CONFIG_VERSION_HPP_
#define MONITOR_CONFIG_VERSION_HPP_

// The monitor's version number.

#include <string>

namespace monitor::config {

/// The monitor's version number.
inline constexpr const char* VERSION_NUMBER = "1.3.1";

/// "kelto-1.3.1-" + processor tag + "-linux".
std::string version_text();

/// The file name of the engine program: the version text + "-engine".
std::string engine_file_name();

/// 40 lower-case hexadecimal digits from 20 secure random bytes; empty when
/// the random source fails.
std::string make_random_hex();

}  // namespace monitor::config

#endif  // MONITOR_CONFIG_VERSION_HPP_
