#ifndef ENGINE_COMMANDS_CATOPPARSER_HPP_
#define ENGINE_COMMANDS_CATOPPARSER_HPP_

// Turns JSON expression trees of string columns into lazy column views.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/commands/OpParserBase.hpp"
#include "engine/containers/Column.hpp"
#include "engine/containers/ColumnView.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "logging/AbstractLogger.hpp"
#include "strings/String.hpp"

namespace engine {
namespace commands {

/// Turns JSON expression trees of string columns into lazy column views.
class CatOpParser : public OpParserBase {
 public:
  using OpParserBase::OpParserBase;

  ~CatOpParser() = default;

 public:
  /// The view that the expression describes.
  containers::ColumnView<strings::String> parse(
      const Poco::JSON::Object& _col) const;

  /// A column of codes with the encoding that decodes them.
  struct Codes {
    containers::Column<std::int32_t> column;
    fct::Ref<const containers::Encoding> encoding;
  };

  /// The codes behind the expression when it is a categorical column or a
  /// join key as stored (type "StringColumn"), so that aggregations work on
  /// codes instead of texts; nothing for any other expression (parse()
  /// then gives its view, or its error).
  std::optional<Codes> codes_of(const Poco::JSON::Object& _col) const;

  /// The warnings about a computed column (a warning when more than 90 %
  /// are NULL), each also logged.
  std::vector<std::string> check(
      const containers::Column<strings::String>& _col, const std::string& _name,
      const logging::AbstractLogger& _logger) const;

 private:
  containers::ColumnView<strings::String> binary_operation(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<strings::String> boolean_as_string(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<strings::String> get_column(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<strings::String> numerical_as_string(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<strings::String> subselection(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<strings::String> unary_operation(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<strings::String> update(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<strings::String> with_subroles(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<strings::String> with_unit(
      const Poco::JSON::Object& _col) const;

  /// The view of a column of codes, decoded through the encoding.
  static containers::ColumnView<strings::String> to_view(
      const containers::Column<std::int32_t>& _col,
      const fct::Ref<const containers::Encoding>& _encoding);

  /// The view of a column of strings.
  static containers::ColumnView<strings::String> to_view(
      const containers::Column<strings::String>& _col);
};

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_CATOPPARSER_HPP_
