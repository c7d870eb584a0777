#ifndef ENGINE_HANDLERS_DATAFRAMEMANAGERPARAMS_HPP_
#define ENGINE_HANDLERS_DATAFRAMEMANAGERPARAMS_HPP_

// What the data-frame handler shares with the rest of the engine.

#include <map>
#include <string>

#include "engine/commands/Frames.hpp"
#include "engine/communication/Logger.hpp"
#include "engine/communication/Monitor.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/handlers/DatabaseManager.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace engine {
namespace handlers {

/// What the data-frame handler shares with the rest of the engine.
struct DataFrameManagerParams {
  /// The global encoding of categories.
  fct::Ref<containers::Encoding> categories_;

  /// The database handler (for its named connections).
  fct::Ref<DatabaseManager> database_manager_;

  /// All data frames of the project, by name.
  fct::Ref<std::map<std::string, containers::DataFrame>> data_frames_;

  /// The global encoding of join keys.
  fct::Ref<containers::Encoding> join_keys_encoding_;

  fct::Ref<const communication::Logger> logger_;

  fct::Ref<const communication::Monitor> monitor_;

  config::Options options_;

  /// The data lock.
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;

  /// Whether changed frames are posted to the monitor (not for frames that
  /// only one command sees).
  bool notices_ = true;

  /// Posts the summary of a changed frame to the monitor.
  void post_frame(const Poco::JSON::Object& _summary) const {
    if (notices_) {
      monitor_->notify("postdataframe", _summary);
    }
  }

  /// The part of the record that the data layer works on.
  commands::Frames frames() const {
    return commands::Frames{.categories_ = categories_,
                            .data_frames_ = data_frames_,
                            .join_keys_encoding_ = join_keys_encoding_,
                            .options_ = options_,
                            .read_write_lock_ = read_write_lock_};
  }
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_DATAFRAMEMANAGERPARAMS_HPP_
