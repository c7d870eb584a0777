#ifndef ENGINE_HANDLERS_DATAFRAMEMANAGERVIEWENCODINGS_HPP_
#define ENGINE_HANDLERS_DATAFRAMEMANAGERVIEWENCODINGS_HPP_

#include <memory>
#include <string>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/containers/MemmapFwd.hpp"
#include "engine/handlers/DataFrameManagerParams.hpp"
#include "engine/handlers/ViewParser.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace handlers {

/// Encodings of its own for a frame that a command builds: strings new to
/// the project get their codes here, over the global encodings, and reach
/// the global encodings only when the frame is stored.
struct LocalEncodings {
  explicit LocalEncodings(const DataFrameManagerParams& _params);

  /// A parser of views that codes new strings into these encodings.
  ViewParser view_parser(const DataFrameManagerParams& _params) const;

  /// Hands the new strings to the global encodings and lets the frame
  /// decode through them (call under the write lock).
  void commit(const DataFrameManagerParams& _params,
              containers::DataFrame* _df) const;

  /// The storage pool of the new frame.
  const std::shared_ptr<memmap::Pool> pool_;

  /// The local encoding of categories.
  const fct::Ref<containers::Encoding> categories_;

  /// The local encoding of join keys.
  const fct::Ref<containers::Encoding> join_keys_encoding_;
};

/// Stores the frame under _name, or, with _append, appends it to the frame
/// stored under that name if there is one; then builds the indices (call
/// under the write lock).
void store_frame(const DataFrameManagerParams& _params,
                 const std::string& _name, const bool _append,
                 const containers::DataFrame& _df);

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_DATAFRAMEMANAGERVIEWENCODINGS_HPP_
