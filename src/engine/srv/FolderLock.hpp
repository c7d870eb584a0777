#ifndef ENGINE_SRV_FOLDERLOCK_HPP_
#define ENGINE_SRV_FOLDERLOCK_HPP_

// The engine's hold on its project folder.

#include <string>

namespace engine {
namespace srv {

/// Holds the project folder's "engine.lock" locked for as long as it lives:
/// one engine per folder. The lock belongs to the open file (an
/// open-file-description lock), so the system releases it when the engine
/// ends, however it ends; the file holds the engine's PID for whoever finds
/// the folder held.
class FolderLock {
 public:
  /// The name of the lock file in a project folder.
  static constexpr const char* FILE_NAME = "engine.lock";

  /// Takes the lock of the folder (which must exist), or throws a message
  /// that names the engine holding it, touching nothing else.
  explicit FolderLock(const std::string& _folder);

  ~FolderLock();

  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace srv
}  // namespace engine

#endif  // ENGINE_SRV_FOLDERLOCK_HPP_
