// The feature learners' records by type, and the lists of aggregation
// names the search tries with KiteSpan.

#include "monitor/api/FeatureLearning.hpp"

#include "schema/enums/AggregationTable.hpp"

namespace monitor::api::featurelearning {

namespace json = commands::json;

std::string Aggregations::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ", ";
    out += (*this)[i];
  }
  return out;
}

namespace kitespan {

// Every kind of the aggregation table with a name, in value order, but
// "AVG TIME BETWEEN", which KiteSpan tries on every join with time stamps
// whatever its list says.
const Aggregations ALL = [] {
  Aggregations all;
  for (const auto& row : schema::enums::kAggregationTable) {
    if (*row.name != '\0' &&
        std::string(row.name) !=
            schema::enums::describe(
                schema::enums::Aggregation::avg_time_between)
                .name) {
      all.emplace_back(row.name);
    }
  }
  return all;
}();

const Aggregations DEFAULT = {"AVG",
                              "COUNT",
                              "COUNT DISTINCT",
                              "COUNT MINUS COUNT DISTINCT",
                              "FIRST",
                              "LAST",
                              "MAX",
                              "MEDIAN",
                              "MIN",
                              "MODE",
                              "STDDEV",
                              "SUM",
                              "TREND"};

}  // namespace kitespan

KiteSpan new_kite_span() { return KiteSpan(); }
Quillan new_quillan() { return Quillan(); }
Dravik new_dravik() { return Dravik(); }
Vesko new_vesko() { return Vesko(); }

ObjectPtr object_with_type(const Var& _value, const std::string& _missing,
                           const std::string& _not_text, std::string* _type) {
  const auto obj = json::parse_object(json::stringify(_value));
  if (!obj->has("type_")) {
    throw std::runtime_error(_missing);
  }
  const auto type = obj->get("type_");
  if (!type.isString()) {
    throw std::runtime_error(_not_text);
  }
  *_type = type.extract<std::string>();
  return obj;
}

std::shared_ptr<FeatureLearner> parse(const Var& _value) {
  std::string type;
  const auto obj = object_with_type(
      _value,
      "Field named 'type_' does not exists in feature learning algorithm",
      "'type_' must be a string", &type);
  if (auto learner = records::new_feature_learner(type)) {
    learner->read(*obj);
    return learner;
  }
  throw std::runtime_error("Feature learning algorithm of type '" + type +
                           "' not known!");
}

}  // namespace monitor::api::featurelearning
