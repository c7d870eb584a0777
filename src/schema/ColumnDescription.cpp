// Names one input column: population or peripheral, table and column.

#include "schema/ColumnDescription.hpp"

#include "jsonutils/JSON.hpp"

namespace schema {
namespace {

struct Fields {
  std::string name;
  std::string table;
  std::string marker;
};

// The three reads are separate statements, so they run in a fixed order, and an object that lacks
// several keys fails on "name_" first.
Fields read_fields(const Poco::JSON::Object& _obj) {
  Fields f;
  f.name = jsonutils::JSON::get_value<std::string>(_obj, "name_");
  f.table = jsonutils::JSON::get_value<std::string>(_obj, "table_");
  f.marker = jsonutils::JSON::get_value<std::string>(_obj, "marker_");
  return f;
}

}  // namespace

ColumnDescription::ColumnDescription(const Poco::JSON::Object& _obj) {
  // All keys are read before a member is set. Member initializers would run in declaration order
  // instead, with "marker_" first.
  auto f = read_fields(_obj);
  marker_ = std::move(f.marker);
  name_ = std::move(f.name);
  table_ = std::move(f.table);
}

Poco::JSON::Object::Ptr ColumnDescription::to_json_obj() const {
  // The Ptr takes ownership of the new object. Its keys are those read_fields reads.
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("marker_", marker_);
  obj->set("name_", name_);
  obj->set("table_", table_);
  return obj;
}

}  // namespace schema
