// Makes an unfitted predictor from its JSON command, chosen by "type_".
#ifndef PREDICTORS_PREDICTORPARSER_HPP_
#define PREDICTORS_PREDICTORPARSER_HPP_

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "fct/Ref.hpp"
#include "predictors/Predictor.hpp"
#include "predictors/PredictorImpl.hpp"
#include "records/Records.hpp"

namespace predictors {

/// Makes an unfitted predictor from its JSON command, chosen by "type_".
struct PredictorParser {
  static fct::Ref<Predictor> parse(
      const Poco::JSON::Object& _cmd,
      const std::shared_ptr<const PredictorImpl>& _impl,
      const std::vector<Poco::JSON::Object::Ptr>& _dependencies,
      records::Origin _origin = records::Origin::defined);

  /// Checks a predictor's record as parse() would, without making the
  /// predictor: its type and its keys. Returns the warnings on unknown keys.
  static std::vector<std::string> check(const Poco::JSON::Object& _cmd);
};

}  // namespace predictors

#endif  // PREDICTORS_PREDICTORPARSER_HPP_
