// The preprocessors' records by type.

#include "monitor/api/Preprocessors.hpp"

#include "monitor/api/FeatureLearning.hpp"

namespace monitor::api::preprocessors {

std::vector<std::string> known_types() { return records::preprocessor_types(); }

std::shared_ptr<Preprocessor> new_preprocessor(const std::string& _type) {
  // The flag asks for a blank record instead of one filled with defaults. An unknown type comes
  // back as null and is turned into an exception, so callers can use the result unchecked.
  auto r = records::new_preprocessor(_type, true);
  if (!r) {
    throw std::runtime_error("Preprocessor of type '" + _type + "' not known!");
  }
  return r;
}

std::shared_ptr<Preprocessor> parse(const Var& _value) {
  std::string type;
  const auto obj = featurelearning::object_with_type(
      _value, "Field named 'type_' does not exists in the preprocessor!",
      "'type_' must be a string!", &type);
  // The type is known only once object_with_type has filled it.
  auto r = new_preprocessor(type);
  r->read(*obj);
  return r;
}

}  // namespace monitor::api::preprocessors
