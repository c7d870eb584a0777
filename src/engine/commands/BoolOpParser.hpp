#ifndef ENGINE_COMMANDS_BOOLOPPARSER_HPP_
#define ENGINE_COMMANDS_BOOLOPPARSER_HPP_

// Turns JSON expression trees of boolean columns (comparisons, logical
// operators, tests, constants, subselections) into lazy column views.

#include <Poco/JSON/Object.h>

#include <string>

#include "engine/commands/OpParserBase.hpp"
#include "engine/containers/ColumnView.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace commands {

/// Turns JSON expression trees of boolean columns (comparisons, logical
/// operators, tests, constants, subselections) into lazy column views.
class BoolOpParser : public OpParserBase {
 public:
  using OpParserBase::OpParserBase;

  ~BoolOpParser() = default;

 public:
  /// The view that the expression describes.
  containers::ColumnView<bool> parse(const Poco::JSON::Object& _col) const;

 private:
  containers::ColumnView<bool> binary_operation(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<bool> subselection(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<bool> unary_operation(
      const Poco::JSON::Object& _col) const;
};

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_BOOLOPPARSER_HPP_
