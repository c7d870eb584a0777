#ifndef ENGINE_COMMANDS_FRAMES_HPP_
#define ENGINE_COMMANDS_FRAMES_HPP_

// The project's data frames and what they share: the global encodings, the
// options and the data lock that guards all of them.

#include <Poco/JSON/Object.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/containers/MemmapFwd.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace engine {
namespace commands {

/// The project's data frames and what they share: the global encodings,
/// the options and the data lock that guards all of them.
struct Frames {
  /// The global encoding of categories.
  fct::Ref<containers::Encoding> categories_;

  /// All data frames of the project, by name.
  fct::Ref<std::map<std::string, containers::DataFrame>> data_frames_;

  /// The global encoding of join keys.
  fct::Ref<containers::Encoding> join_keys_encoding_;

  config::Options options_;

  /// The data lock.
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;
};

/// Encodings of its own for a frame that a command builds: strings new to
/// the project get their codes here, over the global encodings, and reach
/// the global encodings only when the frame is stored.
struct LocalEncodings {
  explicit LocalEncodings(const Frames& _frames);

  /// Hands the new strings to the global encodings and lets the frame
  /// decode through them (call under the write lock).
  void commit(const Frames& _frames, containers::DataFrame* _df) const;

  /// Hands only the new categories to the global encoding: for commands
  /// that store no frame, whose join keys are never decoded again (call
  /// under the write lock).
  void commit_categories(const Frames& _frames) const;

  /// The storage pool of the new frame.
  const std::shared_ptr<memmap::Pool> pool_;

  /// The local encoding of categories.
  const fct::Ref<containers::Encoding> categories_;

  /// The local encoding of join keys.
  const fct::Ref<containers::Encoding> join_keys_encoding_;
};

/// What a command's work leaves to do under the write lock: store what it
/// made. It throws to refuse and must then leave everything as it was. Empty:
/// nothing to store.
using Commit = std::function<void()>;

/// The commit sequence of every command that changes the project: _work runs
/// under the weak write lock (readers go on, other writers wait), then the
/// lock is upgraded and its commit runs alone. The lock is taken once, so
/// nothing changes between the work and its commit; an empty commit
/// upgrades nothing.
void work_then_commit(const fct::Ref<multithreading::ReadWriteLock>& _lock,
                      const std::function<Commit()>& _work);

/// The same for work that codes new strings: it gets local encodings over
/// the global ones, which its commit merges (LocalEncodings::commit or
/// commit_categories) once nothing can fail any more.
void work_then_commit(
    const Frames& _frames,
    const std::function<Commit(const LocalEncodings&)>& _work);

/// Stores the frame under _name, or, with _append, appends it to the frame
/// stored under that name if there is one; builds the indices and merges
/// the local encodings into the global ones (call under the write lock).
/// A frame that cannot be appended changes nothing.
void store_frame(const Frames& _frames, const std::string& _name,
                 const bool _append, const LocalEncodings& _local,
                 containers::DataFrame* _df);

/// Builds the new frame with the local encodings (and their pool).
using Build = std::function<containers::DataFrame(const LocalEncodings&)>;

/// The load sequence that every command that builds a data frame shares:
/// under the weak write lock, the frame is built with local encodings, then
/// the lock is upgraded, the encodings are merged into the global ones and
/// the frame is stored (or appended). The lock is taken once. Returns the
/// stored frame's summary for the monitor.
Poco::JSON::Object build_and_store(const Frames& _frames,
                                   const std::string& _name, const bool _append,
                                   const Build& _build);

/// Encodings over nothing, for a frame that a command builds while it holds
/// no lock, as it receives the frame from its client: the global encodings
/// may grow meanwhile, so nothing read from them could be trusted. Every
/// string gets a code of its own here; recode gives the frame the codes of
/// the local encodings once the lock is held.
struct ApartEncodings {
  explicit ApartEncodings(const config::Options& _options);

  /// The storage pool of the new frame.
  const std::shared_ptr<memmap::Pool> pool_;

  /// The encoding of categories of the frame built apart.
  const fct::Ref<containers::Encoding> categories_;

  /// The encoding of join keys of the frame built apart.
  const fct::Ref<containers::Encoding> join_keys_encoding_;
};

/// Gives a frame built with ApartEncodings the codes of the local
/// encodings, in place (the frame is private to the command), and lets it
/// decode through them. The strings reach the local encodings in the order
/// of their codes apart, which is the order in which the frame met them,
/// so the codes are those a build with the local encodings would have
/// given (call under the weak write lock, inside a Build).
void recode(const LocalEncodings& _local, containers::DataFrame* _df);

/// Receives a frame from the client while no lock is held.
using Receive = std::function<containers::DataFrame(const ApartEncodings&)>;

/// The load sequence of the commands whose frame comes over the connection:
/// _receive builds the frame apart, holding no lock however long the client
/// takes; then, as build_and_store does, the weak write lock is taken, the
/// frame is recoded with local encodings, the lock is upgraded and the
/// frame is stored (or appended). Returns the stored frame's summary.
Poco::JSON::Object receive_and_store(const Frames& _frames,
                                     const std::string& _name,
                                     const bool _append,
                                     const Receive& _receive);

/// A change of one frame (run under the write lock). It throws to refuse
/// the change and must then leave the frame as it was.
using Change = std::function<void(containers::DataFrame*)>;

/// Makes, under the weak write lock, what a command adds to a frame (a
/// column, received or computed, coded with the local encodings): given the
/// frame it goes into, it returns the change that adds it.
using Prepare =
    std::function<Change(const LocalEncodings&, const containers::DataFrame&)>;

/// The store sequence of the commands that add to a frame that is created
/// when there is none of that name: under the weak write lock, _prepare
/// sees the stored frame _name (or a new empty one of that name) and makes
/// the change; then the lock is upgraded, the change is made, the local
/// encodings are merged into the global ones and a new frame is stored. The
/// lock is taken once. Returns the frame's summary for the monitor.
Poco::JSON::Object prepare_and_store(const Frames& _frames,
                                     const std::string& _name,
                                     const Prepare& _prepare);

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_FRAMES_HPP_
