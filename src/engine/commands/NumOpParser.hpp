#ifndef ENGINE_COMMANDS_NUMOPPARSER_HPP_
#define ENGINE_COMMANDS_NUMOPPARSER_HPP_

// Turns JSON expression trees of float columns into lazy column views.

#include <Poco/JSON/Object.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/commands/OpParserBase.hpp"
#include "engine/containers/Column.hpp"
#include "engine/containers/ColumnView.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "logging/AbstractLogger.hpp"

namespace engine {
namespace commands {

/// Turns JSON expression trees of float columns into lazy column views.
/// Parsing checks the tree and looks columns up; it reads no values.
class NumOpParser : public OpParserBase {
 public:
  using OpParserBase::OpParserBase;

  ~NumOpParser() = default;

 public:
  /// The view that the expression describes.
  containers::ColumnView<double> parse(const Poco::JSON::Object& _col) const;

  /// The warnings about a computed column (a warning when more than 90 %
  /// are NaN), each also logged.
  std::vector<std::string> check(const containers::Column<double>& _col,
                                 const logging::AbstractLogger& _logger) const;

  /// The warning about the NULL share of n rows of which `_count` hold a
  /// value; empty when there is none to give.
  static std::string null_share_warning(double _count, double _nrows,
                                        const std::string& _name);

  /// Logs each warning with "WARNING: ".
  static void log_warnings(const std::vector<std::string>& _warnings,
                           const logging::AbstractLogger& _logger);

 private:
  containers::ColumnView<double> arange(const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> as_num(const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> as_ts(const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> binary_operation(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> boolean_as_num(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> get_column(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> random(const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> rowid() const;

  containers::ColumnView<double> subselection(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> unary_operation(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> update(const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> with_subroles(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<double> with_unit(
      const Poco::JSON::Object& _col) const;

  /// Parses "operand1_" and maps its rows through the function.
  template <class Op>
  containers::ColumnView<double> un_op(const Poco::JSON::Object& _col,
                                       const Op& _op) const;

  /// Parses the operand stored under the key.
  containers::ColumnView<double> parse_operand(const Poco::JSON::Object& _col,
                                               const std::string& _key) const;
};

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_NUMOPPARSER_HPP_
