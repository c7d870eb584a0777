// A parser of views that codes new strings into the local encodings.

#include "engine/handlers/DataFrameManagerViewEncodings.hpp"

namespace engine {
namespace handlers {

ViewParser view_parser(const LocalEncodings& _local,
                       const DataFrameManagerParams& _params) {
  return ViewParser(_local.categories_, _local.join_keys_encoding_,
                    _params.data_frames_, _params.options_);
}

}  // namespace handlers
}  // namespace engine
