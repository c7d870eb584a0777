#ifndef MONITOR_VIEWS_BUNDLELEFTOVERS_HPP_
#define MONITOR_VIEWS_BUNDLELEFTOVERS_HPP_

// What an interrupted bundle leaves behind, and its removal at the next
// start. The TCP command saveproject writes "<bundle>.kelto.tmp-XXXXXX"
// beside its destination (in any folder the caller names), a bundle is
// unpacked into "<projects>/.kelto-load-XXXXXX", and the HTTP routes keep
// bundles on their way in or out as "<projects>/.kelto-scratch-XXXXXX.kelto";
// a monitor killed meanwhile leaves them. The destinations cannot be found
// by looking, so each temporary bundle is recorded in a journal in the
// projects folder before it is made. A start removes what the journal names
// and the two kinds of files of the projects folder, only names of exactly
// these patterns (util/Names.hpp; no project takes such a name), and only
// when no other monitor holds the projects folder:
// every monitor holds the lock file ".kelto.monitor.lock" in it shared for
// as long as it runs, and the removal needs it alone.

#include <functional>
#include <string>
#include <utility>

#include "util/Names.hpp"

namespace monitor::views {

/// The prefix of the folders bundles are unpacked into.
inline constexpr const char* LOADING_PREFIX = util::LOADING_PREFIX;

/// The prefix of the bundles the HTTP routes keep in the projects folder;
/// they end in ".kelto".
inline constexpr const char* SCRATCH_PREFIX = util::SCRATCH_PREFIX;

/// The journal of temporary bundles, in the projects folder.
inline constexpr const char* BUNDLE_JOURNAL = util::BUNDLE_JOURNAL;

/// The lock file every monitor holds in the projects folder while it runs.
inline constexpr const char* MONITOR_LOCK = util::MONITOR_LOCK;

/// Holds the projects folder _projects_dir (shared with other monitors) for
/// as long as the process runs. When no other monitor holds it, _alone runs
/// first, while this monitor holds it alone. Returns whether _alone ran.
bool hold_projects_folder(const std::string& _projects_dir,
                          const std::function<void()>& _alone);

/// Makes the temporary file of a bundle written to _destination
/// ("<destination>.tmp-XXXXXX", as an absolute path), recorded in the
/// journal of _projects_dir before it exists; returns its path and the open
/// descriptor. A destination with a control character is refused: the
/// journal holds one path a line.
std::pair<std::string, int> make_bundle_temp(const std::string& _projects_dir,
                                             const std::string& _destination);

/// Records in the journal that the temporary bundle _path (as
/// make_bundle_temp returned it) is gone: moved into place or removed.
void forget_bundle_temp(const std::string& _projects_dir,
                        const std::string& _path);

/// Whether _name is a temporary bundle's: "<name>.kelto.tmp-" and six
/// letters or digits.
bool is_bundle_temp_name(const std::string& _name);

/// Whether _name is an unpacking folder's: ".kelto-load-" and six letters or
/// digits.
bool is_loading_name(const std::string& _name);

/// Whether _name is an HTTP route's bundle: ".kelto-scratch-", six letters
/// or digits, ".kelto".
bool is_scratch_name(const std::string& _name);

/// Removes the temporary bundles the journal names (regular files of their
/// pattern, not links), the unpacking folders and the routes' bundles in
/// _projects_dir, then empties the journal. A journal that is no regular
/// file (a symbolic link among others) is not read, emptied or written:
/// that is logged, and saveproject refuses to write bundles until it is
/// replaced. Call only while holding the folder alone. Each removal is
/// logged.
void remove_bundle_leftovers(const std::string& _projects_dir);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_BUNDLELEFTOVERS_HPP_
