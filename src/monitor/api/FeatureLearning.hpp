#ifndef MONITOR_API_FEATURELEARNING_HPP_
#define MONITOR_API_FEATURELEARNING_HPP_

// The feature learners' records by type (generated from the record table),
// the lists of aggregation names, and the parser that picks a record.

#include <memory>
#include <string>
#include <vector>

#include "monitor/api/Records.generated.hpp"
#include "monitor/api/commands/JSON.hpp"

/// The records of the feature learners (written from the record table into
/// Records.generated.hpp), the lists of aggregation names, and the parser
/// that picks a record by `type_`.
namespace monitor::api::featurelearning {

using commands::json::ObjectPtr;
using commands::json::Var;

/// A list of aggregation names.
struct Aggregations : std::vector<std::string> {
  using std::vector<std::string>::vector;
  /// The names joined by ", ".
  std::string to_string() const;
};

namespace kitespan {
/// Every aggregation the search tries with KiteSpan (read from the
/// aggregation table), and its default choice.
extern const Aggregations ALL;
extern const Aggregations DEFAULT;
}  // namespace kitespan

using FeatureLearner = records::FeatureLearner;
using KiteSpan = records::KiteSpan;
using Quillan = records::Quillan;
using Dravik = records::Dravik;
using Vesko = records::Vesko;

KiteSpan new_kite_span();
Quillan new_quillan();
Dravik new_dravik();
Vesko new_vesko();

/// The record named by the value's `type_`, read over the defaults of its
/// table.
std::shared_ptr<FeatureLearner> parse(const Var& _value);

/// Reads `type_` of a parsed value: the object and the type's text, with
/// the messages of the calling parser.
ObjectPtr object_with_type(const Var& _value, const std::string& _missing,
                           const std::string& _not_text, std::string* _type);

}  // namespace monitor::api::featurelearning

#endif  // MONITOR_API_FEATURELEARNING_HPP_
