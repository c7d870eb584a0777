#include "engine/preprocessors/PreprocessorParser.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/preprocessors/CategoryTrimmer.hpp"
#include "engine/preprocessors/EMailDomain.hpp"
#include "engine/preprocessors/Imputation.hpp"
#include "engine/preprocessors/Mapping.hpp"
#include "engine/preprocessors/Seasonal.hpp"
#include "engine/preprocessors/Substring.hpp"
#include "engine/preprocessors/TextFieldSplitter.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace preprocessors {
namespace {

using Maker = std::function<fct::Ref<Preprocessor>(const Poco::JSON::Object&,
                                                   const Dependencies&)>;

template <class T>
std::pair<const char*, Maker> entry(const char* _type) {
  return {
      _type,
      [](const Poco::JSON::Object& _obj, const Dependencies& _dependencies) {
        return fct::Ref<Preprocessor>(fct::Ref<T>::make(_obj, _dependencies));
      }};
}

}  // namespace

fct::Ref<Preprocessor> PreprocessorParser::parse(
    const Poco::JSON::Object& _obj, const Dependencies& _dependencies) {
  // The one table of the preprocessors' type names.
  static const std::pair<const char*, Maker> types[] = {
      entry<CategoryTrimmer>("CategoryTrimmer"),
      entry<EMailDomain>("EmailDomain"),
      entry<Imputation>("Imputation"),
      entry<Mapping>("Mapping"),
      entry<Seasonal>("Seasonal"),
      entry<Substring>("Substring"),
      entry<TextFieldSplitter>("TextFieldSplitter")};

  const auto type = jsonutils::JSON::get_value<std::string>(_obj, "type_");

  for (const auto& [name, make] : types) {
    if (type == name) {
      return make(_obj, _dependencies);
    }
  }

  throw std::runtime_error("Preprocessor of type '" + type + "' not known!");
}

}  // namespace preprocessors
}  // namespace engine
