#ifndef ENGINE_PREPROCESSORS_PREPROCESSORPARSER_HPP_
#define ENGINE_PREPROCESSORS_PREPROCESSORPARSER_HPP_

// Makes a preprocessor from its JSON description (settings only, or the saved
// form of a fitted one), chosen by "type_".

#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

#include "engine/preprocessors/Preprocessor.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace preprocessors {

/// Makes a preprocessor from its JSON description (settings only, or the
/// saved form of a fitted one), chosen by "type_".
struct PreprocessorParser {
  static fct::Ref<Preprocessor> parse(const Poco::JSON::Object& _obj,
                                      const Dependencies& _dependencies);

  /// Checks a preprocessor's settings as parse() would, without making the
  /// preprocessor: its type and its keys. Returns the warnings on unknown
  /// keys.
  static std::vector<std::string> check(const Poco::JSON::Object& _obj);
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_PREPROCESSORPARSER_HPP_
