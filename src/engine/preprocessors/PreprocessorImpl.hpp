#ifndef ENGINE_PREPROCESSORS_PREPROCESSORIMPL_HPP_
#define ENGINE_PREPROCESSORS_PREPROCESSORIMPL_HPP_

// What the preprocessors share: recording the columns they derive, the subrole
// tests, JSON helpers.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/preprocessors/Preprocessor.hpp"
#include "schema/ColumnDescription.hpp"
#include "schema/Subrole.hpp"

namespace engine {
namespace preprocessors {

/// What the preprocessors share: recording the columns they derive, the
/// subrole tests, JSON helpers.
struct PreprocessorImpl {
  using Descriptions = std::vector<std::shared_ptr<schema::ColumnDescription>>;

  /// Appends {marker, table index in decimal, name}.
  static void add(const std::string& _marker, const std::size_t _table,
                  const std::string& _name, Descriptions* _desc);

  /// Adds the column's codes of categories (not null) to _codes, which
  /// stays ascending and without duplicates.
  static void add_codes(const containers::Column<std::int32_t>& _col,
                        std::vector<std::int32_t>* _codes);

  /// The names recorded for the marker and table index, in order.
  static std::vector<std::string> retrieve_names(const std::string& _marker,
                                                 const std::size_t _table,
                                                 const Descriptions& _desc);

  static Poco::JSON::Array::Ptr to_array(const Descriptions& _desc);

  /// Fails on a null array or an element that is no object.
  static Descriptions from_array(const Poco::JSON::Array::Ptr& _arr);

  /// Whether the data-model check of a categorical column warns about it.
  static bool has_warnings(const containers::Column<std::int32_t>& _col);

  /// Whether the column's subroles contain any of the given ones.
  static bool has_any(const std::vector<std::string>& _subroles,
                      const std::vector<schema::Subrole>& _any);

  /// The dependencies as a JSON array (shared objects).
  static Poco::JSON::Array::Ptr dependencies_to_array(
      const Dependencies& _dependencies);

  /// The frames with the encoding of the fit or transform (the local one,
  /// layered over the project's) as their categories, so that the texts of
  /// codes a preprocessor made there can be read from the frames: the
  /// learners order a column's codes by these texts.
  static Frames in_encoding(Frames _frames,
                            const fct::Ref<containers::Encoding>& _categories) {
    _frames.first.set_categories(_categories.ptr());
    for (auto& df : _frames.second) {
      df.set_categories(_categories.ptr());
    }
    return _frames;
  }

  /// _one(frame, marker, table) applied to the population frame (table 0)
  /// and to every peripheral frame (table i), in that order, so that every
  /// derived column is recorded under the frame it came from.
  template <class OneFrame>
  static Frames each_frame(
      const containers::DataFrame& _population,
      const std::vector<containers::DataFrame>& _peripheral,
      const OneFrame& _one) {
    auto population = _one(_population, schema::ColumnDescription::POPULATION,
                           std::size_t{0});
    std::vector<containers::DataFrame> peripheral;
    for (std::size_t i = 0; i < _peripheral.size(); ++i) {
      peripheral.push_back(
          _one(_peripheral[i], schema::ColumnDescription::PERIPHERAL, i));
    }
    return Frames(std::move(population), std::move(peripheral));
  }

  /// The descriptions under the key, when the object has it.
  static Descriptions read_optional(const Poco::JSON::Object& _obj,
                                    const std::string& _key);
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_PREPROCESSORIMPL_HPP_
