// Makes a preprocessor from its JSON description (settings only, or the saved
// form of a fitted one), chosen by "type_".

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
#include "records/Records.hpp"

namespace engine {
namespace preprocessors {
namespace {

using Maker = std::function<fct::Ref<Preprocessor>(const Poco::JSON::Object&,
                                                   const Dependencies&)>;

// Pairs a type name with a function that builds a T, so that constructors of different classes fit
// one table. T needs a constructor taking the JSON object and the dependencies, and must derive
// from Preprocessor.
template <class T>
std::pair<const char*, Maker> entry(const char* _type) {
  return {
      _type,
      [](const Poco::JSON::Object& _obj, const Dependencies& _dependencies) {
        return fct::Ref<Preprocessor>(fct::Ref<T>::make(_obj, _dependencies));
      }};
}

// The one table of the preprocessors' type names.
const Maker& find_maker(const Poco::JSON::Object& _obj) {
  // Built once, on the first call, and kept for the life of the program, so the reference returned
  // stays valid. The strings are what is matched, not the class names: EMailDomain is found under
  // "EmailDomain". A new preprocessor needs an entry here.
  static const std::pair<const char*, Maker> types[] = {
      entry<CategoryTrimmer>("CategoryTrimmer"),
      entry<EMailDomain>("EmailDomain"),
      entry<Imputation>("Imputation"),
      entry<Mapping>("Mapping"),
      entry<Seasonal>("Seasonal"),
      entry<Substring>("Substring"),
      entry<TextFieldSplitter>("TextFieldSplitter")};

  // The match is exact, including case.
  const auto type = jsonutils::JSON::get_value<std::string>(_obj, "type_");

  for (const auto& [name, make] : types) {
    if (type == name) {
      return make;
    }
  }

  throw std::runtime_error("Preprocessor of type '" + type + "' not known!");
}

}  // namespace

std::vector<std::string> PreprocessorParser::check(
    const Poco::JSON::Object& _obj) {
  // Called only for its exception on an unknown type; the maker is not used.
  find_maker(_obj);
  return records::check_record(
             jsonutils::JSON::get_value<std::string>(_obj, "type_"), _obj)
      .warnings_;
}

fct::Ref<Preprocessor> PreprocessorParser::parse(
    const Poco::JSON::Object& _obj, const Dependencies& _dependencies) {
  // The type is resolved before the record check, so an unknown type fails with the message of
  // find_maker.
  const auto& make = find_maker(_obj);
  // The warnings this returns are dropped here; check() is the way to get them.
  records::check_record(jsonutils::JSON::get_value<std::string>(_obj, "type_"),
                        _obj);
  return make(_obj, _dependencies);
}

}  // namespace preprocessors
}  // namespace engine
