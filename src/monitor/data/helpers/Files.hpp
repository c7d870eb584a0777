// Atomic writes, whole-file reads and other file operations of the pages.
#ifndef MONITOR_DATA_HELPERS_FILES_HPP_
#define MONITOR_DATA_HELPERS_FILES_HPP_

#include <string>
#include <sys/types.h>

namespace monitor::data::helpers {

/// Writes the bytes to a temporary file beside `_path` with the given
/// permission bits, syncs it and renames it over `_path`, so that the file
/// is either the old or the new one, never a mix. Throws with the
/// operating system's message; the old file then stays.
void write_file_atomic(const std::string& _path, const std::string& _bytes,
                       mode_t _mode);

/// Reads the whole file into `_out`; false when it does not exist. Other
/// failures throw.
bool read_file_if_exists(const std::string& _path, std::string* _out);

}  // namespace monitor::data::helpers

#endif  // MONITOR_DATA_HELPERS_FILES_HPP_
