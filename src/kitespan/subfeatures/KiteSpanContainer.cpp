#include "kitespan/subfeatures/KiteSpanContainer.hpp"

#include <Poco/JSON/Array.h>

#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace kitespan {
namespace subfeatures {

KiteSpanContainer::KiteSpanContainer(const Poco::JSON::Object& _obj)
    : kite_span_(_obj.has("kite_span_")
                     ? std::make_shared<const algorithm::KiteSpan>(
                           *jsonutils::JSON::get_object(_obj, "kite_span_"))
                     : nullptr),
      subcontainers_(parse_subcontainers(_obj)) {}

std::shared_ptr<const KiteSpanContainer::Subcontainers>
KiteSpanContainer::parse_subcontainers(const Poco::JSON::Object& _obj) {
  const auto arr = _obj.getArray("subcontainers_");
  if (!arr) {
    throw std::runtime_error("Expected array called 'subcontainers_'");
  }
  auto result = std::make_shared<Subcontainers>();
  for (size_t i = 0; i < arr->size(); ++i) {
    const auto obj = arr->getObject(static_cast<unsigned int>(i));
    result->push_back(obj ? std::make_shared<const KiteSpanContainer>(*obj)
                          : nullptr);
  }
  return result;
}

Poco::JSON::Object::Ptr KiteSpanContainer::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  if (kite_span_) {
    obj->set("kite_span_", kite_span_->to_json_obj(false));
  }
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  if (subcontainers_) {
    for (const auto& sub : *subcontainers_) {
      if (sub) {
        arr->add(sub->to_json_obj());
      } else {
        arr->add(std::string());
      }
    }
  }
  obj->set("subcontainers_", arr);
  return obj;
}

}  // namespace subfeatures
}  // namespace kitespan
