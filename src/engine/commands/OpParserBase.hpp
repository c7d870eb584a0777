#ifndef ENGINE_COMMANDS_OPPARSERBASE_HPP_
#define ENGINE_COMMANDS_OPPARSERBASE_HPP_

// What the parsers of column expressions read: the encodings and the data
// frames by name.

#include <Poco/JSON/Object.h>

#include <map>
#include <string>

#include "engine/containers/ColumnView.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "jsonutils/JSON.hpp"
#include "fct/Ref.hpp"
#include "schema/SubroleParser.hpp"
#include "strings/String.hpp"

namespace engine {
namespace commands {

/// What the parsers of column expressions read: the encodings and the data
/// frames by name.
class OpParserBase {
 public:
  using DataFrameMap = std::map<std::string, containers::DataFrame>;

  OpParserBase(const fct::Ref<const containers::Encoding>& _categories,
               const fct::Ref<const containers::Encoding>& _join_keys_encoding,
               const fct::Ref<const DataFrameMap>& _data_frames)
      : categories_(_categories),
        data_frames_(_data_frames),
        join_keys_encoding_(_join_keys_encoding) {}

 protected:
  ~OpParserBase() = default;

  /// The rows of _data (parsed from "operand1_") that "operand2_" selects:
  /// a float expression of row numbers or a boolean mask.
  template <class T>
  containers::ColumnView<T> subselection_of(
      const Poco::JSON::Object& _col,
      const containers::ColumnView<T>& _data) const {
    const auto indices_obj = jsonutils::JSON::get_object(_col, "operand2_");

    const auto type =
        jsonutils::JSON::get_value<std::string>(*indices_obj, "type_");

    if (type == "FloatColumn" || type == "FloatColumnView") {
      return containers::ColumnView<T>::from_numerical_subselection(
          _data, parse_float(*indices_obj));
    }

    return containers::ColumnView<T>::from_boolean_subselection(
        _data, parse_boolean(*indices_obj));
  }

  /// Takes the rows of _operand2 where "condition_" holds and those of
  /// _operand1 elsewhere.
  template <class T>
  containers::ColumnView<T> update_of(
      const Poco::JSON::Object& _col,
      const containers::ColumnView<T>& _operand1,
      const containers::ColumnView<T>& _operand2) const {
    const auto condition =
        parse_boolean(*jsonutils::JSON::get_object(_col, "condition_"));

    return containers::ColumnView<T>::from_tern_op(
        _operand1, _operand2, condition,
        [](const T& _kept, const T& _new, const bool _c) {
          return _c ? _new : _kept;
        });
  }

  /// _operand (parsed from "operand1_") with the subroles "subroles_".
  template <class T>
  containers::ColumnView<T> with_subroles_of(
      const Poco::JSON::Object& _col,
      const containers::ColumnView<T>& _operand) const {
    const auto subroles = jsonutils::JSON::array_to_vector<std::string>(
        jsonutils::JSON::get_array(_col, "subroles_"));

    schema::SubroleParser::parse(subroles);

    return _operand.with_subroles(subroles);
  }

  /// _operand (parsed from "operand1_") with the unit "unit_".
  template <class T>
  containers::ColumnView<T> with_unit_of(
      const Poco::JSON::Object& _col,
      const containers::ColumnView<T>& _operand) const {
    const auto unit = jsonutils::JSON::get_value<std::string>(_col, "unit_");

    return _operand.with_unit(unit);
  }

  /// The view of a boolean expression.
  containers::ColumnView<bool> parse_boolean(
      const Poco::JSON::Object& _col) const;

  /// The view of a float expression.
  containers::ColumnView<double> parse_float(
      const Poco::JSON::Object& _col) const;

  /// The view of a string expression.
  containers::ColumnView<strings::String> parse_string(
      const Poco::JSON::Object& _col) const;

 protected:
  /// The encoding of categorical columns.
  const fct::Ref<const containers::Encoding> categories_;

  /// The data frames by name.
  const fct::Ref<const DataFrameMap> data_frames_;

  /// The encoding of join keys.
  const fct::Ref<const containers::Encoding> join_keys_encoding_;
};

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_OPPARSERBASE_HPP_
