// The columns of a file that a load reads into a data frame, found by the names
// a schema gives them, in the order of the frame's roles.

#include "engine/dataio/LoadTargets.hpp"

#include <stdexcept>

#include "util/Roles.hpp"

namespace engine {
namespace dataio {

std::vector<LoadTarget> load_targets(const columnar::Schema& _fields,
                                     const schema::Schema& _schema,
                                     containers::Encoding* _categories,
                                     containers::Encoding* _join_keys) {
  namespace roles = util::roles;
  std::vector<LoadTarget> targets;
  const auto add = [&](const std::vector<std::string>& _names,
                       const std::string& _role, const LoadKind _kind,
                       containers::Encoding* _encoding) {
    for (const auto& n : _names) {
      const int field = _fields.get_field_index(n);
      if (field < 0) throw std::runtime_error("Column '" + n + "' not found!");
      targets.push_back(LoadTarget{n, _role, _kind, _encoding, field});
    }
  };
  add(_schema.categorical_, roles::categorical, LoadKind::CODES, _categories);
  add(_schema.join_keys_, roles::join_key, LoadKind::CODES, _join_keys);
  add(_schema.numerical_, roles::numerical, LoadKind::FLOATS, nullptr);
  add(_schema.targets_, roles::target, LoadKind::FLOATS, nullptr);
  add(_schema.text_, roles::text, LoadKind::STRINGS, nullptr);
  add(_schema.time_stamps_, roles::time_stamp, LoadKind::FLOATS, nullptr);
  add(_schema.unused_floats_, roles::unused_float, LoadKind::FLOATS, nullptr);
  add(_schema.unused_strings_, roles::unused_string, LoadKind::STRINGS,
      nullptr);
  return targets;
}

}  // namespace dataio
}  // namespace engine
