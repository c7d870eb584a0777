#ifndef UTIL_NAMES_HPP_
#define UTIL_NAMES_HPP_

// Names that become paths or show in messages: checks, printable forms.

#include <string>

namespace util {

/// Whether the text holds NUL or another control character.
bool has_control_character(const std::string& _text);

/// The text as an error message may show it: control characters become
/// "\xNN", so that a message that quotes a name is whole and readable.
std::string printable(const std::string& _text);

/// Refuses a name that becomes a path, before any work: empty, ".", "..",
/// or holding "/", "\\", NUL or another control character. _what names
/// the kind ("Project", "Data frame", ...).
void check_name(const std::string& _name, const std::string& _what);

/// Refuses a name that a user gives a data frame or a column when it holds
/// "$KELTO_", the start of the markers inside the names that the engine
/// generates (and writes into SQL). _what names the kind ("Data frame",
/// "Column").
void check_user_name(const std::string& _name, const std::string& _what);

/// The names the monitor gives its own files in the projects folder, beside
/// the projects' folders: a bundle is unpacked into ".kelto-load-" and six
/// letters or digits, the web routes keep bundles as ".kelto-scratch-", six
/// letters or digits and ".kelto", every monitor holds ".kelto.monitor.lock"
/// and records temporary bundles in ".kelto.bundles.journal". A temporary
/// bundle is "<bundle>.kelto.tmp-" and six letters or digits, beside its
/// destination. A start of the monitor removes leftovers by these names.
inline constexpr const char* LOADING_PREFIX = ".kelto-load-";
inline constexpr const char* SCRATCH_PREFIX = ".kelto-scratch-";
inline constexpr const char* BUNDLE_JOURNAL = ".kelto.bundles.journal";
inline constexpr const char* MONITOR_LOCK = ".kelto.monitor.lock";
inline constexpr const char* BUNDLE_TEMP_MARK = ".kelto.tmp-";

/// Whether _name is an unpacking folder's: ".kelto-load-" and six letters or
/// digits.
bool is_loading_name(const std::string& _name);

/// Whether _name is a web route's bundle: ".kelto-scratch-", six letters or
/// digits, ".kelto".
bool is_scratch_name(const std::string& _name);

/// Whether _name is a temporary bundle's: "<name>.kelto.tmp-" and six
/// letters or digits.
bool is_bundle_temp_name(const std::string& _name);

/// Why the file or folder _name in the projects folder would be taken for
/// one of the monitor's own (see above), in words that end a sentence
/// ("the monitor unpacks bundles into folders of such names"); empty when
/// it cannot be.
std::string own_file_reason(const std::string& _name);

/// check_name, and refuses a project name that the monitor uses for its own
/// files in the projects folder (own_file_reason): such a project would be
/// taken for what an interrupted bundle left, and removed. Names that only
/// look alike ("kelto-load-x", "my.kelto-scratch", ".kelto-load-abc") pass.
void check_project_name(const std::string& _name);

}  // namespace util

#endif  // UTIL_NAMES_HPP_
