// Loading saved data frames of the project folder into the project.

#include "engine/commands/Projects.hpp"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/JSON/Array.h>

#include <stdexcept>

#include "engine/commands/FrameLookup.hpp"
#include "engine/commands/FileHandler.hpp"
#include "util/Getter.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"
#include "multithreading/WriteLock.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace commands {
namespace {

/// The names of the folders in _dir, in listing order.
std::vector<std::string> list_folders(const std::string& _dir) {
  // Checked before iterating so that a missing folder is reported with its path; an existing
  // folder without subfolders gives an empty vector.
  if (!Poco::File(_dir).exists()) {
    throw std::runtime_error("The folder '" + _dir + "' does not exist.");
  }
  std::vector<std::string> names;
  for (Poco::DirectoryIterator it(_dir), end; it != end; ++it) {
    // Plain files are skipped, and name() is the bare entry name, so a folder "data/a" is listed
    // as "a".
    if (it->isDirectory()) {
      names.push_back(it.name());
    }
  }
  return names;
}

}  // namespace

Poco::JSON::Object load_data_frame(
    const Frames& _frames, const std::string& _name,
    const std::function<void(const containers::DataFrame&)>& _on_stored) {
  Poco::JSON::Object summary;

  work_then_commit(_frames.read_write_lock_, [&]() -> Commit {
    // Reading and indexing both happen before the commit step is returned, so if either throws,
    // nothing has been assigned to the map of frames.
    auto df = std::make_shared<containers::DataFrame>(FileHandler::load(
        *_frames.data_frames_, _frames.categories_, _frames.join_keys_encoding_,
        _frames.options_, _name));

    df->create_indices();

    // df is captured by value because the local pointer ends with the outer lambda, before the
    // commit step runs; the rest is captured by reference and lives in load_data_frame's own
    // scope.
    return [&, df]() {
      (*_frames.data_frames_)[_name] = *df;

      // The map already holds the new frame here, so a callback that throws leaves it stored and
      // the caller gets no summary.
      if (_on_stored) {
        _on_stored(*df);
      }

      summary = df->to_monitor();
    };
  });

  return summary;
}

void save_data_frame(const Frames& _frames, const std::string& _name) {
  multithreading::WeakWriteLock weak_write_lock(_frames.read_write_lock_);

  const auto& df =
      find_frame(_frames.data_frames_.get(), _name, _frames.options_);

  FileHandler::save(df, _frames.categories_, _frames.join_keys_encoding_,
                    _frames.options_, _name);
}

void delete_data_frame(const Frames& _frames, const std::string& _name,
                       const bool _mem_only) {
  multithreading::WriteLock write_lock(_frames.read_write_lock_);

  const auto project_dir = _frames.options_.project_directory();
  FileHandler::remove_data_frame(_name, project_dir, _mem_only,
                                 _frames.data_frames_.get());
  // With _mem_only, or without a project folder, only the removal above applies and the encoding
  // files are not rewritten.
  if (_mem_only || project_dir.empty()) {
    return;
  }
  // The texts that only the deleted frame referred to leave the project's
  // encoding files now, after its folder: a crash in between leaves them
  // there until the next save, and the project loadable.
  FileHandler::save_encodings(project_dir, _frames.categories_.ptr(),
                              _frames.join_keys_encoding_.ptr(), {});
}

Poco::JSON::Object list_data_frames(const Frames& _frames) {
  multithreading::ReadLock read_lock(_frames.read_write_lock_);

  // Both lists are built under one read lock. A frame that is loaded and also saved appears in
  // each of them, since they are not compared.
  Poco::JSON::Array in_memory;
  for (const auto& [name, _] : *_frames.data_frames_) {
    in_memory.add(name);
  }

  Poco::JSON::Object obj;
  obj.set("in_memory", in_memory);
  obj.set("on_disk", jsonutils::JSON::vector_to_array(list_folders(
                         _frames.options_.project_directory() + "data/")));
  return obj;
}

std::vector<std::string> list_projects(const Frames& _frames) {
  multithreading::ReadLock read_lock(_frames.read_write_lock_);
  return list_folders(_frames.options_.all_projects_directory_);
}

}  // namespace commands
}  // namespace engine
