#ifndef ENGINE_COMMANDS_VIEWPARSER_HPP_
#define ENGINE_COMMANDS_VIEWPARSER_HPP_

// Builds data frames from views (a stored data frame with added and dropped
// columns and selected rows, level by level) and pages of column expressions.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/config/Options.hpp"
#include "engine/containers/ColumnView.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "strings/String.hpp"

namespace engine {
namespace commands {

/// Builds data frames from views (a stored data frame with added and
/// dropped columns and selected rows, level by level) and pages of column
/// expressions.
class ViewParser {
 public:
  using DataFrameMap = std::map<std::string, containers::DataFrame>;

  using ColumnViewVariant =
      std::variant<containers::ColumnView<strings::String>,
                   containers::ColumnView<double>>;

  /// The population, peripheral and (optional) validation frames of a
  /// pipeline command.
  using ParsedViews =
      std::tuple<containers::DataFrame, std::vector<containers::DataFrame>,
                 std::optional<containers::DataFrame>>;

  ViewParser(const fct::Ref<containers::Encoding>& _categories,
             const fct::Ref<containers::Encoding>& _join_keys_encoding,
             const fct::Ref<const DataFrameMap>& _data_frames,
             const config::Options& _options)
      : categories_(_categories),
        data_frames_(_data_frames),
        join_keys_encoding_(_join_keys_encoding),
        options_(_options) {}

  ~ViewParser() = default;

 public:
  /// The data frame that the view tree describes.
  containers::DataFrame parse(const Poco::JSON::Object& _obj);

  /// One page of the column expressions, as the record {"data", "draw",
  /// "recordsFiltered", "recordsTotal"}.
  Poco::JSON::Object get_content(std::uint64_t _draw, std::uint64_t _start,
                                 std::uint64_t _length, bool _force,
                                 const Poco::JSON::Array::Ptr& _cols) const;

 private:
  void add_column(const Poco::JSON::Object& _obj, containers::DataFrame* _df);

  void add_int_column_to_df(const std::string& _name, const std::string& _role,
                            const std::vector<std::string>& _subroles,
                            const std::string& _unit,
                            const std::vector<strings::String>& _vec,
                            containers::DataFrame* _df);

  void add_string_column_to_df(const std::string& _name,
                               const std::string& _role,
                               const std::vector<std::string>& _subroles,
                               const std::string& _unit,
                               const std::vector<strings::String>& _vec,
                               containers::DataFrame* _df);

  void drop_columns(const Poco::JSON::Object& _obj,
                    containers::DataFrame* _df) const;

  void subselection(const Poco::JSON::Object& _obj,
                    containers::DataFrame* _df) const;

  ColumnViewVariant make_column_view(const Poco::JSON::Object::Ptr& _obj) const;

  std::vector<std::string> make_string_vector(
      std::uint64_t _start, std::uint64_t _length,
      const ColumnViewVariant& _view) const;

  Poco::JSON::Array::Ptr make_data(
      const std::vector<std::vector<std::string>>& _string_vectors) const;

  std::optional<std::uint64_t> make_nrows(
      const std::vector<ColumnViewVariant>& _views, std::uint64_t _force) const;

 private:
  /// The encoding into which new categorical strings are coded.
  const fct::Ref<containers::Encoding> categories_;

  /// The data frames by name.
  const fct::Ref<const DataFrameMap> data_frames_;

  /// The encoding into which new join-key strings are coded.
  const fct::Ref<containers::Encoding> join_keys_encoding_;

  /// The engine's options.
  const config::Options options_;
};

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_VIEWPARSER_HPP_
