#ifndef ENGINE_HANDLERS_DATAFRAMEMANAGERVIEWENCODINGS_HPP_
#define ENGINE_HANDLERS_DATAFRAMEMANAGERVIEWENCODINGS_HPP_

// A parser of views that codes new strings into the local encodings.

#include "engine/commands/Frames.hpp"
#include "engine/commands/ViewParser.hpp"
#include "engine/handlers/DataFrameManagerParams.hpp"

namespace engine {
namespace handlers {

using commands::ViewParser;

using commands::LocalEncodings;

/// A parser of views that codes new strings into the local encodings.
ViewParser view_parser(const LocalEncodings& _local,
                       const DataFrameManagerParams& _params);

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_DATAFRAMEMANAGERVIEWENCODINGS_HPP_
