#ifndef ENGINE_DATAIO_JSONCOLUMNS_HPP_
#define ENGINE_DATAIO_JSONCOLUMNS_HPP_

// The columns of a JSON object that maps column names to arrays of values, read
// from its text in one pass straight into the columns, without a document tree.

#include <string_view>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace dataio {

/// The columns of a JSON object that maps column names to arrays of values,
/// read from its text in one pass straight into the columns, without a
/// document tree. It reads the common form: strings in categorical, join key,
/// text and time stamp columns, numbers or null in numerical ones, null as a
/// missing value in numerical and time stamp columns. On anything else
/// (another value type, a missing column, a malformed text, a name listed
/// twice) it returns false and leaves the frame and its encodings untouched,
/// so that the caller reads the text through from_json, which words the
/// errors. When it returns true, the frame equals what from_json builds.
bool from_json_text(std::string_view text,
                    const std::vector<std::string>& time_formats,
                    const schema::Schema& schema, containers::DataFrame* df);

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_JSONCOLUMNS_HPP_
