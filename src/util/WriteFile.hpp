#ifndef UTIL_WRITEFILE_HPP_
#define UTIL_WRITEFILE_HPP_

// Writing a file so that a failure says which file and why: every write,
// flush and close is checked, and the error names the file and the system's
// reason in its own words ("no space left on device" on a full disk), never
// more than that (no stack trace, no path of the program).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace util {

/// The system's reason for the error number _err, in lower case ("no space
/// left on device").
std::string error_reason(int _err);

/// "Could not write the file '<path>': <reason>." (without the reason when
/// _err is 0).
std::runtime_error write_error(const std::filesystem::path& _path, int _err);

/// Writes _content as the file _path, replacing what was there; throws
/// write_error when a write or the close fails.
void write_file(const std::filesystem::path& _path, std::string_view _content);

/// Creates the folder _path and its parents; throws an error naming the
/// folder and the reason when that fails.
void create_folders(const std::filesystem::path& _path);

}  // namespace util

#endif  // UTIL_WRITEFILE_HPP_
