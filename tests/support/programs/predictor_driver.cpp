// Fits one predictor on columns read from a JSON file, predicts, ranks the
// features and, when asked, saves the predictor and predicts again with a
// fresh predictor loaded from the saved files. The predictor tests drive it
// and compare its output with independent implementations.
//
// Usage: predictor_driver <request.json> <result.json>
//
// request: {"predictor_": <command>, "save_": <path, optional>,
//           "train_": {"categorical_": [[code, ...], ...],
//                      "numerical_": [[value, ...], ...],
//                      "target_": [value, ...]},
//           "test_": {"categorical_": ..., "numerical_": ...}}
// result:  {"fit_": text, "importances_": [...], "predictions_": [...],
//           "reloaded_": [...] (with "save_")}

#include <Poco/JSON/Object.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "predictors/JSONFile.hpp"
#include "predictors/PredictorImpl.hpp"
#include "predictors/PredictorParser.hpp"

namespace {

using predictors::FloatFeature;
using predictors::IntFeature;

// Turns the array of arrays under _key into one feature per inner array, in the same order. A
// missing key gives no columns, so a request may leave out either kind.
template <class FeatureType>
std::vector<FeatureType> columns(const Poco::JSON::Object& _obj,
                                 const std::string& _key) {
  std::vector<FeatureType> result;
  if (!_obj.has(_key)) {
    return result;
  }
  const auto arr = jsonutils::JSON::get_array(_obj, _key);
  for (unsigned int j = 0; j < arr->size(); ++j) {
    using T = typename FeatureType::value_type;
    result.emplace_back(std::make_shared<std::vector<T>>(
        jsonutils::JSON::array_to_vector<T>(arr->getArray(j))));
  }
  return result;
}

// Numbers the columns from zero: "c" and 3 give c0, c1, c2.
std::vector<std::string> names(const std::string& _prefix, size_t _n) {
  std::vector<std::string> result;
  for (size_t j = 0; j < _n; ++j) {
    result.push_back(_prefix + std::to_string(j));
  }
  return result;
}

// Runs the whole request in a fixed order: read the columns, fit the encodings, fit the predictor,
// predict, then optionally save and reload. Errors are left to main.
int run(const std::string& _request, const std::string& _result) {
  const auto request = predictors::JSONFile::load(_request);
  const auto cmd = jsonutils::JSON::get_object(*request, "predictor_");
  const auto train = jsonutils::JSON::get_object(*request, "train_");
  const auto test = jsonutils::JSON::get_object(*request, "test_");

  const auto raw_train = columns<IntFeature>(*train, "categorical_");
  const auto num_train = columns<FloatFeature>(*train, "numerical_");
  const auto target = FloatFeature(std::make_shared<std::vector<double>>(
      jsonutils::JSON::array_to_vector<double>(
          jsonutils::JSON::get_array(*train, "target_"))));
  const auto raw_test = columns<IntFeature>(*test, "categorical_");
  const auto num_test = columns<FloatFeature>(*test, "numerical_");

  // The names are counted from the training columns alone, so the test set must bring the same
  // columns in the same order.
  auto impl = std::make_shared<predictors::PredictorImpl>(
      std::vector<size_t>{}, names("c", raw_train.size()),
      names("x", num_train.size()));
  // The encodings are fitted on the training columns only, and both sets then pass through them,
  // so that a category is encoded alike for fitting and predicting. This must come before either
  // transform.
  impl->fit_encodings(raw_train);
  const auto cat_train = impl->transform_encodings(raw_train);
  const auto cat_test = impl->transform_encodings(raw_test);

  const auto predictor = predictors::PredictorParser::parse(*cmd, impl, {});
  const auto text = predictor->fit(nullptr, cat_train, num_train, target,
                                   std::nullopt, std::nullopt, std::nullopt);

  const auto predictions = predictor->predict(cat_test, num_test);
  Poco::JSON::Object result;
  result.set("fit_", text);
  // The predictions are copied into a plain vector of doubles for the conversion to a JSON array.
  result.set("predictions_",
             jsonutils::JSON::vector_to_array_ptr(
                 std::vector<double>(predictions.begin(), predictions.end())));
  // The number of importances asked for comes from impl, which also holds the encodings, rather
  // than from the request's column counts.
  result.set("importances_",
             jsonutils::JSON::vector_to_array_ptr(
                 predictor->feature_importances(impl->num_features())));

  if (request->has("save_")) {
    const auto path =
        jsonutils::JSON::get_value<std::string>(*request, "save_");
    predictor->save(path);
    // The second predictor is built from the same command and shares the fitted impl, so the
    // encoded test columns can be used again. It is never fitted here; what it has learned comes
    // from load, which makes "reloaded_" comparable with "predictions_".
    const auto loaded = predictors::PredictorParser::parse(*cmd, impl, {});
    loaded->load(path);
    const auto again = loaded->predict(cat_test, num_test);
    result.set("reloaded_",
               jsonutils::JSON::vector_to_array_ptr(
                   std::vector<double>(again.begin(), again.end())));
  }

  // Written last, so a run that throws earlier writes no result; a file left by a previous run
  // would stay, which is why callers need the exit status.
  predictors::JSONFile::save(_result, result);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program's own name, so 3 means two paths. Status 2 marks wrong usage, 1 a run
  // that threw.
  if (argc != 3) {
    std::cerr << "usage: predictor_driver <request.json> <result.json>"
              << std::endl;
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
