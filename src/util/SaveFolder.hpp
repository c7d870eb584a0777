#ifndef UTIL_SAVEFOLDER_HPP_
#define UTIL_SAVEFOLDER_HPP_

// Putting a finished save in place so that no crash can lose it: every saved
// object (a data frame, a pipeline, a hyperparameter search, a data
// container, the encodings) is written whole under the project's tmp/
// folder, flushed to the disk, and then moved into place in one step.
//
// A folder replaces its earlier version by one atomic exchange of the two
// names (renameat2 with RENAME_EXCHANGE). Where the file system cannot
// exchange, the earlier folder is parked under tmp/ with a note of where it
// belongs before the new one moves in; the engine's start-up puts a parked
// folder back when a crash came before the new one arrived
// (recover_parked_folders), so that at every moment one of the two versions
// is in place.

#include <filesystem>
#include <string>

namespace util {

/// Flushes the file or folder to the disk (fsync); throws with the path when
/// that fails.
void sync_path(const std::filesystem::path& _path);

/// Flushes every file and folder below _folder, and _folder itself.
void sync_tree(const std::filesystem::path& _folder);

/// Moves the finished folder _new to _target, replacing a folder already
/// there, and removes the earlier folder. Everything in _new reaches the
/// disk before the move, and the move itself before this returns, so that a
/// save that answers "Success!" survives a power cut. _tmp_dir is the
/// project's tmp/ folder, on the same file system as _target. On failure the
/// earlier folder stays in place and the error is thrown; _new is left for
/// the caller to remove.
void move_folder_into_place(const std::filesystem::path& _new,
                            const std::filesystem::path& _target,
                            const std::filesystem::path& _tmp_dir);

/// Writes _content as the file _target: into a new file under _tmp_dir
/// first, flushed, then renamed onto _target, so that a crash or a failed
/// write leaves either the earlier file or the new one, and nothing
/// half-written behind it. _what names the file in errors.
void write_file_into_place(const std::string& _content,
                           const std::filesystem::path& _target,
                           const std::filesystem::path& _tmp_dir,
                           const std::string& _what);

/// Puts back every folder that a save parked under _tmp_dir when its target
/// is missing (the save was cut off between its two renames) and drops
/// parked folders whose target is in place. Called before tmp/ is cleared.
void recover_parked_folders(const std::filesystem::path& _tmp_dir);

/// A name under tmp/ that no other save, of this process or another, uses.
std::string unique_temp_name(const std::string& _prefix);

}  // namespace util

#endif  // UTIL_SAVEFOLDER_HPP_
