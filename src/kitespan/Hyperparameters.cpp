// The settings of the KiteSpan learner, read from its JSON command and never
// changed afterwards (the learner shares them through a pointer to const).

#include "kitespan/Hyperparameters.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "jsonutils/JSON.hpp"

namespace kitespan {
namespace {

/// _obj after refusing a negative "num_features_", which a stored record
/// may hold (its bounds are not checked when it is loaded).
const Poco::JSON::Object& refuse_negative(const Poco::JSON::Object& _obj) {
  if (_obj.has("num_features_")) {
    const auto n =
        jsonutils::JSON::get_value<std::int32_t>(_obj, "num_features_");
    if (n < 0) {
      throw std::runtime_error(
          "KiteSpan: 'num_features_' must not be negative, got " +
          std::to_string(n) + ".");
    }
  }
  return _obj;
}

}  // namespace

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : KiteSpanRecord(KiteSpanRecord::read(refuse_negative(_obj))) {}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  write(obj.get());
  return obj;
}

}  // namespace kitespan
