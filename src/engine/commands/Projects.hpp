#ifndef ENGINE_COMMANDS_PROJECTS_HPP_
#define ENGINE_COMMANDS_PROJECTS_HPP_

// Loading saved data frames of the project folder into the project.

#include <Poco/JSON/Object.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/commands/Frames.hpp"

namespace engine {
namespace commands {

/// Loads the data frame saved in the project folder under _name (its codes
/// checked against the project's encodings) and stores it, replacing a
/// frame of that name. The folder is read under the weak write lock, which
/// is upgraded only to store the frame. Returns the stored frame's summary
/// for the monitor. _on_stored, when given, sees the stored frame while the
/// write lock is still held (the engine registers a frame that carries a
/// build history with its data-frame tracker there).
Poco::JSON::Object load_data_frame(
    const Frames& _frames, const std::string& _name,
    const std::function<void(const containers::DataFrame&)>& _on_stored =
        nullptr);

/// Saves the stored frame _name into the project folder (encodings first),
/// under the weak write lock so that the frame and the encodings do not
/// change meanwhile.
void save_data_frame(const Frames& _frames, const std::string& _name);

/// Forgets the frame _name and, unless _mem_only, deletes its folder in the
/// project, under the write lock.
void delete_data_frame(const Frames& _frames, const std::string& _name,
                       const bool _mem_only);

/// The names of the frames in memory ("in_memory") and of those saved in
/// the project folder ("on_disk").
Poco::JSON::Object list_data_frames(const Frames& _frames);

/// The names of the projects (the folders of the projects' folder), read
/// under the data lock.
std::vector<std::string> list_projects(const Frames& _frames);

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_PROJECTS_HPP_
