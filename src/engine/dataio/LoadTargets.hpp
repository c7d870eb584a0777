#ifndef ENGINE_DATAIO_LOADTARGETS_HPP_
#define ENGINE_DATAIO_LOADTARGETS_HPP_

// The columns of a file that a load reads into a data frame, found by the
// names a schema gives them, in the order of the frame's roles.

#include <string>
#include <vector>

#include "columnar/Type.hpp"
#include "engine/containers/Encoding.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace dataio {

/// What a column becomes: codes of an encoding, floats or texts.
enum class LoadKind { CODES, FLOATS, STRINGS };

/// A column of a file that a load reads, and what it becomes.
struct LoadTarget {
  std::string name;
  std::string role;
  LoadKind kind;
  containers::Encoding* encoding;
  int field;
};

/// The columns that _schema names, found among the file's _fields, in the
/// order of the frame's roles: categorical, join key, numerical, target,
/// text, time stamp, unused float, unused string. Categorical columns are
/// coded by _categories, join keys by _join_keys. Fails for a column the
/// file does not hold.
std::vector<LoadTarget> load_targets(const columnar::Schema& _fields,
                                     const schema::Schema& _schema,
                                     containers::Encoding* _categories,
                                     containers::Encoding* _join_keys);

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_LOADTARGETS_HPP_
