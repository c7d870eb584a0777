#ifndef ENGINE_COMMANDS_FRAMEACCESS_HPP_
#define ENGINE_COMMANDS_FRAMEACCESS_HPP_

// Reads and changes of stored frames under the data lock, taken once per read.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <map>
#include <string>

#include "engine/commands/FrameLookup.hpp"
#include "engine/commands/Frames.hpp"
#include "engine/containers/DataFrame.hpp"
#include "util/Getter.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace engine {
namespace commands {

/// Runs _read(frame) on the stored frame _name under the read lock, taken
/// once, and returns what it returns ("'<name>' not found. " when there is
/// no such frame). _read must not keep references into the frame.
template <class Read>
auto read_frame(const Frames& _frames, const std::string& _name,
                const Read& _read) {
  multithreading::ReadLock read_lock(_frames.read_write_lock_);
  const containers::DataFrame& df =
      find_frame(_frames.data_frames_.get(), _name, _frames.options_);
  return _read(df);
}

/// Runs _read() under the read lock, taken once, for reads that look at
/// several frames (column expressions, views), and returns what it returns.
/// _read must not keep references into the frames.
template <class Read>
auto read_frames(const Frames& _frames, const Read& _read) {
  multithreading::ReadLock read_lock(_frames.read_write_lock_);
  return _read();
}

/// The frames as the start of a read of several steps saw them ("DataFrame.get"
/// asks for one column after another): every step reads this one version,
/// under the read lock, and no lock is held between the steps, however long
/// the client takes.
///
/// The copies share the stored frames' values. A replaced or deleted frame
/// keeps its values alive here; an appended one grows the storage it shares
/// with its copy in place, its earlier rows unchanged, so a step that reads
/// a frame grown since first copies out the rows of this version, once. A
/// step reads only frames its request names, so only those are looked at.
class FramesSnapshot {
 public:
  /// Copies the map of frames under the read lock.
  explicit FramesSnapshot(const Frames& _frames);

  /// Runs _read(frames) under the read lock on the frames of this version
  /// and returns what it returns; _request is the step's request, whose
  /// texts name every frame _read may look at. _read must not keep
  /// references into the frames.
  template <class Read>
  auto read(const Poco::JSON::Object& _request, const Read& _read) {
    multithreading::ReadLock read_lock(frames_.read_write_lock_);
    keep_own_rows(_request);
    const fct::Ref<const std::map<std::string, containers::DataFrame>> frames =
        data_frames_;
    return _read(frames);
  }

 private:
  /// Replaces every frame named by a text of _request that has grown since
  /// the snapshot by a copy of its first rows (call under the read lock).
  void keep_own_rows(const Poco::JSON::Object& _request);

  /// The frames, their encodings and the lock.
  Frames frames_;

  /// The copies of the frames.
  fct::Ref<std::map<std::string, containers::DataFrame>> data_frames_;

  /// Each frame's row count when the snapshot was taken.
  std::map<std::string, std::size_t> nrows_;
};

/// Changes the stored frame _name through _change(frame) under the write
/// lock, taken once; returns the changed frame's summary for the monitor.
/// _change throws to refuse a change and must then leave the frame as it
/// was.
template <class Change>
Poco::JSON::Object change_frame(const Frames& _frames, const std::string& _name,
                                const Change& _change) {
  multithreading::WriteLock write_lock(_frames.read_write_lock_);
  containers::DataFrame& df =
      find_frame(_frames.data_frames_.get(), _name, _frames.options_);
  _change(&df);
  return df.to_monitor();
}

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_FRAMEACCESS_HPP_
