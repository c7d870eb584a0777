#ifndef ENGINE_COMMANDS_FILEHANDLER_HPP_
#define ENGINE_COMMANDS_FILEHANDLER_HPP_

// How the engine touches its project folder: creating it, clearing its
// temporary folder, and reading and writing the two global encodings.

#include <Poco/JSON/Object.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace commands {

/// How the engine touches its project folder: creating it, clearing its
/// temporary folder, and reading and writing the two global encodings.
struct FileHandler {
  /// Creates the project folder (with missing parents) and its sub-folders
  /// "data/", "data_containers/", "hyperopts/" and "pipelines/". Existing
  /// folders are kept with their contents.
  static void create_project_directory(const std::string& _project_directory);

  /// Removes the folder with everything in it; afterwards it does not exist.
  static void delete_temp_dir(const std::string& _temp_dir);

  /// Fills the encodings from the files "categories" and
  /// "join_keys_encoding" of the project folder; a missing file leaves its
  /// encoding untouched.
  static void load_encodings(const std::string& _project_directory,
                             containers::Encoding* _categories,
                             containers::Encoding* _join_keys_encoding);

  /// Writes "categories" and "join_keys_encoding" (each only when the
  /// encoding is present and not empty).
  static void save_encodings(
      const std::string& _project_directory,
      const std::shared_ptr<const containers::Encoding>& _categories,
      const std::shared_ptr<const containers::Encoding>& _join_keys_encoding);

  /// Writes an encoding file: per code an 8-byte big-endian length and the
  /// bytes. Every write and the close are checked.
  static void write_string_little_endian(const std::string& _fname,
                                         const containers::Encoding& _encoding);

  /// Reads an encoding file. A record cut short fails with an error that
  /// names the file; nothing is allocated for a length beyond the file's
  /// end.
  static std::vector<std::string> read_strings_little_endian(
      const std::string& _fname);

  /// Reads the saved data frame P + "data/" + _name + "/" (the map is not
  /// consulted). The frame uses the given encodings and, unless the engine
  /// runs in memory, a new pool.
  static containers::DataFrame load(
      const std::map<std::string, containers::DataFrame>& _data_frames,
      const fct::Ref<containers::Encoding>& _categories,
      const fct::Ref<containers::Encoding>& _join_keys_encoding,
      const config::Options& _options, const std::string& _name);

  /// Saves the frame as P + "data/" + _name + "/". The project's encodings
  /// are written first and the frame's folder is moved into place only
  /// after them: the encodings only grow, so a crash or a failed write at
  /// any step leaves the frame saved before loadable with its strings, and
  /// the failure is thrown.
  static void save(const containers::DataFrame& _df,
                   const fct::Ref<containers::Encoding>& _categories,
                   const fct::Ref<containers::Encoding>& _join_keys_encoding,
                   const config::Options& _options, const std::string& _name);

  /// Forgets the object of that name and, unless the command's "mem_only_"
  /// is true or the project folder is empty, deletes its folder.
  template <class T>
  static void remove(const std::string& _name,
                     const std::string& _project_directory,
                     const Poco::JSON::Object& _cmd,
                     std::map<std::string, T>* _map);

  /// Forgets the data frame of that name and, unless _mem_only is true or
  /// the project folder is empty, deletes its folder.
  static void remove_data_frame(
      const std::string& _name, const std::string& _project_directory,
      const bool _mem_only, std::map<std::string, containers::DataFrame>* _map);

  /// Refuses names that would not stay one folder or file name inside the
  /// project: empty, ".", "..", or holding "/", "\\", NUL or another
  /// control character. _what names the kind ("Project", "Data frame", ...).
  static void check_name(const std::string& _name, const std::string& _what);
};

template <>
void FileHandler::remove<containers::DataFrame>(
    const std::string& _name, const std::string& _project_directory,
    const Poco::JSON::Object& _cmd,
    std::map<std::string, containers::DataFrame>* _map);

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_FILEHANDLER_HPP_
