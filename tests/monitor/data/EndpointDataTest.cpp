// The records of the search table and of the deployed-pipeline endpoint
// that need no engine: best evaluations of search records, the naming of
// result columns, the JSON of answers and the refusal of tables that name
// stored data.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/data/httpendpoint/HttpEndpoint.hpp"
#include "monitor/data/hyperoptview/HyperoptView.hpp"

namespace {

namespace hv = monitor::data::hyperoptview;
namespace he = monitor::data::httpendpoint;
namespace json = monitor::api::commands::json;
namespace comm = monitor::api::communication;
using monitor::api::commands::Hyperopt;

Hyperopt search(const std::string& _metric, const std::string& _evaluations) {
  return Hyperopt::from_json(*json::parse_object(
      "{\"name_\":\"s\",\"score_\":\"" + _metric +
      "\",\"type_\":\"GaussianHyperparameterSearch\",\"evaluations_\":[" +
      _evaluations + "]}"));
}

std::string entry(const std::string& _score, const std::string& _pipeline) {
  return "{\"evaluation\":{\"point\":[],\"score\":" + _score +
         "},\"pipeline_name\":\"" + _pipeline + "\"}";
}

std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "";
}

TEST(SearchRecords, BestScoresAreInTheMetricsOwnDirection) {
  const auto two = entry("-0.8", "a") + "," + entry("-0.9", "b");
  EXPECT_EQ(hv::best_score(search("auc", two)), 0.9);
  EXPECT_EQ(hv::best_pipeline_name(search("auc", two)), "b");
  const auto rmse = entry("0.3", "a") + "," + entry("0.2", "b");
  EXPECT_EQ(hv::best_score(search("rmse", rmse)), 0.2);
  EXPECT_EQ(hv::best_pipeline_name(search("rmse", rmse)), "b");
  // Equal scores keep the earlier evaluation.
  const auto tie = entry("0.2", "a") + "," + entry("0.2", "b");
  EXPECT_EQ(hv::best_pipeline_name(search("mae", tie)), "a");
  for (const char* metric : {"accuracy", "rsquared"}) {
    EXPECT_EQ(hv::best_score(search(metric, entry("-0.5", "a"))), 0.5);
  }
  EXPECT_EQ(hv::best_score(search("cross_entropy", entry("1.5", "a"))), 1.5);
}

TEST(SearchRecords, FailuresNameTheirCause) {
  struct Case {
    std::string metric;
    std::string evaluations;
    std::string score_error;
    std::string pipeline_error;
  };
  const std::string score = "Could not retrieve best score: ";
  const std::string pipe = "Could not retrieve best pipeline: ";
  const std::vector<Case> cases = {
      {"rmse", "", score + "The hyperopt has not been fitted",
       pipe + "The hyperopt has not been fitted"},
      {"AUC", entry("0.1", "a"), score + "Unknown scores.Metric: 'AUC'", ""},
      {"rmse", "{\"pipeline_name\":\"a\"}",
       score + "Attribute 'evaluation' not found",
       pipe + "Attribute 'evaluation' not found"},
      {"rmse", "{\"evaluation\":3,\"pipeline_name\":\"a\"}",
       score + "Attribute 'evaluation' is not an object",
       pipe + "Attribute 'evaluation' is not an object"},
      {"rmse", "{\"evaluation\":{},\"pipeline_name\":\"a\"}",
       score + "Attribute 'score' not found",
       pipe + "Attribute 'score' not found"},
      {"rmse", "{\"evaluation\":{\"score\":\"0.1\"},\"pipeline_name\":\"a\"}",
       score + "Attribute 'score' is not float64",
       pipe + "Attribute 'score' is not float64"},
      {"rmse", "{\"evaluation\":{\"score\":0.1}}", "",
       pipe + "'pipeline_name' not found"},
      {"rmse", "{\"evaluation\":{\"score\":0.1},\"pipeline_name\":1}", "",
       pipe + "'pipeline_name' is not a string"},
  };
  for (const auto& c : cases) {
    const auto s = search(c.metric, c.evaluations);
    EXPECT_EQ(error_of([&] { hv::best_score(s); }), c.score_error)
        << c.evaluations;
    EXPECT_EQ(error_of([&] { hv::best_pipeline_name(s); }), c.pipeline_error)
        << c.evaluations;
  }
}

TEST(SearchRecords, ATableOfNoSearchesIsAnEmptyList) {
  EXPECT_EQ(hv::new_hyperopt_table({}, {}, 0).to_json().dump(),
            "{\"data\":[]}");
}

monitor::structs::Pipeline pipeline_record() {
  monitor::structs::Pipeline p;
  p.name_ = "p";
  p.targets_ = {"b", "a"};
  p.scores_.feature_names_ = {"f1", "f2", "f3", "f4", "f5"};
  return p;
}

comm::Array result(std::int32_t _rows, std::int32_t _cols) {
  auto a = comm::new_array(_rows, _cols);
  for (std::int32_t r = 0; r < _rows; ++r) {
    for (std::int32_t c = 0; c < _cols; ++c) a.set(r, c, r * 10 + c);
  }
  return a;
}

TEST(Prediction, ColumnsAreNamedByTargetsOrFeatures) {
  he::Prediction two;
  two.make_predictions(result(3, 2), pipeline_record());
  // Keys in byte order, column j under target j.
  EXPECT_EQ(two.to_json(), "{\"a\":[1,11,21],\"b\":[0,10,20]}");
  he::Prediction one;
  EXPECT_EQ(error_of([&] { one.make_predictions(result(3, 1), pipeline_record()); }),
            "Expected 2 targets, got 1.");

  he::Prediction three;
  three.make_features(result(1, 3), pipeline_record());
  EXPECT_EQ(three.to_json(), "{\"f1\":[0],\"f2\":[1],\"f3\":[2]}");
  he::Prediction six;
  EXPECT_EQ(error_of([&] { six.make_features(result(1, 6), pipeline_record()); }),
            "Expected 5 features, got 6.");

  he::Prediction empty;
  empty.make_predictions(result(0, 2), pipeline_record());
  EXPECT_EQ(empty.to_json(), "{\"a\":[],\"b\":[]}");
}

TEST(Prediction, ValuesJsonCannotHoldAreNull) {
  he::Prediction p;
  p.data_["x"] = {0.1, std::numeric_limits<double>::quiet_NaN(),
                  std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity(), 1e300};
  EXPECT_EQ(p.to_json(), "{\"x\":[0.1,null,null,null,1e+300]}");
}

TEST(Prediction, TablesThatNameStoredDataAreRefused) {
  struct Case {
    std::string body;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"{\"population\":{\"x\":[1]},\"peripheral\":[{\"y\":[2]}]}", false},
      // A column of that name holds values: it is data.
      {"{\"population\":{\"df\":[1,2]},\"peripheral\":[]}", false},
      {"{\"population\":{\"df\":\"pop\"},\"peripheral\":[]}", true},
      {"{\"population\":{\"df\":\"\"},\"peripheral\":[]}", true},
      {"{\"population\":{\"x\":[1]},\"peripheral\":[{\"df\":null}]}", true},
      {"{\"population\":{\"query\":\"SELECT 1\"},\"peripheral\":[]}", true},
      {"{\"population\":{\"x\":[1]},\"peripheral\":[{\"y\":[1]},"
       "{\"query\":{\"sql\":\"x\"}}]}",
       true},
  };
  for (const auto& c : cases) {
    const auto request =
        monitor::structs::Request::from_json(*json::parse_object(c.body));
    EXPECT_EQ(he::refused_table(request).has_value(), c.refused) << c.body;
  }
}

}  // namespace
