#ifndef ENGINE_COMMANDS_AGGOPPARSER_HPP_
#define ENGINE_COMMANDS_AGGOPPARSER_HPP_

// Reduces a column expression to one number: count, sum, mean, extremes,
// median, variance, standard deviation, a check that all rows are equal, or
// counts of categorical values.

#include <Poco/JSON/Object.h>

#include <string>

#include "engine/commands/OpParserBase.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace commands {

/// Reduces a column expression to one number: count, sum, mean, extremes,
/// median, variance, standard deviation, a check that all rows are equal,
/// or counts of categorical values.
class AggOpParser : public OpParserBase {
 public:
  using OpParserBase::OpParserBase;

  ~AggOpParser() = default;

 public:
  /// The aggregation that the object ("type_", "col_") describes.
  double aggregate(const Poco::JSON::Object& _aggregation) const;

  /// A numerical aggregation over a float expression.
  double numerical_aggregation(const std::string& _type,
                               const Poco::JSON::Object& _col) const;

  /// A categorical aggregation over a string expression.
  double categorical_aggregation(const std::string& _type,
                                 const Poco::JSON::Object& _col) const;
};

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_AGGOPPARSER_HPP_
