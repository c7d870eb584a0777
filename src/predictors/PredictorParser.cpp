// Makes an unfitted predictor from its JSON command, chosen by "type_", and
// checks its record.
#include "predictors/PredictorParser.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "jsonutils/JSON.hpp"
#include "records/Records.hpp"
#include "predictors/LinearRegression.hpp"
#include "predictors/LogisticRegression.hpp"
#include "predictors/XGBoostPredictor.hpp"

namespace predictors {
namespace {

using Maker = std::function<fct::Ref<Predictor>(
    const Poco::JSON::Object&, const std::shared_ptr<const PredictorImpl>&,
    const std::vector<Poco::JSON::Object::Ptr>&)>;

template <class PredictorType>
Maker maker() {
  return [](const Poco::JSON::Object& _cmd,
            const std::shared_ptr<const PredictorImpl>& _impl,
            const std::vector<Poco::JSON::Object::Ptr>& _dependencies) {
    return fct::Ref<Predictor>(
        fct::Ref<PredictorType>::make(_cmd, _impl, _dependencies));
  };
}

/// Every predictor type by its name. The three gradient-boosting names make
/// the same predictor: its task follows from its objective.
const std::vector<std::pair<std::string, Maker>>& registry() {
  static const std::vector<std::pair<std::string, Maker>> types = {
      {"LinearRegression", maker<LinearRegression>()},
      {"LogisticRegression", maker<LogisticRegression>()},
      {"XGBoostPredictor", maker<XGBoostPredictor>()},
      {"XGBoostClassifier", maker<XGBoostPredictor>()},
      {"XGBoostRegressor", maker<XGBoostPredictor>()}};
  return types;
}

const Maker& find_maker(const Poco::JSON::Object& _cmd) {
  const auto type = jsonutils::JSON::get_value<std::string>(_cmd, "type_");
  for (const auto& [name, make] : registry()) {
    if (name == type) {
      return make;
    }
  }
  throw std::runtime_error("Predictor of type '" + type + "' not known!");
}

}  // namespace

std::vector<std::string> PredictorParser::check(
    const Poco::JSON::Object& _cmd) {
  find_maker(_cmd);
  return records::check_record(
             jsonutils::JSON::get_value<std::string>(_cmd, "type_"), _cmd)
      .warnings_;
}

fct::Ref<Predictor> PredictorParser::parse(
    const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const PredictorImpl>& _impl,
    const std::vector<Poco::JSON::Object::Ptr>& _dependencies,
    const records::Origin _origin) {
  const auto& make = find_maker(_cmd);
  // The predictor reads the record with its thread count already capped.
  const auto checked = records::check_record(
      jsonutils::JSON::get_value<std::string>(_cmd, "type_"), _cmd, _origin);
  return make(checked.record_, _impl, _dependencies);
}

}  // namespace predictors
