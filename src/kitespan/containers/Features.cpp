// The JSON form of KiteSpan's features and conditions, written and read back.

#include <Poco/JSON/Array.h>

#include "schema/enums/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/containers/AbstractFeature.hpp"
#include "kitespan/containers/Condition.hpp"

namespace kitespan {
namespace containers {
namespace {

using DataUsedParser = enums::Parser<enums::DataUsed>;

// Converts features and their conditions to Poco JSON objects and back. The constructors read the
// keys that the to_json_obj methods write, so a key has to change on both sides together. A
// feature nests its conditions as an array of objects, which parse_conditions turns back one by
// one through the Condition constructor. Enums travel as text, through the same parser in both
// directions. The two bounds of a condition may be absent and then become 0.0.
double optional_double(const Poco::JSON::Object& _obj,
                       const std::string& _key) {
  return _obj.has(_key) ? jsonutils::JSON::get_value<double>(_obj, _key) : 0.0;
}

// The order of the array is kept. It matters because features compare their condition vectors
// element by element, so the same conditions in another order make an unequal feature.
std::vector<Condition> parse_conditions(const Poco::JSON::Object& _obj) {
  const auto arr = jsonutils::JSON::get_object_array(_obj, "conditions_");
  std::vector<Condition> result;
  for (size_t i = 0; i < arr->size(); ++i) {
    result.emplace_back(*arr->getObject(static_cast<unsigned int>(i)));
  }
  return result;
}

}  // namespace

Condition::Condition(const Poco::JSON::Object& _obj)
    : bound_lower_(optional_double(_obj, "bound_lower_")),
      bound_upper_(optional_double(_obj, "bound_upper_")),
      category_used_(
          jsonutils::JSON::get_value<std::int32_t>(_obj, "category_used_")),
      data_used_(DataUsedParser::parse(
          jsonutils::JSON::get_value<std::string>(_obj, "data_used_"))),
      input_col_(jsonutils::JSON::get_value<size_t>(_obj, "input_col_")),
      output_col_(jsonutils::JSON::get_value<size_t>(_obj, "output_col_")),
      peripheral_(jsonutils::JSON::get_value<size_t>(_obj, "peripheral_")) {}

// All members are written whatever the kind of condition: one built as a lag condition also
// carries category -1 and both columns as 0, and the constructor reads these back.
Poco::JSON::Object::Ptr Condition::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("bound_lower_", bound_lower_);
  obj->set("bound_upper_", bound_upper_);
  obj->set("category_used_", static_cast<Poco::Int32>(category_used_));
  obj->set("data_used_", DataUsedParser::to_str(data_used_));
  // The casts pick Poco's fixed-width integer types, so the stored type does not depend on what
  // size_t is on the platform.
  obj->set("input_col_", static_cast<Poco::UInt64>(input_col_));
  obj->set("output_col_", static_cast<Poco::UInt64>(output_col_));
  obj->set("peripheral_", static_cast<Poco::UInt64>(peripheral_));
  return obj;
}

AbstractFeature::AbstractFeature(const Poco::JSON::Object& _obj)
    : aggregation_(schema::enums::Parser<schema::enums::Aggregation>::parse(
          jsonutils::JSON::get_value<std::string>(_obj, "aggregation_"))),
      categorical_value_(
          jsonutils::JSON::get_value<std::int32_t>(_obj, "categorical_value_")),
      conditions_(parse_conditions(_obj)),
      data_used_(DataUsedParser::parse(
          jsonutils::JSON::get_value<std::string>(_obj, "data_used_"))),
      input_col_(jsonutils::JSON::get_value<size_t>(_obj, "input_col_")),
      output_col_(jsonutils::JSON::get_value<size_t>(_obj, "output_col_")),
      peripheral_(jsonutils::JSON::get_value<size_t>(_obj, "peripheral_")) {}

Poco::JSON::Object::Ptr AbstractFeature::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set(
      "aggregation_",
      schema::enums::Parser<schema::enums::Aggregation>::to_str(aggregation_));
  // A negative value has to survive the round trip: for categorical data SQLMaker then aggregates
  // the column itself instead of a 1/0 test for one category.
  obj->set("categorical_value_", static_cast<Poco::Int32>(categorical_value_));
  // A feature without conditions still gets an empty array, since the reading constructor asks for
  // this key in every case.
  Poco::JSON::Array::Ptr conditions(new Poco::JSON::Array());
  for (const auto& c : conditions_) {
    conditions->add(c.to_json_obj());
  }
  obj->set("conditions_", conditions);
  obj->set("data_used_", DataUsedParser::to_str(data_used_));
  obj->set("input_col_", static_cast<Poco::UInt64>(input_col_));
  obj->set("output_col_", static_cast<Poco::UInt64>(output_col_));
  obj->set("peripheral_", static_cast<Poco::UInt64>(peripheral_));
  return obj;
}

}  // namespace containers
}  // namespace kitespan
