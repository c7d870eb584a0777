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
  /// encoding untouched. New files of an encoding save that was cut off
  /// (".categories.part-..." beside the file) are removed first.
  static void load_encodings(const std::string& _project_directory,
                             containers::Encoding* _categories,
                             containers::Encoding* _join_keys_encoding);

  /// The codes that a saved object refers to, in each of the two encodings
  /// (ascending, without duplicates).
  struct SavedCodes {
    std::vector<containers::Encoding::Int> categories_;
    std::vector<containers::Encoding::Int> join_keys_;
  };

  /// Writes "categories" and "join_keys_encoding" so that they hold the
  /// texts of the codes the project's saved frames and pipelines refer to
  /// and no other: the codes held by the folders in P + "data/" and
  /// P + "pipelines/" (codes_in_pipeline_folder()), and _saved, the codes of
  /// the object being saved, whose folder is moved into place after this.
  /// The codes of every other text (of frames never saved, or deleted) stay
  /// taken by unused_entry(code), so that every saved code keeps its text
  /// and its code; unused codes after the last kept one are left out. A
  /// folder that cannot be read keeps what the files kept before. A file is
  /// written only when its bytes change, through util::ReplacingFile (a
  /// failure keeps the earlier file and names the file and the cause).
  /// Callers hold the project's data lock as a writer (weak or full), so
  /// that no folder is moved in or deleted while the folders are read; a
  /// folder is read once while it stays the same.
  static void save_encodings(
      const std::string& _project_directory,
      const std::shared_ptr<const containers::Encoding>& _categories,
      const std::shared_ptr<const containers::Encoding>& _join_keys_encoding,
      const SavedCodes& _saved);

  /// The same with every code of both encodings saved.
  static void save_encodings(
      const std::string& _project_directory,
      const std::shared_ptr<const containers::Encoding>& _categories,
      const std::shared_ptr<const containers::Encoding>& _join_keys_encoding);

  /// The codes held by the frame's categorical columns and join keys.
  static SavedCodes codes_of(const containers::DataFrame& _df);

  /// The category codes that the fitted pipeline written into _folder
  /// refers to: the conditions and splits of its feature learners, the
  /// category sets and maps of its preprocessors and the categories its
  /// predictors were fitted on, read from the folder's JSON files; and,
  /// found in _categories, the texts that its preprocessors look up by text
  /// when they transform (Seasonal's, the CategoryTrimmer's).
  static SavedCodes codes_in_pipeline_folder(
      const std::string& _folder,
      const containers::Encoding* _categories = nullptr);

  /// What an encoding file holds in place of the text of a code that nothing
  /// saved refers to: a text of its own for each code (so that no two codes
  /// share one), which no valid UTF-8 text equals.
  static std::string unused_entry(std::size_t _code);

  /// Writes an encoding file: per code an 8-byte big-endian length and the
  /// bytes, through util::ReplacingFile.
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
  /// are written first, with the texts of the frame's codes added, and the
  /// frame's folder is moved into place only after them: what an encoding
  /// file kept stays, so a crash or a failed write at any step leaves the
  /// frame saved before loadable with its strings, and the failure is
  /// thrown.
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
